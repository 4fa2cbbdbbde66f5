/*
 * Pins down the text rules a publish run rests on: which words name a platform, how a note title
 * becomes a file name, where the output folder lies and how a path splits. Two of the tests loop
 * over tables and print the input on failure. The folder test sets HOME and TZ itself, because the
 * default path and the day in it are derived from them.
 */
#include <gtest/gtest.h>

#include "NoteKitCore/Document/VelloranError.h"
#include "PublishKit/PublishKit.h"
#include "PublishKit/PublishPlatform.h"
#include "PublishKit/PublishText.h"
#include "PublishTestSupport.h"
#include "Tests/Support/ScopedEnv.h"

using namespace velloran;

TEST(PublishPlatform, ReadsTheWordsUsersType) {
    struct Case {
        std::string word;
        std::optional<PublishPlatform> platform;
    };
    // Blanks around the word are dropped but case counts, so " xhs\n" is accepted and "X" is
    // refused; nullopt marks a word that must throw.
    const Case cases[] = {
        {" xhs\n", PublishPlatform::xhs}, {"wechat", PublishPlatform::wechat}, {"x", PublishPlatform::x},
        {"md", PublishPlatform::markdown}, {"markdown", PublishPlatform::markdown}, {"WeChat", std::nullopt},
        {"X", std::nullopt}, {"", std::nullopt}, {"m d", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.platform) {
            EXPECT_EQ(publishPlatformFromArgument(c.word), c.platform) << c.word;
            continue;
        }
        try {
            publishPlatformFromArgument(c.word);
            ADD_FAILURE() << c.word;
        } catch (const VelloranError& error) {
            EXPECT_EQ(error, VelloranError("INVALID_ARGUMENT", "平台要用 wechat、xhs、x 或 md。")) << c.word;
        }
    }
    // The short form md belongs to the argument reader; this parser refuses it and takes the words
    // toString writes, as the round trip below shows.
    EXPECT_EQ(parsePublishPlatform("md"), std::nullopt);
    for (auto platform : {PublishPlatform::wechat, PublishPlatform::xhs, PublishPlatform::x, PublishPlatform::markdown})
        EXPECT_EQ(parsePublishPlatform(toString(platform)), platform);
}

TEST(PublishText, MakesSafeFileNames) {
    struct Case {
        std::string title;
        std::string name;
        size_t affixBytes = 0;
    };
    std::string forty;
    // Alternates an 8-byte emoji with a 3-byte character: 20 × 8 + 20 × 3 = 220 bytes, so forty +
    // "x" is cut by the limit of 40 characters, not by the byte limit.
    for (int i = 0; i < 40; ++i) forty += i % 2 ? "字" : "👍🏽";
    // A family emoji is one character of 25 bytes: 40 of them pass the 255 bytes of a file name.
    const std::string family = "👨‍👩‍👧‍👦";
    // Ten families of 25 bytes fit with an affix of 3 (253) but not of 11 (261), and "ab" plus ten
    // plus 3 is exactly 255. The last title is a single character of 401 bytes, which cannot be
    // split, so it gets the name of an empty title.
    const Case cases[] = {
        {"a/b: c", "a-b- c"},
        {" \n\t\n ", "未命名"},
        {"", "未命名"},
        {"第一行\n第二行", "第一行 第二行"},
        {"a\\b?c\td\re", "a\\b?c\td\re"},
        {forty + "x", forty},
        {forty, forty},
        {repeat(family, 40), repeat(family, 10)},
        {repeat(family, 40), repeat(family, 10), 3},
        {repeat(family, 40), repeat(family, 9), 11},
        {"ab" + repeat(family, 40), "ab" + repeat(family, 10), 3},
        {"e" + repeat("\u0301", 200), "未命名"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PublishText::safeFileName(c.title, c.affixBytes), c.name) << c.title << " + " << c.affixBytes;
}

TEST(PublishText, NamesTheOutputFolder) {
    ScopedEnv home("HOME", "/home/tester");
    ScopedEnv zone("TZ", "Asia/Shanghai");
    // 2025-03-06T16:00:30Z is just after midnight of 7 March in Shanghai.
    Date now = Date::fromUnix(1741276830);
    EXPECT_EQ(PublishText::day(now), "2025-03-07");
    EXPECT_EQ(PublishKit::outputDirectory("读书笔记", std::nullopt, now),
              "/home/tester/Pictures/Quorvel/2025-03-07-读书笔记");
    EXPECT_EQ(PublishKit::outputDirectory("a/b: c", std::string(" \n "), now),
              "/home/tester/Pictures/Quorvel/2025-03-07-a-b- c");
    // An absolute folder from the caller is used as it stands, blanks included, with no date or
    // title added; the blank one above counted as none.
    EXPECT_EQ(PublishKit::outputDirectory("t", std::string("/tmp/ out "), now), "/tmp/ out ");
    // The date and the title together stay within a file name's 255 bytes.
    EXPECT_EQ(PublishKit::outputDirectory(repeat("👨‍👩‍👧‍👦", 40), std::nullopt, now).filename(),
              "2025-03-07-" + repeat("👨‍👩‍👧‍👦", 9));
    {
        // The zone is looked up at each call: the same instant is still 16:00 on 6 March in UTC.
        ScopedEnv utc("TZ", "UTC");
        EXPECT_EQ(PublishText::day(now), "2025-03-06");
    }
    // The application's working folder is not the caller's: a relative folder is refused.
    for (std::string relative : {" out ", "out/x", "~/Desktop"}) {
        try {
            PublishKit::outputDirectory("t", relative, now);
            ADD_FAILURE() << relative;
        } catch (const VelloranError& error) {
            EXPECT_EQ(error.code, "INVALID_ARGUMENT") << relative;
        }
    }
}

TEST(PublishText, SplitsPaths) {
    EXPECT_EQ(PublishText::lastPathComponent("/a/b.png"), "b.png");
    EXPECT_EQ(PublishText::lastPathComponent("a/b/"), "b");
    EXPECT_EQ(PublishText::lastPathComponent("/"), "/");
    EXPECT_EQ(PublishText::lastPathComponent("name"), "name");
    // The last dot of the last component decides, case is kept, and a leading dot starts a hidden
    // name, not an extension.
    EXPECT_EQ(PublishText::pathExtension("/a.b/c.tar.GZ"), "GZ");
    EXPECT_EQ(PublishText::pathExtension("/a.b/c"), "");
    EXPECT_EQ(PublishText::pathExtension(".hidden"), "");
}
