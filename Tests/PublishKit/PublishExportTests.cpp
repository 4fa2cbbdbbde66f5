#include <gtest/gtest.h>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/FileContents.h"
#include "PublishKit/PublishKit.h"
#include "PublishTestSupport.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

namespace {

PublishOutput exportTo(const NoteDoc& note, PublishPlatform platform, const fs::path& directory,
                       std::optional<std::string> hook = std::nullopt) {
    return PublishKit::exportDocument(note, platform, {}, directory, std::nullopt, hook, {}, std::nullopt,
                                      std::nullopt, false);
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
        for (const auto& output : {wechat, thread, bundle}) {
            EXPECT_EQ(output.title, "读书笔记");
            EXPECT_EQ(output.tags, (std::vector<std::string>{"读书", "笔记"}));
            for (const auto& file : output.files) EXPECT_TRUE(fs::is_regular_file(file)) << file;
        }
    }
}

TEST(PublishExport, SaysTheCardsCannotBeMadeYet) {
    ScratchFolder folder("export");
    try {
        exportTo(note("t", {paragraph("p")}), PublishPlatform::xhs, folder.path() / "out");
        FAIL();
    } catch (const VelloranError& error) {
        EXPECT_EQ(error.code, "INVALID_ARGUMENT");
        EXPECT_EQ(error.message, "小红书卡片暂时还不能生成。");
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
