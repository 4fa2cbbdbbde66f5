#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PublishKit/PublishDoc.h"

namespace velloran {

// The sizes, in pixels of a 1080 × 1440 card page, from which block heights are estimated. The card
// page's style sheet uses the same line heights.
struct XHSMetrics {
    // Usable height of one content card.
    double contentHeight;
    // Characters of one estimated text line; at least 1.
    int64_t charsPerLine;
    // One line of paragraph or quote text; also a divider, and the unit of table rows.
    double lineHeight;
    // A heading of any level.
    double headingHeight;
    double codeLineHeight;
    double imageHeight;
    // Room wanted below a heading on the same card.
    double minAfterHeading;

    static const XHSMetrics standard;

    bool operator==(const XHSMetrics&) const = default;
};

inline constexpr XHSMetrics XHSMetrics::standard{1040, 22, 58, 84, 48, 360, 116};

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
// left are split at sentence ends or, failing that, by character counts.
namespace XHSPaginator {

// The cover, the content cards and, for an ending text that is not blank, the closing card, numbered.
// The title takes no part. Appends a notice to `notices` if text had to be left out.
std::vector<XHSPage> pages(std::string_view title, const std::vector<PublishBlock>& blocks, std::string_view ending,
                           const XHSMetrics& metrics, std::vector<std::string>& notices);

double height(const PublishBlock& block, const XHSMetrics& metrics);

}  // namespace XHSPaginator
}  // namespace velloran
