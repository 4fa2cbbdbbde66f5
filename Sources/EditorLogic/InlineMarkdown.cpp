/*
 * Turns Markdown into styled segments with a recursive reader over UTF-16 units. parse() walks a
 * range, keeps ordinary characters as pending literal text and hands each possible marker to the
 * method for its syntax. delimited(), link() and autolink() return the position after a construct
 * they recognised, or the position they were given, in which case parse() steps over the marker as
 * text. Delimiters and links call parse() again on their inner range with the style extended,
 * which is how styles nest. Pieces collect in out_ in text order.
 */
#include "EditorLogic/InlineMarkdown.h"

#include <optional>
#include <utility>

#include "Platform/Unicode.h"

namespace velloran::InlineMarkdown {

namespace {

class Reader {
public:
    explicit Reader(std::u16string text) : text_(std::move(text)) {}

    // A Reader is good for one call: the result is moved out of out_.
    std::vector<InlineSegment> read() {
        parse(0, text_.size(), {});
        return std::move(out_);
    }

private:
    static bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }
    // ASCII letters and digits only, so an underscore next to Chinese text, for example, can still
    // open or close emphasis.
    static bool isWord(char16_t c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    }
    static bool isPunctuation(char16_t c) {
        return (c >= u'!' && c <= u'/') || (c >= u':' && c <= u'@') || (c >= u'[' && c <= u'`') || (c >= u'{' && c <= u'~');
    }

    void add(std::u16string_view piece, const InlineStyle& style) {
        if (piece.empty()) return;
        auto text = Unicode::fromUTF16(piece);
        // Joining equal styles here lets parse() cut text freely: "a\*b" arrives as "a", "*" and
        // "b" and ends as one segment.
        if (!out_.empty() && out_.back().style == style)
            out_.back().text += text;
        else
            out_.push_back({std::move(text), style});
    }

    size_t runLength(size_t at, size_t end) const {
        size_t n = 0;
        while (at + n < end && text_[at + n] == text_[at]) ++n;
        return n;
    }

    // Where a delimiter of `width` copies of `c` that opened at `open` closes before `end`; npos for none.
    // A closing delimiter follows text that is not white space; one of "_" ends a word.
    size_t closing(char16_t c, size_t width, size_t open, size_t end) const {
        // Starting one unit past the opener keeps the content from being empty: for "**a**" the
        // search starts at 3 and closes there.
        for (size_t at = open + width + 1; at + width <= end; ++at) {
            if (text_[at] == u'`') {
                // Nothing closes inside a code span.
                size_t n = runLength(at, end);
                auto close = text_.find(std::u16string(n, u'`'), at + n);
                // This is the span's last backtick; the loop's own increment then moves past it.
                if (close != std::u16string::npos && close + n <= end) at = close + n - 1;
                continue;
            }
            if (isSpace(text_[at - 1])) continue;
            bool matches = true;
            for (size_t k = 0; k < width; ++k) matches = matches && text_[at + k] == c;
            if (!matches) continue;
            // A single marker is not the first half of a double one.
            if (width == 1 && at + 1 < end && text_[at + 1] == c) {
                // Both halves of the pair are skipped: in "*a**b*" the markers at 2 and 3 are
                // passed over and the one at 5 closes.
                ++at;
                continue;
            }
            // In "_a_b_" the marker at 2 is passed over because "b" follows it, and the one at 4
            // closes.
            if (c == u'_' && at + width < end && isWord(text_[at + width])) continue;
            return at;
        }
        return std::u16string::npos;
    }

    // Strong, emphasis or strikethrough opening at `at`; the text after it when it closes, else `at`.
    size_t delimited(size_t at, size_t end, InlineStyle style) {
        char16_t c = text_[at];
        // An underscore right after a letter or digit cannot open, so "snake_case" stays as
        // written.
        if (c == u'_' && at > 0 && isWord(text_[at - 1])) return at;
        size_t run = runLength(at, end);
        // The pair is tried before the single marker, which serves as the fallback when no pair
        // closes. "~" has no single form, so "~a~" stays text.
        for (size_t width : {size_t{2}, size_t{1}}) {
            if (run < width || (c == u'~' && width != 2)) continue;
            if (at + width >= end || isSpace(text_[at + width])) continue;
            auto close = closing(c, width, at, end);
            if (close == std::u16string::npos) continue;
            auto inner = style;
            if (c == u'~')
                inner.strike = true;
            else if (width == 2)
                inner.strong = true;
            else
                inner.emphasis = true;
            // The inner text is read with the outer style still set: "**a _b_**" gives "a " as
            // strong and "b" as strong and emphasis.
            parse(at + width, close, inner);
            return close + width;
        }
        return at;
    }

