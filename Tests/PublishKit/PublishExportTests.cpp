#include <gtest/gtest.h>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/FileContents.h"
#include "PublishKit/PublishKit.h"
#include "PublishTestSupport.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

namespace {

PublishOutput exportTo(const NoteDoc& note, PublishPlatform platform, const fs::path& directory,
                       std::optional<std::string> hook = std::nullopt, CardRenderer* cards = nullptr) {
    return PublishKit::exportDocument(
        note, platform, {.directory = directory, .hook = hook, .renderCards = cards != nullptr, .renderer = cards});
}

}  // namespace

TEST(PublishExport, WritesANoteOfEveryKindForEachPlatform) {
    ScratchFolder folder("export");
    auto note = everyKindNote(folder.path());
    // The folder is made with its parents, and an existing one is used again.
    auto out = folder.path() / "Pictures" / "Quorvel" / "2025-03-07-读书笔记";
    for (int run = 0; run < 2; ++run) {
        auto wechat = exportTo(note, PublishPlatform::wechat, out);
        EXPECT_EQ(wechat.files.front(), out / "公众号.html");
        EXPECT_EQ(wechat.files.size(), 3u);
        EXPECT_NE(wechat.html.find("<table"), std::string::npos);

        auto thread = exportTo(note, PublishPlatform::x, out, "读完这本书，我想说三件事。");
        EXPECT_EQ(thread.files, (std::vector<fs::path>{out / "串推.txt"}));
        EXPECT_EQ(thread.posts.front(), "读完这本书，我想说三件事。");
        EXPECT_EQ(FileContents::read(out / "串推.txt"), thread.text);

        auto bundle = exportTo(note, PublishPlatform::markdown, out, "ignored");
        EXPECT_EQ(bundle.files.front(), out / "读书笔记.md");
        EXPECT_TRUE(bundle.text.starts_with("---\ntitle: \"读书笔记\"\n"));
        EXPECT_TRUE(bundle.posts.empty());

        FakeRenderer renderer;
        auto cards = exportTo(note, PublishPlatform::xhs, out, "ignored", &renderer);
        EXPECT_EQ(cards.files.front(), out / "01.png");
        EXPECT_EQ(cards.files.size(), renderer.pages.size());
        EXPECT_EQ(cards.html, renderer.pages.front());
        EXPECT_TRUE(cards.text.ends_with("#读书 #笔记"));
        for (const auto& output : {wechat, thread, bundle, cards}) {
            EXPECT_EQ(output.title, "读书笔记");
            EXPECT_EQ(output.tags, (std::vector<std::string>{"读书", "笔记"}));
            for (const auto& file : output.files) EXPECT_TRUE(fs::is_regular_file(file)) << file;
        }
    }
}

TEST(PublishExport, TheRewriteTextsAndTheCardRenderingReachTheCardsAlone) {
    ScratchFolder folder("export");
    auto note = ::velloran::note("原标题", {paragraph("原正文")}, {"原话题"});
    auto run = [&](PublishPlatform platform, FakeRenderer& renderer) {
        return PublishKit::exportDocument(note, platform,
                                          {.directory = folder.path() / "out",
                                           .titles = {"新标题"},
                                           .body = "新正文",
                                           .tags = std::vector<std::string>{"新话题"},
                                           .renderCards = true,
                                           .renderer = &renderer});
    };
    FakeRenderer renderer;
    auto cards = run(PublishPlatform::xhs, renderer);
    EXPECT_EQ(cards.title, "新标题");
    EXPECT_EQ(cards.body, "新正文");
    EXPECT_EQ(cards.tags, std::vector<std::string>{"新话题"});
    EXPECT_EQ(cards.files.size(), 2u);
    for (auto platform : {PublishPlatform::wechat, PublishPlatform::x, PublishPlatform::markdown}) {
        FakeRenderer unused;
        auto output = run(platform, unused);
        EXPECT_EQ(output.title, "原标题") << toString(platform);
        EXPECT_EQ(output.tags, std::vector<std::string>{"原话题"}) << toString(platform);
        EXPECT_TRUE(unused.pages.empty()) << toString(platform);
    }
}

TEST(PublishExport, AFolderThatCannotBeMadeStopsTheRunBeforeAnythingIsWritten) {
    ScratchFolder folder("export");
    writeFile(folder.path() / "file", "in the way");
    EXPECT_THROW(exportTo(note("t", {paragraph("p")}), PublishPlatform::markdown, folder.path() / "file" / "out"),
                 fs::filesystem_error);
    EXPECT_THROW(exportTo(note("t", {paragraph("p")}), PublishPlatform::markdown, folder.path() / "file"),
                 fs::filesystem_error);
    EXPECT_EQ(FileContents::read(folder.path() / "file"), "in the way");
}

// A title whose 40 characters take a thousand bytes still names its folder and Markdown file.
TEST(PublishExport, ALongTitleStillNamesItsFolderAndFile) {
    ScratchFolder folder("export");
    ScopedEnv home("HOME", folder.path().string());
    auto title = repeat("👨‍👩‍👧‍👦", 40);
    auto out = PublishKit::outputDirectory(title, std::nullopt, Date::fromUnix(1741305600));
    auto bundle = exportTo(note(title, {paragraph("p")}), PublishPlatform::markdown, out);
    ASSERT_EQ(bundle.files.size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(bundle.files[0]));
    EXPECT_EQ(bundle.files[0].filename(), repeat("👨‍👩‍👧‍👦", 10) + ".md");
}
