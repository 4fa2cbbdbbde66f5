#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NoteKitCore/Document/NoteDocument.h"
#include "Platform/Date.h"
#include "PublishKit/PublishOptions.h"

namespace velloran {

// A stretch of a text, in bytes.
struct TextRange {
    size_t offset = 0;
    size_t length = 0;

    bool operator==(const TextRange&) const = default;
};

// One flat block of the publishing document, in plain text and inline HTML at once.
struct PublishBlock {
    enum class Kind { heading, paragraph, quote, code, image, divider, table };

    Kind kind = Kind::paragraph;
    // The note heading's level for headings, and for quotes made from a heading inside a quotation.
    int64_t level = 0;
    // Plain text, without markup.
    std::string text;
    // Escaped text with inline style elements, never a block element around it; empty for tables and
    // dividers.
    std::string html;
    // Where link addresses stand in `text`, in order, so that a writer can make them links again: web and
    // mail addresses only, any other stays text.
    std::vector<TextRange> addresses;
    // Images only: an absolute local path, a web address or a "data:" address.
    std::optional<std::string> imagePath;
    std::optional<std::string> imageName;
    // Tables only: rows of cells, as plain text and as inline HTML.
    std::vector<std::vector<std::string>> cellText;
    std::vector<std::vector<std::string>> cellHTML;
    // Tables only: where link addresses stand in each cell's text.
    std::vector<std::vector<std::vector<TextRange>>> cellAddresses;

    bool operator==(const PublishBlock&) const = default;
};

std::string_view toString(PublishBlock::Kind kind);
std::optional<PublishBlock::Kind> parsePublishBlockKind(std::string_view text);

// The neutral form of a note that every platform writer reads: sections left out, nested structure
// flattened, links turned into visible addresses or footnotes, tags gathered.
struct PublishDoc {
    std::string title;
    // The body in document order, the footnote paragraph last when there is one.
    std::vector<PublishBlock> blocks;
    // Trimmed of blanks and "#" signs, each once, in order of first appearance.
    std::vector<std::string> tags;
    // The body as a post of its own shows it: the plain body with every tag where the note has it, as
    // "#" and its name, lines of tags alone included.
    std::string postBody;
    Date created;
    Date modified;
    // The link back to the note.
    std::string sourceURL;

    // The non-empty block texts from `firstBlock` on, joined by a blank line.
    std::string plainBody(size_t firstBlock = 0) const;
    // Whether the first block is a heading that repeats the title, blanks around either aside: a
    // writer that shows the title apart leaves it out.
    bool opensWithTitle() const;

    // Never fails; touches no file.
    static PublishDoc make(const NoteDoc& note, const PublishOptions& options);
    // The name an image or attachment is shown by.
    static std::string imageName(const Attachment& attachment);

    bool operator==(const PublishDoc&) const = default;
};

}  // namespace velloran
