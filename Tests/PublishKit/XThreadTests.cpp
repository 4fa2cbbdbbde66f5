#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <stdexcept>
#include <nlohmann/json.hpp>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/usetiter.h>

#include "Platform/ProcessRunner.h"
#include "Platform/Unicode.h"
#include "PublishKit/XLinks.h"
#include "PublishKit/XThread.h"
#include "PublishTestSupport.h"
#include "Tests/Support/ReadBack.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> texts(const std::vector<XPost>& posts) {
    std::vector<std::string> out;
    for (const auto& post : posts) out.push_back(post.text);
    return out;
}

PublishDoc bodyDocument(const std::string& text) {
    PublishDoc doc;
    doc.title = "串";
    doc.blocks = {publishBlock(PublishBlock::Kind::paragraph, text, text)};
    doc.postBody = text;
    return doc;
}

PublishOutput writeThread(const std::string& body, bool numbered, std::optional<std::string> hook) {
    ScratchFolder folder("thread");
    PublishOptions options;
    options.numbered = numbered;
    auto output = XThread::write(bodyDocument(body), options, folder.path(), hook);
    EXPECT_EQ(readBack(folder.path() / "串推.txt"), output.text);
    return output;
}

// Weighs texts with twitter-text, X's own counting library (pinned in Tests/x-count, installed by
// scripts/test); says why when it cannot run here.
struct TwitterTextWeights {
    nlohmann::json weighed;
    std::string unavailable;
};

TwitterTextWeights weighWithTwitterText(const std::vector<std::string>& inputs) {
    auto result = ProcessRunner::run({.program = "node",
                                      .arguments = {VELLORAN_SOURCE_DIR "/Tests/x-count/weigh.mjs"},
                                      .input = nlohmann::json(inputs).dump(),
                                      .timeout = std::chrono::seconds(60)});
    if (!result.launched()) return {{}, "node is not installed"};
    if (result.exit.code == 77) return {{}, result.errorOutput};
    if (!result.succeeded()) throw std::runtime_error("twitter-text did not run: " + result.errorOutput);
    return {nlohmann::json::parse(result.output), {}};
}

}  // namespace

TEST(XThread, WeighsAsXDoes) {
    struct Case {
        std::string text;
        int64_t weight;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"中文。", 6},
        {"한ｱ", 4},
        // Outside X's narrow ranges every character weighs 2, most punctuation of the general block too.
        {"→€•☐…❤", 12},
        {"—“”‘’′", 6},
        {"नमस्ते", 6},  // by code point, not by user-perceived character
        {"e\u0301", 1},  // in NFC one character
        {"👨‍👩‍👧", 2},
        {"🇨🇳🇦🇦", 2 + 4},  // a flag, and two regional indicators that are none
        {"#\uFE0F\u20E3", 2},
        {"1\u20E3", 2},
        {"👍🏽", 2},
        {"\u00A9", 1},
        {"\u00A9\uFE0F", 2},
        {"😀a", 3},
        {"https://example.com/" + repeat("p", 80), 23},
        {"see https://a.com/x).", 4 + 23 + 2},
        {"https://a.com/x，后 ", 23 + 5},
        {"xhttps://a.com", 14},
        {"HTTPS://a.com", 23},
        {"https://例子.com", 23},
        {"example.com", 23},
        {"访问example.com，然后", 4 + 23 + 6},
        {"（见docs.example.org/a）。", 4 + 23 + 4},
        {"例子.com", 8},  // no ASCII domain to link
        {"a.b", 3},       // no known top-level domain
        {"v1.2.3", 6},
        // A bare domain's label reaches back over CJK text: too long for DNS, it makes no link.
        {"今天我们来聊一聊如何把笔记发布到各个平台，并且保证格式不会乱掉。详见example.com", 68 + 11},
        {"保证格式不会乱掉。详见example.com", 22 + 23},
    };
    for (const auto& c : cases) EXPECT_EQ(XThread::weight(c.text), c.weight) << c.text;
}

TEST(XThread, FindsLinksWhereXDoes) {
    struct Case {
        std::string text;
        std::vector<XLinks::Link> links;
    };
    const Case cases[] = {
        {"见https://a.com/x，后", {{1, 15}}},
        {"https://a.com/x?q=1.", {{0, 19}}},
        {"https://a.com/wiki/A_(b)).", {{0, 24}}},
        {"a.com，b.com/x", {{0, 5}, {6, 7}}},
        {"@a.com $a.com #a.com _a.com", {}},
        {"https://t.co/abc/def", {{0, 16}}},
        // X links the ASCII domain and counts on after the path it gives it, past the rest of the domain.
        {"example.com.例子.中国/p", {{0, 13}}},
    };
    for (const auto& c : cases) EXPECT_EQ(XLinks::find(Unicode::toUTF16(c.text)), c.links) << c.text;
}

