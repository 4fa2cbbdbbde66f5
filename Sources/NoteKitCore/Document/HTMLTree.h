#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A small, forgiving HTML tokenizer and tree builder for the note bodies that Notes hands over
// through scripting. It knows tags, comments, six character references and a few void elements;
// it never fails, malformed input just gives a smaller or differently nested tree.
namespace velloran {

struct HTMLNode;

using HTMLAttributes = std::map<std::string, std::string>;

struct HTMLText {
    std::string text;
    bool operator==(const HTMLText&) const = default;
};

struct HTMLElement {
    std::string name;  // lower case
    HTMLAttributes attributes;
    std::vector<HTMLNode> children;
    bool operator==(const HTMLElement&) const;
};

using HTMLNodeKind = std::variant<HTMLText, HTMLElement>;

struct HTMLNode {
    HTMLNodeKind kind;
    bool operator==(const HTMLNode&) const = default;
};

inline bool HTMLElement::operator==(const HTMLElement& other) const {
    return name == other.name && attributes == other.attributes && children == other.children;
}

namespace HTMLTree {

struct TextToken {
    std::string text;
    bool operator==(const TextToken&) const = default;
};
struct StartToken {
    std::string name;
    HTMLAttributes attributes;
    bool closing = false;  // written with a final "/" or a void element: it has no children
    bool operator==(const StartToken&) const = default;
};
struct EndToken {
    std::string name;  // empty for "</>": closes the innermost element
    bool operator==(const EndToken&) const = default;
};
using Token = std::variant<TextToken, StartToken, EndToken>;

// Elements nest at most this deep. At the limit a start tag first closes the innermost element, so
// that it opens beside it rather than inside it: every text is kept, while the tree, and everything
// that walks it recursively, stays shallow whatever the input.
inline constexpr size_t maxDepth = 200;

// The top-level nodes of the HTML text, in document order.
std::vector<HTMLNode> parse(std::string_view html);
// One token from the text between "<" and ">".
Token token(std::string_view tagText);
// The attributes of a start tag, from the text between "<" and ">" (name included).
HTMLAttributes attributes(std::string_view tagText);
// Replaces the six understood character references; others stay as written.
std::string decode(std::string_view raw);
// Builds the tree from tokens in document order.
std::vector<HTMLNode> build(std::vector<Token> tokens);

}  // namespace HTMLTree
}  // namespace velloran
