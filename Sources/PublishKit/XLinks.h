#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// The links of a post where X finds them: with a scheme ("https://…"), or without one when the domain
// ends in a top-level domain X knows ("example.com"); a link ends before full-width punctuation and
// before punctuation that closes a sentence. X counts each one as 23 whatever its length.
namespace velloran::XLinks {

struct Link {
    // In UTF-16 code units, as X counts.
    size_t start = 0;
    // How much of the text X counts as the link: its length, except for a link without a scheme whose
    // domain runs on past the part X links, where X drops that part and counts on from a shorter length.
    size_t length = 0;

    bool operator==(const Link&) const = default;
};

// The links of a text in NFC, in order.
std::vector<Link> find(std::u16string_view text);

}  // namespace velloran::XLinks
