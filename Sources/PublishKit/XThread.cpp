#include "PublishKit/XThread.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "Platform/Unicode.h"
#include "PublishKit/PublishFile.h"

namespace velloran::XThread {

namespace {

using Characters = std::vector<std::string>;

constexpr std::string_view ellipsis = "…";
constexpr int64_t addressWeight = 23;

struct Chunk {
    std::string source;
    std::string display;
};

bool isWide(char32_t c) {
    constexpr std::array<std::pair<char32_t, char32_t>, 6> ranges{{{0x1100, 0x11FF},
                                                                    {0x2E80, 0x9FFF},
                                                                    {0xAC00, 0xD7AF},
                                                                    {0xF900, 0xFAFF},
                                                                    {0xFF00, 0xFFEF},
                                                                    {0x20000, 0x3FFFF}}};
    return std::any_of(ranges.begin(), ranges.end(), [c](auto range) { return c >= range.first && c <= range.second; });
}

int64_t characterWeight(std::string_view character) {
    auto points = Unicode::codePoints(character);
    bool variation = points.find(U'\uFE0F') != std::u32string::npos;
    bool keycap = points.find(U'\u20E3') != std::u32string::npos;
    for (char32_t c : points)
        if (isWide(c) || Unicode::isEmojiPresentation(c) || (variation && Unicode::isEmoji(c))) return 2;
    return keycap ? 2 : 1;
}

bool startsWith(const Characters& text, size_t at, std::string_view prefix) {
    for (char c : prefix) {
        if (at >= text.size() || text[at].size() != 1 || text[at][0] != c) return false;
        ++at;
    }
    return true;
}

// The end of the web address that starts at `at`, if one does.
std::optional<size_t> addressEnd(const Characters& text, size_t at) {
    if (!startsWith(text, at, "http://") && !startsWith(text, at, "https://")) return std::nullopt;
    size_t end = at;
    while (end < text.size() && text[end] != "<" && text[end] != ">" && !Unicode::isWhitespaceCharacter(text[end]))
        ++end;
    static constexpr std::string_view trailing = ".,;:!?)]}\"'";
    while (end > at && text[end - 1].size() == 1 && trailing.find(text[end - 1][0]) != std::string_view::npos) --end;
    if (end == at) return std::nullopt;
    return end;
}

// The weight of the text from `from`, counted only until it passes `cap`.
int64_t weight(const Characters& text, size_t from, int64_t cap = INT64_MAX) {
    int64_t total = 0;
    for (size_t at = from; at < text.size() && total <= cap;) {
        if (auto end = addressEnd(text, at)) {
            total += addressWeight;
            at = *end;
        } else {
            total += characterWeight(text[at++]);
        }
    }
    return total;
}

bool isSentenceEnd(std::string_view c) { return c == "。" || c == "！" || c == "？" || c == "!" || c == "?"; }
bool isCloser(std::string_view c) {
    return c == "\"" || c == "'" || c == "”" || c == "’" || c == "」" || c == "》";
}

// The last paragraph break (or, not in paragraph mode, sentence end) after which the text from `from`
// still fits the budget.
std::optional<size_t> lastBoundary(const Characters& text, size_t from, int64_t budget, bool paragraph) {
    int64_t total = 0;
    std::optional<size_t> best;
    size_t at = from;
    while (at < text.size()) {
        if (text[at] == "\n" && at + 1 < text.size() && text[at + 1] == "\n") {
            total += 2;
            if (total > budget) break;
            at += 2;
            if (paragraph) best = at;
        } else if (auto end = addressEnd(text, at)) {
            total += addressWeight;
            if (total > budget) break;
            at = *end;
        } else {
            const auto& character = text[at];
            total += characterWeight(character);
            if (total > budget) break;
            ++at;
            if (paragraph || !isSentenceEnd(character)) continue;
            bool fits = true;
            for (; at < text.size() && isCloser(text[at]); ++at) {
                total += characterWeight(text[at]);
                if (total > budget) {
                    fits = false;
                    break;
                }
            }
            if (!fits) break;
            best = at;
        }
    }
    return best;
}

// As much as fits the budget, never less than one character; a web address is taken whole or not at all.
size_t hardEnd(const Characters& text, size_t from, int64_t budget) {
    int64_t total = 0;
    size_t at = from;
    while (at < text.size() && total < budget) {
        if (auto end = addressEnd(text, at)) {
            if (total + addressWeight > budget) break;
            total += addressWeight;
            at = *end;
            continue;
        }
        int64_t next = characterWeight(text[at]);
        if (at != from && total + next > budget) break;
        total += next;
        ++at;
    }
    return at == from ? from + 1 : at;
}

std::string joined(const Characters& text, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) out += text[i];
    return out;
}

bool isBlank(const Characters& text, size_t from, size_t to) {
    return std::all_of(text.begin() + static_cast<ptrdiff_t>(from), text.begin() + static_cast<ptrdiff_t>(to),
                       [](const std::string& c) { return Unicode::isWhitespaceCharacter(c); });
}

// A piece of white space alone would be a blank post: it joins the source of the chunk before it, and
// shows nowhere.
void append(std::vector<Chunk>& out, const Characters& text, size_t from, size_t to, bool hard) {
    auto source = joined(text, from, to);
    if (!out.empty() && isBlank(text, from, to)) {
        out.back().source += source;
        return;
    }
    out.push_back({source, hard ? source + std::string(ellipsis) : source});
}

std::vector<Chunk> chunks(const Characters& text, int64_t budget) {
    std::vector<Chunk> out;
    size_t rest = 0;
    for (size_t guard = 0; rest < text.size() && guard < text.size() + 2; ++guard) {
        if (weight(text, rest, budget) <= budget) {
            append(out, text, rest, text.size(), false);
            break;
        }
        bool hard = false;
        auto cut = lastBoundary(text, rest, budget, true);
        if (!cut) cut = lastBoundary(text, rest, budget, false);
        if (!cut) {
            hard = true;
            cut = hardEnd(text, rest, std::max<int64_t>(budget - XThread::weight(ellipsis), 1));
        }
        if (*cut <= rest) break;
        append(out, text, rest, *cut, hard);
        rest = *cut;
    }
    return out;
}

int64_t suffixWeight(size_t total) {
    auto number = std::to_string(total);
    return XThread::weight(" " + number + "/" + number);
}

Characters characters(std::string_view text) {
    std::string normalised(text);
    for (auto at = normalised.find("\r\n"); at != std::string::npos; at = normalised.find("\r\n", at))
        normalised.replace(at, 2, "\n");
    return Unicode::graphemes(normalised);
}

// The posts of a thread: the first chunk of the hook when there is one, then the body's chunks. Numbered,
// the room for the suffix is reserved and the text cut again until every numbered post fits.
struct Thread {
    std::vector<XPost> posts;
    bool hookCut = false;
};

Thread thread(const Characters* hook, const Characters& body, int64_t limit, bool numbered) {
    auto cut = [&](int64_t budget, bool& hookCut) {
        std::vector<Chunk> out;
        if (hook) {
            auto pieces = chunks(*hook, budget);
            hookCut = pieces.size() > 1;
            if (!pieces.empty()) out.push_back(pieces.front());
        }
        auto rest = chunks(body, budget);
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    Thread result;
    auto pieces = cut(limit, result.hookCut);
    if (numbered) {
        // The reserve only grows, and the count it leads to is bounded by the text's length, so this ends.
        int64_t reserve = suffixWeight(std::max<size_t>(pieces.size(), 1));
        while (true) {
            pieces = cut(std::max<int64_t>(limit - reserve, 1), result.hookCut);
            int64_t needed = suffixWeight(std::max<size_t>(pieces.size(), 1));
            if (needed <= reserve) break;
            reserve = needed;
        }
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        auto text = pieces[i].display;
        if (numbered) text += " " + std::to_string(i + 1) + "/" + std::to_string(pieces.size());
        result.posts.push_back({std::move(text), std::move(pieces[i].source)});
    }
    return result;
}

}  // namespace

int64_t weight(std::string_view text) { return weight(Unicode::graphemes(text), 0); }

std::vector<XPost> split(std::string_view text, int64_t limit, bool numbered) {
    return thread(nullptr, characters(text), limit, numbered).posts;
}

std::string joinedSource(const std::vector<XPost>& posts) {
    std::string out;
    for (const auto& post : posts) out += post.source;
    return out;
}

PublishOutput write(const PublishDoc& doc, const PublishOptions& options, const std::filesystem::path& directory,
                    const std::optional<std::string>& hook) {
    PublishOutput output;
    auto body = doc.plainBody();
    auto opening = hook ? Unicode::trimWhiteSpace(*hook) : std::string();
    auto hookCharacters = characters(opening);
    auto result = thread(opening.empty() ? nullptr : &hookCharacters, characters(body), limit, options.numbered);
    if (result.hookCut) output.notices.push_back("开头超过 280，只保留第一段。");

    std::string text;
    for (const auto& post : result.posts) {
        text += (text.empty() ? "" : "\n\n") + post.text;
        output.posts.push_back(post.text);
    }
    auto file = directory / "串推.txt";
    PublishFile::write(file, text);
    output.files.push_back(file);
    output.text = std::move(text);
    output.title = doc.title;
    output.titles = {doc.title};
    output.body = std::move(body);
    output.tags = doc.tags;
    return output;
}

}  // namespace velloran::XThread
