/*
 * Keeps a note body as UTF-16 text beside attribute runs and edits the two together. Positions are
 * resolved by adding up run lengths from the start, so those lengths must sum to the text's
 * length. Replacing cuts out the parts around a range with slice and joins them to the new
 * content. Edits finish in normalize, which restores the run rules and takes a new revision
 * through changed.
 */
#include "NotesSim/Editor/EditorBuffer.h"

#include <algorithm>
#include <atomic>

#include "Platform/Unicode.h"

namespace velloran {

bool sameAttributes(const ParsedRun& a, const ParsedRun& b) {
    // The copy takes b's length, so the comparison can only fail on the attributes.
    ParsedRun left = a;
    left.length = b.length;
    return left == b;
}

EditorBuffer::EditorBuffer(const ParsedNote& stored) : text_(Unicode::toUTF16(stored.text)), runs_(stored.runs) {
    // Stored runs count in plain integers.
    const int64_t units = length().value();
    int64_t covered = 0;
    std::vector<ParsedRun> kept;
    for (auto run : runs_) {
        if (covered >= units) break;
        // A negative length counts as zero, and a run past the end is cut: over 5 units, runs of 3
        // and 4 become 3 and 2.
        run.length = std::min(std::max<int64_t>(run.length, 0), units - covered);
        covered += run.length;
        kept.push_back(run);
    }
    if (covered < units) {
        ParsedRun rest = kept.empty() ? ParsedRun{} : kept.back();
        rest.length = units - covered;
        kept.push_back(rest);
    }
    runs_ = std::move(kept);
    normalize();
}

EditorBuffer::EditorBuffer(std::u16string text, const ParsedRun& attributes) : text_(std::move(text)) {
    ParsedRun run = attributes;
    run.length = length().value();
    runs_.push_back(run);
    normalize();
}

ParsedNote EditorBuffer::stored() const { return {Unicode::fromUTF16(text_), runs_}; }

std::vector<EditorBuffer::PlacedRun> EditorBuffer::runs() const {
    std::vector<PlacedRun> out;
    UTF16Offset location;
    for (const auto& run : runs_) {
        // Stored runs count their lengths as plain integers.
        out.push_back({{location, UTF16Offset(run.length)}, run});
        location += UTF16Offset(run.length);
    }
    return out;
}

const ParsedRun& EditorBuffer::attributesAt(UTF16Offset index) const {
    UTF16Offset end;
    for (const auto& run : runs_) {
        end += UTF16Offset(run.length);
        // The end is exclusive: with runs of 3 and 2, index 3 belongs to the second. An index at
        // the text's end falls through to the last run, which must exist.
        if (index < end) return run;
    }
    return runs_.back();
}

bool EditorBuffer::contains(UTF16Range range) const {
    // Comparing the length with what remains after the location avoids a sum that could overflow.
    return range.location >= 0_u16 && range.length >= 0_u16 && range.location <= length() &&
           range.length <= length() - range.location;
}

EditorBuffer EditorBuffer::slice(UTF16Range range) const {
    EditorBuffer out;
    out.text_ = text_.substr(range.location.index(), range.length.index());
    for (const auto& placed : runs()) {
        UTF16Offset start = std::max(placed.range.location, range.location);
        UTF16Offset end = std::min(placed.range.end(), range.end());
        // Runs outside the range are skipped. Range {2, 4} over runs of 3 and 5 gives pieces of 1
        // and 3.
        if (start >= end) continue;
        ParsedRun piece = placed.attributes;
        piece.length = (end - start).value();
        out.runs_.push_back(piece);
    }
    out.changed();
    return out;
}

void EditorBuffer::replace(UTF16Range range, const EditorBuffer& content) {
    // Both slices are taken before text_ changes, as they read the old text and runs.
    EditorBuffer before = slice({0_u16, range.location});
    EditorBuffer after = slice({range.end(), length() - range.end()});
    text_ = before.text_ + content.text_ + after.text_;
    runs_ = std::move(before.runs_);
    runs_.insert(runs_.end(), content.runs_.begin(), content.runs_.end());
    runs_.insert(runs_.end(), after.runs_.begin(), after.runs_.end());
    // Runs that meet at the two seams may have equal attributes and are merged here.
    normalize();
}

std::optional<EditorBuffer::Difference> EditorBuffer::difference(const EditorBuffer& other) const {
    if (*this == other) return std::nullopt;
    auto mine = runIndexes();
    auto theirs = other.runIndexes();
    auto same = [&](size_t here, size_t there) {
        return text_[here] == other.text_[there] && sameAttributes(runs_[mine[here]], other.runs_[theirs[there]]);
    };
    auto highSurrogate = [](char16_t unit) { return (unit & 0xFC00) == 0xD800; };
    auto lowSurrogate = [](char16_t unit) { return (unit & 0xFC00) == 0xDC00; };
    size_t shorter = std::min(text_.size(), other.text_.size());
    size_t prefix = 0;
    while (prefix < shorter && same(prefix, prefix)) ++prefix;
    // If the halves after a shared high surrogate differ, the whole pair goes into the difference.
    if (prefix > 0 && highSurrogate(text_[prefix - 1])) --prefix;
    // The suffix stops at the prefix, so the two never overlap: "aa" against "aaa" gives prefix 2,
    // suffix 0 and the difference {2, 0, 1}.
    size_t suffix = 0;
    while (suffix < shorter - prefix && same(text_.size() - 1 - suffix, other.text_.size() - 1 - suffix)) ++suffix;
    if (suffix > 0 && lowSurrogate(text_[text_.size() - suffix])) --suffix;
    return Difference{UTF16Offset(prefix), UTF16Offset(text_.size() - prefix - suffix),
                      UTF16Offset(other.text_.size() - prefix - suffix)};
}

std::vector<size_t> EditorBuffer::runIndexes() const {
    std::vector<size_t> out;
    out.reserve(text_.size());
    for (size_t index = 0; index < runs_.size(); ++index) out.insert(out.end(), static_cast<size_t>(runs_[index].length), index);
    return out;
}

void EditorBuffer::normalize() {
    std::vector<ParsedRun> merged;
    for (const auto& run : runs_) {
        // Dropping empty runs also lets equal runs on either side of them merge.
        if (run.length <= 0) continue;
        if (!merged.empty() && sameAttributes(merged.back(), run))
            merged.back().length += run.length;
        else
            merged.push_back(run);
    }
    runs_ = std::move(merged);
    changed();
}

void EditorBuffer::changed() {
    // One counter serves all buffers, so separate edits never share a revision; the first is 1,
    // leaving 0 to untouched empty buffers.
    static std::atomic<uint64_t> revisions{0};
    revision_ = ++revisions;
}

}  // namespace velloran
