#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "PublishKit/PublishDoc.h"

namespace velloran {

// What the card's browser draws of a block at the top of a content card, in pixels of the card page.
struct DrawnBlock {
    // One drawn line of text or code, or one row of a table.
    struct Line {
        // Text and code: the byte offset in the block's text of the line's first character; a table: its row.
        size_t start = 0;
        // From the block's top to the line's foot.
        double bottom = 0;

        bool operator==(const Line&) const = default;
    };

    // Without the space below it.
    double height = 0;
    // Top to bottom, as far down as a card reaches; none for a block drawn as one piece.
    std::vector<Line> lines;

    bool operator==(const DrawnBlock&) const = default;
};

// The blocks of a post laid out as its content cards draw them, so that the cards are filled to what the
// browser draws rather than to an estimate. One post's blocks and the pieces they are split into.
class DrawnBlocks {
public:
    virtual ~DrawnBlocks() = default;
    // The height of a card's content box, which the blocks and the space below all but the last fill.
    virtual double boxHeight() = 0;
    // None for a block that cannot be laid out: the paginator estimates it.
    virtual std::optional<DrawnBlock> drawn(const PublishBlock& block) = 0;
};

}  // namespace velloran
