#include "PublishKit/XLinks.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Unicode.h"
#include "PublishKit/XTopLevelDomains.h"

namespace velloran::XLinks {

namespace {

// What X accepts as one link: at most this long with its scheme ("https://" when written without one),
// each domain label at most 63 characters in its ASCII form (as DNS allows), and a t.co slug at most 40.
constexpr size_t maxLinkLength = 4096;
constexpr size_t maxLabelLength = 63;
constexpr size_t maxShortLinkSlug = 40;
constexpr size_t assumedSchemeLength = std::u16string_view(u"https://").size();

bool isIn(std::u16string_view set, char16_t c) { return set.find(c) != std::u16string_view::npos; }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isASCIILetterOrDigit(char16_t c) { return isDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
char16_t asciiLowercased(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool isSpace(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x180E ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
// Characters X never lets into a link.
bool isForbidden(char16_t c) { return c == 0xFFFE || c == 0xFEFF || c == 0xFFFF; }
bool isDirectionalMark(char16_t c) {
    return (c >= 0x202A && c <= 0x202E) || c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2066 && c <= 0x2069);
}
// A domain label holds anything but white space, these marks and ASCII punctuation other than the
// quotation mark and the grave accent: full-width punctuation and CJK text run on in a label.
bool isDomainCharacter(char16_t c) {
    return !isIn(u"!'#%&()*+,\\-./:;<=>?@[]^_{|}~$", c) && !isSpace(c) && !isForbidden(c) && !isDirectionalMark(c);
}
// A link does not begin right after a letter or digit of ASCII, an at sign, a dollar or a number sign.
bool mayPrecede(char16_t c) { return !isASCIILetterOrDigit(c) && !isIn(u"@＠$#＃", c) && !isForbidden(c); }

bool isLatinAccent(char16_t c) {
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x24F) ||
           isIn(u"\u0253\u0254\u0256\u0257\u0259\u025B\u0263\u0268\u026F\u0272\u0289\u028B\u02BB", c) ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x1E00 && c <= 0x1EFF);
}
bool isCyrillic(char16_t c) { return c >= 0x400 && c <= 0x4FF; }
bool isWordCharacter(char16_t c) { return isASCIILetterOrDigit(c) || isCyrillic(c) || isLatinAccent(c); }
bool isPathCharacter(char16_t c) { return isWordCharacter(c) || isIn(u"!*';:=+,.$/%#[]-\u2013_~@|&", c); }
// A path ends only on one of these, or on a closing parenthesis of a balanced pair.
bool isPathEnd(char16_t c) { return isWordCharacter(c) || isIn(u"+-=_#/", c); }
bool isQueryCharacter(char16_t c) { return isASCIILetterOrDigit(c) || isIn(u"!?*'@();:&=+$/%#[]-_.,~|", c); }
bool isQueryEnd(char16_t c) { return isASCIILetterOrDigit(c) || isIn(u"-_&=#/", c); }
// A label of the domains X links when a link has no scheme.
bool isPlainLabelCharacter(char16_t c) { return isASCIILetterOrDigit(c) || c == u'-' || isLatinAccent(c); }

char16_t lowercased(char16_t c) {
    if (c < 0x80) return asciiLowercased(c);
    auto lower = Unicode::toUTF16(Unicode::lowercased(Unicode::fromUTF16(std::u16string_view(&c, 1))));
    return lower.size() == 1 ? lower[0] : c;
}

bool startsWithFolded(std::u16string_view text, size_t at, std::u16string_view prefix) {
    if (at > text.size() || text.size() - at < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (asciiLowercased(text[at + i]) != prefix[i]) return false;
    return true;
}

// The end of the top-level domain at `at`, the end of `text` closing it: the longest known one that no
// ASCII letter or digit, "@", "+" or "-" follows, or else a punycode one ("xn--…").
std::optional<size_t> topLevelDomainEnd(std::u16string_view text, size_t at) {
    std::u16string folded;
    std::optional<size_t> end;
    for (size_t i = at; i < text.size() && i - at < XTopLevelDomains::longest && isDomainCharacter(text[i]); ++i) {
        folded += lowercased(text[i]);
        bool closed = i + 1 == text.size() || !(isASCIILetterOrDigit(text[i + 1]) || isIn(u"@+-", text[i + 1]));
        if (closed && XTopLevelDomains::isKnown(folded)) end = i + 1;
    }
    if (end || !startsWithFolded(text, at, u"xn--")) return end;
    size_t i = at + 4;
    while (i < text.size() && (isASCIILetterOrDigit(text[i]) || text[i] == u'-')) ++i;
    if (i > at + 4) return i;
    return std::nullopt;
}

// Which labels a domain is made of: those of any script that X's search takes first, or the ASCII ones
// (Latin letters with accents allowed) of the domains it then links inside a domain without a scheme.
enum class Labels { anyScript, ascii };

// Domains as runs of labels, each followed by a dot, then a top-level domain. From a label start, the
// domain reaches the last top-level domain that an unbroken run of labels leads to. The answer for the
// run after each dot is worked out once, from the end of the text backwards, so that every start is
// answered at once.
class DomainRuns {
public:
    DomainRuns(std::u16string_view text, Labels labels)
        : text_(text), labels_(labels), labelStop_(text.size() + 1), lastLabelStop_(text.size() + 1),
          afterDot_(text.size()) {
        labelStop_[text.size()] = lastLabelStop_[text.size()] = text.size();
        for (size_t i = text.size(); i-- > 0;) {
            char16_t c = text[i];
            bool inLabel = isLabelCharacter(c);
            labelStop_[i] = inLabel || (labels_ == Labels::anyScript && c == u'_') ? labelStop_[i + 1] : i;
            lastLabelStop_[i] = inLabel ? lastLabelStop_[i + 1] : i;
        }
        for (size_t i = text.size(); i-- > 0;)
            if (text[i] == u'.') afterDot_[i] = runFrom(i + 1);
    }

    // The end of the domain that starts at `at`, if one does.
    std::optional<size_t> domainEnd(size_t at) const { return runFrom(at); }

private:
    bool isLabelCharacter(char16_t c) const {
        switch (labels_) {
            case Labels::anyScript: return isDomainCharacter(c) || c == u'-';
            case Labels::ascii: return isPlainLabelCharacter(c);
        }
        return false;
    }
    // Of any script, a label begins and ends with a domain character and holds hyphens too, and
    // underscores except in the label before the top-level domain.
    bool isLabelEnd(char16_t c) const {
        return labels_ == Labels::anyScript ? isDomainCharacter(c) : isPlainLabelCharacter(c);
    }

    std::optional<size_t> runFrom(size_t at) const {
        if (at >= text_.size()) return std::nullopt;
        size_t dot = labelStop_[at];
        if (dot == at || dot == text_.size() || text_[dot] != u'.' || !isLabelEnd(text_[at]) ||
            !isLabelEnd(text_[dot - 1]))
            return std::nullopt;
        if (afterDot_[dot]) return afterDot_[dot];
        if (lastLabelStop_[at] == dot) return topLevelDomainEnd(text_, dot + 1);
        return std::nullopt;
    }

    std::u16string_view text_;
    Labels labels_;
    // Where the run of label characters from each position stops, and for the label before the
    // top-level domain.
    std::vector<size_t> labelStop_;
    std::vector<size_t> lastLabelStop_;
    // For each dot, the end of the domain that goes on after it.
    std::vector<std::optional<size_t>> afterDot_;
};

// The length of the punycode encoding of a text (RFC 3492), without its "xn--" prefix.
size_t punycodeLength(std::u16string_view text) {
    std::u32string points = Unicode::codePoints(Unicode::fromUTF16(text));
    // Every code point adds at least one character: longer texts fail the label limit in any case.
    if (points.size() > maxLabelLength) return points.size();
    constexpr uint64_t base = 36, tMin = 1, tMax = 26, skew = 38, damp = 700;
    auto adapt = [&](uint64_t delta, uint64_t count, bool first) {
        delta = first ? delta / damp : delta / 2;
        delta += delta / count;
        uint64_t k = 0;
        for (; delta > ((base - tMin) * tMax) / 2; k += base) delta /= base - tMin;
        return k + (base - tMin + 1) * delta / (delta + skew);
    };
    size_t basic = 0;
    for (char32_t c : points) basic += c < 0x80;
    size_t length = basic + (basic > 0 ? 1 : 0);
    uint64_t n = 0x80, delta = 0, bias = 72;
    for (size_t handled = basic; handled < points.size();) {
        char32_t next = U'\U0010FFFF';
        for (char32_t c : points)
            if (c >= n && c < next) next = c;
        delta += (next - n) * (handled + 1);
        n = next;
        for (char32_t c : points) {
            if (c < n) ++delta;
            if (c != n) continue;
            uint64_t q = delta;
            for (uint64_t k = base;; k += base) {
                uint64_t t = k <= bias ? tMin : (k >= bias + tMax ? tMax : k - bias);
                if (q < t) break;
                ++length;
                q = (q - t) / (base - t);
            }
            ++length;
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return length;
}

// The length X gives a label in its ASCII form: punycode ("xn--" and the encoding) for a part that is
// not printable ASCII, the label cut into parts at ideographic and full-width full stops too.
size_t asciiLength(std::u16string_view label) {
    size_t length = 0;
    for (size_t from = 0;;) {
        size_t stop = label.find_first_of(u"\u3002\uFF0E\uFF61", from);
        auto part = label.substr(from, stop == std::u16string_view::npos ? std::u16string_view::npos : stop - from);
        bool printable = true;
        for (char16_t c : part) printable = printable && c >= 0x20 && c <= 0x7E;
        length += printable ? part.size() : 4 + punycodeLength(part);
        if (stop == std::u16string_view::npos) return length;
        length += 1;
        from = stop + 1;
    }
}

// The domains X links inside a domain written without a scheme: runs of ASCII labels (Latin letters
// with accents allowed) ending in a known top-level domain, as [start, end) within `domain`.
std::vector<std::pair<size_t, size_t>> plainDomains(std::u16string_view domain) {
    std::vector<std::pair<size_t, size_t>> out;
    DomainRuns runs(domain, Labels::ascii);
    for (size_t at = 0; at < domain.size();) {
        if (auto end = runs.domainEnd(at)) {
            out.emplace_back(at, *end);
            at = *end;
        } else {
            ++at;
        }
    }
    return out;
}

bool hasValidLabels(std::u16string_view domain) {
    for (size_t from = 0;;) {
        size_t dot = domain.find(u'.', from);
        auto label = domain.substr(from, dot == std::u16string_view::npos ? std::u16string_view::npos : dot - from);
        size_t length = asciiLength(label);
        if (length < 1 || length > maxLabelLength) return false;
        if (dot == std::u16string_view::npos) return true;
        from = dot + 1;
    }
}

// A candidate as X's pattern matches it: the link from `start` to `end`, its scheme, its domain, and
// whether a path follows the domain.
struct Candidate {
    size_t start = 0;
    size_t end = 0;
    size_t domainStart = 0;
    size_t domainEnd = 0;
    bool path = false;
    std::optional<char16_t> before;
};

class Finder {
public:
    explicit Finder(std::u16string_view text) : text_(text), domains_(text, Labels::anyScript) {}

    std::vector<Link> links() {
        std::vector<Link> out;
        for (size_t at = 0; at < text_.size();) {
            std::optional<Candidate> candidate;
            if (mayPrecede(text_[at])) candidate = match(at + 1, text_[at]);
            if (!candidate && at == 0) candidate = match(0, std::nullopt);
            if (!candidate) {
                ++at;
                continue;
            }
            // A candidate X then refuses still takes its text: the search goes on after it.
            take(*candidate, out);
            at = candidate->end;
        }
        return out;
    }

private:
    size_t schemeLength(size_t at) const {
        for (std::u16string_view scheme : {u"http://", u"https://"})
            if (startsWithFolded(text_, at, scheme)) return scheme.size();
        return 0;
    }

    std::optional<size_t> balancedParenthesesEnd(size_t at) const {
        auto pathRun = [&](size_t from) {
            while (from < text_.size() && isPathCharacter(text_[from])) ++from;
            return from;
        };
        auto is = [&](size_t i, char16_t c) { return i < text_.size() && text_[i] == c; };
        if (!is(at, u'(')) return std::nullopt;
        size_t inner = pathRun(at + 1);
        if (inner > at + 1 && is(inner, u')')) return inner + 1;
        // One nested pair.
        if (!is(inner, u'(')) return std::nullopt;
        size_t nested = pathRun(inner + 1);
        if (nested == inner + 1 || !is(nested, u')')) return std::nullopt;
        size_t close = pathRun(nested + 1);
        if (!is(close, u')')) return std::nullopt;
        return close + 1;
    }

    // Path characters and balanced parentheses run on; the path ends after the last that may end it.
    size_t pathEnd(size_t from) const {
        size_t end = from;
        for (size_t at = from; at < text_.size();) {
            if (isPathCharacter(text_[at])) {
                if (isPathEnd(text_[at])) end = at + 1;
                ++at;
            } else if (auto close = balancedParenthesesEnd(at)) {
                at = end = *close;
            } else {
                break;
            }
        }
        return end;
    }

    std::optional<size_t> queryEnd(size_t from, size_t limit) const {
        std::optional<size_t> end;
        for (size_t at = from; at < limit && isQueryCharacter(text_[at]); ++at)
            if (isQueryEnd(text_[at])) end = at + 1;
        return end;
    }

    std::optional<Candidate> match(size_t start, std::optional<char16_t> before) const {
        Candidate candidate{.start = start, .before = before};
        size_t scheme = schemeLength(start);
        std::optional<size_t> domainEnd = scheme ? domains_.domainEnd(start + scheme) : std::nullopt;
        if (!domainEnd) {
            scheme = 0;
            domainEnd = domains_.domainEnd(start);
        }
        if (!domainEnd) return std::nullopt;
        candidate.domainStart = start + scheme;
        candidate.domainEnd = *domainEnd;
        size_t end = *domainEnd;
        if (end + 1 < text_.size() && text_[end] == u':' && isDigit(text_[end + 1])) {
            end += 2;
            while (end < text_.size() && isDigit(text_[end])) ++end;
        }
        if (end < text_.size() && text_[end] == u'/') {
            candidate.path = true;
            end = pathEnd(end + 1);
        }
        if (end < text_.size() && text_[end] == u'?')
            if (auto query = queryEnd(end + 1, text_.size())) end = *query;
        candidate.end = end;
        return candidate;
    }

    void take(const Candidate& candidate, std::vector<Link>& out) const {
        bool hasScheme = candidate.domainStart > candidate.start;
        size_t scheme = hasScheme ? candidate.domainStart - candidate.start : assumedSchemeLength;
        if (scheme + candidate.end - candidate.start > maxLinkLength) return;
        auto domain = text_.substr(candidate.domainStart, candidate.domainEnd - candidate.domainStart);
        if (!hasValidLabels(domain)) return;
        auto plain = plainDomains(domain);
        if (domain.starts_with(u"xn--") && plain.empty()) return;

        if (hasScheme) {
            size_t end = candidate.end;
            if (auto tco = shortLink(candidate)) {
                if (tco->slugLength > maxShortLinkSlug) return;
                end = tco->end;
            }
            out.push_back({candidate.start, end - candidate.start});
            return;
        }
        if (candidate.before && isIn(u"-_./", *candidate.before)) return;
        for (auto [start, end] : plain) out.push_back({candidate.domainStart + start, end - start});
        // Only the last domain takes the path; the rest of the domain after it is dropped from the link.
        if (!plain.empty() && candidate.path) out.back().length += candidate.end - candidate.domainEnd;
    }

    // A t.co link ends after its slug and a query. Absent for other links.
    struct ShortLink {
        size_t slugLength = 0;
        size_t end = 0;
    };
    std::optional<ShortLink> shortLink(const Candidate& candidate) const {
        size_t slug = candidate.domainStart + std::u16string_view(u"t.co/").size();
        if (slug > candidate.end || !startsWithFolded(text_, candidate.domainStart, u"t.co/")) return std::nullopt;
        size_t end = slug;
        while (end < candidate.end && isASCIILetterOrDigit(text_[end])) ++end;
        if (end == slug) return std::nullopt;
        ShortLink link{.slugLength = end - slug, .end = end};
        if (end < candidate.end && text_[end] == u'?')
            if (auto query = queryEnd(end + 1, candidate.end)) link.end = *query;
        return link;
    }

    std::u16string_view text_;
    DomainRuns domains_;
};

}  // namespace

std::vector<Link> find(std::u16string_view text) {
    if (text.find(u'.') == std::u16string_view::npos) return {};
    return Finder(text).links();
}

}  // namespace velloran::XLinks
