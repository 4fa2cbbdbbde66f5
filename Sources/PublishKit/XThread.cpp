#include "PublishKit/XThread.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>

#include "Platform/Unicode.h"
#include "PublishKit/PublishFile.h"
#include "PublishKit/XWeight.h"

namespace velloran::XThread {

namespace {

// The text still to cut, from its first piece on.
using Pieces = std::deque<XWeight::Piece>;

constexpr std::string_view ellipsis = "…";
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";  // U+FEFF

struct Chunk {
    std::string source;
    std::string display;
};

// The weight of the text, counted only until it passes `cap`.
int64_t weight(const Pieces& text, int64_t cap) {
    int64_t total = 0;
    for (size_t at = 0; at < text.size() && total <= cap; ++at) total += text[at].weight;
    return total;
}

bool isSentenceEnd(std::string_view c) { return c == "。" || c == "！" || c == "？" || c == "!" || c == "?"; }
bool isCloser(std::string_view c) {
    return c == "\"" || c == "'" || c == "”" || c == "’" || c == "」" || c == "》";
}

// The last paragraph break (or, not in paragraph mode, sentence end) up to which the text fits the
// budget.
std::optional<size_t> lastBoundary(const Pieces& text, int64_t budget, bool paragraph) {
    int64_t total = 0;
    std::optional<size_t> best;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at].text == "\n" && at + 1 < text.size() && text[at + 1].text == "\n") {
            total += text[at].weight + text[at + 1].weight;
            if (total > budget) break;
            at += 2;
            if (paragraph) best = at;
            continue;
        }
        const auto& piece = text[at];
        total += piece.weight;
        if (total > budget) break;
        ++at;
        if (paragraph || !isSentenceEnd(piece.text)) continue;
        bool fits = true;
        for (; at < text.size() && isCloser(text[at].text); ++at) {
            total += text[at].weight;
            if (total > budget) {
                fits = false;
                break;
            }
        }
        if (!fits) break;
        best = at;
    }
    return best;
}

// As much as fits the budget, never less than one piece: a link is taken whole or not at all.
size_t hardEnd(const Pieces& text, int64_t budget) {
    int64_t total = 0;
    size_t at = 0;
    while (at < text.size() && total < budget) {
        int64_t next = text[at].weight;
        if (at != 0 && total + next > budget) break;
        total += next;
        ++at;
    }
    return at;
}

// A letter or digit of a script that puts blanks between its words: a cut beside another one would
// fall inside a word. Chinese and Japanese characters may be cut between, as their lines break.
bool isInWord(const XWeight::Piece& piece) {
    return (Unicode::isLetterCharacter(piece.text) || Unicode::isNumberCharacter(piece.text)) &&
           !Unicode::isWideCharacter(piece.text);
}

// The last cut up to `end` that falls between words, or `end` when the text up to it is one word.
size_t wordEnd(const Pieces& text, size_t end) {
    for (size_t at = end; at > 0; --at)
        if (at == text.size() || !isInWord(text[at - 1]) || !isInWord(text[at])) return at;
    return end;
}

std::string joined(const Pieces& text, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += text[i].text;
    return out;
}

struct Cut {
    size_t count = 0;  // pieces taken
    bool hard = false;

    std::string display(const Pieces& text) const { return joined(text, count) + (hard ? std::string(ellipsis) : ""); }
};

// The first piece, a link longer than the budget, as its first character and the rest, each weighed
// as the text it then is.
void splitFront(Pieces& text) {
    auto characters = Unicode::graphemes(text.front().text);
    if (characters.size() < 2) return;
    auto first = XWeight::pieces(characters.front());
    auto rest = XWeight::pieces(std::string_view(text.front().text).substr(characters.front().size()));
    text.pop_front();
    text.insert(text.begin(), rest.begin(), rest.end());
    text.insert(text.begin(), first.begin(), first.end());
}

// Where the next chunk ends within the budget: after all the text, else at the last paragraph break,
// else at the last sentence end, else at a hard cut that leaves room for the ellipsis, between words
// where the text has a break between them. A link that alone does not fit is cut like any unbreakable
// run.
Cut cut(Pieces& text, int64_t budget) {
    if (weight(text, budget) <= budget) return {text.size(), false};
    if (auto end = lastBoundary(text, budget, true)) return {*end, false};
    if (auto end = lastBoundary(text, budget, false)) return {*end, false};
    static const int64_t ellipsisWeight = XThread::weight(ellipsis);
    int64_t room = std::max<int64_t>(budget - ellipsisWeight, 1);
    if (text.front().weight > room) splitFront(text);
    return {wordEnd(text, hardEnd(text, room)), true};
}

// The first `count` pieces weighed again as X weighs a post that begins there: a link can begin or end
// otherwise than in the whole text (a bare domain's label no longer reaching back before the post).
void reweighFront(Pieces& text, size_t count) {
    auto fresh = XWeight::pieces(joined(text, count));
    text.erase(text.begin(), text.begin() + static_cast<ptrdiff_t>(count));
    text.insert(text.begin(), fresh.begin(), fresh.end());
}

