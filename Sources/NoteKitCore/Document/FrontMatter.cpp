#include "NoteKitCore/Document/FrontMatter.h"

#include <algorithm>

#include "Platform/Unicode.h"

namespace velloran::FrontMatter {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// One line of the text and where the next begins; a line ends at "\n", "\r\n" or "\r".
struct Line {
    std::string_view text;
    size_t next;
};

Line lineAt(std::string_view text, size_t at) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) return {text.substr(at), text.size()};
    size_t next = end + 1;
    if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
    return {text.substr(at, end - at), next};
}

std::string_view withoutTrailingBlanks(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line;
}

// The name of a top-level "key: value" line; none for any other line (indented, a list item, a comment).
std::optional<std::string_view> keyOf(std::string_view line) {
    if (line.empty() || line.front() == ' ' || line.front() == '\t' || line.front() == '#' || line.front() == '-')
        return std::nullopt;
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    if (colon + 1 < line.size() && line[colon + 1] != ' ' && line[colon + 1] != '\t') return std::nullopt;
    return line.substr(0, colon);
}

// A scalar written on the key's line: quoted (the escapes a double-quoted one may hold for quotes and
// backslashes undone, two single quotes in a single-quoted one read as one) or plain (up to a comment).
// None for a block scalar, a list or a mapping, and for an empty value.
std::optional<std::string> scalar(std::string_view value) {
    std::string trimmed = Unicode::trimWhiteSpace(value);
    if (trimmed.empty()) return std::nullopt;
    char first = trimmed.front();
    if (first == '"' || first == '\'') {
        std::string out;
        for (size_t at = 1; at < trimmed.size(); ++at) {
            char c = trimmed[at];
            if (first == '"' && c == '\\' && at + 1 < trimmed.size()) {
                out += trimmed[++at];
            } else if (c == first) {
                if (first == '\'' && at + 1 < trimmed.size() && trimmed[at + 1] == '\'') {
                    out += c;
                    ++at;
                } else {
                    return out;
                }
            } else {
                out += c;
            }
        }
        return std::nullopt;  // not closed
    }
    if (std::string_view("|>[{&*!%@`").find(first) != std::string_view::npos) return std::nullopt;
    if (auto comment = trimmed.find(" #"); comment != std::string::npos) trimmed = Unicode::trimWhiteSpace(trimmed.substr(0, comment));
    return trimmed;
}

}  // namespace

std::string_view withoutByteOrderMark(std::string_view text) {
    if (text.starts_with(byteOrderMark)) text.remove_prefix(byteOrderMark.size());
    return text;
}

Split split(std::string_view text) {
    text = withoutByteOrderMark(text);
    Split out{std::string(text)};
    Line opening = lineAt(text, 0);
    if (withoutTrailingBlanks(opening.text) != "---" || opening.next >= text.size()) return out;
    // A thematic break followed by text is Markdown: a front matter begins with a key at once.
    if (!keyOf(lineAt(text, opening.next).text)) return out;
    Split read;
    for (size_t at = opening.next; at < text.size();) {
        Line line = lineAt(text, at);
        auto bare = withoutTrailingBlanks(line.text);
        if (bare == "---" || bare == "...") {
            read.body = std::string(text.substr(line.next));
            read.found = true;
            return read;
        }
        if (auto key = keyOf(line.text)) {
            std::string name = Unicode::trimWhiteSpace(*key);
            // A title that is no plain one-line text is set aside like any other key.
            if (name == "title" && !read.title) read.title = scalar(line.text.substr(key->size() + 1));
            if ((name != "title" || !read.title) &&
                std::find(read.otherKeys.begin(), read.otherKeys.end(), name) == read.otherKeys.end())
                read.otherKeys.push_back(name);
        }
        at = line.next;
    }
    return out;  // never closed: no front matter
}

std::string notice(const Split& split, bool titleUsed) {
    std::vector<std::string> left = split.otherKeys;
    if (split.title && !titleUsed) left.insert(left.begin(), "title");
    std::string said = "文件开头的 YAML 前言没有写入正文";
    if (titleUsed) said += "：title 用作了笔记的标题";
    if (left.empty()) return said;
    std::string names;
    for (const auto& name : left) names += (names.empty() ? "" : "、") + name;
    return said + (titleUsed ? "，" : "：") + names + " 没有保留";
}

}  // namespace velloran::FrontMatter
