#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <iostream>
#include <thread>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/RunFolder.h"
#include "Platform/UUID.h"
#include "Platform/Unicode.h"
#include "PublishKit/OutputRecord.h"
#include "PublishKit/PublishKit.h"
#include "PublishTestSupport.h"
#include "Tests/Support/AbandonedRunFolder.h"
#include "Tests/Support/ChildProcessRun.h"
#include "Tests/Support/FailureOf.h"
#include "Tests/Support/Gate.h"
#include "Tests/Support/ReadBack.h"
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
        EXPECT_EQ(readBack(out / "串推.txt"), thread.text);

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
    for (const auto& out : {folder.path() / "file" / "out", folder.path() / "file"}) {
        try {
            exportTo(note("t", {paragraph("p")}), PublishPlatform::markdown, out);
            ADD_FAILURE() << "written to " << out;
        } catch (const VelloranError& error) {
            EXPECT_EQ(error, (VelloranError{"WRITE_FAILED", "“" + out.string() + "”不是文件夹：那里（或它的上一级）是一个文件，没能写入。"}));
        }
    }
    EXPECT_EQ(readBack(folder.path() / "file"), "in the way");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

    // A link to a folder that is gone is the user's, as the folder or above it: it stays as it was.
    fs::create_directory_symlink(folder.path() / "gone", folder.path() / "link");
    for (const auto& out : {folder.path() / "link", folder.path() / "link" / "out"}) {
        EXPECT_EQ(failureOf([&] { exportTo(note("t", {paragraph("p")}), PublishPlatform::markdown, out); }),
                  "WRITE_FAILED: “" + (folder.path() / "link").string() + "”是一个链接，它指向的“" +
                      (folder.path() / "gone").string() + "”已经不在了，没能写入。")
            << out;
        EXPECT_EQ(fs::read_symlink(folder.path() / "link"), folder.path() / "gone") << out;
    }
    EXPECT_FALSE(fs::exists(folder.path() / "gone"));
}

// A run never puts its file in the place of one no run wrote, nor of one the user changed since: it
// names the file, writes nothing, and the folder holds what it held.
TEST(PublishExport, NeverReplacesAFileItDidNotWrite) {
    struct Case {
        PublishPlatform platform;
        std::vector<std::string> usersFiles;
        std::string named;
    };
    std::vector<std::string> pictures;
    for (int i = 1; i <= 20; ++i) pictures.push_back(fmt::format("{:02d}.png", i));
    const Case cases[] = {
        {PublishPlatform::xhs, pictures, "01.png”等 3 个文件"},
        {PublishPlatform::wechat, {"公众号.html"}, "公众号.html”"},
        {PublishPlatform::x, {"串推.txt"}, "串推.txt”"},
        {PublishPlatform::markdown, {"卡片.md"}, "卡片.md”"},
        // The user's own file of the record's name is not a record of ours.
        {PublishPlatform::x, {".quorvel-publish.json"}, ".quorvel-publish.json”"},
    };
    for (const auto& c : cases) {
        ScratchFolder folder("export");
        auto out = folder.path() / "out";
        for (const auto& name : c.usersFiles) writeFile(out / name, "the user's " + name);
        writeFile(out / "readme.txt", "the user's readme.txt");
        FakeRenderer renderer;
        try {
            exportTo(noteOfCards(3), c.platform, out, std::nullopt, &renderer);
            ADD_FAILURE() << toString(c.platform) << " replaced the user's file";
        } catch (const VelloranError& error) {
            EXPECT_EQ(error, (VelloranError{"WRITE_FAILED", "“" + (out / c.named).string() +
                                                                "不是 Quorvel 写的，或者写好后改过、设成了只读，没有替换，这次什么也"
                                                                "没有写入。请先移走，或换一个输出文件夹。"}))
                << toString(c.platform);
        }
        auto expected = c.usersFiles;
        expected.push_back("readme.txt");
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(out)) {
            left.push_back(entry.path().filename());
            EXPECT_EQ(readBack(entry.path()), "the user's " + left.back()) << toString(c.platform);
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, expected) << toString(c.platform);
    }

    // A file of ours that the user has changed since is theirs now.
    ScratchFolder folder("export");
    auto bundle = exportTo(note("周记", {paragraph("第一版")}), PublishPlatform::markdown, folder.path());
    writeFile(bundle.files.front(), "the user's own edit");
    EXPECT_THROW(exportTo(note("周记", {paragraph("第二版")}), PublishPlatform::markdown, folder.path()), VelloranError);
    EXPECT_EQ(readBack(bundle.files.front()), "the user's own edit");
}

