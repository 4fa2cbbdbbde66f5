#include "Platform/Desktop/SessionJSON.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

#include "Platform/UTF8Scan.h"
#include "Platform/Unicode.h"

namespace velloran::SessionJSON {

namespace {

using UTF8Scan::eachByte;
using UTF8Scan::eightBytes;
using UTF8Scan::zeroBytes;

constexpr size_t failed = std::string_view::npos;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

size_t skipSpace(std::string_view s, size_t at) {
    while (at < s.size() && isSpace(s[at])) ++at;
    return at;
}

// The first byte from `at` that ends a plain stretch of a string: a quote, a backslash, or (`controls`)
// a control character; the size when none does. Eight bytes at a time, for a note's text.
template <bool controls>
size_t plainUntil(std::string_view s, size_t at) {
    for (; at + 8 <= s.size(); at += 8) {
        uint64_t word = eightBytes(s.data() + at);
        uint64_t marks = zeroBytes(word ^ eachByte * '"') | zeroBytes(word ^ eachByte * '\\');
        // The lowest byte this marks is exact, which is the one taken.
        if constexpr (controls) marks |= (word - eachByte * 0x20) & ~word & eachByte * 0x80;
        if (marks) return at + static_cast<size_t>(std::countr_zero(marks)) / 8;
    }
    for (; at < s.size(); ++at) {
        auto c = static_cast<unsigned char>(s[at]);
        if (c == '"' || c == '\\' || (controls && c < 0x20)) return at;
    }
    return at;
}

// The four hex digits at `at` as a number; -1 when they are not.
int32_t hexUnit(std::string_view s, size_t at) {
    if (at + 4 > s.size()) return -1;
    int32_t unit = 0;
    for (size_t i = at; i < at + 4; ++i) {
        char c = s[i];
        int32_t digit = isDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isHighSurrogate(int32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The end of the string whose quote is at `at`, checked: escapes whole, surrogates in pairs, no control
// characters, UTF-8 well formed. `failed` when it is not.
size_t checkString(std::string_view s, size_t at) {
    size_t begin = ++at;
    for (;;) {
        at = plainUntil<true>(s, at);
        if (at >= s.size() || s[at] != '\\') break;
        if (++at >= s.size()) return failed;
        switch (s[at]) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': ++at; continue;
            case 'u': break;
            default: return failed;
        }
        int32_t unit = hexUnit(s, at + 1);
        at += 5;
        if (unit < 0 || isLowSurrogate(unit)) return failed;
        if (isHighSurrogate(unit)) {
            if (at + 1 >= s.size() || s[at] != '\\' || s[at + 1] != 'u' || !isLowSurrogate(hexUnit(s, at + 2))) return failed;
            at += 6;
        }
    }
    if (at >= s.size() || s[at] != '"') return failed;
    if (!Unicode::isValidUTF8(s.substr(begin, at - begin))) return failed;
    return at + 1;
}

// The end of the number at `at` as JSON writes numbers; `failed` when it is none.
size_t numberEnd(std::string_view s, size_t at) {
    auto digits = [&] {
        size_t from = at;
        while (at < s.size() && isDigit(s[at])) ++at;
        return at > from;
    };
    if (at < s.size() && s[at] == '-') ++at;
    if (at < s.size() && s[at] == '0')
        ++at;
    else if (!digits())
        return failed;
    if (at < s.size() && s[at] == '.' && (++at, !digits())) return failed;
    if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
        ++at;
        if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
        if (!digits()) return failed;
    }
    return at;
}

struct Number {
    enum class Kind { unsignedInteger, signedInteger, floating };
    Kind kind = Kind::floating;
    uint64_t unsignedValue = 0;
    int64_t signedValue = 0;
    double floatingValue = 0;
};

// A number token classed as the JSON reader classes it: whole numbers that fit 64 bits stay exact,
// everything else is read as the C library reads it.
Number readNumber(std::string_view token) {
    const char* begin = token.data();
    const char* end = begin + token.size();
    Number out;
    if (token.find_first_of(".eE") == std::string_view::npos) {
        if (token[0] != '-' && std::from_chars(begin, end, out.unsignedValue).ec == std::errc()) {
            out.kind = Number::Kind::unsignedInteger;
            return out;
        }
        if (token[0] == '-' && std::from_chars(begin, end, out.signedValue).ec == std::errc()) {
            out.kind = Number::Kind::signedInteger;
            return out;
        }
    }
    if (std::from_chars(begin, end, out.floatingValue).ec == std::errc::result_out_of_range) {
        // Past the range from_chars gives no value; strtod's infinity or signed zero decides.
        static const locale_t plain = newlocale(LC_ALL_MASK, "C", nullptr);
        out.floatingValue = strtod_l(std::string(token).c_str(), nullptr, plain);
    }
    return out;
}

// The end of the number at `at`; `failed` when it is none or does not fit a double.
size_t checkNumber(std::string_view s, size_t at) {
    size_t end = numberEnd(s, at);
    if (end == failed) return failed;
    return std::isfinite(readNumber(s.substr(at, end - at)).floatingValue) ? end : failed;
}

size_t checkLiteral(std::string_view s, size_t at) {
    for (std::string_view literal : {"true", "false", "null"})
        if (s.substr(at, literal.size()) == literal) return at + literal.size();
    return failed;
}

// Past the colon of the member whose key starts at `at` (spaces first).
size_t checkKey(std::string_view s, size_t at) {
    at = skipSpace(s, at);
    if (at >= s.size() || s[at] != '"' || (at = checkString(s, at)) == failed) return failed;
    at = skipSpace(s, at);
    return at < s.size() && s[at] == ':' ? at + 1 : failed;
}

// Whether the line is one JSON document whose value is an object; where it starts. Loops rather than
// recursing, so that no nesting can exhaust the stack.
std::optional<size_t> checkLine(std::string_view s) {
    size_t at = s.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    at = skipSpace(s, at);
    if (at >= s.size() || s[at] != '{') return std::nullopt;
    size_t root = at;
    std::string open;  // the brackets of the containers around `at`
    for (;;) {
        at = skipSpace(s, at);
        if (at >= s.size()) return std::nullopt;
        char c = s[at];
        bool complete = true;
        if (c == '{' || c == '[') {
            at = skipSpace(s, at + 1);
            if (at < s.size() && s[at] == (c == '{' ? '}' : ']')) {
                ++at;
            } else {
                open += c;
                complete = false;
                if (c == '{') at = checkKey(s, at);
            }
        } else if (c == '"') {
            at = checkString(s, at);
        } else if (c == '-' || isDigit(c)) {
            at = checkNumber(s, at);
        } else {
            at = checkLiteral(s, at);
        }
        if (at == failed) return std::nullopt;
        while (complete && !open.empty()) {
            at = skipSpace(s, at);
            if (at >= s.size()) return std::nullopt;
            if (s[at] == (open.back() == '{' ? '}' : ']')) {
                open.pop_back();
                ++at;
                continue;
            }
            if (s[at] != ',') return std::nullopt;
            at = open.back() == '{' ? checkKey(s, at + 1) : at + 1;
            if (at == failed) return std::nullopt;
            complete = false;
        }
        if (open.empty()) break;
    }
    // The reader takes a NUL byte for the end of its input.
    at = skipSpace(s, at);
    if (at < s.size() && s[at] != '\0') return std::nullopt;
    return root;
}

// The ends of values in a checked line.
size_t stringEnd(std::string_view s, size_t at) {
    for (++at;; at += 2) {
        at = plainUntil<false>(s, at);
        if (s[at] == '"') return at + 1;
    }
}

size_t valueEnd(std::string_view s, size_t at) {
    char c = s[at];
    if (c == '"') return stringEnd(s, at);
    if (c != '{' && c != '[') {
        while (at < s.size() && (isDigit(s[at]) || (s[at] >= 'a' && s[at] <= 'z') || s[at] == '-' || s[at] == '+' ||
                                 s[at] == '.' || s[at] == 'E'))
            ++at;
        return at;
    }
    for (size_t depth = 0;;) {
        c = s[at];
        if (c == '"') {
            at = stringEnd(s, at);
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return at + 1;
        ++at;
    }
}

// Calls `visit(keyAt, valueAt)` for each member of the checked object at `at`, in order.
template <typename Visit>
void forEachMember(std::string_view s, size_t at, Visit visit) {
    at = skipSpace(s, at + 1);
    if (s[at] == '}') return;
    for (;;) {
        size_t keyAt = at;
        at = skipSpace(s, skipSpace(s, stringEnd(s, at)) + 1);
        visit(keyAt, at);
        at = skipSpace(s, valueEnd(s, at));
        if (s[at] == '}') return;
        at = skipSpace(s, at + 1);
    }
}

}  // namespace

std::string Node::string() const {
    size_t at = at_ + 1;
    size_t stop = plainUntil<false>(line_, at);
    if (line_[stop] == '"') return std::string(line_.substr(at, stop - at));
    std::string out;
    // Escapes only shorten it.
    out.reserve(stringEnd(line_, at_) - at_);
    for (;;) {
        out.append(line_, at, stop - at);
        if (line_[stop] == '"') return out;
        char escaped = line_[stop + 1];
        at = stop + 2;
        switch (escaped) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                auto codePoint = static_cast<char32_t>(hexUnit(line_, at));
                at += 4;
                if (isHighSurrogate(static_cast<int32_t>(codePoint))) {
                    codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (static_cast<char32_t>(hexUnit(line_, at + 2)) - 0xDC00);
                    at += 6;
                }
                Unicode::appendCodePoint(out, codePoint);
                break;
            }
            default: out += escaped;  // a quote, a backslash or a slash
        }
        stop = plainUntil<false>(line_, at);
    }
}

bool Node::isInteger() const {
    return isNumber() && readNumber(json()).kind != Number::Kind::floating;
}

bool Node::isUnsigned() const { return isNumber() && readNumber(json()).kind == Number::Kind::unsignedInteger; }

int64_t Node::integer() const {
    auto number = readNumber(json());
    return number.kind == Number::Kind::unsignedInteger ? static_cast<int64_t>(number.unsignedValue) : number.signedValue;
}

uint64_t Node::unsignedInteger() const { return readNumber(json()).unsignedValue; }

double Node::number() const {
    auto number = readNumber(json());
    switch (number.kind) {
        case Number::Kind::unsignedInteger: return static_cast<double>(number.unsignedValue);
        case Number::Kind::signedInteger: return static_cast<double>(number.signedValue);
        case Number::Kind::floating: return number.floatingValue;
    }
    return number.floatingValue;
}

std::vector<std::pair<std::string, Node>> Node::members() const {
    std::vector<std::pair<std::string, Node>> out;
    forEachMember(line_, at_, [&](size_t keyAt, size_t valueAt) { out.emplace_back(Node(line_, keyAt).string(), Node(line_, valueAt)); });
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Of equal keys the last stays.
    auto kept = out.begin();
    for (auto it = out.begin(); it != out.end(); ++it) {
        if (std::next(it) != out.end() && std::next(it)->first == it->first) continue;
        if (kept != it) *kept = std::move(*it);
        ++kept;
    }
    out.erase(kept, out.end());
    return out;
}

std::optional<Node> Node::find(std::string_view key) const {
    std::optional<Node> found;
    forEachMember(line_, at_, [&](size_t keyAt, size_t valueAt) {
        size_t end = stringEnd(line_, keyAt);
        std::string_view raw = line_.substr(keyAt + 1, end - keyAt - 2);
        bool same = raw.find('\\') == std::string_view::npos ? raw == key : Node(line_, keyAt).string() == key;
        if (same) found = Node(line_, valueAt);
    });
    return found;
}

std::vector<Node> Node::items() const {
    std::vector<Node> out;
    size_t at = skipSpace(line_, at_ + 1);
    if (line_[at] == ']') return out;
    for (;;) {
        out.emplace_back(line_, at);
        at = skipSpace(line_, valueEnd(line_, at));
        if (line_[at] == ']') return out;
        at = skipSpace(line_, at + 1);
    }
}

std::string_view Node::json() const { return line_.substr(at_, valueEnd(line_, at_) - at_); }

size_t escapedByte(std::string_view text, size_t at) { return plainUntil<true>(text, at); }

std::optional<Node> parseObject(std::string_view line) {
    auto root = checkLine(line);
    if (!root) return std::nullopt;
    return Node(line, *root);
}

}  // namespace velloran::SessionJSON
