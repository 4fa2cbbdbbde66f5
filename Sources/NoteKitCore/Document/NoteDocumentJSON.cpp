/*
 * Converts the note model to JSON and back with a writer and a reader per type; Inline and Block
 * go through serializer specialisations. Small helpers check presence, then type, then range, and
 * throw a JSONReadError naming the key. A document is read top down, meta before blocks, and the
 * block readers call on those for inlines, list items and nested blocks. Quotes and list items
 * share a per-thread depth counter that bounds this recursion. Each reader mirrors the keys of its
 * writer, so the two must change together.
 */
#include "NoteKitCore/Document/NoteDocumentJSON.h"

#include <limits>

#include "Platform/Overloaded.h"

namespace velloran {

using json = nlohmann::json;
using Kind = JSONReadError::Kind;

namespace {

// Being noreturn, this lets functions that return a value end on a failure without a return
// statement.
[[noreturn]] void fail(Kind kind, std::string_view key, std::string message) {
    throw JSONReadError(kind, std::string(key), std::move(message));
}

[[noreturn]] void mismatch(std::string_view key, const char* expected) {
    fail(Kind::typeMismatch, key, "\"" + std::string(key) + "\" 应为" + expected);
}

// find on a JSON value that is not an object just reports nothing found, so without this check a
// string in place of an object would come out as a missing key instead of a wrong type.
void requireObject(const json& value, std::string_view key) {
    if (!value.is_object()) mismatch(key, "对象");
}

// A key the writer always writes: missing and null both fail.
const json& required(const json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) fail(Kind::keyNotFound, key, "缺少 \"" + std::string(key) + "\"");
    if (it->is_null()) fail(Kind::valueNotFound, key, "\"" + std::string(key) + "\" 不能为 null");
    // The reference points into the object passed in and is good only as long as that object
    // lives.
    return *it;
}

// An optional key: missing and null both read as absent.
const json* optionalValue(const json& object, std::string_view key) {
    // A value of the wrong type is still returned here and left to the caller's typed reader to
    // refuse.
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::string stringValue(const json& value, std::string_view key) {
    // The type is checked before get so that a wrong one leaves as a JSONReadError with its key
    // and not as the JSON library's own exception.
    if (!value.is_string()) mismatch(key, "字符串");
    return value.get<std::string>();
}

bool boolean(const json& value, std::string_view key) {
    if (!value.is_boolean()) mismatch(key, "布尔值");
    return value.get<bool>();
}

// How deep quotes and list items may nest in a document read from JSON. Reading recurses once per
// level, so a hostile document could otherwise exhaust the stack; real notes stay far below it.
constexpr int maximumDepth = 1000;
// Counts the quotes and list items now open on this thread, in one number for both: a list item
// inside a quote stands at depth 2.
thread_local int depth = 0;

// One level deeper for the life of the value; past the limit, reading fails.
class Nesting {
public:
    explicit Nesting(std::string_view key) {
        // The check comes before the increment because a constructor that throws gets no
        // destructor call; counting first would leave the depth one too high for later reads on
        // this thread. With 1000 levels open, the next one fails.
        if (depth >= maximumDepth)
            fail(Kind::dataCorrupted, key, "嵌套超过 " + std::to_string(maximumDepth) + " 层");
        ++depth;
    }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    // Runs during unwinding too, so a failed read leaves the counter where it found it.
    ~Nesting() { --depth; }
};

int64_t integer(const json& value, std::string_view key) {
    // The JSON library's parser keeps non-negative integers as unsigned, so they are handled
    // first. 9223372036854775808, one above the int64_t maximum, fails here instead of turning
    // negative in the cast.
    if (value.is_number_unsigned()) {
        auto number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            fail(Kind::dataCorrupted, key, "\"" + std::string(key) + "\" 超出范围");
        return static_cast<int64_t>(number);
    }
    // A number written with a fraction part, even 2.0, is stored as floating point and is a type
    // mismatch.
    if (!value.is_number_integer()) mismatch(key, "整数");
    return value.get<int64_t>();
}

// The writer's form has whole seconds, so a fraction of a second is not in it.
Date date(const json& value, std::string_view key) {
    auto text = stringValue(value, key);
    auto parsed = text.find('.') == std::string::npos ? Date::parseISO8601(text) : std::nullopt;
    if (!parsed) fail(Kind::dataCorrupted, key, "\"" + std::string(key) + "\" 不是 ISO 8601 日期");
    return *parsed;
}

// An integer that must lie within [low, high]: heading levels and indents enter the model bounded.
int64_t bounded(const json& value, std::string_view key, int64_t low, int64_t high) {
    // Both ends belong to the range: with low 1, a heading level of 0 fails and 1 passes. A value
    // that is no integer fails earlier, as a type mismatch.
    int64_t number = integer(value, key);
    if (number < low || number > high) fail(Kind::dataCorrupted, key, "\"" + std::string(key) + "\" 超出范围");
    return number;
}

std::optional<std::string> optionalString(const json& object, std::string_view key) {
    const json* value = optionalValue(object, key);
    if (!value) return std::nullopt;
    return stringValue(*value, key);
}

// Each element goes through the reader of its own type, and the first one that fails discards the
// whole list. Getting elements by value works for Block too, which has no default value, because
// its serializer returns the result.
template <typename T>
std::vector<T> array(const json& value, std::string_view key) {
    if (!value.is_array()) mismatch(key, "数组");
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) out.push_back(element.get<T>());
    return out;
}

// Checks under the key of the place the value came from. A NoteRef's own reader would report a
// non-object as "ref", while one read from "target" is reported here as "target".
template <typename T>
T object(const json& value, std::string_view key) {
    requireObject(value, key);
    return value.get<T>();
}

void putOptional(json& out, const char* key, const std::optional<std::string>& value) {
    // An empty string is a value and is written; only an absent one leaves the key out.
    if (value) out[key] = *value;
}

// The attachment keys inside an inline or block object, where the file path travels as "path".
void putAttachmentKeys(json& out, const Attachment& attachment) {
    // Adds to an object that already holds "type", so out must not be reset here.
    out["identifier"] = attachment.identifier;
    out["typeUTI"] = attachment.typeUTI;
    putOptional(out, "filename", attachment.filename);
    putOptional(out, "path", attachment.filePath);
}

Attachment attachmentFromKeys(const json& in) {
    return Attachment{stringValue(required(in, "identifier"), "identifier"), stringValue(required(in, "typeUTI"), "typeUTI"),
                      optionalString(in, "filename"), optionalString(in, "path")};
}

Style styleFromKeys(const json& in) {
    // The four flags are matched to Style by position and are all bool, so a changed order would
    // compile and quietly mix up styles. Text inlines use this as well, since their flags lie
    // beside "text" and not in a nested object.
    return Style{boolean(required(in, "bold"), "bold"), boolean(required(in, "italic"), "italic"),
                 boolean(required(in, "underline"), "underline"), boolean(required(in, "strike"), "strike")};
}

Inlines inlines(const json& object) { return array<Inline>(required(object, "inlines"), "inlines"); }

std::string caseName(const json& value) {
    requireObject(value, "type");
    return stringValue(required(value, "type"), "type");
}

}  // namespace

