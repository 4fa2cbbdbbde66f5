#include "PublishKit/XHSPaginator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <utility>

#include "Platform/HTMLEscape.h"
#include "Platform/Overloaded.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

using Kind = PublishBlock::Kind;

constexpr std::array<std::pair<XHSPage::Role, std::string_view>, 3> roleNames{{
    {XHSPage::Role::cover, "cover"},
    {XHSPage::Role::content, "content"},
    {XHSPage::Role::ending, "ending"},
}};

int64_t stepOf(const XHSMetrics& metrics) { return std::max<int64_t>(metrics.charsPerLine, 1); }

// Paragraph and quote text of `characters` characters.
double textHeight(size_t characters, const XHSMetrics& metrics) {
    auto count = static_cast<int64_t>(std::max<size_t>(characters, 1));
    auto step = stepOf(metrics);
    return metrics.lineHeight * static_cast<double>((count + step - 1) / step);
}

bool isTextBlock(const PublishBlock& block) { return block.kind == Kind::paragraph || block.kind == Kind::quote; }

PublishBlock piece(Kind kind, std::string text) {
    PublishBlock block;
    block.kind = kind;
    block.html = HTMLEscape::textAndQuotes(text);
    block.text = std::move(text);
    return block;
}

bool endsSentence(std::string_view character) {
    return character == "。" || character == "！" || character == "？" || character == "!" || character == "?";
}

// Sentences as lists of characters; joined they give the text back. An empty text is one empty sentence.
std::vector<std::vector<std::string>> sentences(std::string_view text) {
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> current;
    for (auto& character : Unicode::graphemes(text)) {
        bool closes = endsSentence(character);
        current.push_back(std::move(character));
        if (closes) out.push_back(std::exchange(current, {}));
    }
    if (!current.empty() || out.empty()) out.push_back(std::move(current));
    return out;
}

std::string joined(const std::vector<std::string>& characters, size_t from = 0, size_t to = SIZE_MAX) {
    std::string out;
    for (size_t i = from; i < std::min(to, characters.size()); ++i) out += characters[i];
    return out;
}

struct Split {
    std::optional<PublishBlock> head;
    std::optional<PublishBlock> rest;
};

// The longest run of whole sentences that fits the room, else the longest prefix of the first
// sentence, in steps of a line's characters, and never less than one character.
Split split(const PublishBlock& block, double room, const XHSMetrics& metrics) {
    auto all = sentences(block.text);
    std::vector<std::string> head;  // texts of the sentences that fit
    size_t headCharacters = 0;
    size_t firstOverflow = all.size();
    for (size_t i = 0; i < all.size(); ++i) {
        if (textHeight(headCharacters + all[i].size(), metrics) > room) {
            firstOverflow = i;
            break;
        }
        headCharacters += all[i].size();
        head.push_back(joined(all[i]));
    }
    std::string rest;
    if (head.empty()) {
        const auto& first = all.front();
        auto step = static_cast<size_t>(stepOf(metrics));
        size_t fit = step;
        while (fit < first.size() && textHeight(fit, metrics) <= room) fit += step;
        size_t cut = std::min(first.size(), std::max<size_t>(fit - step, 1));
        head.push_back(joined(first, 0, cut));
        rest = joined(first, cut);
        firstOverflow = 1;
    }
    for (size_t i = firstOverflow; i < all.size(); ++i) rest += joined(all[i]);
    Split out;
    std::string headText;
    for (const auto& sentence : head) headText += sentence;
    out.head = piece(block.kind, std::move(headText));
    bool hasRest = firstOverflow < all.size() || !rest.empty();
    if (hasRest) out.rest = piece(block.kind, std::move(rest));
    return out;
}

class Layout {
public:
    explicit Layout(const XHSMetrics& metrics) : metrics_(metrics) {}

    void place(PublishBlock block, double height) {
        used_ += height;
        current_.push_back(std::move(block));
    }

    void closeCard() {
        if (current_.empty()) return;
        cards_.push_back(std::exchange(current_, {}));
        used_ = 0;
    }

    // Places a paragraph or quote that is too tall for the room, piece by piece over as many cards as
    // it takes: each split fills the room and ends the card, the rest starts the next one.
    void placeSplitting(PublishBlock block, double room) {
        while (true) {
            auto [head, rest] = split(block, room, metrics_);
            double height = XHSPaginator::height(block, metrics_);
            if (head && !head->text.empty() && (head->text != block.text || height <= metrics_.contentHeight))
                place(*head, XHSPaginator::height(*head, metrics_));
            closeCard();
            if (!rest || rest->text.empty() || rest->text == block.text) return;
            block = std::move(*rest);
            room = metrics_.contentHeight;
            double restHeight = XHSPaginator::height(block, metrics_);
            if (restHeight <= room) {
                place(std::move(block), restHeight);
                return;
            }
        }
    }