TEST(XThread, CutsAtParagraphsThenSentencesThenHard) {
    std::string paragraphs = repeat("word. ", 30) + "\n\n" + repeat("word. ", 30);
    struct Case {
        const char* name;
        std::string text;
        bool numbered;
        std::vector<std::string> posts;
    };
    const Case cases[] = {
        {"empty", "", false, {}},
        {"exactly the limit", repeat("a", 280), false, {repeat("a", 280)}},
        // The ellipsis weighs 2.
        {"one over", repeat("a", 281), false, {repeat("a", 278) + "…", "aaa"}},
        {"numbered, the suffix counts", repeat("a", 280), true, {repeat("a", 274) + "… 1/2", "aaaaaa 2/2"}},
        {"long word", repeat("a", 500), false, {repeat("a", 278) + "…", repeat("a", 222)}},
        {"wide characters", repeat("中", 200), false, {repeat("中", 139) + "…", repeat("中", 61)}},
        {"sentence end with its closing quote", repeat("甲", 130) + "。”" + repeat("乙", 100), false,
         {repeat("甲", 130) + "。”", repeat("乙", 100)}},
        // The ASCII full stop ends no sentence; the paragraph break keeps its two line breaks.
        {"paragraph", paragraphs, false, {repeat("word. ", 30) + "\n\n", repeat("word. ", 30)}},
        {"paragraph, numbered", paragraphs, true, {repeat("word. ", 30) + "\n\n 1/2", repeat("word. ", 30) + " 2/2"}},
        {"a paragraph break wins over a later sentence end",
         repeat("甲", 50) + "\n\n" + repeat("乙", 60) + "。" + repeat("丙", 100), false,
         {repeat("甲", 50) + "\n\n", repeat("乙", 60) + "。", repeat("丙", 100)}},
        // A break right after a full post would be a blank post of its own: it stays with the post before.
        {"no blank post", repeat("甲", 139) + "。\n\n" + repeat("c", 300), false,
         {repeat("甲", 139) + "。", repeat("c", 278) + "…", repeat("c", 22)}},
        {"no blank last post", repeat("甲", 139) + "。\n", false, {repeat("甲", 139) + "。"}},
        {"address taken whole", repeat("a", 270) + " https://example.com/long/path", false,
         {repeat("a", 270) + " …", "https://example.com/long/path"}},
        // A hard cut falls between words, where there are any to fall between.
        {"words stay whole", repeat("word ", 60), false, {repeat("word ", 55) + "…", repeat("word ", 5)}},
        {"a word after wide characters", repeat("中", 130) + " Supercalifragilistic", false,
         {repeat("中", 130) + " …", "Supercalifragilistic"}},
        {"a number stays whole", repeat("中", 138) + "2026年", false, {repeat("中", 138) + "…", "2026年"}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(XThread::split(c.text, XThread::limit, c.numbered)), c.posts) << c.name;
}

TEST(XThread, NoPostExceedsTheLimitAndNothingIsLost) {
    std::string nine;
    for (int i = 0; i < 8; ++i) nine += repeat("a", 270) + "\n\n";
    nine += repeat("b", 278);
    std::string mixed;
    for (int i = 0; i < 40; ++i) mixed += "第" + std::to_string(i) + "句，见 https://example.com/" + std::to_string(i) +
                                          " 👨‍👩‍👧e\u0301！\r\n";
    struct Case {
        const char* name;
        std::string text;
        int64_t limit;
    };
    const Case cases[] = {
        {"count grows from 9 to 10", nine, 280},
        {"mixed", mixed, 280},
        {"mixed, small posts", mixed, 30},
        // In the whole text the domain's label reaches back over the sentence before it and makes no
        // link; in the post that starts with it, it is a link.
        {"a domain that starts a post", repeat("甲", 130) + "。example.com" + repeat("乙", 130) + "。" + repeat("丙", 50),
         280},
        {"tiny limit", "abc 中文 https://a.com", 1},
    };
    for (const auto& c : cases) {
        for (bool numbered : {false, true}) {
            auto posts = XThread::split(c.text, c.limit, numbered);
            std::string normalised = c.text;
            for (auto at = normalised.find("\r\n"); at != std::string::npos; at = normalised.find("\r\n", at))
                normalised.replace(at, 2, "\n");
            EXPECT_EQ(XThread::joinedSource(posts), Unicode::nfc(normalised)) << c.name;
            for (size_t i = 0; i < posts.size(); ++i) {
                if (c.limit > 20) {
                    EXPECT_LE(XThread::weight(posts[i].text), c.limit) << c.name << " post " << i;
                    EXPECT_FALSE(Unicode::trimWhiteSpace(posts[i].source).empty()) << c.name << " post " << i;
                }
                if (numbered) {
                    EXPECT_TRUE(posts[i].text.ends_with(" " + std::to_string(i + 1) + "/" + std::to_string(posts.size())))
                        << c.name;
                }
            }
        }
    }
    auto grown = XThread::split(nine, XThread::limit, true);
    ASSERT_EQ(grown.size(), 10u);
    EXPECT_EQ(grown[0].text, repeat("a", 270) + "\n\n 1/10");
}

TEST(XThread, OpensWithTheHook) {
    std::string paragraphs;
    for (int i = 0; i < 9; ++i) paragraphs += repeat("a", 273) + "\n\n";
    struct Case {
        const char* name;
        std::string body;
        bool numbered;
        std::optional<std::string> hook;
        bool notice;
    };
    const Case cases[] = {
        {"short hook", "正文", false, "  开头\n", false},
        {"blank hook", "正文", false, " \n", false},
        {"long hook", "正文", false, repeat("h", 300), true},
        {"long hook, numbered", "正文", true, repeat("h", 300), true},
        // Numbered, the hook's post carries a suffix too: a hook that filled a post is cut.
        {"hook that fills a post, numbered", "正文", true, repeat("h", 279), true},
        // Nine posts of 275 grow to ten with the hook: the suffix " 10/10" needs cutting again.
        {"hook makes ten", paragraphs, true, "开头", false},
        {"no body", "", true, "开头", false},
    };
    for (const auto& c : cases) {
        auto output = writeThread(c.body, c.numbered, c.hook);
        auto hook = c.hook ? Unicode::trimWhiteSpace(*c.hook) : "";
        ASSERT_FALSE(output.posts.empty()) << c.name;
        EXPECT_EQ(output.notices.size(), c.notice ? 1u : 0u) << c.name;
        if (c.notice) {
            EXPECT_EQ(output.notices[0], "开头超过 280，只保留第一段。");
        }
        EXPECT_TRUE(output.posts[0].starts_with(hook.empty() ? "正文" : hook.substr(0, 200))) << c.name;
        std::string joined;
        for (size_t i = 0; i < output.posts.size(); ++i) {
            EXPECT_LE(XThread::weight(output.posts[i]), XThread::limit) << c.name << " post " << i;
            EXPECT_NE(output.posts[i].find_first_not_of("\n …0123456789/"), std::string::npos) << c.name << " post " << i;
            if (c.numbered) {
                EXPECT_TRUE(output.posts[i].ends_with(" " + std::to_string(i + 1) + "/" +
                                                      std::to_string(output.posts.size())))
                    << c.name;
            }
            joined += (i ? "\n\n" : "") + fmt::format("【{}/{}】\n", i + 1, output.posts.size()) + output.posts[i];
        }
        EXPECT_EQ(output.text, joined);
    }
    EXPECT_EQ(writeThread("正文", false, "  开头\n").posts, (std::vector<std::string>{"开头", "正文"}));
}

// The file numbers its posts, so that a reader tells them apart where a post holds blank lines of its
// own; the posts are numbered themselves only when asked.
TEST(XThread, TheFileNumbersItsPosts) {
    auto body = repeat("第一段话。", 20) + "\n\n" + repeat("第二段。", 25) + "\n\n短的一段";
    for (bool numbered : {false, true}) {
        auto output = writeThread(body, numbered, std::nullopt);
        ASSERT_EQ(output.posts.size(), 2u) << numbered;
        EXPECT_EQ(output.text, "【1/2】\n" + output.posts[0] + "\n\n【2/2】\n" + output.posts[1]) << numbered;
        EXPECT_EQ(output.posts[1].ends_with(" 2/2"), numbered);
    }
}

TEST(XThread, WritesTheThreadFile) {
    auto output = writeThread("", false, std::nullopt);
    EXPECT_TRUE(output.posts.empty());
    EXPECT_EQ(output.text, "");

    ScratchFolder folder("thread");
    auto doc = PublishDoc::make(everyKindNote(folder.path()), {});
    output = XThread::write(doc, {}, folder.path(), std::nullopt);
    EXPECT_EQ(output.files, (std::vector<fs::path>{folder.path() / "串推.txt"}));
    EXPECT_EQ(output.body, doc.postBody);
    std::string sources;
    for (const auto& post : output.posts) sources += post;
    EXPECT_EQ(sources, doc.postBody);  // short posts: nothing is cut, nothing added
    EXPECT_EQ(output.title, "读书笔记");
    EXPECT_EQ(output.titles, (std::vector<std::string>{"读书笔记"}));
    EXPECT_TRUE(output.html.empty());
    EXPECT_THROW(XThread::write(doc, {}, folder.path() / "missing", std::nullopt), std::system_error);
}

// A thread says what the note says: a link that is its own address once, and the line of tags.
TEST(XThread, KeepsTheTagLineAndShowsAnAutolinkOnce) {
    ScratchFolder folder("thread");
    const std::string address = "https://example.org/notes";
    auto note = velloran::note("串", {ParagraphBlock{{text("详见 "), LinkInline{address, address}}},
                                      ParagraphBlock{{TagInline{"效率工具"}, text(" "), TagInline{"笔记"},
                                                      text(" 关注 @notes_team")}}});
    auto output = XThread::write(PublishDoc::make(note, {}), {}, folder.path(), std::nullopt);
    EXPECT_EQ(output.posts,
              std::vector<std::string>{"详见 " + address + "\n\n#效率工具 #笔记 关注 @notes_team"});
    EXPECT_EQ(output.tags, (std::vector<std::string>{"效率工具", "笔记"}));
}

// The posts of a table of mixed texts, weighed by twitter-text: X takes every one, at the weight the
// publish window shows.
TEST(XThread, PostsAreWhatXCounts) {
    const std::string texts[] = {
        repeat("今天聊聊笔记怎样发布到各个平台，格式不会乱掉：“代码保持原样”。标题、列表、引用都在！", 8) + "\n\n" +
            repeat("第二段没有句号只有逗号，一直写下去，", 20),
        repeat("家庭👨‍👩‍👧‍👦 旗帜🇨🇳🇯🇵🇺🇸 键帽#️⃣1️⃣2⃣ 肤色👍🏽🙋🏻‍♀️ 心❤️❤ 笑😀 ", 15),
        repeat("नमस्ते दुनिया। यह एक परीक्षण है। ", 12) + repeat("வணக்கம் உலகம். ", 12),
        repeat("☐ 买牛奶 → 记账 €12 • 完成 … ❤\n☑ 写周报\n", 18),
        repeat("访问example.com了解，或者看docs.quorvel.app/guide。", 12) + " See github.io, t.co/abc and www.example.org.",
        repeat("详见https://example.com/a/b），然后看https://example.org/x?y=1，…（https://例子.中国/路径）", 9),
        // In the whole text the domain's label reaches back over the sentence before it: no link there,
        // but one in the post that starts with it.
        repeat("甲", 130) + "。example.com" + repeat("乙", 130) + "。" + repeat("丙", 50),
        repeat("甲→乙€丙•", 90),
        // Sequences newer than twitter-text's list weigh what it gives them; U+FEFF is left out.
        repeat("合作🧑‍🤝‍🧑 程序员🧑🏻‍💻 心火❤️‍🔥 无穷♾️ 猫🐈‍⬛ ", 24),
        repeat("\xEF\xBB\xBF看不见的字符\xEF\xBB\xBF在这里。", 30),
        repeat("Read https://example.com/posts/2025/notes-and-threads. Then reply! ", 14) +
            repeat("https://example.com/" + repeat("p", 40) + " ", 12),
    };
    const std::string hook = "开头：这是钩子 👉 https://example.com/hook ，欢迎阅读！" + repeat("钩", 140);
    std::vector<std::string> posts;
    for (const auto& text : texts) {
        for (bool numbered : {false, true}) {
            auto output = writeThread(text, numbered, numbered ? std::optional(hook) : std::nullopt);
            posts.insert(posts.end(), output.posts.begin(), output.posts.end());
        }
    }

    auto [weighed, unavailable] = weighWithTwitterText(posts);
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    ASSERT_EQ(weighed.size(), posts.size());
    for (size_t i = 0; i < posts.size(); ++i) {
        EXPECT_TRUE(weighed[i]["valid"].get<bool>()) << posts[i];
        EXPECT_EQ(XThread::weight(posts[i]), weighed[i]["weightedLength"].get<int64_t>()) << posts[i];
        EXPECT_EQ(posts[i].find("\xEF\xBB\xBF"), std::string::npos) << posts[i];
    }
}

// Every recommended emoji of ICU's data weighs what twitter-text gives it: X's servers count each as 2,
// the library counts the sequences newer than its list by their parts, and a post takes the larger.
TEST(XThread, EveryRecommendedEmojiWeighsWhatTwitterTextCounts) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet recommended;
    recommended.applyIntPropertyValue(UCHAR_RGI_EMOJI, 1, status);
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    std::vector<std::string> emoji;
    for (icu::UnicodeSetIterator each(recommended); each.next();) each.getString().toUTF8String(emoji.emplace_back());

    auto [weighed, unavailable] = weighWithTwitterText(emoji);
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    ASSERT_EQ(weighed.size(), emoji.size());
    for (size_t i = 0; i < emoji.size(); ++i) {
        auto counted = weighed[i]["weightedLength"].get<int64_t>();
        EXPECT_EQ(XThread::weight(emoji[i]), std::max<int64_t>(counted, 2)) << emoji[i];
    }
}