namespace {

// Draws cards whose bytes name the run, and meets the other run at its last card, so that both runs
// move their cards into the folder at the same time.
class MeetingRenderer : public CardRenderer {
public:
    MeetingRenderer(std::string run, size_t cards, Gate& arrived, Gate& other)
        : run_(std::move(run)), cards_(cards), arrived_(arrived), other_(other) {}
    std::string png(const std::string&, int, int) override {
        if (++drawn_ == cards_) {
            arrived_.open();
            EXPECT_TRUE(other_.wait()) << run_ << " met no other run";
        }
        return run_ + " " + std::to_string(drawn_);
    }

private:
    std::string run_;
    size_t cards_;
    size_t drawn_ = 0;
    Gate& arrived_;
    Gate& other_;
};

}  // namespace

// A long and a short run into one folder at once take turns: the folder's first cards are all of the
// run that moved last, and after the short run's own only the long run's later cards, which it names.
TEST(PublishExport, RunsIntoOneFolderTakeTurns) {
    ScratchFolder folder("export");
    auto out = folder.path() / "out";
    for (int round = 0; round < 10; ++round) {
        fs::remove_all(out);
        Gate longArrived, shortArrived;
        MeetingRenderer longCards("long", 17, longArrived, shortArrived);
        MeetingRenderer shortCards("short", 3, shortArrived, longArrived);
        PublishOutput longRun, shortRun;
        std::thread other([&] { longRun = exportTo(noteOfCards(17), PublishPlatform::xhs, out, std::nullopt, &longCards); });
        shortRun = exportTo(noteOfCards(3), PublishPlatform::xhs, out, std::nullopt, &shortCards);
        other.join();
        ASSERT_EQ(longRun.files.size(), 17u);
        ASSERT_EQ(shortRun.files.size(), 3u);

        std::vector<fs::path> cards;
        for (const auto& entry : fs::directory_iterator(out))
            if (entry.path().extension() == ".png") cards.push_back(entry.path());
        std::sort(cards.begin(), cards.end());
        ASSERT_EQ(cards, longRun.files) << "round " << round;
        bool shortLast = readBack(out / "01.png") == "short 1";
        for (size_t i = 0; i < cards.size(); ++i)
            EXPECT_EQ(readBack(cards[i]), (shortLast && i < 3 ? "short " : "long ") + std::to_string(i + 1))
                << "round " << round;
        if (shortLast) {
            EXPECT_EQ(shortRun.notices.back(), "“04.png”等 14 个文件不是这一次写的，留着没有删；这一次的卡片只到 03.png。")
                << "round " << round;
        }
    }
}

// A run nobody waits for any more ends before its next card, or before it moves its files, and leaves
// nothing: no card, no staging folder, no folder it made; the folder's own files stay as they were.
TEST(PublishExport, ACancelledRunLeavesNothing) {
    struct CancellingRenderer : FakeRenderer {
        std::stop_source cancel;
        std::string png(const std::string& html, int width, int height) override {
            if (pages.size() == 1) cancel.request_stop();
            return FakeRenderer::png(html, width, height);
        }
    };
    for (auto platform : {PublishPlatform::xhs, PublishPlatform::markdown, PublishPlatform::wechat}) {
        for (bool folderThere : {false, true}) {
            ScratchFolder folder("export");
            auto out = folder.path() / "made" / "out";
            if (folderThere) writeFile(out / "readme.txt", "the user's");
            CancellingRenderer renderer;
            if (platform != PublishPlatform::xhs) renderer.cancel.request_stop();
            auto failure = failureOf([&] {
                PublishKit::exportDocument(noteOfCards(4), platform,
                                           {.directory = out, .renderCards = true, .renderer = &renderer,
                                            .cancel = renderer.cancel.get_token()});
            });
            EXPECT_EQ(failure, "WRITE_FAILED: 发布已取消，什么也没有写入。") << toString(platform);
            if (platform == PublishPlatform::xhs) {
                EXPECT_EQ(renderer.pages.size(), 2u);
            }
            if (folderThere) {
                std::vector<fs::path> left;
                for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename());
                EXPECT_EQ(left, std::vector<fs::path>{"readme.txt"}) << toString(platform);
            } else {
                EXPECT_FALSE(fs::exists(folder.path() / "made")) << toString(platform);
            }
        }
    }
}

