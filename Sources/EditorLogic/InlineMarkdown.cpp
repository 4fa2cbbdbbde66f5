#include "EditorLogic/InlineMarkdown.h"

#include "Platform/Unicode.h"

namespace velloran::InlineMarkdown {

namespace {

class Reader {
public:
    explicit Reader(std::u16string text) : text_(std::move(text)) {}

    std::vector<InlineSegment> read() {
        parse(0, text_.size(), {});
        return std::move(out_);
    }

private:
    static bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }
    static bool isWord(char16_t c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    }
    static bool isPunctuation(char16_t c) {
        return (c >= u'!' && c <= u'/') || (c >= u':' && c <= u'@') || (c >= u'[' && c <= u'`') || (c >= u'{' && c <= u'~');
    }

    void add(std::u16string_view piece, const InlineStyle& style) {
        if (piece.empty()) return;
        auto text = Unicode::fromUTF16(piece);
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
        for (size_t at = open + width + 1; at + width <= end; ++at) {
            if (text_[at] == u'`') {
                // Nothing closes inside a code span.
                size_t n = runLength(at, end);
                auto close = text_.find(std::u16string(n, u'`'), at + n);
                if (close != std::u16string::npos && close + n <= end) at = close + n - 1;
                continue;
            }
            if (isSpace(text_[at - 1])) continue;
            bool matches = true;
            for (size_t k = 0; k < width; ++k) matches = matches && text_[at + k] == c;
            if (!matches) continue;
            // A single marker is not the first half of a double one.
            if (width == 1 && at + 1 < end && text_[at + 1] == c) {
                ++at;
                continue;
            }
            if (c == u'_' && at + width < end && isWord(text_[at + width])) continue;
            return at;
        }
        return std::u16string::npos;
    }

    // Strong, emphasis or strikethrough opening at `at`; the text after it when it closes, else `at`.
    size_t delimited(size_t at, size_t end, InlineStyle style) {
        char16_t c = text_[at];
        if (c == u'_' && at > 0 && isWord(text_[at - 1])) return at;
        size_t run = runLength(at, end);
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
            parse(at + width, close, inner);
            return close + width;
        }
        return at;
    }

    size_t codeSpan(size_t at, size_t end, InlineStyle style) {
        size_t n = runLength(at, end);
        auto close = text_.find(std::u16string(n, u'`'), at + n);
        while (close != std::u16string::npos && close + n <= end && runLength(close, end) != n)
            close = text_.find(std::u16string(n, u'`'), close + runLength(close, end));
        if (close == std::u16string::npos || close + n > end) {
            add(std::u16string_view(text_).substr(at, n), style);
            return at + n;
        }
        style.code = true;
        add(std::u16string_view(text_).substr(at + n, close - at - n), style);
        return close + n;
    }

    // "[text](target)"; the text after it when it is one, else `at`.
    size_t link(size_t at, size_t end, InlineStyle style) {
        auto label = text_.find(u']', at + 1);
        if (label == std::u16string::npos || label + 1 >= end || text_[label + 1] != u'(') return at;
        auto close = text_.find(u')', label + 2);
        if (close == std::u16string::npos || close >= end) return at;
        auto target = Unicode::trimSpace(Unicode::fromUTF16(std::u16string_view(text_).substr(label + 2, close - label - 2)));
        // A title after the target is left out.
        if (auto space = target.find_first_of(" \t\n"); space != std::string::npos) target.resize(space);
        if (target.empty()) return at;
        style.link = target;
        if (label == at + 1)
            add(Unicode::toUTF16(target), style);
        else
            parse(at + 1, label, style);
        return close + 1;
    }

    // "<http://…>".
    size_t autolink(size_t at, size_t end, InlineStyle style) {
        auto close = text_.find(u'>', at + 1);
        if (close == std::u16string::npos || close >= end) return at;
        auto inner = Unicode::fromUTF16(std::u16string_view(text_).substr(at + 1, close - at - 1));
        if (inner.find_first_of(" \t\n<") != std::string::npos) return at;
        if (inner.rfind("http://", 0) != 0 && inner.rfind("https://", 0) != 0) return at;
        style.link = inner;
        add(Unicode::toUTF16(inner), style);
        return close + 1;
    }

    void parse(size_t from, size_t end, const InlineStyle& style) {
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
                flush();
                literal = at = codeSpan(at, end, style);
                continue;
            }
            if (c == u'*' || c == u'_' || c == u'~') {
                flush();
                literal = at;
                next = delimited(at, end, style);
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
        flush();
    }

    std::u16string text_;
    std::vector<InlineSegment> out_;
};

}  // namespace

std::vector<InlineSegment> segments(std::string_view markdown) { return Reader(Unicode::toUTF16(markdown)).read(); }

}  // namespace velloran::InlineMarkdown
