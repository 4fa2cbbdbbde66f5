#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "NoteKitCore/Document/SharedValue.h"
#include "Platform/Date.h"
#include "Platform/SharedFields.h"

// The value types in which the whole system speaks about a note. Texts compare by canonical
// equivalence; block payloads are shared immutable nodes, so copying a block list is cheap.
namespace velloran {

struct NoteRef {
    std::string uuid;
    std::optional<int64_t> pk;
    std::optional<std::string> scriptID;

    std::string notesURL() const { return "notes://showNote?identifier=" + uuid; }
    bool operator==(const NoteRef& other) const;
};

struct NoteMeta {
    NoteRef ref;
    VELLORAN_NOTE_META_FIELDS(VELLORAN_DECLARE_FIELD)

    bool operator==(const NoteMeta& other) const;
};

// The folder names of a path typed as names joined by "/", outermost first: each trimmed of white space
// and line breaks, empty ones dropped.
std::vector<std::string> folderPathComponents(std::string_view path);

struct Style {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;

    static const Style plain;  // no flag set
    bool isPlain() const { return !bold && !italic && !underline && !strike; }
    bool operator==(const Style&) const = default;
};

inline constexpr Style Style::plain{};

// Bounds of the model, beyond any real note: what enters it from stored bodies, HTML, Markdown or
// JSON keeps within them, so that renderers, which repeat marks per level, stay small.
inline constexpr int64_t maximumHeadingLevel = 6;
inline constexpr int64_t maximumIndent = 100;  // checklist indents, and list items nested in each other

enum class ListKind { bullet, dashed, numbered };
std::string_view toString(ListKind kind);
std::optional<ListKind> parseListKind(std::string_view text);

struct Attachment {
    std::string identifier;
    std::string typeUTI;
    std::optional<std::string> filename;
    std::optional<std::string> filePath;

    bool operator==(const Attachment& other) const;
};

// Inline cases. Links to notes and attachments are rare and large, so they are held apart: every
// inline then stays small, and so do the inline lists of the many paragraphs without them.
struct TextInline {
    std::string text;
    Style style;
    bool operator==(const TextInline& other) const;
};
struct LinkInline {
    std::string text;
    std::string url;
    bool operator==(const LinkInline& other) const;
};
struct NoteLinkInline {
    std::string text;
    SharedValue<NoteRef> target;
    bool operator==(const NoteLinkInline& other) const;
};
struct TagInline {
    std::string name;  // without the leading "#"
    bool operator==(const TagInline& other) const;
};
struct AttachmentInline {
    SharedValue<Attachment> attachment;
    bool operator==(const AttachmentInline&) const = default;
};

using Inline = std::variant<TextInline, LinkInline, NoteLinkInline, TagInline, AttachmentInline>;
using Inlines = std::vector<Inline>;

struct ListItem {
    Inlines inlines;
    std::vector<ListItem> children;
    // The kind of the list that the children make, when it differs from this item's own list.
    std::optional<ListKind> childKind;
    bool operator==(const ListItem&) const = default;
};

struct CheckItem {
    bool done = false;
    Inlines inlines;
    int64_t indent = 0;
    bool operator==(const CheckItem&) const = default;
};

class Block;

// Block cases.
struct HeadingBlock {
    int64_t level = 1;
    Inlines inlines;
    bool operator==(const HeadingBlock&) const = default;
};
struct ParagraphBlock {
    Inlines inlines;
    bool operator==(const ParagraphBlock&) const = default;
};
struct ListBlock {
    ListKind kind = ListKind::bullet;
    std::vector<ListItem> items;
    bool operator==(const ListBlock&) const = default;
};
struct ChecklistBlock {
    std::vector<CheckItem> items;
    bool operator==(const ChecklistBlock&) const = default;
};
struct CodeBlock {
    std::string text;
    bool operator==(const CodeBlock& other) const;
};
struct QuoteBlock {
    std::vector<Block> blocks;
    bool operator==(const QuoteBlock& other) const;
};
using TableCell = Inlines;
using TableRow = std::vector<TableCell>;
struct TableBlock {
    std::vector<TableRow> rows;  // empty: the cells are not known yet
    bool operator==(const TableBlock&) const = default;
};
struct ImageBlock {
    SharedValue<Attachment> attachment;
    bool operator==(const ImageBlock&) const = default;
};
struct AttachmentBlock {
    SharedValue<Attachment> attachment;
    bool operator==(const AttachmentBlock&) const = default;
};
struct DividerBlock {
    bool operator==(const DividerBlock&) const = default;
};

class Block {
public:
    using Payload = std::variant<HeadingBlock, ParagraphBlock, ListBlock, ChecklistBlock, CodeBlock, QuoteBlock,
                                 TableBlock, ImageBlock, AttachmentBlock, DividerBlock>;

    template <typename T,
              typename = std::enable_if_t<std::is_constructible_v<Payload, T> &&
                                          !std::is_same_v<std::decay_t<T>, Block>>>
    Block(T&& payload) : node_(std::make_shared<const Payload>(std::forward<T>(payload))) {}

    const Payload& payload() const { return *node_; }
    size_t index() const { return node_->index(); }
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(*node_);
    }
    template <typename T>
    const T* as() const {
        return std::get_if<T>(node_.get());
    }

    bool operator==(const Block& other) const { return node_ == other.node_ || *node_ == *other.node_; }

private:
    std::shared_ptr<const Payload> node_;
};

using Blocks = std::vector<Block>;

struct NoteDoc {
    NoteMeta meta;
    Blocks blocks;
    bool operator==(const NoteDoc&) const = default;
};

}  // namespace velloran

template <>
struct std::hash<velloran::NoteRef> {
    size_t operator()(const velloran::NoteRef& ref) const noexcept;
};
template <>
struct std::hash<velloran::Style> {
    size_t operator()(const velloran::Style& style) const noexcept;
};
template <>
struct std::hash<velloran::Attachment> {
    size_t operator()(const velloran::Attachment& attachment) const noexcept;
};