// Quorvel quits as a card is drawn and ends the browser under it: the client hears that it quit, with how
// many cards were written, which are kept as a stopped run keeps them, and no staging folder is left.
TEST(PublishExport, ARunTheQuitStopsInTheMiddleOfACardSaysSoAndLeavesNothing) {
    struct BrowserEnded : FakeRenderer {
        std::stop_source quit;
        std::string png(const std::string& html, int width, int height) override {
            if (pages.size() < 2) return FakeRenderer::png(html, width, height);
            quit.request_stop();
            throw CardSnapshot::renderError();
        }
    };
    ScratchFolder folder("export");
    auto out = folder.path() / "made" / "out";
    BrowserEnded renderer;
    auto failure = failureOf([&] {
        PublishKit::exportDocument(noteOfCards(4), PublishPlatform::xhs,
                                   {.directory = out, .renderCards = true, .renderer = &renderer, .stop = renderer.quit.get_token()});
    });
    EXPECT_TRUE(failure.starts_with("WRITE_FAILED: Quorvel 正在退出，卡片只写好了 2 张，共 4 张。写好的这 2 张留在了")) << failure;
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<fs::path>{OutputRecord::fileName, "01.png", "02.png"}));
}

// Only what carries the lock file of a run of this program, with its mark, is swept, never a folder by
// its name nor by a file of the lock file's name: the user's folders named like staging folders keep
// what they hold, and a killed run's folder goes.
TEST(PublishExport, SweepsOnlyTheFoldersOfItsOwnRuns) {
    ScratchFolder folder("export");
    auto out = folder.path() / "out";
    auto uuid = newUUIDString();
    std::vector<fs::path> users = {out / (".quorvel-publish-" + uuid), out / (".quorvel-publish-backup-" + uuid),
                                   out / (".quorvel-publish-" + Unicode::asciiLowercased(uuid)),
                                   out / (".quorvel-publish-" + newUUIDString())};
    for (const auto& user : users) writeFile(user / "a.txt", "the user's");
    writeFile(users.back() / RunFolder::lockFileName, "");
    auto killed = abandonedRunFolder(out, ".quorvel-publish-");
    writeFile(killed / "卡片.md", "half a run");

    exportTo(note("卡片", {paragraph("p")}), PublishPlatform::markdown, out);
    for (const auto& user : users) EXPECT_EQ(readBack(user / "a.txt"), "the user's") << user;
    EXPECT_FALSE(fs::exists(killed));
}

namespace {

// The staging folder a run killed while it moved its files leaves in `out`: its file `name`, holding
// `text`, moved into `out` already, and its staged record vouching for it.
fs::path killedWhileMoving(const fs::path& out, const std::string& name, const std::string& text) {
    auto killed = abandonedRunFolder(out, ".quorvel-publish-");
    writeFile(killed / name, text);
    OutputRecord staged(killed);
    staged.add(name, killed / name);
    staged.write(killed / OutputRecord::fileName);
    fs::rename(killed / name, out / name);
    return killed;
}

}  // namespace

// A run killed while it moved its files left its new text in the folder and the record of the run before:
// the next run takes that text for the killed run's own, as its staged record says, and replaces it; one
// the user changed since stays theirs.
TEST(PublishExport, TheFilesARunKilledWhileMovingLeftStayItsOwn) {
    for (bool changedSince : {false, true}) {
        ScratchFolder folder("export");
        auto out = folder.path() / "out";
        exportTo(note("周记", {paragraph("第一版")}), PublishPlatform::markdown, out);
        auto killed = killedWhileMoving(out, "周记.md", "第二版");
        if (changedSince) writeFile(out / "周记.md", "the user's own edit");

        auto failure = failureOf([&] { exportTo(note("周记", {paragraph("第三版")}), PublishPlatform::markdown, out); });
        EXPECT_FALSE(fs::exists(killed));
        if (changedSince) {
            EXPECT_EQ(failure, "WRITE_FAILED: “" + (out / "周记.md").string() +
                                   "”不是 Quorvel 写的，或者写好后改过、设成了只读，没有替换，这次什么也没有写入。请先移走，"
                                   "或换一个输出文件夹。");
            EXPECT_EQ(readBack(out / "周记.md"), "the user's own edit");
        } else {
            EXPECT_EQ(failure, "no failure");
            EXPECT_NE(readBack(out / "周记.md").value_or("").find("第三版"), std::string::npos);
        }
    }
}

