#include "NotesSim/Web/PageScene.h"

#include <utility>

#include "NoteKitCore/Store/StoreReader.h"
#include "NotesSim/Editor/EditorLayout.h"
#include "NotesSim/Session/SessionCore.h"
#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Overloaded.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

using Json = nlohmann::json;

Json pageRect(const SessionRect& rect) { return Json::array({rect.x, rect.y, rect.width, rect.height}); }
Json pageRange(const UTF16Range& range) { return Json::array({range.location.value(), range.length.value()}); }

// Geometry from the body's top left corner, as the page places things inside the body.
Json bodyRect(const SessionRect& rect, const SessionRect& body) {
    return Json::array({rect.x - body.x, rect.y - body.y, rect.width, rect.height});
}

Json pageFont(const TextFont& font) {
    return Json{{"size", font.size},
                {"bold", font.bold},
                {"italic", font.italic},
                {"monospaced", font.monospaced},
                {"lineHeight", EditorLayout::lineHeight(font)}};
}

// The attributes a run shows on the page, its font always.
Json pageRun(const UTF16Range& range, const ParsedRun& run) {
    Json out{{"range", pageRange(range)}, {"font", pageFont(EditorLayout::fontOf(run))}};
    if (run.underlined) out["underline"] = true;
    if (run.strikethrough) out["strike"] = true;
    if (run.link) out["link"] = *run.link;
    return out;
}

std::string_view decorationName(EditorLayout::Decoration::Kind kind) {
    using Kind = EditorLayout::Decoration::Kind;
    switch (kind) {
        case Kind::marker: return "marker";
        case Kind::checkbox: return "checkbox";
        case Kind::quoteBar: return "quote";
        case Kind::codeBackground: return "code";
        case Kind::divider: return "divider";
        case Kind::image: return "image";
        case Kind::table: return "table";
        case Kind::inlineText: return "inline";
        case Kind::file: return "file";
    }
    return "";
}

// What the page draws besides the characters; a picture by the identifier its bytes are asked for by.
Json pageDecoration(const EditorLayout::Decoration& decoration, const EditorBuffer& body, const SessionRect& area) {
    using Kind = EditorLayout::Decoration::Kind;
    Json out{{"kind", std::string(decorationName(decoration.kind))}, {"frame", bodyRect(decoration.frame, area)}, {"unit", decoration.unit}};
    if (decoration.kind == Kind::marker || decoration.kind == Kind::inlineText || decoration.kind == Kind::file)
        out["text"] = decoration.text;
    if (decoration.kind == Kind::marker || decoration.kind == Kind::inlineText || decoration.kind == Kind::table)
        out["font"] = pageFont(decoration.font);
    if (decoration.kind == Kind::checkbox) out["done"] = decoration.done;
    if (decoration.kind == Kind::image) out["picture"] = body.attributesAt(UTF16Offset(decoration.unit)).attachmentID.value_or("");
    if (decoration.kind == Kind::table) {
        Json cells = Json::array();
        for (const auto& cell : decoration.cells) cells.push_back({{"frame", bodyRect(cell.frame, area)}, {"text", cell.text}});
        out["cells"] = std::move(cells);
    }
    return out;
}

// A key equivalent as a menu shows it: ⌃⌥⇧⌘ before the key.
std::string menuKeyLabel(const NotesMenuItem& item) {
    std::string label;
    if (item.modifiers & 4) label += "⌃";
    if (item.modifiers & 2) label += "⌥";
    if (item.modifiers & 1) label += "⇧";
    if (!(item.modifiers & 8)) label += "⌘";
    return label + Unicode::fromUTF16(std::u16string(1, item.keyCharacter));
}

// The window's frame, as its accessibility element tells it.
SessionRect notesWindowFrame(SessionCore& core) {
    auto window = core.notes().window();
    AXNode* node = window ? core.accessibility().find(*window) : nullptr;
    if (!node) return {};
    auto position = node->attribute("AXPosition");
    auto size = node->attribute("AXSize");
    const auto* point = position.ok() ? position.value().as<SessionPoint>() : nullptr;
    const auto* extent = size.ok() ? size.value().as<SessionSize>() : nullptr;
    if (!point || !extent) return {};
    return {point->x, point->y, extent->width, extent->height};
}

