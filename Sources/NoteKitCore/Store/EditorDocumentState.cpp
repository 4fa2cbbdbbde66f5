/*
 * Holds a parsed note as text and located formatting runs, and reduces both to a SHA-256 digest by
 * which two states can be compared. The constructor lays the runs end to end in UTF-16 units and
 * computes each signature once. A fingerprint first checks the ranges to leave out, then digests
 * the kept text, and after it one copy of a run's signature for each kept unit the run covers.
 */
#include "NoteKitCore/Store/EditorDocumentState.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "Platform/CompactJSON.h"
#include "Platform/SHA256.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// Absent attributes are left out rather than given a default, so an unset checklist state differs
// from false. The run's length is left out too: the fingerprint accounts for it by repetition.
std::string signature(const ParsedRun& run) {
    nlohmann::json object = nlohmann::json::object();
    if (run.attachmentID) object["attachment"] = *run.attachmentID;
    if (run.checklistDone) object["done"] = *run.checklistDone;
    if (run.fontName) object["font"] = *run.fontName;
    object["indent"] = run.indent;
    if (run.link) object["link"] = *run.link;
    if (run.blockQuote) object["quote"] = *run.blockQuote;
    if (run.pointSize) {
        // JSON has no form for these; a string keeps them apart from each other and from numbers.
        double size = *run.pointSize;
        if (std::isfinite(size)) {
            object["size"] = size;
        } else {
            object["size"] = std::isnan(size) ? "nan" : (size > 0 ? "inf" : "-inf");
        }
    }
    object["strikethrough"] = run.strikethrough;
    if (run.styleType) object["style"] = *run.styleType;
    object["underlined"] = run.underlined;
    if (run.attachmentUTI) object["uti"] = *run.attachmentUTI;
    if (run.fontWeight) object["weight"] = *run.fontWeight;
    return compactJSON(object);
}

// Addition overflows only when both operands have the same sign, so the sign of b alone picks the
// limit.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

// Number of units that [start, start + length) shares with [from, to).
int64_t overlap(int64_t start, int64_t length, int64_t from, int64_t to) {
    // For example, start 4 and length 6 against [0, 7) give min(10, 7) - max(4, 0) = 3; disjoint
    // stretches give a negative difference, hence 0.
    if (length <= 0) return 0;
    int64_t end = saturatingAdd(start, length);
    int64_t shared = std::min(end, to) - std::max(start, from);
    return shared > 0 ? shared : 0;
}

// Feeds the digest in pieces of bounded size, so that no input is ever held whole.
class DigestFeed {
public:
    explicit DigestFeed(SHA256& digest) : digest_(digest) {}

    void appendCodePoint(char32_t c) {
        Unicode::appendCodePoint(buffer_, c);
        if (buffer_.size() >= chunk) flush();
    }
    void appendRepeated(std::string_view bytes, int64_t times) {
        if (times <= 0) return;
        // The copies go straight to the digest, so code points still buffered must be fed first to
        // keep the order.
        flush();
        std::string block;
        // A 100-byte entry fits 655 times in a block, so 1500 copies are two full blocks and a
        // prefix of 190 copies. An entry longer than the chunk still gets one copy per block.
        int64_t perBlock = std::max<int64_t>(1, static_cast<int64_t>(chunk / std::max<size_t>(1, bytes.size())));
        for (int64_t i = 0; i < std::min(perBlock, times); ++i) block += bytes;
        int64_t blocks = times / perBlock;
        for (int64_t i = 0; i < blocks; ++i) digest_.update(block);
        int64_t rest = times % perBlock;
        digest_.update(std::string_view(block).substr(0, static_cast<size_t>(rest) * bytes.size()));
    }
    void flush() {
        digest_.update(buffer_);
        buffer_.clear();
    }

private:
    static constexpr size_t chunk = 64 * 1024;
    SHA256& digest_;
    std::string buffer_;
};

}  // namespace

EditorRun::EditorRun(const ParsedRun& run, int64_t location)
    : range{UTF16Offset(location), UTF16Offset(run.length)},
      styleType(run.styleType),
      checklistDone(run.checklistDone),
      indent(run.indent),
      attachmentID(run.attachmentID),
      attachmentUTI(run.attachmentUTI),
      signature_(signature(run)) {}

EditorDocumentState::EditorDocumentState(const ParsedNote& note) : text_(note.text) {
    runs_.reserve(note.runs.size());
    int64_t offset = 0;
    for (const auto& run : note.runs) {
        runs_.emplace_back(run, offset);
        // Runs carry only a length, so each starts where the previous one ended: lengths 3 and 5
        // give locations 0 and 3.
        offset = saturatingAdd(offset, run.length);
    }
}

std::set<std::string> EditorDocumentState::attachments() const {
    std::set<std::string> out;
    for (const auto& run : runs_)
        if (run.attachmentID) out.insert(*run.attachmentID);
    return out;
}

std::string EditorDocumentState::fingerprint(EditorRange excluding) const { return fingerprint(std::vector{excluding}); }

std::string EditorDocumentState::fingerprint(const std::vector<EditorRange>& excluding) const {
    std::u16string units = Unicode::toUTF16(text_);
    const auto n = static_cast<int64_t>(units.size());
    // The stretches kept, between the ranges left out.
    std::vector<std::pair<int64_t, int64_t>> kept;
    int64_t from = 0;
    for (const auto& range : excluding) {
        const int64_t l = range.location.value();
        const int64_t k = range.length.value();
        // Ranges must be ascending, disjoint and inside the text; touching ones are accepted.
        // Comparing k with n - l, once l is known to be at most n, avoids overflow in l + k.
        if (l < from || k < 0 || l > n || k > n - l) return "invalid-range";
        kept.emplace_back(from, l);
        from = l + k;
    }
    kept.emplace_back(from, n);

    SHA256 digest;
    DigestFeed feed(digest);
    // The kept text joined, as UTF-8; a surrogate half without its partner becomes U+FFFD.
    std::u16string joined;
    for (auto [start, end] : kept) joined.append(units, static_cast<size_t>(start), static_cast<size_t>(end - start));
    for (size_t i = 0; i < joined.size(); ++i) {
        char16_t c = joined[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < joined.size() && joined[i + 1] >= 0xDC00 && joined[i + 1] <= 0xDFFF) {
            // The halves D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            feed.appendCodePoint(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (joined[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            feed.appendCodePoint(0xFFFD);
        } else {
            feed.appendCodePoint(c);
        }
    }
    for (const auto& run : runs_) {
        // The zero byte separates one copy from the next.
        std::string entry = run.signature_ + '\0';
        auto location = run.range.location.value(), length = run.range.length.value();
        int64_t covered = 0;
        // Counting kept units makes the digest independent of how equal formatting is split: runs
        // of 2 and 3 units with one signature feed the same 5 copies as a single run of 5. A run
        // wholly left out adds nothing.
        for (auto [start, end] : kept) covered += overlap(location, length, start, end);
        feed.appendRepeated(entry, covered);
    }
    // When no run covers kept text, the end of the text is still in the buffer here.
    feed.flush();
    return digest.hexDigest();
}

}  // namespace velloran