    bool cardEmpty() const { return current_.empty(); }
    double used() const { return used_; }

    std::vector<std::vector<PublishBlock>> finish() {
        closeCard();
        return std::move(cards_);
    }

private:
    const XHSMetrics& metrics_;
    std::vector<std::vector<PublishBlock>> cards_;
    std::vector<PublishBlock> current_;
    double used_ = 0;
};

std::vector<XHSPage> finish(const std::vector<std::vector<PublishBlock>>& content, std::string_view ending) {
    std::vector<XHSPage> pages;
    pages.push_back({XHSPage::Role::cover, {}, 0, 0});
    for (const auto& card : content) pages.push_back({XHSPage::Role::content, card, 0, 0});
    if (!Unicode::trimWhiteSpace(ending).empty())
        pages.push_back({XHSPage::Role::ending, {piece(Kind::paragraph, std::string(ending))}, 0, 0});
    for (size_t i = 0; i < pages.size(); ++i) {
        pages[i].index = static_cast<int64_t>(i + 1);
        pages[i].total = static_cast<int64_t>(pages.size());
    }
    return pages;
}

}  // namespace

std::string_view toString(XHSPage::Role role) {
    for (const auto& [value, name] : roleNames)
        if (value == role) return name;
    return {};
}

std::optional<XHSPage::Role> parseXHSPageRole(std::string_view text) {
    for (const auto& [value, name] : roleNames)
        if (name == text) return value;
    return std::nullopt;
}

namespace XHSPaginator {

double height(const PublishBlock& block, const XHSMetrics& metrics) {
    switch (block.kind) {
        case Kind::heading: return metrics.headingHeight;
        case Kind::paragraph:
        case Kind::quote: return textHeight(Unicode::characterCount(block.text), metrics);
        case Kind::code: {
            auto lines = std::count(block.text.begin(), block.text.end(), '\n') + 1;
            return metrics.codeLineHeight * static_cast<double>(lines) + 24;
        }
        case Kind::image: return metrics.imageHeight;
        case Kind::divider: return metrics.lineHeight;
        case Kind::table:
            return metrics.lineHeight * static_cast<double>(std::max<size_t>(block.cellText.size(), 1)) * 1.3;
    }
    return metrics.lineHeight;
}

std::vector<XHSPage> pages(std::string_view, const std::vector<PublishBlock>& blocks, std::string_view ending,
                           const XHSMetrics& metrics, std::vector<std::string>& notices) {
    const double card = metrics.contentHeight;
    std::deque<PublishBlock> queue(blocks.begin(), blocks.end());
    Layout layout(metrics);
    // Every pass places its block or closes a card before placing it in the next, so the cap is a guard
    // against a fault, not a limit a note can reach.
    const size_t passCap = 8 * blocks.size() + 20;
    for (size_t pass = 0; !queue.empty(); ++pass) {
        if (pass == passCap) {
            notices.push_back("内容太长，后面的部分没有放进卡片。");
            break;
        }
        PublishBlock block = std::move(queue.front());
        queue.pop_front();
        double h = height(block, metrics);

        if (block.kind == Kind::heading && !layout.cardEmpty()) {
            double keep = std::min(metrics.minAfterHeading, queue.empty() ? 0.0 : height(queue.front(), metrics));
            if (layout.used() + h + keep > card) layout.closeCard();
        }
        if (isTextBlock(block)) {
            if (layout.cardEmpty() && h > card) {
                layout.placeSplitting(std::move(block), card);
                continue;
            }
            if (!layout.cardEmpty() && h > card - layout.used()) {
                double room = card - layout.used();
                if (room < metrics.lineHeight) {
                    layout.closeCard();
                    queue.push_front(std::move(block));
                } else {
                    layout.placeSplitting(std::move(block), room);
                }
                continue;
            }
        }
        if (layout.used() > 0 && layout.used() + h > card) {
            layout.closeCard();
            queue.push_front(std::move(block));
        } else {
            layout.place(std::move(block), h);
        }
    }
    return finish(layout.finish(), ending);
}

}  // namespace XHSPaginator
}  // namespace velloran
