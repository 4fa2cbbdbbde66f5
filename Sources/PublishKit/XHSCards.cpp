#include "PublishKit/XHSCards.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Base64.h"
#include "Platform/HTMLEscape.h"
#include "Platform/Image/ImageCodec.h"
#include "Platform/Log.h"
#include "Platform/Unicode.h"
#include "PublishKit/CardLayout.h"
#include "PublishKit/CardSnapshot.h"
#include "PublishKit/PublishFile.h"
#include "PublishKit/PublishImage.h"

namespace velloran::XHSCards {

namespace {

std::string escaped(std::string_view text) { return HTMLEscape::textAndQuotes(text); }

// The colour emoji font installed with the browser that draws the cards (scripts/setup), first in every
// font list but for the characters that are pictures by default alone: digits, "#" and the like have
// glyphs in it too, and a font of the theme may have plain glyphs for emoji.
constexpr const char* emojiFontFace =
    "@font-face { font-family: \"Card Emoji\"; src: local(\"Noto Color Emoji\"); unicode-range: U+231A-231B, "
    "U+23E9-23EC, U+23F0, U+23F3, U+25FD-25FE, U+2614-2615, U+2648-2653, U+267F, U+2693, U+26A1, U+26AA-26AB, "
    "U+26BD-26BE, U+26C4-26C5, U+26CE, U+26D4, U+26EA, U+26F2-26F3, U+26F5, U+26FA, U+26FD, U+2705, "
    "U+270A-270B, U+2728, U+274C, U+274E, U+2753-2755, U+2757, U+2795-2797, U+27B0, U+27BF, U+2B1B-2B1C, "
    "U+2B50, U+2B55, U+1F000-1FAFF, U+200D, U+FE0F, U+E0020-E007F; }";
constexpr const char* emojiFont = "\"Card Emoji\"";

template <typename Parts>
std::string joined(const Parts& parts, std::string_view separator) {
    return fmt::format("{}", fmt::join(parts, separator));
}

// A theme file is outside input: a value that could close its declaration, its rule or the style
// element, or fetch something, must not reach the style sheet.
bool safeInDeclaration(std::string_view value) {
    if (value.find_first_of("<>{};\\@") != std::string_view::npos) return false;
    return Unicode::asciiLowercased(value).find("url(") == std::string::npos;
}

XHSStyle safeStyle(const XHSStyle& style) {
    const XHSStyle builtin;
    auto pick = [](const std::string& value, const std::string& fallback) {
        return safeInDeclaration(value) ? value : fallback;
    };
    return {pick(style.background, builtin.background), pick(style.ink, builtin.ink),
            pick(style.accent, builtin.accent),         pick(style.muted, builtin.muted),
            pick(style.codeBackground, builtin.codeBackground), pick(style.font, builtin.font)};
}

}  // namespace

std::string blockHTML(const PublishBlock& block) {
    switch (block.kind) {
        case PublishBlock::Kind::heading: return "<h2>" + escaped(block.text) + "</h2>";
        case PublishBlock::Kind::paragraph: return "<p>" + escaped(block.text) + "</p>";
        case PublishBlock::Kind::quote: return "<blockquote>" + escaped(block.text) + "</blockquote>";
        // A line feed right after the tag goes unseen: one is given for it, so that a first empty line stays.
        case PublishBlock::Kind::code: return "<pre>\n" + escaped(block.text) + "</pre>";
        // A picture the card can hold is drawn; any other is named.
        case PublishBlock::Kind::image:
            if (block.imagePath && PublishImage::isDataAddress(*block.imagePath))
                return "<p class=\"pic\"><img src=\"" + escaped(*block.imagePath) + "\" alt=\"\"></p>";
            return "<p class=\"pic\">图片 " + escaped(block.text) + "</p>";
        case PublishBlock::Kind::divider: return "<hr>";
        case PublishBlock::Kind::table: {
            std::string html = "<table>";
            for (const auto& row : block.cellText) {
                html += "<tr>";
                for (const auto& cell : row) html += "<td>" + escaped(cell) + "</td>";
                html += "</tr>";
            }
            return html + "</table>";
        }
    }
    return {};
}

namespace {

std::string innerHTML(const XHSPage& page, std::string_view title) {
    switch (page.role) {
        case XHSPage::Role::cover: {
            size_t characters = Unicode::characterCount(title);
            int size = characters < 9 ? 96 : characters < 15 ? 72 : 56;
            return "<div class=\"cover\">\n  <div class=\"mark\"></div>\n  <h1 style=\"font-size: " +
                   std::to_string(size) + "px\">" + escaped(title) + "</h1>\n</div>";
        }
        case XHSPage::Role::content: {
            std::vector<std::string> blocks;
            for (const auto& block : page.blocks) blocks.push_back(blockHTML(block));
            return "<div class=\"content\">" + joined(blocks, "\n") + "</div>";
        }
        case XHSPage::Role::ending: {
            std::vector<std::string> texts;
            for (const auto& block : page.blocks) texts.push_back(escaped(block.text));
            return "<div class=\"ending\"><p>" + joined(texts, "\n") + "</p></div>";
        }
    }
    return {};
}

std::string cardFileName(int64_t number) { return fmt::format("{:02d}.png", number); }

// The image blocks with their pictures made to fit the room a card gives them, as data addresses the
// card page holds (the page fetches nothing). A picture that cannot be drawn keeps its block, which
// names it, and adds a notice.
std::vector<PublishBlock> withCardPictures(std::vector<PublishBlock> blocks, std::vector<std::string>& notices) {
    int number = 0;
    for (auto& block : blocks) {
        if (block.kind != PublishBlock::Kind::image) continue;
        ++number;
        const auto& path = block.imagePath;
        std::optional<std::string> data;
        if (path && !PublishImage::isWebAddress(*path)) {
            if (auto bytes = PublishImage::bytes(*path, PublishImage::largestPicture)) {
                try {
                    auto picture = ImageCodec::fitted(*bytes, static_cast<int>(XHSMetrics::standard.textWidth),
                                                      static_cast<int>(XHSMetrics::standard.imageHeight));
                    data = "data:" + picture.type.preferredMIMEType.value_or("image/png") + ";base64," +
                           Base64::encode(std::vector<uint8_t>(picture.bytes.begin(), picture.bytes.end()));
                } catch (const ImageError&) {
                }
            }
        }
        if (data) {
            block.imagePath = std::move(data);
        } else {
            block.imagePath.reset();
            notices.push_back(path && PublishImage::isWebAddress(*path)
                                  ? fmt::format("第 {} 张图片在网上，卡片上只写了它的名字。", number)
                                  : fmt::format("第 {} 张图片没有找到原图或读不出来，卡片上只写了它的名字。", number));
        }
    }
    return blocks;
}

// The cards filled to what the renderer's browser draws of the content, laid out in the card's page; as
// estimated where the renderer lays nothing out, or its layout fails.
std::vector<XHSPage> laidOutPages(CardRenderer& cards, const std::string& title, const std::vector<PublishBlock>& content,
                                  const PublishOptions& options, const XHSStyle& style, std::vector<std::string>& notices) {
    XHSPage all{XHSPage::Role::content, content, 1, 1};
    std::optional<std::vector<XHSPage>> pages;
    std::vector<std::string> laidOutNotices;
    try {
        cards.layOut(pageHTML(all, title, style, false), cardWidth, cardHeight, [&](const CardRenderer::Script& script) {
            CardLayout layout(script, content, blockHTML);
            pages = XHSPaginator::pages(title, content, options.ending, XHSMetrics::standard, laidOutNotices, &layout);
        });
    } catch (const CardLayout::LayoutFailed& failure) {
        Log::error("service", "卡片没有按浏览器的排版分页，改用估算 reason={}", failure.what());
        pages.reset();
    }
    if (!pages) return XHSPaginator::pages(title, content, options.ending, XHSMetrics::standard, notices);
    notices.insert(notices.end(), laidOutNotices.begin(), laidOutNotices.end());
    return std::move(*pages);
}

std::vector<std::string> withoutLeadingHashes(const std::vector<std::string>& tags) {
    std::vector<std::string> result;
    for (const auto& tag : tags) {
        auto start = tag.find_first_not_of('#');
        if (start != std::string::npos) result.push_back(tag.substr(start));
    }
    return result;
}

}  // namespace

std::string pageHTML(const XHSPage& page, std::string_view title, const XHSStyle& themeStyle, bool showNumbers) {
    XHSStyle style = safeStyle(themeStyle);
    std::string footer = showNumbers ? std::to_string(page.index) + "/" + std::to_string(page.total) : "";
    const std::array<std::string, 25> lines{
        "<!doctype html>",
        "<html>",
        "<head>",
        "<meta charset=\"utf-8\">",
        "<style>",
        emojiFontFace,
        "html, body { margin: 0; width: 1080px; height: 1440px; overflow: hidden; background: " + style.background +
            "; }",
        // Long words and addresses break rather than run off the card.
        ".page { box-sizing: border-box; width: 1080px; height: 1440px; padding: 80px 100px 100px; color: " +
            style.ink + "; font-family: " + emojiFont + ", " + style.font +
            "; position: relative; overflow-wrap: anywhere; }",
        "h1 { margin: 0; line-height: 1.25; font-weight: 700; }",
        "h2 { margin: 0 0 16px; font-size: 42px; line-height: 55px; color: " + style.accent + "; }",
        // Below a block only, as every other block: a card's first block starts at the top of its box.
        "hr { margin: 0 0 18px; }",
        "p, blockquote { margin: 0 0 18px; font-size: 36px; line-height: 58px; }",
        ".pic img { display: block; max-width: 100%; max-height: 360px; }",
        "blockquote { border-left: 6px solid " + style.accent + "; padding-left: 18px; }",
        // Code wraps at any character, so that its drawn lines are what the paginator counts.
        std::string("pre { margin: 0 0 18px; font-family: ") + emojiFont +
            ", monospace; font-size: 28px; line-height: 48px; white-space: pre-wrap; line-break: anywhere; tab-size: 4; "
            "background: " + style.codeBackground + "; padding: 12px 16px; }",
        "table { width: 100%; table-layout: fixed; border-collapse: collapse; margin: 0 0 18px; font-size: 26px; "
        "line-height: 38px; }",
        "td { padding: 8px; border: 1px solid " + style.muted + "; vertical-align: top; }",
        ".cover { height: 1100px; display: flex; flex-direction: column; justify-content: flex-end; }",
        ".mark { width: 72px; height: 8px; background: " + style.accent + "; margin-bottom: 28px; }",
        ".ending { height: 1100px; display: flex; align-items: center; }",
        ".footer { position: absolute; left: 100px; right: 100px; bottom: 48px; font-size: 24px; color: " +
            style.muted + "; }",
        "</style>",
        "</head>",
        "<body><div class=\"page\">" + innerHTML(page, title) + "<div class=\"footer\">" + escaped(footer) +
            "</div></div></body>",
        "</html>"};
    return joined(lines, "\n");
}

size_t chosenTitle(size_t count, int64_t choice) {
    if (count < 2) return 0;
    return static_cast<size_t>(std::clamp<int64_t>(choice, 0, static_cast<int64_t>(count) - 1));
}

PublishOutput write(const PublishDoc& document, const PublishOptions& options, const std::filesystem::path& directory,
                    const std::optional<std::filesystem::path>& themes, const std::vector<std::string>& titles,
                    const std::optional<std::string>& body, const std::optional<std::vector<std::string>>& tags,
                    bool renderCards, CardRenderer* renderer, std::stop_token stop, std::stop_token cancel) {
    PublishOutput output;
    output.titles = titles.empty() ? std::vector<std::string>{document.title} : titles;
    // The post shows the title above its body and the cover before the cards: a first heading that
    // repeats it is left out of both.
    size_t firstBlock = document.opensWithTitle() ? 1 : 0;
    std::string postBody = body ? *body : document.plainBody(firstBlock);
    // Tags carry their "#" in the post text; one already there would double it.
    std::vector<std::string> keptTags = withoutLeadingHashes(tags ? *tags : document.tags);

    // A choice past the candidates takes the nearest one: a model's rewrite may offer fewer titles than
    // the caller counted on, and it is paid for by then. The notice names the title rather than a
    // position, which the window and the command line count differently.
    size_t chosen = chosenTitle(output.titles.size(), options.choice);
    std::string title = output.titles[chosen];
    if (static_cast<int64_t>(chosen) != options.choice) {
        if (options.choice < 0)
            output.notices.push_back(fmt::format("候选标题从 0 数起，封面用了第一个「{}」。", title));
        else if (titles.empty())
            output.notices.push_back(fmt::format("没有 AI 改写给出的候选标题，封面用了笔记的标题「{}」。", title));
        else if (output.titles.size() == 1)
            output.notices.push_back(fmt::format("候选标题只有 1 个，封面用了它「{}」。", title));
        else
            output.notices.push_back(
                fmt::format("候选标题只有 {} 个，封面用了最后一个「{}」。", output.titles.size(), title));
    }

    // Callers never pass a negative limit; one counts as none left.
    int64_t titleLimit = std::max<int64_t>(options.titleLimit, 0);
    int64_t bodyLimit = std::max<int64_t>(options.bodyLimit, 0);
    int64_t tagLimit = std::max<int64_t>(options.tagLimit, 0);
    if (Unicode::characterCount(title) > static_cast<size_t>(titleLimit)) {
        title = Unicode::firstCharacters(title, static_cast<size_t>(titleLimit));
        output.notices.push_back(fmt::format("标题超过 {} 个字，已截断。", titleLimit));
    }
    std::string limitedBody = postBody;
    if (Unicode::characterCount(postBody) > static_cast<size_t>(bodyLimit)) {
        limitedBody = Unicode::firstCharacters(postBody, static_cast<size_t>(bodyLimit));
        output.notices.push_back(fmt::format("正文超过 {} 个字，已截断。", bodyLimit));
    }
    if (keptTags.size() > static_cast<size_t>(tagLimit)) {
        keptTags.resize(static_cast<size_t>(tagLimit));
        output.notices.push_back(fmt::format("话题超过 {} 个，已去掉多余的。", tagLimit));
    }

    // A rewritten body fills the cards whole; the body limit is the post's alone.
    std::vector<PublishBlock> content =
        body ? std::vector{PublishBlock{.kind = PublishBlock::Kind::paragraph, .text = *body, .html = escaped(*body)}}
             : withCardPictures({document.blocks.begin() + static_cast<ptrdiff_t>(firstBlock), document.blocks.end()},
                                output.notices);
    XHSStyle style = ThemeFiles::xhsStyle(options.theme, themes);
    std::optional<CardSnapshot> ownRenderer;
    CardRenderer* cards = renderCards ? (renderer ? renderer : &ownRenderer.emplace()) : nullptr;
    // A quit ends the browsers: a run it stops draws nothing, and is not laid out in one.
    auto layOut = [&] {
        if (!cards || stop.stop_requested())
            return XHSPaginator::pages(document.title, content, options.ending, XHSMetrics::standard, output.notices);
        try {
            return laidOutPages(*cards, document.title, content, options, style, output.notices);
        } catch (const VelloranError& error) {
            // The quit ends the browser that lays the cards out, which then fails to load the page.
            if (stop.stop_requested() && error.message.starts_with(CardSnapshot::renderError().message))
                throw VelloranError{"WRITE_FAILED", "Quorvel 正在退出，卡片还没有排好版，一张也没有写。"};
            throw;
        }
    };
    auto pages = layOut();
    std::vector<std::string> pageTexts;
    for (const auto& page : pages) pageTexts.push_back(pageHTML(page, title, style, options.showPageNumbers));

    if (cards) {
        auto quitting = [&](size_t written) {
            return VelloranError{"WRITE_FAILED",
                                 fmt::format("Quorvel 正在退出，卡片只写好了 {} 张，共 {} 张。", written, pageTexts.size())};
        };
        auto stopAt = [&](size_t written) {
            if (written == pageTexts.size()) return;
            // A quit also ends the client's connection: it is told of the quit, not of its own leaving.
            if (stop.stop_requested()) throw quitting(written);
            if (cancel.stop_requested()) throw cancelledRun();
        };
        stopAt(0);
        try {
            cards->pngs(pageTexts, cardWidth, cardHeight, [&](size_t i, std::string png) {
                auto file = directory / cardFileName(static_cast<int64_t>(i + 1));
                PublishFile::write(file, png);
                output.files.push_back(file);
                stopAt(i + 1);
            });
        } catch (const VelloranError& error) {
            // The quit ends the browsers under the card in hand, which then fails to draw.
            if (stop.stop_requested() && error.message.starts_with(CardSnapshot::renderError().message))
                throw quitting(output.files.size());
            throw;
        }
    }

    std::vector<std::string> tagWords;
    for (const auto& tag : keptTags) tagWords.push_back("#" + tag);
    std::vector<std::string> postParts;
    for (const auto& part : {title, limitedBody, joined(tagWords, " ")})
        if (!part.empty()) postParts.push_back(part);

    output.html = pageTexts.front();
    output.text = joined(postParts, "\n\n");
    output.title = title;
    output.body = limitedBody;
    output.tags = keptTags;
    return output;
}

std::optional<int64_t> cardNumber(const std::string& name) {
    if (!name.ends_with(".png")) return std::nullopt;
    std::string_view digits(name.data(), name.size() - 4);
    int64_t number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size() || cardFileName(number) != name) return std::nullopt;
    return number;
}

}  // namespace velloran::XHSCards