void to_json(json& out, const NoteRef& ref) {
    out = json::object();
    out["uuid"] = ref.uuid;
    if (ref.pk) out["pk"] = *ref.pk;
    putOptional(out, "scriptID", ref.scriptID);
}

void from_json(const json& in, NoteRef& ref) {
    requireObject(in, "ref");
    const auto* pk = optionalValue(in, "pk");
    ref = NoteRef{stringValue(required(in, "uuid"), "uuid"), pk ? std::optional(integer(*pk, "pk")) : std::nullopt,
                  optionalString(in, "scriptID")};
}

void to_json(json& out, const NoteMeta& meta) {
    out = json::object();
    out["ref"] = meta.ref;
    out["title"] = meta.title;
    out["folderPath"] = meta.folderPath;
    out["account"] = meta.account;
    out["created"] = meta.created.iso8601();
    out["modified"] = meta.modified.iso8601();
    out["isLocked"] = meta.isLocked;
    out["isShared"] = meta.isShared;
    out["tags"] = meta.tags;
    putOptional(out, "url", meta.url);
}

void from_json(const json& in, NoteMeta& meta) {
    requireObject(in, "meta");
    // array<std::string> would raise the library's own exception on a wrong element; here a number
    // among the tags fails as a type mismatch under "tags".
    auto strings = [&](const char* key) {
        const auto& value = required(in, key);
        if (!value.is_array()) mismatch(key, "数组");
        std::vector<std::string> out;
        for (const auto& element : value) out.push_back(stringValue(element, key));
        return out;
    };
    // The braces evaluate from top to bottom, so with several bad keys the first in this order is
    // the one reported. The assignment runs only once all values are read, so meta is untouched
    // after a failure.
    meta = NoteMeta{object<NoteRef>(required(in, "ref"), "ref"),
                    stringValue(required(in, "title"), "title"),
                    strings("folderPath"),
                    stringValue(required(in, "account"), "account"),
                    date(required(in, "created"), "created"),
                    date(required(in, "modified"), "modified"),
                    boolean(required(in, "isLocked"), "isLocked"),
                    boolean(required(in, "isShared"), "isShared"),
                    strings("tags"),
                    optionalString(in, "url")};
}