// A value the applications presented, as plain JSON: geometry as arrays of numbers.
Json pageValue(const SessionValue& value) {
    return std::visit(overloaded{
                          [](const std::monostate&) { return Json(nullptr); },
                          [](const std::string& text) { return Json(text); },
                          [](double number) { return Json(number); },
                          [](bool flag) { return Json(flag); },
                          [](const UTF16Range& range) { return pageRange(range); },
                          [](const SessionRect& rect) { return pageRect(rect); },
                          [](const SessionPoint& point) { return Json::array({point.x, point.y}); },
                          [](const SessionSize& size) { return Json::array({size.width, size.height}); },
                          [](const AXElement& element) { return Json{{"pid", element.pid}, {"id", element.id}}; },
                          [](const SessionArray& array) {
                              Json out = Json::array();
                              for (const auto& item : array) out.push_back(pageValue(item));
                              return out;
                          },
                          [](const SessionDict& dict) {
                              Json out = Json::object();
                              for (const auto& [key, item] : dict) out[key] = pageValue(item);
                              return out;
                          },
                          [](const SessionAttributedText& text) { return Json{{"text", text.text}}; },
                          // The page draws no bytes.
                          [](const SessionData&) { return Json(nullptr); },
                      },
                      value.storage());
}

// What each application presented of its own, and the first screen's size, by which the page turns
// window coordinates (up from the bottom) into its own (down from the top).
Json presentedWindows(SessionCore& core) {
    Json clients = Json::array();
    for (const auto& [client, scene] : core.presented().scenes()) clients.push_back({{"client", client}, {"scene", pageValue(scene)}});
    const auto& screens = core.presented().screens();
    SessionRect first = screens.empty() ? SessionRect{} : screens.front().frame;
    return Json{{"screen", Json::array({first.width, first.height})}, {"clients", std::move(clients)}};
}

}  // namespace

PageScene::PageScene(SessionCore& core) : core_(core), library_(std::make_unique<StoreReader>(core.database())) {}

PageScene::~PageScene() = default;

Json PageScene::scene() {
    Json notes = Json::array();
    for (const auto& meta : library_->metasInFolder(std::nullopt)) {
        if (meta.isLocked) continue;  // Notes opens no note with a password here
        std::string folder = meta.folderPath.empty() ? std::string() : meta.folderPath.back();
        notes.push_back({{"uuid", meta.ref.uuid}, {"title", meta.title}, {"folder", folder}});
    }
    auto language = core_.notes().language();
    Json menus = Json::array();
    for (const auto& menu : NotesMenus::bar()) {
        Json items = Json::array();
        for (const auto& item : menu.items) {
            if (!item.availableOn(core_.notes().systemVersion().major)) continue;
            Json entry{{"title", item.title(language)}};
            if (item.keyCharacter) entry["key"] = menuKeyLabel(item);
            items.push_back(std::move(entry));
        }
        menus.push_back({{"title", menu.title(language)}, {"items", std::move(items)}});
    }
    const auto& grants = core_.grants();
    return Json{{"window", pageRect(notesWindowFrame(core_))},
                {"notes", std::move(notes)},
                {"note", openNote()},
                {"menus", std::move(menus)},
                {"frontmost", core_.frontmost().bundleIdentifier},
                {"quorvel", presentedWindows(core_)},
                {"grants",
                 {{"accessibility", grants.accessibility},
                  {"input", toString(grants.input)},
                  {"post", grants.post},
                  {"idleSeconds", grants.idleSeconds},
                  {"requested", grants.requested}}},
                {"session", sessionState()}};
}

Json PageScene::sessionState() {
    Json faults = Json::array();
    const NotesFaults& on = core_.notes().faults();
    for (const auto& entry : NotesFaults::switches()) faults.push_back({{"name", entry.name}, {"on", on.*entry.field}});
    // The general pasteboard as a user sees it: its types, and the text it holds when it holds some.
    auto& boards = core_.pasteboards();
    auto items = boards.items(PasteboardName::general);
    Json types = Json::array();
    Json text = nullptr;
    for (const auto& item : items) {
        for (const auto& [type, bytes] : item.values) {
            types.push_back(type);
            std::string value(bytes.begin(), bytes.end());
            if (type == PasteboardType::plainText && text.is_null() && Unicode::isValidUTF8(value)) text = value;
        }
    }
    return Json{{"systemVersion", OperatingSystem::toString(core_.notes().systemVersion())},
                {"faults", std::move(faults)},
                {"revealed", core_.revealedFiles()},
                {"pasteboard",
                 {{"changeCount", boards.changeCount(PasteboardName::general)}, {"types", std::move(types)}, {"text", text}}}};
}

