#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PublishKit/DrawnBlocks.h"
#include "PublishKit/PublishDoc.h"

namespace velloran {

// The sizes, in pixels of a 1080 × 1440 card page, from which block heights are estimated. The card
// page's style sheet uses the same sizes, and the estimates may only err on the tall side. A card is
// filled up to `contentHeight` of estimated heights; with the space below each block, they also stay
// inside the page's content box, so that nothing is drawn past it.
struct XHSMetrics {
    // Usable height of one content card.
    double contentHeight;
    // Wide characters (Chinese, an emoji) of one estimated text line, where letters count less; at least 1.
    int64_t charsPerLine;
    // One line of paragraph or quote text; also a divider, and the least an image takes.
    double lineHeight;
    // A heading of one line, of any level.
    double headingHeight;
    double codeLineHeight;
    double imageHeight;
    // Room wanted below a heading on the same card.
    double minAfterHeading;
    // Space below every block.
    double blockGap;
    // The card page's content box: the page's 1440 less its padding of 80 above and 100 below.
    double boxHeight;
    // Each further line of a heading, of this many characters.
    int64_t headingCharsPerLine;
    double headingLineHeight;
    // Columns of one drawn code line, a wide character taking two; at least 1.
    int64_t codeColumns;
    // Tables are as wide as the card's text and set in a smaller type than paragraphs.
    double textWidth;
    double tableFontSize;
    double tableLineHeight;
    double tableCellPadding;

    // Columns of a code line `width` wide in type of `fontSize`, less the code block's padding of 16 on
    // each side: a monospaced narrow character is 0.6 em wide, and a wide one, counted as two, is less
    // than twice that. A wide character that no longer fits wastes the end of its line; the room the
    // card keeps spare absorbs that.
    static constexpr int64_t codeColumnsFor(double width, double fontSize) {
        return static_cast<int64_t>((width - 2 * 16) / (0.6 * fontSize));
    }

    static const XHSMetrics standard;

    bool operator==(const XHSMetrics&) const = default;
};

inline constexpr XHSMetrics XHSMetrics::standard{
    .contentHeight = 1040,
    .charsPerLine = 22,
    .lineHeight = 58,
    .headingHeight = 84,
    .codeLineHeight = 48,
    .imageHeight = 360,
    .minAfterHeading = 116,
    .blockGap = 18,
    .boxHeight = 1440 - 80 - 100,
    .headingCharsPerLine = 20,
    .headingLineHeight = 55,
    .codeColumns = XHSMetrics::codeColumnsFor(880, 28),
    .textWidth = 880,
    .tableFontSize = 26,
    .tableLineHeight = 38,
    .tableCellPadding = 8,
};

// One card of a Xiaohongshu post.
struct XHSPage {
    enum class Role { cover, content, ending };

    Role role = Role::content;
    // Empty for the cover; one paragraph for the ending card.
    std::vector<PublishBlock> blocks;
    // Position in the whole set from 1 (the cover is 1), and the number of cards with cover and ending.
    int64_t index = 0;
    int64_t total = 0;

    bool operator==(const XHSPage&) const = default;
};

std::string_view toString(XHSPage::Role role);
std::optional<XHSPage::Role> parseXHSPageRole(std::string_view text);

// Which blocks go on which card, from estimated heights: each card is filled up to the usable height,
// a heading stays with the start of what follows it, and paragraphs and quotes too tall for the room
// left are split at a sentence end that leaves little of the card empty or, failing that, by character
// counts where a line may break: a word or a web address moves whole to the next card. Code and tables
// move whole to the next card when they fit one; taller ones are split by lines and rows, and a single
// line or row taller than a card by characters.
namespace XHSPaginator {

// The most pictures a Xiaohongshu post carries: cover and ending card included.
inline constexpr int64_t maxCards = 18;

// The cover, the content cards and, for an ending text that is not blank, the closing card, numbered;
// never more than `maxCards`, the first ones kept. The title takes no part. Appends a notice to
// `notices` when content had to be left out. With `drawn`, the cards are filled to what the card's
// browser draws, to the height of its content box, and blocks it cannot lay out are estimated.
std::vector<XHSPage> pages(std::string_view title, const std::vector<PublishBlock>& blocks, std::string_view ending,
                           const XHSMetrics& metrics, std::vector<std::string>& notices, DrawnBlocks* drawn = nullptr);

double height(const PublishBlock& block, const XHSMetrics& metrics);

}  // namespace XHSPaginator
}  // namespace velloran
