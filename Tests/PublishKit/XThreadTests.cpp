#include <gtest/gtest.h>

#include "Platform/FileContents.h"
#include "Platform/Unicode.h"
#include "PublishKit/XThread.h"
#include "PublishTestSupport.h"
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
    return doc;
}

PublishOutput writeThread(const std::string& body, bool numbered, std::optional<std::string> hook) {
    ScratchFolder folder("thread");
    PublishOptions options;
    options.numbered = numbered;
    auto output = XThread::write(bodyDocument(body), options, folder.path(), hook);
    EXPECT_EQ(FileContents::read(folder.path() / "串推.txt"), output.text);
    return output;
}

}  // namespace

TEST(XThread, WeighsCharactersAndAddresses) {
    struct Case {
        std::string text;
        int64_t weight;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"中文。", 6},
        {"한ｱ", 4},
        {"https://example.com/" + repeat("p", 80), 23},
        {"see https://a.com/x).", 4 + 23 + 2},
        {"https://a.com/x，后 ", 23 + 1},
        {"https://a.com/x<b", 23 + 2},
        {"xhttps://a.com", 1 + 23},
        {"HTTPS://a.com", 13},
        {"👨‍👩‍👧", 2},
        {"#\uFE0F\u20E3", 2},
        {"e\u0301", 1},
        {"\u00A9", 1},
        {"\u00A9\uFE0F", 2},
        {"😀a", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(XThread::weight(c.text), c.weight) << c.text;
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
        {"one over", repeat("a", 281), false, {repeat("a", 279) + "…", "aa"}},
        {"numbered, the suffix counts", repeat("a", 280), true, {repeat("a", 275) + "… 1/2", "aaaaa 2/2"}},
        {"long word", repeat("a", 500), false, {repeat("a", 279) + "…", repeat("a", 221)}},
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
        {"no blank post", repeat("a", 279) + "\n\n" + repeat("b", 279) + "\n\nccccc", false,
         {repeat("a", 279) + "…", repeat("b", 279) + "…", "\n\nccccc"}},
        {"no blank last post", repeat("甲", 139) + "。\n", false, {repeat("甲", 139) + "。"}},
        {"address taken whole", repeat("a", 270) + " https://example.com/long/path", false,
         {repeat("a", 270) + " …", "https://example.com/long/path"}},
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
        {"tiny limit", "abc 中文 https://a.com", 1},
    };
    for (const auto& c : cases) {
        for (bool numbered : {false, true}) {
            auto posts = XThread::split(c.text, c.limit, numbered);
            std::string normalised = c.text;
            for (auto at = normalised.find("\r\n"); at != std::string::npos; at = normalised.find("\r\n", at))
                normalised.replace(at, 2, "\n");
            EXPECT_EQ(XThread::joinedSource(posts), normalised) << c.name;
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
            joined += (i ? "\n\n" : "") + output.posts[i];
        }
        EXPECT_EQ(output.text, joined);
    }
    EXPECT_EQ(writeThread("正文", false, "  开头\n").posts, (std::vector<std::string>{"开头", "正文"}));
}

TEST(XThread, WritesTheThreadFile) {
    auto output = writeThread("", false, std::nullopt);
    EXPECT_TRUE(output.posts.empty());
    EXPECT_EQ(output.text, "");

    ScratchFolder folder("thread");
    auto doc = PublishDoc::make(everyKindNote(folder.path()), {});
    output = XThread::write(doc, {}, folder.path(), std::nullopt);
    EXPECT_EQ(output.files, (std::vector<fs::path>{folder.path() / "串推.txt"}));
    EXPECT_EQ(output.body, doc.plainBody());
    std::string sources;
    for (const auto& post : output.posts) sources += post;
    EXPECT_EQ(sources, doc.plainBody());  // short posts: nothing is cut, nothing added
    EXPECT_EQ(output.title, "读书笔记");
    EXPECT_EQ(output.titles, (std::vector<std::string>{"读书笔记"}));
    EXPECT_TRUE(output.html.empty());
    EXPECT_THROW(XThread::write(doc, {}, folder.path() / "missing", std::nullopt), std::system_error);
}
