#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "NoteKitCore/Document/NoteDocument.h"

// A note whose body is too long for one answer is read in parts. Each part is whole blocks, so that it
// renders as valid Markdown, HTML or JSON on its own, closing all it opens; a block too long for a part
// is first cut into blocks of its kind between its items, rows, lines or sentences.
namespace velloran::BodyParts {

// The body's size in bytes as the blocks render in the caller's format.
using Size = std::function<size_t(const Blocks&)>;

// The blocks, in order, grouped into consecutive parts of at most `limit` bytes each: as many blocks in
// each as fit. A block that fits no part is cut first; one that cannot be cut makes a part of its own,
// over the limit. At least one part, empty for no blocks.
std::vector<Blocks> split(const Blocks& blocks, const Size& size, size_t limit);

// The block as two of its kind, each with about half of it: a list, checklist, quote or table between
// its items, blocks or rows; a paragraph or heading after a sentence where it has one, else after a line,
// a word or a character; code after a line, else a character. None when the block cannot be cut.
std::optional<std::pair<Block, Block>> halved(const Block& block);

}  // namespace velloran::BodyParts