void to_json(json& out, const Style& style) {
    out = {{"bold", style.bold}, {"italic", style.italic}, {"underline", style.underline}, {"strike", style.strike}};
}

void from_json(const json& in, Style& style) {
    requireObject(in, "style");
    style = styleFromKeys(in);
}

void to_json(json& out, ListKind kind) { out = std::string(toString(kind)); }

void from_json(const json& in, ListKind& kind) {
    // parseListKind has to accept each text that toString gives, or lists written above could not
    // be read back.
    auto parsed = parseListKind(stringValue(in, "kind"));
    if (!parsed) fail(Kind::dataCorrupted, "kind", "不认识的列表类型");
    kind = *parsed;
}

void to_json(json& out, const Attachment& attachment) {
    out = json::object();
    out["identifier"] = attachment.identifier;
    out["typeUTI"] = attachment.typeUTI;
    putOptional(out, "filename", attachment.filename);
    // The path is called "filePath" here but "path" in inlines and blocks; both names are part of
    // the JSON form, and each reader has to match its own writer.
    putOptional(out, "filePath", attachment.filePath);
}

void from_json(const json& in, Attachment& attachment) {
    requireObject(in, "attachment");
    attachment = Attachment{stringValue(required(in, "identifier"), "identifier"),
                            stringValue(required(in, "typeUTI"), "typeUTI"), optionalString(in, "filename"),
                            optionalString(in, "filePath")};
}

void to_json(json& out, const ListItem& item) {
    out = {{"inlines", item.inlines}, {"children", item.children}};
    if (item.childKind) out["childKind"] = *item.childKind;
}

void from_json(const json& in, ListItem& item) {
    requireObject(in, "items");
    // Has to be a named variable that lives until the end of the function: a temporary would be
    // gone before the children below are read, and the depth would never build up.
    Nesting level("children");
    const auto* childKind = optionalValue(in, "childKind");
    item = ListItem{inlines(in), array<ListItem>(required(in, "children"), "children"),
                    childKind ? std::optional(childKind->get<ListKind>()) : std::nullopt};
}

void to_json(json& out, const CheckItem& item) {
    out = {{"done", item.done}, {"inlines", item.inlines}, {"indent", item.indent}};
}

void from_json(const json& in, CheckItem& item) {
    requireObject(in, "items");
    item = CheckItem{boolean(required(in, "done"), "done"), inlines(in),
                     bounded(required(in, "indent"), "indent", 0, maximumIndent)};
}

void to_json(json& out, const NoteDoc& doc) { out = {{"meta", doc.meta}, {"blocks", doc.blocks}}; }

void from_json(const json& in, NoteDoc& doc) {
    requireObject(in, "document");
    doc = NoteDoc{object<NoteMeta>(required(in, "meta"), "meta"), array<Block>(required(in, "blocks"), "blocks")};
}

}  // namespace velloran

using namespace velloran;

void nlohmann::adl_serializer<Inline>::to_json(json& out, const Inline& value) {
    out = json::object();
    // std::visit needs a lambda for every case of the variant, so a new case has to be added here
    // before the code compiles, and to from_json below by hand.
    std::visit(overloaded{
                   [&](const TextInline& text) {
                       // This replaces the whole of out with the style flags, so it has to come
                       // before the other keys; a "type" set earlier would be lost.
                       out = text.style;
                       out["type"] = "text";
                       out["text"] = text.text;
                   },
                   [&](const LinkInline& link) {
                       out["type"] = "link";
                       out["text"] = link.text;
                       out["url"] = link.url;
                   },
                   [&](const NoteLinkInline& link) {
                       out["type"] = "noteLink";
                       out["text"] = link.text;
                       out["target"] = *link.target;
                   },
                   [&](const TagInline& tag) {
                       out["type"] = "tag";
                       out["text"] = tag.name;
                   },
                   [&](const AttachmentInline& attachment) {
                       out["type"] = "attachment";
                       putAttachmentKeys(out, *attachment.attachment);
                   },
               },
               value);
}

