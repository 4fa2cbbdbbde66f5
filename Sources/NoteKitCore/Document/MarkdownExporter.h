#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "NoteKitCore/Document/NoteDocument.h"

namespace velloran {

struct MarkdownExport {
    std::string markdown;
    // One short notice per loss, in block order, repeated for every block that caused it.
    std::vector<std::string> lossy;

    bool operator==(const MarkdownExport&) const = default;
};

// Note blocks as Markdown. What Markdown cannot carry is approximated or dropped and reported in
// `lossy`. Text is escaped just enough that importing the Markdown gives the same text back.
namespace MarkdownExporter {

// The link target written for an image block. Without one: the attachment's filePath when present
// and not empty, else its identifier.
using ImagePath = std::function<std::string(const Attachment&)>;

// The document's blocks only; title, folder, dates and tags are not written.
MarkdownExport exportDocument(const NoteDoc& doc, const ImagePath& imagePath = nullptr);
MarkdownExport exportBlocks(const Blocks& blocks, const ImagePath& imagePath = nullptr);

// The pieces the export is written with, for other writers of Markdown. Text comes out escaped so
// that it reads back as the same text; links are written as [text](destination).

// How a line feed inside the text is written: a hard break where the text may span lines, "<br>"
// where it must stay on one line, or a blank.
enum class Breaks { hard, inlineTag, space };

// Whether an address in plain text is left as it stands, or escaped so that readers that link bare
// addresses on their own (GitHub's) keep it plain: Markdown meant for such readers asks for that; the
// note's own export does not, so its addresses stay readable.
enum class BareAddresses { left, unlinked };

// The inline content of a paragraph or list item, which starts a block; blanks at its ends are kept.
std::string blockText(const Inlines& inlines, Breaks breaks, BareAddresses addresses);
// A heading's content after its "#" marks, on one line.
std::string headingText(const Inlines& inlines, BareAddresses addresses);
// A table cell's content, "|" escaped too.
std::string cellText(const Inlines& inlines, Breaks breaks, BareAddresses addresses);
// A link destination that ends where the address ends, in angle brackets when a blank, a parenthesis
// or an angle bracket would end a bare one.
std::string destination(std::string_view url);

}  // namespace MarkdownExporter
}  // namespace velloran