// The user's own file of the record's name is never written over, also not by the sweep that takes in
// what a killed run moved. The run refuses before it writes or draws anything: cards take a minute.
TEST(PublishExport, TheUsersFileOfTheRecordsNameStaysTheirsAndStopsTheRunBeforeItDraws) {
    ScratchFolder folder("export");
    for (auto platform : {PublishPlatform::markdown, PublishPlatform::xhs}) {
        auto out = folder.path() / toString(platform);
        writeFile(out / OutputRecord::fileName, "the user's");
        auto killed = killedWhileMoving(out, "周记.md", "第二版");

        FakeRenderer renderer;
        auto failure = failureOf([&] { exportTo(noteOfCards(3), platform, out, std::nullopt, &renderer); });
        EXPECT_EQ(failure, "WRITE_FAILED: “" + (out / OutputRecord::fileName).string() +
                               "”不是 Quorvel 写的，或者写好后改过、设成了只读，没有替换，这次什么也没有写入。请先移走，"
                               "或换一个输出文件夹。");
        EXPECT_TRUE(renderer.pages.empty()) << toString(platform);
        EXPECT_EQ(readBack(out / OutputRecord::fileName), "the user's");
        EXPECT_FALSE(fs::exists(killed));
    }
}

namespace {

// Cards of 100 KB each.
class LargeCards : public CardRenderer {
public:
    std::string png(const std::string&, int, int) override { return std::string(100 * 1024, 'c'); }
};

// What each platform's run answers in a child process that sees a file system of 400 KiB of its own at
// `small`, and the files left there after all of them; "skip" where the machine does not let a test
// mount one.
std::string publishOntoASmallDisk(const NoteDoc& note, const fs::path& small) {
    return inChildProcess([&]() -> std::string {
        if (!mountOwnDisk(small, "size=400k")) return "skip";
        std::string text;
        auto out = small / "out";
        fs::create_directory(out);
        writeFile(out / "旧.txt", "an earlier run");
        for (auto platform :
             {PublishPlatform::wechat, PublishPlatform::xhs, PublishPlatform::x, PublishPlatform::markdown}) {
            LargeCards cards;
            text += std::string(toString(platform)) + ": ";
            try {
                exportTo(note, platform, out, std::nullopt, &cards);
                text += "written\n";
            } catch (const VelloranError& error) {
                text += error.code + " " + error.message + "\n";
            } catch (const std::exception& error) {
                text += std::string("other ") + error.what() + "\n";
            }
        }
        for (const auto& entry : fs::recursive_directory_iterator(small))
            text += "left " + entry.path().lexically_relative(small).string() + "\n";
        return text;
    });
}

}  // namespace

// A run that fills the disk half-way says so, naming its folder, and leaves nothing of itself: not the
// cards before the full one, not a bundle's pictures without its text, not an article's images.
TEST(PublishExport, AFullDiskSaysSoAndLeavesNothingHalfWritten) {
    ScratchFolder folder("export");
    auto picture = folder.path() / "large.png";
    writeFile(picture, pngBytes + std::string(300 * 1024, 'x'));
    auto note = ::velloran::note("满", {paragraph(repeat("写满磁盘的一句话。", 20 * 1024)), image(picture.string())});
    fs::create_directory(folder.path() / "small");

    auto report = publishOntoASmallDisk(note, folder.path() / "small");
    if (report == "skip") GTEST_SKIP() << "this machine lets no test mount a file system of its own";
    auto full = "WRITE_FAILED 磁盘已满，没能写入“" + (folder.path() / "small" / "out").string() + "”。\n";
    EXPECT_EQ(report, "wechat: " + full + "xhs: " + full + "x: " + full + "markdown: " + full +
                          "left out\nleft out/旧.txt\n");
}