    size_t codeSpan(size_t at, size_t end, InlineStyle style) {
        size_t n = runLength(at, end);
        auto close = text_.find(std::u16string(n, u'`'), at + n);
        // Only a run of exactly n backticks closes, and a run of another length is skipped whole:
        // in "`a``b`" the pair at 2 is passed over and the span ends at 5, holding "a``b".
        while (close != std::u16string::npos && close + n <= end && runLength(close, end) != n)
            close = text_.find(std::u16string(n, u'`'), close + runLength(close, end));
        if (close == std::u16string::npos || close + n > end) {
            // With no closer the whole run becomes text at once, so its later backticks are not
            // tried as shorter openers.
            add(std::u16string_view(text_).substr(at, n), style);
            return at + n;
        }
        style.code = true;
        // The content is added without parse(), so markers and backslashes inside code stay
        // literal.
        add(std::u16string_view(text_).substr(at + n, close - at - n), style);
        return close + n;
    }

    // Where the "]" that closes the "[" at `open` stands, brackets inside it balanced; npos for none.
    size_t closingBracket(size_t open, size_t end) const {
        size_t depth = 0;
        for (size_t at = open + 1; at < end; ++at) {
            if (text_[at] == u'\\' && at + 1 < end && isPunctuation(text_[at + 1])) {
                ++at;
            } else if (text_[at] == u'[') {
                ++depth;
            } else if (text_[at] == u']') {
                // In "[a [b] c]" the first "]" only takes the depth from 1 back to 0; the second
                // meets depth 0 and is the answer.
                if (depth == 0) return at;
                --depth;
            }
        }
        return std::u16string::npos;
    }

    // Past blanks and at most one line break.
    size_t skipBlanks(size_t at, size_t end) const {
        bool lineBroken = false;
        while (at < end && isSpace(text_[at])) {
            if (text_[at] == u'\n') {
                // Stopping at a second line break leaves link() facing a blank where it needs a
                // target or ")", so a link never spans an empty line.
                if (lineBroken) break;
                lineBroken = true;
            }
            ++at;
        }
        return at;
    }

    // The target of a link, read from `at` as CommonMark reads it: within "<…>", where a space stands
    // for "%20" as in the address it names, or up to a blank or control character with its parentheses
    // balanced; backslash escapes are taken out. The target and where it ends, none when there is no
    // target there.
    std::optional<std::pair<std::u16string, size_t>> destination(size_t at, size_t end) const {
        std::u16string target;
        if (at < end && text_[at] == u'<') {
            for (++at; at < end; ++at) {
                char16_t c = text_[at];
                if (c == u'>') return std::pair{std::move(target), at + 1};
                if (c == u'\n' || c == u'<') return std::nullopt;
                if (c == u' ') {
                    target += u"%20";
                    continue;
                }
                // Taking the escaped character here keeps "\>" from ending the target.
                if (c == u'\\' && at + 1 < end && isPunctuation(text_[at + 1])) c = text_[++at];
                target += c;
            }
            return std::nullopt;
        }
        size_t depth = 0;
        for (; at < end; ++at) {
            char16_t c = text_[at];
            if (c <= u' ' || c == 0x7f) break;
            if (c == u'(') ++depth;
            if (c == u')') {
                // A ")" without a partner belongs to the link itself: from "a(b)c)" the target is
                // "a(b)c" and the last parenthesis is left for link().
                if (depth == 0) break;
                --depth;
            }
            // This follows the parenthesis checks, so an escaped parenthesis joins the target
            // without changing the depth.
            if (c == u'\\' && at + 1 < end && isPunctuation(text_[at + 1])) c = text_[++at];
            target += c;
        }
        if (depth != 0) return std::nullopt;
        return std::pair{std::move(target), at};
    }