Json PageScene::openNote() {
    const NotesEditor* editor = core_.notes().editor();
    if (!editor) return nullptr;
    const auto& body = editor->body();
    // The page draws every glyph, box and marker where the session's layout puts it, so that what the
    // user sees is where bounds queries and clicks say it is. From the body's top left corner, which
    // moves up as the body scrolls: each unit's left edge and width (a surrogate pair's second unit
    // repeats the first's, and one more for the end of the text), and each line's first unit, top and
    // height. The page shows the body within its scroll area only, and is given only the units, lines
    // and decorations that show there (and the line after them): a long note's every unit would make
    // each scene megabytes long. `unitsFrom` is the first unit given; the text goes whole.
    auto laidOut = core_.notes().layout();
    const EditorLayout& layout = *laidOut;
    SessionRect area = core_.notes().textFrame();
    SessionRect visible = core_.notes().visibleFrame();
    UTF16Range shown = layout.visibleRange(visible.y, visible.y + visible.height);
    int64_t from = shown.location.value();
    int64_t to = shown.end().value();
    Json units = Json::array();
    for (int64_t index = from; index <= to; ++index) {
        const SessionRect& cell = layout.cell(index);
        units.push_back(Json::array({cell.x - area.x, cell.width}));
    }
    Json lines = Json::array();
    for (const auto& line : layout.lines())
        if (line.start >= from && line.start <= to)
            lines.push_back({{"start", line.start}, {"top", line.top - area.y}, {"height", line.height}});
    Json decorations = Json::array();
    for (const auto& decoration : layout.decorations()) {
        const auto& frame = decoration.frame;
        if (frame.y < visible.y + visible.height && frame.y + frame.height > visible.y)
            decorations.push_back(pageDecoration(decoration, body, area));
    }
    Json runs = Json::array();
    for (const auto& run : body.runs()) runs.push_back(pageRun(run.range, run.attributes));
    Json marked = nullptr;
    if (auto range = editor->markedRange()) marked = pageRange(*range);
    Json linkSheet = nullptr;
    if (const auto* sheet = core_.notes().linkSheet()) {
        using Field = NotesLinkSheet::Field;
        auto field = [&](Field which, std::string_view label, const std::u16string& text) {
            return Json{{"label", std::string(label)}, {"text", Unicode::fromUTF16(text)}, {"frame", pageRect(sheet->fieldFrame(which))},
                        {"focused", sheet->focused() == which}};
        };
        linkSheet = Json{{"frame", pageRect(sheet->frame())},
                         {"fields", Json::array({field(Field::address, NotesLinkSheet::addressLabel, sheet->address()),
                                                 field(Field::text, NotesLinkSheet::textLabel, sheet->text())})},
                         {"ok", pageRect(sheet->okFrame())},
                         {"cancel", pageRect(sheet->cancelFrame())}};
    }
    return Json{{"uuid", core_.notes().noteUUID()},
                {"text", Unicode::fromUTF16(body.text())},
                {"selection", pageRange(editor->selection())},
                {"marked", std::move(marked)},
                {"linkSheet", std::move(linkSheet)},
                {"runs", std::move(runs)},
                {"body", pageRect(area)},
                {"visible", pageRect(core_.notes().visibleFrame())},
                {"fonts", {{"sans", std::string(FontMetrics::sansFamily)}, {"monospaced", std::string(FontMetrics::monospacedFamily)}}},
                {"unitsFrom", from},
                {"units", std::move(units)},
                {"lines", std::move(lines)},
                {"decorations", std::move(decorations)}};
}

Json PageScene::keyboard() {
    Json codes = Json::object();
    for (uint16_t code = 0; code < 128; ++code)
        if (auto typed = USKeyboard::characters(code, false); typed && typed->size() == 1 && !codes.contains(Unicode::fromUTF16(*typed)))
            codes[Unicode::fromUTF16(*typed)] = code;
    // The browser's names of the keys that type nothing the body keeps as typed.
    for (const auto& [name, code] : std::initializer_list<std::pair<const char*, uint16_t>>{
             {"Enter", USKeyboard::returnKey},
             {"Tab", USKeyboard::tab},
             {"Backspace", USKeyboard::deleteBackward},
             {"Delete", USKeyboard::deleteForward},
             {"Escape", USKeyboard::escape},
             {"ArrowLeft", USKeyboard::leftArrow},
             {"ArrowRight", USKeyboard::rightArrow},
             {"ArrowDown", USKeyboard::downArrow},
             {"ArrowUp", USKeyboard::upArrow}})
        codes[name] = code;
    return Json{{"codes", std::move(codes)},
                {"flags",
                 {{"shift", EventFlags::shift},
                  {"control", EventFlags::control},
                  {"option", EventFlags::option},
                  {"command", EventFlags::command}}}};
}

}  // namespace velloran