namespace {

// One kind of output folder: what the case sets up as root in a child process of its own (with a mount
// namespace of its own, so that what it mounts goes with it), returning the folder to name; the run
// then goes on as the user nobody where an ordinary user's rights are what the case is about.
struct OutputCase {
    std::string name;
    bool asNobody;
    std::function<fs::path(const fs::path& scratch)> prepare;
};

constexpr uid_t nobody = 65534;

fs::path ownedByNobody(const fs::path& folder, mode_t mode = 0755) {
    fs::create_directories(folder);
    if (chown(folder.c_str(), nobody, nobody) != 0 || chmod(folder.c_str(), mode) != 0) return {};
    return folder;
}

bool mountSmallDisk(const fs::path& at) {
    fs::create_directories(at);
    return mountOwnDisk(at, "size=4m,mode=0755,uid=65534,gid=65534");
}

std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// "ok" when the run wrote every file into the folder and left nothing else, in the folder or beside it;
// else what went wrong; "skip" where the machine lets no test mount a file system.
std::string publishInto(const OutputCase& c, const fs::path& scratch, bool trailingSlash) {
    return inChildProcess([&]() -> std::string {
        auto out = c.prepare(scratch);
        if (out.empty()) return "skip";
        auto parent = out.parent_path();
        auto besideBefore = entriesOf(parent);
        auto inBefore = entriesOf(out);
        if (c.asNobody && (setgid(nobody) != 0 || setuid(nobody) != 0)) return "no user nobody";
        auto named = trailingSlash ? fs::path(out.string() + "/") : out;
        std::string text;
        try {
            auto output = exportTo(note("表", {paragraph("一段。")}), PublishPlatform::markdown, named);
            for (const auto& file : output.files)
                if (!fs::is_regular_file(file) || file.parent_path().lexically_normal() != out.lexically_normal())
                    text += "misplaced " + file.string() + "\n";
            auto inAfter = entriesOf(out);
            for (const auto& name : inAfter)
                if (name.starts_with(".") && name != OutputRecord::fileName) text += "left " + name + "\n";
            // The run's files and the record of them.
            if (inAfter.size() != inBefore.size() + output.files.size() + 1) text += "wrong count\n";
        } catch (const VelloranError& error) {
            text += error.code + " " + error.message + "\n";
        }
        auto besideAfter = entriesOf(parent);
        std::erase(besideAfter, out.filename().string());
        std::erase(besideBefore, out.filename().string());
        if (besideAfter != besideBefore) text += "changed beside the folder\n";
        return text.empty() ? "ok" : text;
    });
}

}  // namespace

// Every folder a user can write into takes a run's files, whatever lies around it: the run never needs
// the folder's parent, nor its file system.
TEST(PublishExport, EveryFolderTheUserCanWriteIntoTakesTheRun) {
    if (geteuid() != 0) GTEST_SKIP() << "playing an ordinary user and mounting take root";
    ScratchFolder folder("export");
    fs::permissions(folder.path(), fs::perms(0755));
    const OutputCase cases[] = {
        {"new, with missing parents", false, [](const fs::path& s) { return s / "new" / "deeper"; }},
        {"existing, with an earlier file", false,
         [](const fs::path& s) {
             writeFile(s / "existing" / "旧.txt", "an earlier run");
             return s / "existing";
         }},
        {"parent read-only", true,
         [](const fs::path& s) {
             auto out = ownedByNobody(s / "readonly" / "out");
             writeFile(out / "旧.txt", "an earlier run");
             return ownedByNobody(s / "readonly", 0555).empty() ? fs::path() : out;
         }},
        {"parent not the user's", true, [](const fs::path& s) { return ownedByNobody(s / "theirs" / "out"); }},
        {"a mount point", true,
         [](const fs::path& s) { return mountSmallDisk(s / "mounted") ? s / "mounted" : fs::path(); }},
        {"a link to another file system", true,
         [](const fs::path& s) {
             if (!mountSmallDisk(s / "disk")) return fs::path();
             fs::create_directory_symlink(ownedByNobody(s / "disk" / "target"), s / "link");
             return s / "link";
         }},
    };
    for (const auto& c : cases)
        for (bool trailingSlash : {false, true}) {
            ScratchFolder scratch("export-case");
            fs::permissions(scratch.path(), fs::perms(0755));
            auto report = publishInto(c, scratch.path(), trailingSlash);
            if (report == "skip") {
                std::cout << "skipped " << c.name << ": this machine lets no test mount a file system\n";
                continue;
            }
            EXPECT_EQ(report, "ok") << c.name << (trailingSlash ? ", with a trailing slash" : "");
        }
}

