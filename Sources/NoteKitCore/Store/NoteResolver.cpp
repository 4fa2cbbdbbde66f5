#include "NoteKitCore/Store/NoteResolver.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "NoteKitCore/Document/NoteContent.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Store/NoteLookup.h"
#include "Platform/UUID.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

constexpr std::string_view scriptIDPrefix = "x-coredata://";

NoteLookup& present(NoteLookup* library) {
    if (!library) throw VelloranError::permissionDB;
    return *library;
}

constexpr size_t firstWordsShown = 20;
// Of an identifier named in a refusal: enough to recognise a title, never a whole pasted text.
constexpr size_t identifierShown = 60;

// Reads a note of the library, whose own NOT_FOUND does not say which note was asked for.
template <typename Read>
auto named(const NoteIdentifier& id, Read&& read) {
    try {
        return read();
    } catch (const VelloranError& error) {
        if (error == VelloranError::notFound("笔记")) throw id.notFound();
        throw;
    }
}

// The start of a note's text after its title, on one line, for telling notes of one title apart.
std::string firstWords(NoteLookup& library, const NoteMeta& meta) {
    std::string text;
    try {
        text = NoteContent::plainText(library.note(meta.ref.uuid).blocks);
    } catch (const VelloranError&) {
        return "";
    }
    auto trimmed = Unicode::trimSpaceAndLines(text);
    // Notes keeps the title as the text's first line.
    if (trimmed.starts_with(meta.title)) trimmed = Unicode::trimSpaceAndLines(trimmed.substr(meta.title.size()));
    for (auto& c : trimmed)
        if (c == '\n' || c == '\t') c = ' ';
    auto shown = Unicode::firstCharacters(trimmed, firstWordsShown);
    return shown.size() < trimmed.size() ? shown + "…" : shown;
}

// Each note on a line of its own, with what tells it apart from the others: its folder, when it was
// last changed and how its text begins.
VelloranError ambiguousTitle(NoteLookup& library, const std::string& title, const std::vector<NoteMeta>& matches) {
    std::vector<std::string> lines;
    for (const auto& meta : matches) {
        auto when = meta.modified.localFields();
        auto words = firstWords(library, meta);
        lines.push_back(fmt::format("{} （{}，修改于 {:04d}-{:02d}-{:02d} {:02d}:{:02d}）{}", meta.ref.uuid,
                                    fmt::join(meta.folderPath, "/"), when.year, when.month, when.day, when.hour,
                                    when.minute, words.empty() ? "" : "“" + words + "”"));
    }
    return VelloranError::invalidArgument(
        fmt::format("标题「{}」匹配到 {} 条笔记。请改用 UUID：\n{}", title, matches.size(), fmt::join(lines, "\n")));
}

}  // namespace

VelloranError NoteIdentifier::notFound() const {
    auto shown = Unicode::firstCharacters(text, identifierShown);
    if (shown.size() < text.size()) shown += "…";
    return {"NOT_FOUND", "找不到笔记“" + shown + "”。"};
}

NoteIdentifier NoteIdentifier::parse(std::string_view given) {
    std::string text = Unicode::trimSpaceAndLines(given);
    if (text.empty()) throw VelloranError::invalidArgument("笔记 id 不能为空。");
    Kind kind = isUUIDString(text) ? Kind::uuid : text.starts_with(scriptIDPrefix) ? Kind::scriptID : Kind::title;
    return {kind, std::move(text)};
}

namespace NoteResolver {

NoteMeta resolve(NoteLookup* library, const NoteIdentifier& id) {
    switch (id.kind) {
        case NoteIdentifier::Kind::uuid: return named(id, [&] { return present(library).metaForUUID(id.text); });
        case NoteIdentifier::Kind::scriptID: {
            if (library)
                if (auto meta = library->metaForScriptID(id.text)) return *meta;
            NoteMeta placeholder;
            placeholder.ref.scriptID = id.text;
            return placeholder;
        }
        case NoteIdentifier::Kind::title: {
            auto matches = present(library).metasTitled(id.text);
            if (matches.empty()) throw id.notFound();
            if (matches.size() > 1) throw ambiguousTitle(present(library), id.text, matches);
            return matches.front();
        }
    }
    throw VelloranError::notFound("笔记");
}

std::string uuid(NoteLookup& library, const NoteIdentifier& id) {
    auto meta = resolve(&library, id);
    if (meta.ref.uuid.empty()) throw id.notFound();
    return meta.ref.uuid;
}

NoteDoc load(NoteLookup& library, const NoteIdentifier& id) { return stored(library, id).decoded(); }

StoredNote stored(NoteLookup& library, const NoteIdentifier& id) {
    auto found = uuid(library, id);
    return named(id, [&] { return library.storedNote(found); });
}

std::string writeID(NoteLookup* library, const NoteIdentifier& id) {
    auto meta = resolve(library, id);
    if (meta.ref.scriptID && !meta.ref.scriptID->empty()) return *meta.ref.scriptID;
    if (!meta.ref.uuid.empty()) return meta.ref.uuid;
    throw id.notFound();
}

}  // namespace NoteResolver

}  // namespace velloran
