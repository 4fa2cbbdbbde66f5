#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The start of a Markdown file as editors save it: a UTF-8 byte-order mark, and a YAML front matter
// (a block of "key: value" lines between two lines of "---", the second may be "...") that holds the
// file's settings rather than its text.
namespace velloran::FrontMatter {

struct Split {
    std::string body;  // the text without the mark and the front matter
    bool found = false;  // a front matter stood at the start
    std::optional<std::string> title;  // its "title", when it holds a plain one on one line
    std::vector<std::string> otherKeys;  // its other top-level keys, in their order
};

std::string_view withoutByteOrderMark(std::string_view text);
Split split(std::string_view text);

// What a note made of the split text says of its front matter: which of it names the note and what is
// left out. `titleUsed`: the front matter's title became the note's.
std::string notice(const Split& split, bool titleUsed);

}  // namespace velloran::FrontMatter
