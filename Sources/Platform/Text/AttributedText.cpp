/*
 * Keeps text as UTF-8 while runs and ranges count UTF-16 units, so an edit by range converts the
 * text, settles the range with span(), slices the runs with cut() and joins the pieces again. The
 * run lengths have to add up to the UTF-16 length of the text, so text_ and runs_ must change
 * together. push() drops empty runs and merges like neighbours, and normalize() puts a whole list
 * through it after edits that join pieces from several places.
 */
#include "Platform/Text/AttributedText.h"

#include <algorithm>
#include <stdexcept>

#include "Platform/Unicode.h"

namespace velloran {

namespace {

// The top six bits tell the halves apart: 0xD83D & 0xFC00 is 0xD800, a lead; 0xDE00 gives 0xDC00,
// a trail.
bool isLead(char16_t unit) { return (unit & 0xFC00) == 0xD800; }
bool isTrail(char16_t unit) { return (unit & 0xFC00) == 0xDC00; }

std::string wellFormed(std::string_view text) {
    if (Unicode::isValidUTF8(text)) return std::string(text);
    return Unicode::fromUTF16(Unicode::toUTF16(text));
}

// A range clamped to the units, its edges moved off the middle of surrogate pairs.
struct Span {
    size_t from = 0;
    size_t to = 0;
};

Span span(const std::u16string& units, UTF16Range range) {
    auto size = static_cast<int64_t>(units.size());
    int64_t end = 0;
    int64_t location = range.location.value();
    // A sum past int64_t is taken as the end of the text, and a negative length as zero.
    if (__builtin_add_overflow(location, std::max<int64_t>(range.length.value(), 0), &end)) end = size;
    int64_t from = std::clamp<int64_t>(location, 0, size);
    int64_t to = std::clamp<int64_t>(end, from, size);
    auto splitsPair = [&](int64_t at) { return at > 0 && at < size && isLead(units[at - 1]) && isTrail(units[at]); };
    if (splitsPair(from)) ++from;
    if (splitsPair(to)) --to;
    // A range inside one pair crosses over: in the units a, lead, trail, b, location 2 with length
    // 0 gives from 3 and to 1, which becomes the empty range at 3.
    to = std::max(to, from);
    return {static_cast<size_t>(from), static_cast<size_t>(to)};
}

// The runs that lie over [from, to), cut at its edges.
std::vector<TextRun> cut(const std::vector<TextRun>& runs, size_t from, size_t to) {
    std::vector<TextRun> out;
    size_t at = 0;
    for (const TextRun& run : runs) {
        // Runs of 3, 4 and 2 cut to [2, 5) give lengths 1 and 2: the first run offers units 2 to
        // 3, the second 3 to 5.
        size_t start = std::max(at, from);
        at += run.length;
        size_t end = std::min(at, to);
        if (start < end) out.push_back({end - start, run.attributes});
        if (at >= to) break;
    }
    return out;
}

void push(std::vector<TextRun>& runs, TextRun run) {
    if (run.length == 0) return;
    if (!runs.empty() && runs.back().attributes == run.attributes) {
        runs.back().length += run.length;
    } else {
        runs.push_back(std::move(run));
    }
}

}  // namespace

AttributedText::AttributedText(std::string_view text, const TextAttributes& attributes)
    : text_(wellFormed(text)) {
    push(runs_, {Unicode::utf16Length(text_), attributes});
}

AttributedText::AttributedText(std::string_view text, std::vector<TextRun> runs)
    : text_(wellFormed(text)), runs_(std::move(runs)) {
    size_t size = Unicode::utf16Length(text_);
    size_t at = 0;
    for (TextRun& run : runs_) {
        // A length is held to what is left, so size - at cannot wrap: for 5 units, runs of 3 and 4
        // become 3 and 2. Runs past the end become empty and normalize() drops them.
        run.length = std::min(run.length, size - at);
        at += run.length;
    }
    if (at < size) runs_.push_back({size - at, {}});
    normalize();
}

size_t AttributedText::length() const {
    size_t units = 0;
    for (const TextRun& run : runs_) units += run.length;
    return units;
}

// The reference points into runs_, so a later edit of this text can leave it dangling.
const TextAttributes& AttributedText::attributesAt(size_t offset) const {
    size_t at = 0;
    for (const TextRun& run : runs_) {
        at += run.length;
        if (offset < at) return run.attributes;
    }
    throw std::out_of_range("attributed text offset is past its end");
}

UTF16Range AttributedText::runRange(size_t offset) const {
    size_t at = 0;
    for (const TextRun& run : runs_) {
        if (offset < at + run.length) return {UTF16Offset(at), UTF16Offset(run.length)};
        at += run.length;
    }
    throw std::out_of_range("attributed text offset is past its end");
}

void AttributedText::setAttributes(UTF16Range range, const TextAttributes& attributes) {
    updateAttributes(range, [&](TextAttributes& each) { each = attributes; });
}

void AttributedText::updateAttributes(UTF16Range range, const std::function<void(TextAttributes&)>& change) {
    Span s = span(Unicode::toUTF16(text_), range);
    std::vector<TextRun> runs = cut(runs_, 0, s.from);
    for (TextRun run : cut(runs_, s.from, s.to)) {
        // run is a copy and runs_ stays untouched until the end, so a change that throws leaves
        // the text as it was.
        change(run.attributes);
        runs.push_back(std::move(run));
    }
    for (TextRun& run : cut(runs_, s.to, length())) runs.push_back(std::move(run));
    runs_ = std::move(runs);
    normalize();
}

void AttributedText::replace(UTF16Range range, const AttributedText& with) {
    std::u16string units = Unicode::toUTF16(text_);
    Span s = span(units, range);
    std::vector<TextRun> runs = cut(runs_, 0, s.from);
    // with may be this very text: its runs and its text are copied before either member is
    // assigned.
    runs.insert(runs.end(), with.runs_.begin(), with.runs_.end());
    for (TextRun& run : cut(runs_, s.to, units.size())) runs.push_back(std::move(run));
    std::u16string_view all(units);
    text_ = Unicode::fromUTF16(all.substr(0, s.from)) + with.text_ + Unicode::fromUTF16(all.substr(s.to));
    runs_ = std::move(runs);
    normalize();
}

void AttributedText::append(const AttributedText& other) {
    text_ += other.text_;
    for (const TextRun& run : other.runs_) push(runs_, run);
}

void AttributedText::append(std::string_view text, const TextAttributes& attributes) {
    std::string piece = wellFormed(text);
    push(runs_, {Unicode::utf16Length(piece), attributes});
    text_ += piece;
}

AttributedText AttributedText::substring(UTF16Range range) const {
    std::u16string units = Unicode::toUTF16(text_);
    Span s = span(units, range);
    AttributedText out;
    out.text_ = Unicode::fromUTF16(std::u16string_view(units).substr(s.from, s.to - s.from));
    // The runs were already in normal form and cutting leaves no empty pieces, so normalize() is
    // not needed.
    out.runs_ = cut(runs_, s.from, s.to);
    return out;
}

void AttributedText::normalize() {
    std::vector<TextRun> runs;
    runs.reserve(runs_.size());
    for (TextRun& run : runs_) push(runs, std::move(run));
    runs_ = std::move(runs);
}

}  // namespace velloran