    // Past a link title in quotes or parentheses at `at`; npos when an opened title does not close.
    size_t pastTitle(size_t at, size_t end) const {
        char16_t close = text_[at] == u'(' ? u')' : text_[at];
        for (size_t in = at + 1; in < end; ++in) {
            if (text_[in] == u'\\' && in + 1 < end && isPunctuation(text_[in + 1])) {
                ++in;
                continue;
            }
            if (text_[in] == close) return in + 1;
            // A title in parentheses cannot hold another "(" unless it is escaped; the link is
            // then refused.
            if (close == u')' && text_[in] == u'(') return std::u16string::npos;
        }
        return std::u16string::npos;
    }

    // "[text](target "title")"; the text after it when it is one, else `at`.
    size_t link(size_t at, size_t end, InlineStyle style) {
        auto label = closingBracket(at, end);
        if (label == std::u16string::npos || label + 1 >= end || text_[label + 1] != u'(') return at;
        auto read = destination(skipBlanks(label + 2, end), end);
        // An empty target makes no link, so "[a]()" remains text.
        if (!read || read->first.empty()) return at;
        size_t after = skipBlanks(read->second, end);
        // A title counts only when at least one blank separates it from the target.
        if (after > read->second && after < end && (text_[after] == u'"' || text_[after] == u'\'' || text_[after] == u'(')) {
            after = pastTitle(after, end);
            if (after == std::u16string::npos) return at;
            after = skipBlanks(after, end);
        }
        if (after >= end || text_[after] != u')') return at;
        style.link = Unicode::fromUTF16(read->first);
        // A link without a label shows its target, since an empty label would leave nothing to
        // draw.
        if (label == at + 1)
            add(read->first, style);
        else
            parse(at + 1, label, style);
        return after + 1;
    }

    // "<http://…>".
    size_t autolink(size_t at, size_t end, InlineStyle style) {
        auto close = text_.find(u'>', at + 1);
        // The search runs over the whole text, so a ">" beyond this range, say outside the
        // enclosing emphasis, must not count.
        if (close == std::u16string::npos || close >= end) return at;
        auto inner = Unicode::fromUTF16(std::u16string_view(text_).substr(at + 1, close - at - 1));
        if (inner.find_first_of(" \t\n<") != std::string::npos) return at;
        // Other content in angle brackets, such as "<b>", stays text.
        if (inner.rfind("http://", 0) != 0 && inner.rfind("https://", 0) != 0) return at;
        style.link = inner;
        add(Unicode::toUTF16(inner), style);
        return close + 1;
    }

    void parse(size_t from, size_t end, const InlineStyle& style) {
        // Start of the text not yet added. It must move past whatever has been added, or that text
        // would appear twice.
        size_t literal = from;
        size_t at = from;
        auto flush = [&] { add(std::u16string_view(text_).substr(literal, at - literal), style); };
        while (at < end) {
            char16_t c = text_[at];
            size_t next = at;
            if (c == u'\\' && at + 1 < end && isPunctuation(text_[at + 1])) {
                flush();
                add(std::u16string_view(text_).substr(at + 1, 1), style);
                literal = at = at + 2;
                continue;
            }
            if (c == u'`') {
                // Pending text goes out before the construct adds its own pieces; the other order
                // would shuffle the segments.
                flush();
                literal = at = codeSpan(at, end, style);
                continue;
            }
            if (c == u'*' || c == u'_' || c == u'~') {
                flush();
                literal = at;
                next = delimited(at, end, style);
                // An unopened run is stepped over whole, so its later markers are not tried again.
                // literal still points at its start, which keeps it in the next flush.
                if (next == at) next = at + runLength(at, end);
                else literal = next;
            } else if (c == u'[') {
                flush();
                literal = at;
                next = link(at, end, style);
                if (next == at) next = at + 1;
                else literal = next;
            } else if (c == u'<') {
                flush();
                literal = at;
                next = autolink(at, end, style);
                if (next == at) next = at + 1;
                else literal = next;
            } else {
                next = at + 1;
            }
            at = next;
        }
        // Adds the text after the last construct, which nothing in the loop has flushed.
        flush();
    }

    std::u16string text_;
    std::vector<InlineSegment> out_;
};

}  // namespace

std::vector<InlineSegment> segments(std::string_view markdown) { return Reader(Unicode::toUTF16(markdown)).read(); }

}  // namespace velloran::InlineMarkdown
