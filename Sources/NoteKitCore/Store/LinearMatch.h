#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// Finding a text in another in time linear in both lengths, whatever they hold. A search that compares
// the needle at each place of the haystack is faster on real texts, but a needle that repeats itself (a
// run of one character) in a haystack that repeats it too is compared at nearly its whole length at
// every place.
namespace velloran::LinearMatch {

// Needles of up to this many bytes are left to the faster search of each caller: at worst it compares
// this many bytes for each byte of the haystack.
inline constexpr size_t shortNeedleBytes = 64;

// Knuth, Morris and Pratt's matcher: a non-empty needle with, for each length of it matched, how much of
// that still counts once the next element does not match.
template <typename T>
class Needle {
public:
    explicit Needle(std::vector<T> elements) : elements_(std::move(elements)), fallback_(elements_.size(), 0) {
        for (size_t at = 1, matched = 0; at < elements_.size(); ++at) {
            while (matched > 0 && elements_[at] != elements_[matched]) matched = fallback_[matched - 1];
            if (elements_[at] == elements_[matched]) ++matched;
            fallback_[at] = matched;
        }
    }

    // One haystack, fed one element at a time; overlapping matches are each found.
    class Search {
    public:
        explicit Search(const Needle& needle) : needle_(needle) {}

        // Whether a match ends with this element.
        bool feed(const T& element) {
            const auto& elements = needle_.elements_;
            while (matched_ > 0 && element != elements[matched_]) matched_ = needle_.fallback_[matched_ - 1];
            if (element == elements[matched_]) ++matched_;
            if (matched_ < elements.size()) return false;
            matched_ = needle_.fallback_[matched_ - 1];
            return true;
        }

    private:
        const Needle& needle_;
        size_t matched_ = 0;
    };

    Search search() const { return Search(*this); }
    size_t size() const { return elements_.size(); }

private:
    std::vector<T> elements_;
    // The longest proper prefix of the first (index + 1) elements that also ends them.
    std::vector<size_t> fallback_;
};

}  // namespace velloran::LinearMatch
