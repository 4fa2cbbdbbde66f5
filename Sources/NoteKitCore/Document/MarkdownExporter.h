#pragma once

#include <functional>
#include <string>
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

}  // namespace MarkdownExporter
}  // namespace velloran