// A folder that cannot take the run's files is named with the reason, also where the system's reason is
// an unusual one.
TEST(PublishExport, AFolderThatCannotBeWrittenIsNamedWithWhy) {
    ScratchFolder folder("export");
    auto tooLong = folder.path() / std::string(300, 'n');
    struct Case {
        fs::path out;
        std::string message;
    };
    const Case cases[] = {
        {tooLong, "“" + tooLong.string() + "”的名字太长，文件系统不接受，没能写入。"},
        {"/proc/self", "“/proc/self”所在的文件系统不让在里面新建文件，没能写入。"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf([&] { exportTo(note("t", {paragraph("p")}), PublishPlatform::markdown, c.out); }),
                  "WRITE_FAILED: " + c.message);
}

// A line break in the folder's name does not break the lines of a message naming it.
TEST(PublishExport, AMessageShowsALineBreakInAFoldersName) {
    ScratchFolder folder("export");
    auto out = folder.path() / "周\n记";
    writeFile(out / "周记.md", "the user's");
    EXPECT_EQ(failureOf([&] { exportTo(note("周记", {paragraph("p")}), PublishPlatform::markdown, out); }),
              "WRITE_FAILED: “" + folder.path().string() + "/周\\n记/周记.md”不是 Quorvel 写的，或者写好后改过、设成了只读，"
              "没有替换，这次什么也没有写入。请先移走，或换一个输出文件夹。");
}

// Notes of one title published on one day get a folder each, which their later runs find again; a
// folder of a run before records named their note is taken as the note's own.
TEST(PublishExport, EachNoteOfATitleKeepsAFolderOfItsOwnForTheDay) {
    ScratchFolder folder("export");
    ScopedEnv home("HOME", folder.path().string());
    auto now = Date::fromUnix(1741305600);
    auto publish = [&](const std::string& title, const std::string& id) {
        auto out = PublishKit::noteDirectory(title, std::nullopt, now, id);
        PublishKit::exportDocument(note(title, {paragraph(id)}), PublishPlatform::markdown,
                                   {.directory = out, .note = id});
        return out;
    };
    auto first = publish("周记", "A");
    EXPECT_EQ(first, PublishKit::outputDirectory("周记", std::nullopt, now));
    EXPECT_EQ(publish("周记", "B"), first.string() + "-2");
    EXPECT_EQ(publish("周记", "C"), first.string() + "-3");
    EXPECT_EQ(publish("周记", "B"), first.string() + "-2");
    EXPECT_EQ(publish("周记", "A"), first);
    EXPECT_NE(readBack(first / "周记.md").value_or("").find("\nA\n"), std::string::npos);

    auto earlier = PublishKit::outputDirectory("月记", std::nullopt, now);
    writeFile(earlier / "月记.md", "an earlier run's");
    OutputRecord record(earlier);
    record.add("月记.md", earlier / "月记.md");
    record.write(earlier / OutputRecord::fileName);
    EXPECT_EQ(publish("月记", "D"), earlier);
    EXPECT_EQ(publish("月记", "E"), earlier.string() + "-2");

    // A folder the caller names is the one written into, whoever wrote there before.
    EXPECT_EQ(PublishKit::noteDirectory("周记", first.string(), now, "B"), first);
    // A title that fills a name leaves room for the number.
    auto family = repeat("👨‍👩‍👧‍👦", 40);
    publish(family, "F");
    auto second = publish(family, "G");
    EXPECT_TRUE(second.filename().string().ends_with("-2"));
    EXPECT_LE(second.filename().string().size(), 255u);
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

// An address other than a web or mail address is written as text in every output: only the Markdown
// bundle makes links at all, and a reader's click on one of the others would run or open something.
TEST(PublishExport, OnlyWebAndMailAddressesBecomeLinks) {
    ScratchFolder folder("export");
    const std::vector<std::string> unsafe = {"javascript:alert(3)", "JaVaScRiPt:alert(1)", "data:text/html,x",
                                             "vbscript:msgbox(1)", "file:///etc/passwd"};
    Inlines inlines;
    for (const auto& address : unsafe) inlines.push_back(LinkInline{"link", address});
    inlines.push_back(LinkInline{"web", "https://example.com/"});
    auto doc = note("链接", {ParagraphBlock{inlines}});

    FakeRenderer renderer;
    std::string written;
    for (auto platform :
         {PublishPlatform::wechat, PublishPlatform::x, PublishPlatform::markdown, PublishPlatform::xhs}) {
        auto output = exportTo(doc, platform, folder.path() / toString(platform), std::nullopt, &renderer);
        for (const auto& file : output.files)
            if (file.extension() != ".png") written += readBack(file).value_or("");
        written += output.html;
    }
    for (const auto& page : renderer.pages) written += page;
    for (const auto& address : unsafe) {
        EXPECT_NE(written.find("link（" + address + "）"), std::string::npos) << address;
        for (const auto& linked : {"](" + address, "](<" + address, "href=\"" + address, "href='" + address})
            EXPECT_EQ(written.find(linked), std::string::npos) << linked;
    }
    EXPECT_NE(written.find("](https://example.com/)"), std::string::npos) << written;
}

// What a run moves into the output folder it moves all or not at all: a place it may not write (a
// file set read-only, a folder that is a link, is set read-only or is not the user's) stops it before
// anything moves, and the earlier run's files stay whole and recorded.
TEST(PublishExport, MovesNothingWhenAPlaceInTheFolderIsNotItsToWrite) {
    ScratchFolder scratch("export");
    writeFile(scratch.path() / "large.png", pngBytes);
    writeFile(scratch.path() / "mine" / "photo.png", "the user's");
    auto withPicture = [&](const std::string& text) {
        return note("图文", {paragraph(text), image((scratch.path() / "large.png").string(), "large.png")});
    };
    struct Case {
        std::string name;
        PublishPlatform platform;
        std::string inTheWay;
        std::function<void(const fs::path& out)> userStep;
    };
    const Case cases[] = {
        {"a card set read-only", PublishPlatform::xhs, "02.png",
         [](const fs::path& out) { fs::permissions(out / "02.png", fs::perms(0444)); }},
        {"the images set read-only", PublishPlatform::wechat, "images",
         [](const fs::path& out) { fs::permissions(out / "images", fs::perms(0555)); }},
        {"the record set read-only", PublishPlatform::markdown, std::string(OutputRecord::fileName),
         [](const fs::path& out) { fs::permissions(out / OutputRecord::fileName, fs::perms(0444)); }},
        {"the assets a link to the user's pictures", PublishPlatform::markdown, "assets",
         [&](const fs::path& out) {
             fs::remove_all(out / "assets");
             fs::create_directory_symlink(scratch.path() / "mine", out / "assets");
         }},
    };
    for (const auto& c : cases) {
        auto out = scratch.path() / c.name;
        FakeRenderer renderer;
        auto first = exportTo(c.platform == PublishPlatform::xhs ? noteOfCards(3) : withPicture("第一版"), c.platform,
                              out, std::nullopt, &renderer);
        c.userStep(out);
        std::map<fs::path, std::optional<std::string>> before;
        for (const auto& file : first.files) before[file] = readBack(file);

        FakeRenderer again;
        EXPECT_EQ(failureOf([&] {
                      exportTo(c.platform == PublishPlatform::xhs ? noteOfCards(3) : withPicture("第二版"),
                               c.platform, out, std::nullopt, &again);
                  }),
                  "WRITE_FAILED: “" + (out / c.inTheWay).string() +
                      "”不是 Quorvel 写的，或者写好后改过、设成了只读，没有替换，这次什么也没有写入。请先移走，或换一个"
                      "输出文件夹。")
            << c.name;
        for (const auto& [file, bytes] : before) EXPECT_EQ(readBack(file), bytes) << c.name << ": " << file;
        EXPECT_EQ(entriesOf(scratch.path() / "mine"), std::vector<std::string>{"photo.png"}) << c.name;
        fs::permissions(out / c.inTheWay, fs::perms(0755));
    }
}

// A folder the user cannot write into (made by a run under another account) stops the run before
// anything moves: the bundle written before stays, and its record still vouches for it. Which file a run
// moves first depends on the names, so there are several.
TEST(PublishExport, AFolderTheUserCannotWriteIntoStopsTheRunBeforeAnythingMoves) {
    if (geteuid() != 0) GTEST_SKIP() << "playing an ordinary user takes root";
    for (std::string title : {"图文", "周记", "a", "b", "c", "d", "e", "f"}) {
        ScratchFolder scratch("export");
        fs::permissions(scratch.path(), fs::perms(0755));
        writeFile(scratch.path() / "large.png", pngBytes);
        auto out = ownedByNobody(scratch.path() / "out");
        ASSERT_FALSE(out.empty());
        auto bundle = [&](const std::string& text) {
            return note(title, {paragraph(text), image((scratch.path() / "large.png").string(), "large.png")});
        };
        auto asNobody = [](const std::function<std::string()>& body) {
            return inChildProcess([&]() -> std::string {
                if (setgid(nobody) != 0 || setuid(nobody) != 0) return "no user nobody";
                return body();
            });
        };
        auto text = out / (title + ".md");
        ASSERT_EQ(asNobody([&] { return failureOf([&] { exportTo(bundle("第一版"), PublishPlatform::markdown, out); }); }),
                  "no failure");
        auto firstText = readBack(text);
        // The assets folder now belongs to another account, as after a run under sudo.
        ASSERT_EQ(chown((out / "assets").c_str(), 0, 0), 0);

        EXPECT_EQ(asNobody([&] { return failureOf([&] { exportTo(bundle("第二版"), PublishPlatform::markdown, out); }); }),
                  "WRITE_FAILED: “" + (out / "assets").string() +
                      "”不是 Quorvel 写的，或者写好后改过、设成了只读，没有替换，这次什么也没有写入。请先移走，或换一个"
                      "输出文件夹。")
            << title;
        EXPECT_EQ(readBack(text), firstText) << title;

        // Given the folder back, the next run replaces the bundle it wrote.
        ASSERT_EQ(chown((out / "assets").c_str(), nobody, nobody), 0);
        EXPECT_EQ(asNobody([&] { return failureOf([&] { exportTo(bundle("第三版"), PublishPlatform::markdown, out); }); }),
                  "no failure")
            << title;
        EXPECT_NE(readBack(text).value_or("").find("第三版"), std::string::npos) << title;
    }
}

// A file the user may not replace after all, although the record vouches for it (another account's, in a
// shared folder where only a file's owner may rename it), stops the run with what it moved taken back:
// the bundle written before stays whole, and recorded, so that the next run replaces it once it may.
TEST(PublishExport, AFileThatCannotBeReplacedTakesBackWhatTheRunMoved) {
    if (geteuid() != 0) GTEST_SKIP() << "playing an ordinary user takes root";
    // The record moves last: before it, every file of the run.
    for (std::string locked : {std::string("图文.md"), std::string(OutputRecord::fileName)}) {
        ScratchFolder scratch("export");
        fs::permissions(scratch.path(), fs::perms(0755));
        writeFile(scratch.path() / "large.png", pngBytes);
        auto out = scratch.path() / "out";
        fs::create_directory(out);
        fs::permissions(out, fs::perms(01777));
        auto bundle = [&](const std::string& text) {
            return note("图文", {paragraph(text), image((scratch.path() / "large.png").string(), "large.png")});
        };
        auto run = [&](const std::string& text) {
            return inChildProcess([&]() -> std::string {
                if (setgid(nobody) != 0 || setuid(nobody) != 0) return "no user nobody";
                return failureOf([&] { exportTo(bundle(text), PublishPlatform::markdown, out); });
            });
        };
        ASSERT_EQ(run("第一版"), "no failure");
        auto firstText = readBack(out / "图文.md");
        auto firstRecord = readBack(out / OutputRecord::fileName);
        ASSERT_EQ(chown((out / locked).c_str(), 0, 0), 0);

        EXPECT_EQ(run("第二版"), "WRITE_FAILED: 没有权限写入“" + (out / locked).string() + "”。这次什么也没有写入。")
            << locked;
        EXPECT_EQ(readBack(out / "图文.md"), firstText) << locked;
        EXPECT_EQ(readBack(out / OutputRecord::fileName), firstRecord) << locked;
        EXPECT_EQ(entriesOf(out), (std::vector<std::string>{std::string(OutputRecord::fileName), "assets", "图文.md"})) << locked;

        ASSERT_EQ(chown((out / locked).c_str(), nobody, nobody), 0);
        EXPECT_EQ(run("第三版"), "no failure") << locked;
        EXPECT_NE(readBack(out / "图文.md").value_or("").find("第三版"), std::string::npos) << locked;
    }
}

// A copied picture is the run's own file, whatever its original's rights: read-only there (a camera's
// import, a locked folder), its copy still lets the next run of the note replace it, and one readable by
// its owner alone is as readable as every other file of the run.
TEST(PublishExport, ACopiedPictureTakesTheRightsOfTheRunsFiles) {
    for (auto platform : {PublishPlatform::wechat, PublishPlatform::markdown}) {
        for (auto original : {fs::perms(0444), fs::perms(0600), fs::perms(0755)}) {
            ScratchFolder scratch("export");
            auto picture = scratch.path() / "photo.png";
            writeFile(picture, pngBytes);
            fs::permissions(picture, original);
            auto withPicture = [&](const std::string& text) {
                return note("图文", {paragraph(text), image(picture.string(), "photo.png")});
            };
            auto out = scratch.path() / "out";
            auto first = exportTo(withPicture("第一版"), platform, out);
            ASSERT_EQ(first.files.size(), 2u) << toString(platform);
            EXPECT_EQ(fs::status(first.files[1]).permissions(), fs::perms(0644))
                << toString(platform) << " " << first.files[1];

            EXPECT_EQ(failureOf([&] { exportTo(withPicture("第二版"), platform, out); }), "no failure")
                << toString(platform) << " " << std::oct << static_cast<int>(original);
            EXPECT_NE(readBack(first.files[0]).value_or("").find("第二版"), std::string::npos)
                << toString(platform);
        }
    }
}
