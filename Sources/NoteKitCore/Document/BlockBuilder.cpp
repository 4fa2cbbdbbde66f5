#include "NoteKitCore/Document/BlockBuilder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <forward_list>
#include <limits>
#include <variant>

#include "Platform/Overloaded.h"
#include "Platform/Text/FontCatalogue.h"
#include "Platform/UTF8Scan.h"
#include "Platform/Unicode.h"

namespace velloran::BlockBuilder {

namespace {

constexpr char32_t attachmentCharacter = U'\uFFFC';
constexpr std::string_view attachmentUTF8 = "\xEF\xBF\xBC";
constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// The code point at `offset` and the offset after it; ill-formed bytes read as U+FFFD. ASCII and the
// three-byte sequences of CJK text take the short way.
inline std::pair<char32_t, size_t> codePointAt(std::string_view text, size_t offset) {
    auto lead = static_cast<unsigned char>(text[offset]);
    if (lead < 0x80) return {lead, offset + 1};
    if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED && offset + 2 < text.size()) {
        auto second = static_cast<unsigned char>(text[offset + 1]), third = static_cast<unsigned char>(text[offset + 2]);
        if ((second & 0xC0) == 0x80 && (third & 0xC0) == 0x80)
            return {static_cast<char32_t>((lead & 0x0F) << 12 | (second & 0x3F) << 6 | (third & 0x3F)), offset + 3};
    }
    return Unicode::decodeCodePoint(text, offset);
}

// The space class and the space-and-line class, without a property lookup for ASCII.
bool isSpace(char32_t c) { return c < 0x80 ? c == ' ' || c == '\t' : Unicode::isSpace(c); }
bool isSpaceOrLine(char32_t c) { return c < 0x80 ? c == ' ' || (c >= 0x0A && c <= 0x0D) : Unicode::isSpaceOrLine(c); }

template <typename Predicate>
bool anyCodePoint(std::string_view text, Predicate predicate) {
    for (size_t i = 0; i < text.size();) {
        auto [c, next] = codePointAt(text, i);
        if (predicate(c)) return true;
        i = next;
    }
    return false;
}

using UTF8Scan::eachByte;
using UTF8Scan::eightBytes;
using UTF8Scan::zeroBytes;

// Where eight bytes, followed by the byte `following`, hold the last two bytes of U+FFFC (EF BF BC).
// Either byte alone is common in CJK text (BF in 这 and 进, EF and BC in full-width punctuation);
// the two together are rare.
constexpr uint64_t attachmentBytes(uint64_t word, uint8_t following) {
    uint64_t middle = zeroBytes(word ^ eachByte * 0xBF);
    uint64_t last = zeroBytes(word ^ eachByte * 0xBC) >> 8 | (following == 0xBC ? uint64_t{0x80} << 56 : 0);
    return middle & last;
}

// Where a byte of a word is below 0x0E or is E2, the bytes every break holds, its top bit. The first
// byte marked is exact; one after it may be marked wrongly.
constexpr uint64_t breakCandidates(uint64_t word) {
    return ((word - eachByte * 0x0E) & ~word & eachByte * 0x80) | zeroBytes(word ^ eachByte * 0xE2);
}

// The byte after the eight at `at`, or 0 past the end.
uint8_t byteAfterEight(std::string_view text, size_t at) {
    return at + 8 < text.size() ? static_cast<uint8_t>(text[at + 8]) : 0;
}

// The first paragraph break in a text, and what the text before it may hold.
struct Break {
    size_t at = std::string_view::npos;  // byte offset, or npos
    size_t length = 0;
    bool maybeTag = false;                  // a "#" comes before it
    bool maybeAttachmentCharacter = false;  // BF BC, the end of U+FFFC, comes before it
};

// Sixteen bytes as a vector of the compiler's, which becomes the processor's vector unit where there is
// one; comparing them gives 00 or FF in each byte.
using Bytes16 = uint8_t __attribute__((vector_size(16)));
using Mask16 = int8_t __attribute__((vector_size(16)));

Bytes16 sixteenBytes(const char* at) {
    Bytes16 bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes;
}

bool anySet(Mask16 mask) {
    using Words = uint64_t __attribute__((vector_size(16)));
    auto words = reinterpret_cast<Words>(mask);
    return (words[0] | words[1]) != 0;
}

// Every break holds a byte below 0x0E or the byte E2, so sixteen bytes, then eight, without one are
// passed over together, noting on the way whether they hold a mark.
Break findBreak(std::string_view text) {
    Break found;
    size_t i = 0;
    // The byte after each sixteen is read too, for the last byte of U+FFFC.
    Mask16 vectorHashes{}, vectorAttachments{};
    for (; text.size() - i > 16; i += 16) {
        Bytes16 bytes = sixteenBytes(text.data() + i), next = sixteenBytes(text.data() + i + 1);
        if (anySet((bytes < 0x0E) | (bytes == 0xE2))) break;
        vectorHashes |= bytes == '#';
        vectorAttachments |= (bytes == 0xBF) & (next == 0xBC);
    }
    uint64_t hashes = anySet(vectorHashes) ? 1 : 0, attachments = anySet(vectorAttachments) ? 1 : 0;
    while (i < text.size()) {
        // Eight bytes at a time up to the first that may be part of a break; the last few bytes of a
        // text of eight or more are read as the end of the last eight, the bytes before them left out.
        if (text.size() >= 8) {
            size_t left = text.size() - i, start = left >= 8 ? i : text.size() - 8;
            uint64_t word = eightBytes(text.data() + start);
            uint64_t mine = left >= 8 ? ~uint64_t{0} : ~uint64_t{0} << (8 * (8 - left));
            uint64_t candidates = breakCandidates(word) & mine;
            size_t stop = candidates == 0 ? 8 : static_cast<size_t>(std::countr_zero(candidates)) / 8;
            uint64_t before = stop == 8 ? mine : mine & ((uint64_t{1} << (8 * stop)) - 1);
            hashes |= zeroBytes(word ^ eachByte * '#') & before;
            attachments |= attachmentBytes(word, byteAfterEight(text, start)) & before;
            i = start + stop;
            if (stop == 8) continue;
        }
        char byte = text[i];
        if (byte == '\n' || byte == '\r') {
            found.at = i;
            found.length = 1;
            break;
        }
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
        if (byte == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
            (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            found.at = i;
            found.length = 3;
            break;
        }
        if (byte == '#') hashes = 1;
        if (byte == '\xBF' && i + 1 < text.size() && text[i + 1] == '\xBC') attachments = 1;
        ++i;
    }
    found.maybeTag = hashes != 0;
    found.maybeAttachmentCharacter = attachments != 0;
    return found;
}

// Byte offset of the first U+FFFC (EF BF BC) in UTF-8 text, or npos; eight bytes that cannot hold
// its middle byte are passed over together.
size_t findAttachmentCharacter(std::string_view text) {
    for (size_t i = 1; i + 1 < text.size();) {
        if (text.size() - i >= 8 && attachmentBytes(eightBytes(text.data() + i), byteAfterEight(text, i)) == 0) {
            i += 8;
            continue;
        }
        if (text[i] == '\xBF' && text[i - 1] == '\xEF' && text[i + 1] == '\xBC') return i - 1;
        ++i;
    }
    return std::string_view::npos;
}

bool isTagCharacter(std::string_view character) {
    char first = character[0];
    if (static_cast<unsigned char>(first) < 0x80)
        return (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || (first >= '0' && first <= '9') ||
               first == '_';
    return Unicode::isLetterCharacter(character) || Unicode::isNumberCharacter(character);
}

// Appends text in a style, joining it to a text inline of the same style just before it, so that
// the inlines of a paragraph come out merged, without empty texts.
void appendText(std::string_view text, Style style, Inlines& out) {
    if (text.empty()) return;
    if (!out.empty()) {
        if (auto* last = std::get_if<TextInline>(&out.back()); last && last->style == style) {
            last->text += text;
            return;
        }
    }
    out.push_back(TextInline{std::string(text), style});
}

// splitTags, appending to an inline list.
void appendSplitTags(std::string_view text, Style style, Inlines& out) {
    size_t hash = text.find('#');
    if (hash == std::string_view::npos) {
        appendText(text, style, out);
        return;
    }
    Unicode::CharacterBoundaries characters(text);
    size_t textStart = 0;
    for (; hash != std::string_view::npos; hash = text.find('#', hash + 1)) {
        // The "#" must be a character of its own, at the start or after whitespace.
        if (!characters.isBoundary(hash) || !characters.isBoundary(hash + 1)) continue;
        if (hash > 0 && !Unicode::isWhitespaceCharacter(text.substr(characters.preceding(hash)))) continue;
        size_t nameEnd = hash + 1;
        while (nameEnd < text.size()) {
            size_t next = characters.following(nameEnd);
            if (!isTagCharacter(text.substr(nameEnd, next - nameEnd))) break;
            nameEnd = next;
        }
        if (nameEnd == hash + 1) continue;
        appendText(text.substr(textStart, hash - textStart), style, out);
        out.push_back(TagInline{std::string(text.substr(hash + 1, nameEnd - hash - 1))});
        textStart = nameEnd;
        hash = nameEnd - 1;
    }
    appendText(text.substr(textStart), style, out);
}

// Hands out the note text run by run, counting UTF-16 code units over the UTF-8 text. A run that ends
// inside a surrogate pair leaves each half to its own piece, where it reads as U+FFFD; such pieces are
// kept by the cursor, all others are views of the text.
class TextCursor {
public:
    explicit TextCursor(std::string_view text) : text_(text), wellFormed_(Unicode::isValidUTF8(text)) {}

    bool atEnd() const { return position_ >= text_.size(); }

    std::string_view next(uint64_t units) {
        if (units == 0 || atEnd()) return {};
        std::string* patched = nullptr;
        if (trailPending_) {
            patched = &patched_.emplace_front(replacementCharacter);
            position_ = codePointAt(text_, position_).second;
            trailPending_ = false;
            --units;
        }
        size_t start = position_;
        units = wellFormed_ ? advanceWellFormed(units) : advance(units);
        if (units > 0 && !atEnd()) {
            if (!patched) patched = &patched_.emplace_front();
            patched->append(text_.substr(start, position_ - start)).append(replacementCharacter);
            trailPending_ = true;
            return *patched;
        }
        if (!patched) return text_.substr(start, position_ - start);
        return patched->append(text_.substr(start, position_ - start));
    }

    std::string_view rest() { return next(std::numeric_limits<uint64_t>::max()); }

private:
    // Moves past whole code points while they fit in `units` and returns the units left: none, or
    // some when the text ends or the next code point needs two units where one is left. An ill-formed
    // sequence counts as one U+FFFD.
    uint64_t advance(uint64_t units) {
        while (units > 0 && position_ < text_.size()) {
            auto [c, next] = codePointAt(text_, position_);
            uint64_t width = c > 0xFFFF ? 2 : 1;
            if (width > units) break;
            units -= width;
            position_ = next;
        }
        return units;
    }

    // advance() over well-formed text, where counting needs no decoding: eight bytes at a time while
    // their code points fit, then within the next eight bytes, whose running counts of units say where
    // the first code point that does not fit starts.
    uint64_t advanceWellFormed(uint64_t units) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(text_.data());
        size_t size = text_.size(), at = position_;
        while (size - at >= 8) {
            uint64_t word = UTF8Scan::eightBytes(bytes + at);
            uint64_t count = UTF8Scan::utf16Units(word);
            if (count <= units) {
                at += 8;
                units -= count;
                continue;
            }
            // Below 16 in every byte, so the sums and the comparison stay within their bytes.
            uint64_t running = UTF8Scan::unitsPerByte(word) * eachByte;
            uint64_t over = ((running | eachByte * 0x80) - eachByte * (units + 1)) & eachByte * 0x80;
            auto first = static_cast<size_t>(std::countr_zero(over)) / 8;
            position_ = at + first;
            return first == 0 ? units : units - (running >> (8 * first - 8) & 0xFF);
        }
        for (; at < size; ++at) {
            uint8_t byte = bytes[at];
            if ((byte & 0xC0) == 0x80) continue;
            uint64_t width = byte >= 0xF0 ? 2 : 1;
            if (width > units) break;
            units -= width;
        }
        position_ = at;
        return units;
    }

    std::string_view text_;
    size_t position_ = 0;
    bool trailPending_ = false;  // the text at position_ is a pair whose first half went out already
    bool wellFormed_;
    std::forward_list<std::string> patched_;  // holds nothing, and allocates nothing, for most notes
};

// An inline attachment with the type it is read as.
struct Shown {
    std::string_view typeUTI;
    const InlineAttachment* attachment;
};

// What a run gives each piece of its text. The run and the attachments outlive the build.
struct RunAttributes {
    const ParsedRun* run;
    const Attachment* attachment;
    const Shown* shown;  // an inline attachment shown as its text, in place of `attachment`
};

// One piece of text carrying one run's attributes; small, as the pieces of a paragraph are kept.
struct Span {
    std::string_view text;
    const ParsedRun* run;
    const Attachment* attachment;
    const Shown* shown;
    bool maybeTag;  // as found by findBreak
    bool maybeAttachmentCharacter;
};

constexpr std::string_view inlineTypePrefix = "com.apple.notes.inlinetextattachment.";

// The inline attachments that show a text of their own.
bool showsText(std::string_view typeUTI) {
    if (!typeUTI.starts_with(inlineTypePrefix)) return false;
    auto kind = typeUTI.substr(inlineTypePrefix.size());
    return kind == "hashtag" || kind == "mention" || kind == "link" || kind == "calculateresult" ||
           kind == "calculategraphexpression";
}

// A tag by its name, a link to a note with its text, every other kind as its text in the run's style.
void appendShown(const Shown& shown, Style style, Inlines& out) {
    const auto& text = shown.attachment->text;
    auto kind = shown.typeUTI.substr(inlineTypePrefix.size());
    if (kind == "hashtag") {
        std::string_view name = text;
        if (name.starts_with('#')) name.remove_prefix(1);
        if (!name.empty()) out.push_back(TagInline{std::string(name)});
        return;
    }
    if (text.empty()) return;
    if (kind == "link" && shown.attachment->target) {
        if (auto ref = noteRef(*shown.attachment->target)) {
            out.push_back(NoteLinkInline{text, std::move(*ref)});
            return;
        }
    }
    appendText(text, style, out);
}

// The classification of one paragraph before grouping.
struct HeadingCase {
    int64_t level;
    Inlines inlines;
};
struct ParagraphCase {
    Inlines inlines;
};
struct ListItemCase {
    ListKind kind;
    int64_t indent;
    Inlines inlines;
};
struct CheckCase {
    bool done;
    Inlines inlines;
    int64_t indent;
};
struct CodeCase {
    std::string text;
    bool quoted;
};
struct QuoteCase {
    Inlines inlines;
};
struct ImageCase {
    Attachment attachment;
};
struct AttachmentCase {
    Attachment attachment;
};
struct TableCase {};
struct DividerCase {};
using Provisional = std::variant<HeadingCase, ParagraphCase, ListItemCase, CheckCase, CodeCase, QuoteCase, ImageCase,
                                 AttachmentCase, TableCase, DividerCase>;

Provisional attachmentBlock(const Attachment& attachment) {
    static const std::vector<std::string_view> imageTypes = {"public.data", "public.image", "public.png",
                                                             "public.jpeg", "public.jpg",   "public.heic",
                                                             "public.tiff", "public.gif",   "public.webp",
                                                             "public.bmp"};
    const std::string& type = attachment.typeUTI;
    if (type.find("dividerline") != std::string::npos) return DividerCase{};
    if (type == "com.apple.notes.table") return TableCase{};
    if (std::find(imageTypes.begin(), imageTypes.end(), type) != imageTypes.end()) return ImageCase{attachment};
    return AttachmentCase{attachment};
}

// Stored font weights: 1 bold, 2 italic, 3 both.
bool isBold(const ParsedRun& run) { return run.fontWeight == 1 || run.fontWeight == 3; }

void appendInlines(const Span& span, Inlines& out) {
    Style style;
    const ParsedRun& run = *span.run;
    style.bold = isBold(run);
    style.italic = run.fontWeight == 2 || run.fontWeight == 3;
    style.underline = run.underlined && !run.link;
    style.strike = run.strikethrough;

    std::string withoutAttachments;
    std::string_view cleaned = span.text;
    if (span.maybeAttachmentCharacter && findAttachmentCharacter(cleaned) != std::string_view::npos) {
        withoutAttachments = cleaned;
        for (size_t at = withoutAttachments.find(attachmentUTF8); at != std::string::npos;
             at = withoutAttachments.find(attachmentUTF8, at))
            withoutAttachments.erase(at, attachmentUTF8.size());
        cleaned = withoutAttachments;
    }

    if (run.link && !run.link->empty()) {
        if (!cleaned.empty()) {
            if (auto ref = noteRef(*run.link))
                out.push_back(NoteLinkInline{std::string(cleaned), std::move(*ref)});
            else
                out.push_back(LinkInline{std::string(cleaned), *run.link});
        }
    } else if (span.maybeTag) {
        appendSplitTags(cleaned, style, out);
    } else {
        appendText(cleaned, style, out);
    }
    if (span.shown) appendShown(*span.shown, style, out);
    if (span.attachment) out.push_back(AttachmentInline{*span.attachment});
}

Inlines stripBold(Inlines inlines) {
    bool anyText = false, allBold = true;
    for (const Inline& item : inlines) {
        if (const auto* text = std::get_if<TextInline>(&item)) {
            anyText = true;
            allBold = allBold && text->style.bold;
        }
    }
    if (!anyText || !allBold) return inlines;
    for (Inline& item : inlines)
        if (auto* text = std::get_if<TextInline>(&item)) text->style.bold = false;
    return inlines;
}

// Headings by style number, or else by the look of the text: all bold, one size near that of a title
// or a heading.
std::optional<int64_t> headingLevel(std::optional<int64_t> styleType, const std::vector<Span>& spans) {
    if (styleType == StoredStyle::title) return 1;
    if (styleType == StoredStyle::heading) return 2;
    if (styleType == StoredStyle::subheading) return 3;
    // Any failed condition means no heading, so the sizes are checked against the first as they come.
    std::optional<double> size;
    for (const Span& span : spans) {
        bool visible =
            anyCodePoint(span.text, [](char32_t c) { return c != attachmentCharacter && !isSpaceOrLine(c); });
        if (!visible) continue;
        if (!isBold(*span.run)) return std::nullopt;
        if (!span.run->pointSize) continue;
        if (!size) size = span.run->pointSize;
        if (!(std::fabs(*span.run->pointSize - *size) < 0.6)) return std::nullopt;
    }
    if (!size) return std::nullopt;
    return headingLevelForSize(*size);
}

// Text beside attachments: a code point other than U+FFFC, and one outside the space class (which
// may be U+FFFC itself).
bool hasText(const Span& span) {
    if (span.shown && anyCodePoint(span.shown->attachment->text, [](char32_t c) { return !isSpace(c); })) return true;
    bool notAttachment = false, notSpace = false;
    return anyCodePoint(span.text, [&](char32_t c) {
        notAttachment = notAttachment || c != attachmentCharacter;
        notSpace = notSpace || !isSpace(c);
        return notAttachment && notSpace;
    });
}

Provisional paragraph(const std::vector<Span>& spans) {
    if (std::none_of(spans.begin(), spans.end(), hasText)) {
        for (const Span& span : spans)
            if (span.attachment) return attachmentBlock(*span.attachment);
    }

    std::optional<int64_t> styleType;
    std::optional<int64_t> blockQuote;
    std::optional<int64_t> firstChecklistValue;
    int64_t indent = 0;
    Inlines inlines;
    inlines.reserve(spans.size() + 1);
    for (const Span& span : spans) {
        const ParsedRun& run = *span.run;
        if (!styleType) styleType = run.styleType;
        if (!blockQuote) blockQuote = run.blockQuote;
        if (!firstChecklistValue) firstChecklistValue = run.checklistDone;
        indent = std::max(indent, run.indent);
        appendInlines(span, inlines);
    }

    bool quoted = blockQuote && *blockQuote != 0;
    indent = std::clamp<int64_t>(indent, 0, maximumIndent);
    if (firstChecklistValue) return CheckCase{*firstChecklistValue != 0, std::move(inlines), indent};
    if (styleType) {
        switch (*styleType) {
            case StoredStyle::monospaced: return CodeCase{plain(inlines), quoted};
            case StoredStyle::bullet: return ListItemCase{ListKind::bullet, indent, std::move(inlines)};
            case StoredStyle::dashed: return ListItemCase{ListKind::dashed, indent, std::move(inlines)};
            case StoredStyle::numbered: return ListItemCase{ListKind::numbered, indent, std::move(inlines)};
            case StoredStyle::checklist: return CheckCase{false, std::move(inlines), indent};
            default: break;
        }
    }
    if (quoted) return QuoteCase{std::move(inlines)};
    if (auto level = headingLevel(styleType, spans)) return HeadingCase{*level, stripBold(std::move(inlines))};
    return ParagraphCase{std::move(inlines)};
}

// Lists in notes are short: room for this many items from the start spares growing a list item by item.
constexpr size_t usualListLength = 8;

struct ListFrame {
    ListKind kind;
    int64_t indent;
    std::vector<ListItem> items;
};

// The output in text order. A checklist stays open while it is the last block, so items join it in place;
// code stays open while its lines follow one another, so they make one block. Code that turns out to
// hold only blanks leaves an open checklist open.
class Output {
public:
    void append(Block block) {
        closeCode();
        closeChecklist();
        blocks_.push_back(std::move(block));
    }

    void appendCheckItem(CheckItem item) {
        closeCode();
        if (!openChecklist_) openChecklist_.emplace().items.reserve(usualListLength);
        openChecklist_->items.push_back(std::move(item));
    }

    // A line of code, blank or not; a line quoted differently starts another block.
    void appendCodeLine(std::string_view line, bool quoted) {
        if (openCode_ && openCode_->quoted != quoted) closeCode();
        if (!openCode_) {
            openCode_.emplace(OpenCode{std::string(line), quoted});
            return;
        }
        openCode_->text += '\n';
        openCode_->text += line;
    }

    void closeCode() {
        if (!openCode_) return;
        std::string code = codeText(openCode_->text);
        bool quoted = openCode_->quoted;
        openCode_.reset();
        if (code.empty()) return;
        closeChecklist();
        if (quoted)
            blocks_.emplace_back(QuoteBlock{{CodeBlock{std::move(code)}}});
        else
            blocks_.emplace_back(CodeBlock{std::move(code)});
    }

    Blocks finish() {
        closeCode();
        closeChecklist();
        return std::move(blocks_);
    }

private:
    struct OpenCode {
        std::string text;  // the lines so far, joined by line feeds
        bool quoted;
    };

    void closeChecklist() {
        if (!openChecklist_) return;
        blocks_.emplace_back(std::move(*openChecklist_));
        openChecklist_.reset();
    }

    Blocks blocks_;
    std::optional<ChecklistBlock> openChecklist_;
    std::optional<OpenCode> openCode_;
};

void popList(std::vector<ListFrame>& stack, Output& blocks) {
    ListFrame removed = std::move(stack.back());
    stack.pop_back();
    if (!stack.empty() && !stack.back().items.empty()) {
        auto& parent = stack.back().items.back();
        auto& children = parent.children;
        if (children.empty()) {
            children = std::move(removed.items);
            if (removed.kind != stack.back().kind) parent.childKind = removed.kind;
        } else
            children.insert(children.end(), std::make_move_iterator(removed.items.begin()),
                            std::make_move_iterator(removed.items.end()));
    } else {
        blocks.append(ListBlock{removed.kind, std::move(removed.items)});
    }
}

void closeLists(std::vector<ListFrame>& stack, Output& blocks) {
    while (!stack.empty()) popList(stack, blocks);
}

// Code over list items recurses once per level, so an item of damaged or hostile input that would
// nest deeper than the model's bound joins the deepest level instead, keeping its text.
constexpr size_t maxListDepth = maximumIndent;

void appendListItem(ListKind kind, int64_t indent, Inlines inlines, std::vector<ListFrame>& stack, Output& blocks) {
    bool joined = false;
    while (!stack.empty()) {
        const ListFrame& level = stack.back();
        if (indent < level.indent || (indent == level.indent && kind != level.kind)) {
            popList(stack, blocks);
            continue;
        }
        joined = indent == level.indent;
        break;
    }
    if (!joined && stack.size() < maxListDepth) {
        stack.push_back(ListFrame{kind, indent, {}});
        stack.back().items.reserve(usualListLength);
    }
    stack.back().items.push_back(ListItem{std::move(inlines)});
}

std::optional<Block> block(Provisional provisional) {
    using Made = std::optional<Block>;
    return std::visit(
        overloaded{
            [](HeadingCase& value) -> Made {
                if (value.inlines.empty()) return std::nullopt;
                return HeadingBlock{value.level, std::move(value.inlines)};
            },
            [](ParagraphCase& value) -> Made {
                if (value.inlines.empty()) return std::nullopt;
                return ParagraphBlock{std::move(value.inlines)};
            },
            [](QuoteCase& value) -> Made {
                if (value.inlines.empty()) return std::nullopt;
                return QuoteBlock{{ParagraphBlock{std::move(value.inlines)}}};
            },
            [](ImageCase& value) -> Made { return ImageBlock{std::move(value.attachment)}; },
            [](AttachmentCase& value) -> Made { return AttachmentBlock{std::move(value.attachment)}; },
            [](TableCase&) -> Made { return TableBlock{}; },
            [](DividerCase&) -> Made { return DividerBlock{}; },
            // List items, checklist items and code lines are grouped, never single blocks.
            [](ListItemCase&) -> Made { return std::nullopt; },
            [](CheckCase&) -> Made { return std::nullopt; },
            [](CodeCase&) -> Made { return std::nullopt; },
        },
        provisional);
}

void absorb(Provisional provisional, Output& blocks, std::vector<ListFrame>& listStack) {
    if (auto* item = std::get_if<ListItemCase>(&provisional)) {
        blocks.closeCode();
        appendListItem(item->kind, item->indent, std::move(item->inlines), listStack, blocks);
        return;
    }
    closeLists(listStack, blocks);
    if (auto* check = std::get_if<CheckCase>(&provisional)) {
        blocks.appendCheckItem(CheckItem{check->done, std::move(check->inlines), check->indent});
        return;
    }
    if (auto* code = std::get_if<CodeCase>(&provisional)) {
        blocks.appendCodeLine(code->text, code->quoted);
        return;
    }
    blocks.closeCode();
    if (auto made = block(std::move(provisional))) blocks.append(std::move(*made));
}

// Cuts spans into paragraphs at breaks and classifies each finished paragraph.
class ParagraphCutter {
public:
    // A run's text of breaks only ends the paragraph at its first break, like an empty one.
    void take(std::string_view text, const RunAttributes& attributes) {
        if (text.empty()) {
            flush();
            return;
        }
        while (true) {
            Break found = findBreak(text);
            if (found.at == std::string_view::npos) {
                if (!text.empty()) keep(text, attributes, found);
                return;
            }
            bool lineFeed = text[found.at] == '\n';
            if (found.at > 0)
                keep(text.substr(0, found.at), attributes, found);
            else if (pending_.empty() && !(lineFeed && afterCarriageReturn_))
                blankLine(*attributes.run);
            afterCarriageReturn_ = text[found.at] == '\r';
            flush();
            text.remove_prefix(found.at + found.length);
        }
    }

    void flush() {
        if (pending_.empty()) return;
        Provisional classified = paragraph(pending_);
        pending_.clear();
        absorb(std::move(classified), output_, listStack_);
    }

    Blocks finish() {
        flush();
        closeLists(listStack_, output_);
        return output_.finish();
    }

private:
    void keep(std::string_view piece, const RunAttributes& attributes, const Break& found) {
        afterCarriageReturn_ = false;
        pending_.push_back(Span{piece, attributes.run, attributes.attachment, attributes.shown, found.maybeTag,
                                found.maybeAttachmentCharacter});
    }

    // An empty line: inside code when its break is styled as code, an item of its own when styled as a
    // checklist item (Notes shows its box), else the end of any code.
    void blankLine(const ParsedRun& run) {
        if (run.styleType == StoredStyle::monospaced)
            output_.appendCodeLine({}, run.blockQuote && *run.blockQuote != 0);
        else if (run.checklistDone || run.styleType == StoredStyle::checklist)
            absorb(CheckCase{run.checklistDone.value_or(0) != 0, {}, std::clamp<int64_t>(run.indent, 0, maximumIndent)},
                   output_, listStack_);
        else
            output_.closeCode();
    }

    std::vector<Span> pending_;
    std::vector<ListFrame> listStack_;
    Output output_;
    bool afterCarriageReturn_ = false;  // a CR and the LF after it are one line end
};

}  // namespace

Blocks blocks(const ParsedNote& note, const AttachmentMap& media, const InlineAttachmentMap& inlineAttachments) {
    TextCursor text(note.text);
    ParagraphCutter cutter;
    std::forward_list<Attachment> unlisted;  // attachments of runs whose identifier the map lacks
    std::forward_list<Shown> shownAttachments;
    for (const ParsedRun& run : note.runs) {
        const Attachment* attachment = nullptr;
        const Shown* shown = nullptr;
        if (run.attachmentID) {
            auto inlined = inlineAttachments.find(*run.attachmentID);
            if (inlined != inlineAttachments.end()) {
                std::string_view type = inlined->second.typeUTI;
                if (type.empty() && run.attachmentUTI) type = *run.attachmentUTI;
                if (showsText(type)) shown = &shownAttachments.emplace_front(Shown{type, &inlined->second});
            }
            auto found = media.find(*run.attachmentID);
            if (shown)
                attachment = nullptr;
            else if (found != media.end())
                attachment = &found->second;
            else
                attachment = &unlisted.emplace_front(Attachment{*run.attachmentID, run.attachmentUTI.value_or("")});
        }
        uint64_t length = run.length < 0 ? 0 : static_cast<uint64_t>(run.length);
        cutter.take(text.next(length), RunAttributes{&run, attachment, shown});
    }
    static const ParsedRun unstyled{};
    if (!text.atEnd()) cutter.take(text.rest(), RunAttributes{&unstyled, nullptr, nullptr});
    return cutter.finish();
}

Inlines splitTags(std::string_view text, Style style) {
    Inlines out;
    appendSplitTags(text, style, out);
    return out;
}

std::optional<NoteRef> noteRef(std::string_view from) {
    for (std::string_view prefix :
         {"notes://showNote?identifier=", "mobilenotes://showNote?identifier=", "applenotes:note/"}) {
        size_t found = from.find(prefix);
        if (found == std::string_view::npos) continue;
        std::string identifier = Unicode::trimSpaceAndLines(from.substr(found + prefix.size()));
        if (!identifier.empty()) return NoteRef{std::move(identifier)};
    }
    return std::nullopt;
}

std::string codeText(std::string_view code) {
    size_t start = std::string_view::npos, end = 0, lineStart = 0;
    bool lineHasText = false;
    for (size_t i = 0; i < code.size();) {
        auto [c, next] = codePointAt(code, i);
        if (c == '\n' || c == '\r' || c == U'\u2028' || c == U'\u2029') {
            if (lineHasText) end = i;
            lineStart = next;
            lineHasText = false;
        } else if (!isSpace(c) && !isSpaceOrLine(c)) {
            if (start == std::string_view::npos) start = lineStart;
            lineHasText = true;
        }
        i = next;
    }
    if (start == std::string_view::npos) return {};
    if (lineHasText) end = code.size();
    return std::string(code.substr(start, end - start));
}

std::string plain(const Inlines& inlines) {
    std::string out;
    for (const Inline& item : inlines)
        std::visit(overloaded{[&](const TextInline& text) { out += text.text; },
                              [&](const LinkInline& link) { out += link.text; },
                              [&](const NoteLinkInline& noteLink) { out += noteLink.text; },
                              [&](const TagInline& tag) { out += "#" + tag.name; },
                              [](const AttachmentInline&) {}},
                   item);
    return out;
}

std::optional<int64_t> headingLevelForSize(double pointSize) {
    if (std::fabs(pointSize - FontCatalogue::notesFont(StoredStyle::title).size) < 1.5) return 1;
    if (std::fabs(pointSize - FontCatalogue::notesFont(StoredStyle::heading).size) < 1.5) return 2;
    return std::nullopt;
}

}  // namespace velloran::BlockBuilder