Inline nlohmann::adl_serializer<Inline>::from_json(const json& in) {
    auto type = caseName(in);
    // Called only by the cases that have a text, so an attachment is not refused for lacking one.
    auto text = [&] { return stringValue(required(in, "text"), "text"); };
    if (type == "text") return TextInline{text(), styleFromKeys(in)};
    if (type == "link") return LinkInline{text(), stringValue(required(in, "url"), "url")};
    if (type == "noteLink") return NoteLinkInline{text(), object<NoteRef>(required(in, "target"), "target")};
    if (type == "tag") return TagInline{text()};
    if (type == "attachment") return AttachmentInline{attachmentFromKeys(in)};
    fail(Kind::dataCorrupted, "type", "不认识的 Inline 类型");
}

void nlohmann::adl_serializer<Block>::to_json(json& out, const Block& value) {
    out = json::object();
    std::visit(overloaded{
                   [&](const HeadingBlock& heading) {
                       out["type"] = "heading";
                       out["level"] = heading.level;
                       out["inlines"] = heading.inlines;
                   },
                   [&](const ParagraphBlock& paragraph) {
                       out["type"] = "paragraph";
                       out["inlines"] = paragraph.inlines;
                   },
                   [&](const ListBlock& list) {
                       out["type"] = "list";
                       out["kind"] = list.kind;
                       out["items"] = list.items;
                   },
                   [&](const ChecklistBlock& checklist) {
                       out["type"] = "checklist";
                       out["items"] = checklist.items;
                   },
                   [&](const CodeBlock& code) {
                       out["type"] = "code";
                       out["text"] = code.text;
                   },
                   [&](const QuoteBlock& quote) {
                       out["type"] = "quote";
                       out["blocks"] = quote.blocks;
                   },
                   [&](const TableBlock& table) {
                       out["type"] = "table";
                       // Set up front so that a table without rows is written as an empty array;
                       // the reader would refuse a missing "rows".
                       out["rows"] = json::array();
                       for (const auto& row : table.rows) out["rows"].push_back(row);
                   },
                   [&](const ImageBlock& image) {
                       out["type"] = "image";
                       putAttachmentKeys(out, *image.attachment);
                   },
                   [&](const AttachmentBlock& attachment) {
                       out["type"] = "attachment";
                       putAttachmentKeys(out, *attachment.attachment);
                   },
                   [&](const DividerBlock&) { out["type"] = "divider"; },
               },
               value.payload());
}

Block nlohmann::adl_serializer<Block>::from_json(const json& in) {
    auto type = caseName(in);
    if (type == "heading")
        return HeadingBlock{bounded(required(in, "level"), "level", 1, maximumHeadingLevel), inlines(in)};
    if (type == "paragraph") return ParagraphBlock{inlines(in)};
    if (type == "list") return ListBlock{required(in, "kind").get<ListKind>(), array<ListItem>(required(in, "items"), "items")};
    if (type == "checklist") return ChecklistBlock{array<CheckItem>(required(in, "items"), "items")};
    if (type == "code") return CodeBlock{stringValue(required(in, "text"), "text")};
    if (type == "quote") {
        // Only quotes open a level here; list items count their own in their from_json. It has to
        // span the reading of the inner blocks.
        Nesting level("blocks");
        return QuoteBlock{array<Block>(required(in, "blocks"), "blocks")};
    }
    if (type == "table") {
        const auto& rows = required(in, "rows");
        if (!rows.is_array()) mismatch("rows", "数组");
        TableBlock table;
        // The form is three arrays deep: rows, cells, inlines. Rows may be empty and may differ in
        // length.
        for (const auto& row : rows) {
            if (!row.is_array()) mismatch("rows", "数组");
            TableRow cells;
            for (const auto& cell : row) cells.push_back(array<Inline>(cell, "rows"));
            table.rows.push_back(std::move(cells));
        }
        return table;
    }
    if (type == "image") return ImageBlock{attachmentFromKeys(in)};
    if (type == "attachment") return AttachmentBlock{attachmentFromKeys(in)};
    if (type == "divider") return DividerBlock{};
    fail(Kind::dataCorrupted, "type", "不认识的 Block 类型");
}