// A piece of white space alone would be a blank post: it joins the source of the chunk before it, and
// shows nowhere.
void append(std::vector<Chunk>& out, const Pieces& text, const Cut& cut) {
    auto source = joined(text, cut.count);
    bool blank = std::all_of(text.begin(), text.begin() + static_cast<ptrdiff_t>(cut.count),
                             [](const XWeight::Piece& piece) { return Unicode::isWhitespaceCharacter(piece.text); });
    if (!out.empty() && blank) {
        out.back().source += source;
        return;
    }
    out.push_back({source, cut.display(text)});
}

std::vector<Chunk> chunks(Pieces text, int64_t budget) {
    std::vector<Chunk> out;
    while (!text.empty()) {
        // The chunk is checked as X will weigh it. If it is over, the text at its start is weighed again
        // as a post's beginning, and after that the room shrinks until the chunk fits.
        auto next = cut(text, budget);
        bool reweighed = false;
        for (int64_t room = budget; next.count > 1;) {
            int64_t excess = XThread::weight(next.display(text)) - budget;
            if (excess <= 0) break;
            if (reweighed) {
                room -= excess;
            } else {
                size_t window = next.count + static_cast<size_t>(std::max<int64_t>(budget, 0));
                reweighFront(text, std::min(text.size(), window));
                reweighed = true;
            }
            next = cut(text, room);
        }
        append(out, text, next);
        text.erase(text.begin(), text.begin() + static_cast<ptrdiff_t>(next.count));
    }
    return out;
}

int64_t suffixWeight(size_t total) {
    auto number = std::to_string(total);
    return XThread::weight(" " + number + "/" + number);
}

// The text as X reads it: line breaks normalised, in NFC. U+FEFF, which nobody sees and twitter-text
// refuses in a post, is left out.
Pieces pieces(std::string_view text) {
    std::string normalised(text);
    for (auto at = normalised.find("\r\n"); at != std::string::npos; at = normalised.find("\r\n", at))
        normalised.replace(at, 2, "\n");
    for (auto at = normalised.find(byteOrderMark); at != std::string::npos; at = normalised.find(byteOrderMark, at))
        normalised.erase(at, byteOrderMark.size());
    auto weighed = XWeight::pieces(Unicode::nfc(normalised));
    return Pieces(std::make_move_iterator(weighed.begin()), std::make_move_iterator(weighed.end()));
}

// The posts of a thread: the first chunk of the hook when there is one, then the body's chunks. Numbered,
// the room for the suffix is reserved and the text cut again until every numbered post fits.
struct Thread {
    std::vector<XPost> posts;
    bool hookCut = false;
};

Thread thread(const Pieces* hook, const Pieces& body, int64_t limit, bool numbered) {
    auto cutAll = [&](int64_t budget, bool& hookCut) {
        std::vector<Chunk> out;
        if (hook) {
            auto opening = chunks(*hook, budget);
            hookCut = opening.size() > 1;
            if (!opening.empty()) out.push_back(opening.front());
        }
        auto rest = chunks(body, budget);
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    Thread result;
    auto cutUp = cutAll(limit, result.hookCut);
    if (numbered) {
        // The reserve only grows, and the count it leads to is bounded by the text's length, so this ends.
        int64_t reserve = suffixWeight(std::max<size_t>(cutUp.size(), 1));
        while (true) {
            cutUp = cutAll(std::max<int64_t>(limit - reserve, 1), result.hookCut);
            int64_t needed = suffixWeight(std::max<size_t>(cutUp.size(), 1));
            if (needed <= reserve) break;
            reserve = needed;
        }
    }
    for (size_t i = 0; i < cutUp.size(); ++i) {
        auto text = cutUp[i].display;
        if (numbered) text += " " + std::to_string(i + 1) + "/" + std::to_string(cutUp.size());
        result.posts.push_back({std::move(text), std::move(cutUp[i].source)});
    }
    return result;
}

}  // namespace

int64_t weight(std::string_view text) {
    int64_t total = 0;
    for (const auto& piece : XWeight::pieces(Unicode::nfc(text))) total += piece.weight;
    return total;
}

std::vector<XPost> split(std::string_view text, int64_t limit, bool numbered) {
    return thread(nullptr, pieces(text), limit, numbered).posts;
}

std::string joinedSource(const std::vector<XPost>& posts) {
    std::string out;
    for (const auto& post : posts) out += post.source;
    return out;
}

PublishOutput write(const PublishDoc& doc, const PublishOptions& options, const std::filesystem::path& directory,
                    const std::optional<std::string>& hook) {
    PublishOutput output;
    auto body = doc.postBody;
    auto opening = hook ? Unicode::trimWhiteSpace(*hook) : std::string();
    auto hookPieces = pieces(opening);
    auto result = thread(opening.empty() ? nullptr : &hookPieces, pieces(body), limit, options.numbered);
    if (result.hookCut) output.notices.push_back("开头超过 280，只保留第一段。");

    // Each post under its number in the file: a post cut at a paragraph break holds blank lines itself,
    // so the blank line between posts alone would not tell where one ends.
    std::string text;
    for (size_t i = 0; i < result.posts.size(); ++i) {
        const auto& post = result.posts[i];
        text += fmt::format("{}【{}/{}】\n{}", i ? "\n\n" : "", i + 1, result.posts.size(), post.text);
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
