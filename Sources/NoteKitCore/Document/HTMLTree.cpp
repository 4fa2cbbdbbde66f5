/*
 * Turns HTML text into a tree of elements and text in two passes. The first cuts the input at "<"
 * and ">": stretches of text go through decode, and the inside of a tag goes through token, which
 * reads its name and attributes and decodes the attribute values. The second, build, nests the
 * resulting tokens with a stack of open elements. Nothing is kept between calls, and malformed
 * markup has no error path of its own: open elements are closed at the end, and end tags that
 * match nothing are dropped.
 */
#include "NoteKitCore/Document/HTMLTree.h"

#include <algorithm>
#include <array>
#include <utility>

#include "Platform/Unicode.h"

namespace velloran::HTMLTree {

namespace {

constexpr std::array<std::string_view, 5> voidNames{"br", "hr", "img", "meta", "link"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> references{{
    {"&nbsp;", "\u00A0"},
    {"&amp;", "&"},
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&quot;", "\""},
    {"&#39;", "'"},
}};

// Byte length of the White_Space character at `i`, or 0 when there is none.
size_t whiteSpaceAt(std::string_view text, size_t i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the ASCII test below, so
    // the cast comes first. `i` must be inside the text.
    auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) return lead == ' ' || (lead >= 0x09 && lead <= 0x0D) ? 1 : 0;
    auto [c, next] = Unicode::decodeCodePoint(text, i);
    return Unicode::isWhiteSpace(c) ? next - i : 0;
}

size_t nextCharacter(std::string_view text, size_t i) { return Unicode::decodeCodePoint(text, i).second; }

size_t skipWhiteSpace(std::string_view text, size_t i) {
    while (i < text.size()) {
        size_t length = whiteSpaceAt(text, i);
        if (length == 0) break;
        i += length;
    }
    return i;
}

// Index of the first White_Space character from `i` on, or the text's size.
size_t findWhiteSpace(std::string_view text, size_t i) {
    while (i < text.size() && whiteSpaceAt(text, i) == 0) i = nextCharacter(text, i);
    return i;
}

std::string firstWord(std::string_view text) { return Unicode::lowercased(text.substr(0, findWhiteSpace(text, 0))); }

bool isVoid(std::string_view name) {
    for (std::string_view v : voidNames)
        if (v == name) return true;
    return false;
}

std::vector<Token> tokenize(std::string_view html) {
    std::vector<Token> tokens;
    size_t pos = 0;
    while (pos < html.size()) {
        if (html[pos] != '<') {
            // With no further "<", find gives npos, and min turns that into the end of the text.
            size_t end = std::min(html.find('<', pos), html.size());
            tokens.push_back(TextToken{decode(html.substr(pos, end - pos))});
            pos = end;
            continue;
        }
        if (html.substr(pos).starts_with("<!--")) {
            // Searching from `pos` rather than past the opening lets "<!-->" count as a complete
            // comment.
            size_t close = html.find("-->", pos);
            if (close != std::string_view::npos) {
                pos = close + 3;
                continue;
            }
        }
        size_t close = html.find('>', pos);
        // A "<" that no ">" follows ends the pass; it and what comes after it yield no token.
        if (close == std::string_view::npos) break;
        tokens.push_back(token(html.substr(pos + 1, close - pos - 1)));
        pos = close + 1;
    }
    return tokens;
}

}  // namespace

// Makes a single pass and never rereads its own output, so "&amp;lt;" becomes "&lt;" and not "<".
std::string decode(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    size_t i = 0;
    while (i < raw.size()) {
        size_t amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(i));
            break;
        }
        out.append(raw.substr(i, amp - i));
        i = amp;
        bool replaced = false;
        for (auto [reference, character] : references) {
            if (raw.substr(i).starts_with(reference)) {
                out.append(character);
                i += reference.size();
                replaced = true;
                break;
            }
        }
        // An ampersand that starts no listed reference stays as text, so "&copy;" comes out
        // unchanged.
        if (!replaced) {
            out.push_back('&');
            ++i;
        }
    }
    return out;
}

HTMLAttributes attributes(std::string_view text) {
    HTMLAttributes result;
    size_t i = findWhiteSpace(text, 0);  // past the tag name
    size_t n = text.size();
    while (true) {
        while (i < n) {
            if (text[i] == '/') {
                ++i;
            } else if (size_t space = whiteSpaceAt(text, i)) {
                i += space;
            } else {
                break;
            }
        }
        if (i >= n) break;

        size_t nameStart = i;
        while (i < n && text[i] != '=' && text[i] != '/' && whiteSpaceAt(text, i) == 0) i = nextCharacter(text, i);
        std::string name = Unicode::lowercased(text.substr(nameStart, i - nameStart));
        if (i >= n) {
            result[name] = "";
            break;
        }
        i = skipWhiteSpace(text, i);
        // White space may stand around "=", so only the next visible character tells whether a
        // value follows. In "checked id=a", "checked" gets an empty value and the loop resumes at
        // "id".
        if (i >= n || text[i] != '=') {
            result[name] = "";
            continue;
        }
        i = skipWhiteSpace(text, i + 1);
        if (i >= n) {
            result[name] = "";
            break;
        }
        char quote = text[i];
        if (quote == '"' || quote == '\'') {
            size_t close = text.find(quote, i + 1);
            if (close == std::string_view::npos) {
                result[name] = decode(text.substr(i + 1));
                break;
            }
            result[name] = decode(text.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            // An unquoted value runs to white space, so the slashes in "href=a/b" belong to it.
            size_t end = findWhiteSpace(text, i);
            result[name] = decode(text.substr(i, end - i));
            i = end;
        }
    }
    return result;
}

Token token(std::string_view tagText) {
    std::string text = Unicode::trimWhiteSpace(tagText);
    if (text.starts_with('/')) return EndToken{firstWord(Unicode::trimWhiteSpace(std::string_view(text).substr(1)))};

    StartToken start;
    // The trim above lets "br/ " match here as well. The slash is removed before the name is read,
    // otherwise "br/" would give the name "br/".
    if (text.ends_with('/')) {
        start.closing = true;
        text.pop_back();
    }
    start.name = firstWord(text);
    start.attributes = attributes(text);
    start.closing = start.closing || isVoid(start.name);
    return start;
}

std::vector<HTMLNode> parse(std::string_view html) { return build(tokenize(html)); }

std::vector<HTMLNode> build(std::vector<Token> tokens) {
    std::vector<HTMLElement> open(1);  // open[0] collects the top-level nodes; innermost last

    // The element is moved out before pop_back destroys its slot, then joins its parent, which is
    // now last. Callers must make sure that more than the root is open.
    auto closeInnermost = [&] {
        HTMLElement element = std::move(open.back());
        open.pop_back();
        open.back().children.push_back(HTMLNode{std::move(element)});
    };

    for (Token& token : tokens) {
        if (auto* text = std::get_if<TextToken>(&token)) {
            open.back().children.push_back(HTMLNode{HTMLText{std::move(text->text)}});
        } else if (auto* end = std::get_if<EndToken>(&token)) {
            // Searches outward for the nearest element of that name; index 0, the root, means
            // none. With root, div, p and b open, "</p>" gives 2, so b and then p are closed and
            // div stays open. An empty name, from "</>", stops at once and closes the innermost
            // element.
            size_t match = open.size() - 1;
            while (match > 0 && !end->name.empty() && open[match].name != end->name) --match;
            // An end tag that no open element answers is stray markup, not the end of the note.
            while (match > 0 && open.size() > match) closeInnermost();
        } else {
            auto& start = std::get<StartToken>(token);
            HTMLElement element{std::move(start.name), std::move(start.attributes), {}};
            if (start.closing) {
                open.back().children.push_back(HTMLNode{std::move(element)});
                continue;
            }
            // At the depth limit the new element becomes a sibling of the innermost one instead of
            // its child, which bounds the nesting of the tree.
            if (open.size() > maxDepth) closeInnermost();
            open.push_back(std::move(element));
        }
    }
    while (open.size() > 1) closeInnermost();
    // The children belong to an element of `open`, not to a local of their own, so without the
    // move they would be copied.
    return std::move(open.front().children);
}

}  // namespace velloran::HTMLTree
