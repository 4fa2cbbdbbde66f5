#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "PublishKit/OutputRecord.h"
#include "PublishKit/StagedMoves.h"
#include "PublishTestSupport.h"
#include "Tests/Support/ReadBack.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

// Every file under `folder` by its path there, with what it holds.
Files filesIn(const fs::path& folder) {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(folder).generic_string()] = readBack(entry.path()).value_or("");
    return files;
}

}  // namespace

// A file that comes into a place of the run between its check and its moves (the user, a sync tool, an
// editor saving), or changes in a place the check found the run's own, is never replaced: the moves stop
// there, take back what they made, and the folder holds what it held and the user's file.
TEST(StagedMoves, AFileThatComesOrChangesAfterTheCheckIsNeverReplaced) {
    struct Case {
        std::string place;  // of the user's file, in the output folder
        std::string taken;  // the place the moves stop at
    };
    const Case cases[] = {
        {"16.png", "16.png"},
        {"一兆笔记.md", "一兆笔记.md"},            // the run's own before, changed since the check
        {"images/图片1.png", "images"},           // a folder of the run, not there at the check
        {"assets/park.png", "assets/park.png"},   // a folder the check found, and a new file in it
        {".quorvel-publish.json", ".quorvel-publish.json"},  // the record's place, empty at the check
    };
    for (const auto& c : cases) {
        ScratchFolder folder("moves");
        auto out = folder.path() / "out";
        auto staging = folder.path() / "staging";
        for (const auto& name : {"一兆笔记.md", "16.png", "images/图片1.png", "assets/park.png"})
            writeFile(staging / name, std::string("the run's ") + name);
        // An earlier run's note, recorded, and a pictures folder; for the record's own case, no record.
        fs::create_directories(out / "assets");
        if (c.place != ".quorvel-publish.json") {
            writeFile(out / "一兆笔记.md", "the run's first 一兆笔记.md");
            OutputRecord earlier(out);
            earlier.add("一兆笔记.md", out / "一兆笔记.md");
            earlier.write(out / OutputRecord::fileName);
        }
        auto before = filesIn(out);

        OutputRecord record(out);
        StagedMoves moves(staging, out, record);
        ASSERT_TRUE(moves.inTheWay().empty()) << c.place;
        writeFile(out / c.place, "the user's");
        auto stagedRecord = staging / OutputRecord::fileName;
        record.write(stagedRecord);
        try {
            moves.make(stagedRecord);
            ADD_FAILURE() << c.place << ": moved over the user's file";
        } catch (const StagedMoves::Failed& failed) {
            EXPECT_EQ(failed.path, out / c.taken) << c.place;
            EXPECT_FALSE(failed.cause) << c.place;
            EXPECT_EQ(failed.aftermath(), "这次什么也没有写入。") << c.place;
        }
        before[c.place] = "the user's";
        EXPECT_EQ(filesIn(out), before) << c.place;
        for (const auto& name : {"一兆笔记.md", "16.png", "images/图片1.png", "assets/park.png"})
            EXPECT_EQ(readBack(staging / name), std::string("the run's ") + name) << c.place << ": " << name;
    }
}

// With nothing changed since the check, every file goes in place, the run's own earlier one replaced.
TEST(StagedMoves, MovesAsChecked) {
    ScratchFolder folder("moves");
    auto out = folder.path() / "out";
    auto staging = folder.path() / "staging";
    writeFile(staging / "卡片.md", "second");
    writeFile(staging / "assets" / "a.png", "picture");
    writeFile(out / "卡片.md", "first");
    OutputRecord earlier(out);
    earlier.add("卡片.md", out / "卡片.md");
    earlier.write(out / OutputRecord::fileName);

    OutputRecord record(out);
    StagedMoves moves(staging, out, record);
    EXPECT_EQ(moves.placed(), 2u);
    EXPECT_EQ(moves.replaced(), std::vector<fs::path>{"卡片.md"});
    auto stagedRecord = staging / OutputRecord::fileName;
    record.write(stagedRecord);
    moves.make(stagedRecord);
    EXPECT_EQ(readBack(out / "卡片.md"), "second");
    EXPECT_EQ(readBack(out / "assets" / "a.png"), "picture");
    EXPECT_TRUE(OutputRecord(out).vouchesFor("assets/a.png"));
}

namespace {

// A run's staging folder and output folder, and the moves checked between them: a note, an
// assets folder with two pictures the output folder does not have yet, and the record.
struct StagedRun {
    ScratchFolder folder{"moves"};
    fs::path out = folder.path() / "out";
    fs::path staging = folder.path() / "staging";
    std::optional<OutputRecord> record;
    std::optional<StagedMoves> moves;

    StagedRun() {
        for (const auto& name : {"周记.md", "assets/a.png", "assets/b.png", "01.png"})
            writeFile(staging / name, std::string("the run's ") + name);
        writeFile(out / "readme.txt", "the user's");
    }

    // Checks, then gives every rename to `act` after it is made.
    void check(std::function<void(const std::string& name)> act) {
        record.emplace(out);
        moves.emplace(staging, out, *record,
                      [act = std::move(act)](int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
                          int made = ::renameat2(fromFolder, from, toFolder, to, flags);
                          if (made == 0) act(to);
                          return made;
                      });
        ASSERT_TRUE(moves->inTheWay().empty());
    }

    // Makes the moves, which the record's place taken since the check stops at the end.
    std::optional<StagedMoves::Failed> makeFailing() {
        writeFile(out / OutputRecord::fileName, "the user's record");
        auto stagedRecord = staging / OutputRecord::fileName;
        record->write(stagedRecord);
        try {
            moves->make(stagedRecord);
        } catch (const StagedMoves::Failed& failed) {
            return failed;
        }
        return std::nullopt;
    }
};

}  // namespace

// A failed run takes back only what it placed, as it placed it: a file the user saved meanwhile into a
// folder the run made, or in the place of a file the run placed, stays where the user put it, and so
// does the folder that holds it, which the failure names.
TEST(StagedMoves, TheTakeBackLeavesWhatTheUserPutInThePlacesOfTheRun) {
    struct Case {
        std::string name;
        fs::path after;  // the place of the run's that the user's step waits for, in the output folder
        fs::path usersFile;  // in the output folder
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"a file saved into the assets folder the run made", "assets", "assets/mine.png", {"assets"}},
        {"a card of the run replaced by the user's", "01.png", "01.png", {}},
        {"a picture of the run replaced by the user's", "assets/b.png", "assets/b.png", {"assets"}},
    };
    for (const auto& c : cases) {
        StagedRun run;
        bool done = false;
        run.check([&](const std::string&) {
            if (done || !fs::exists(run.out / c.after)) return;
            done = true;
            // As an editor saves: a new file renamed into the place.
            writeFile(run.folder.path() / "saving", "the user's own");
            fs::rename(run.folder.path() / "saving", run.out / c.usersFile);
        });
        auto failed = run.makeFailing();
        ASSERT_TRUE(failed) << c.name;
        ASSERT_TRUE(done) << c.name;
        EXPECT_EQ(readBack(run.out / c.usersFile), "the user's own") << c.name;
        std::vector<fs::path> left;
        for (const auto& folder : c.left) left.push_back(run.out / folder);
        EXPECT_EQ(failed->left, left) << c.name;
        EXPECT_EQ(failed->aftermath(), c.left.empty() ? "这次什么也没有写入。"
                                                      : "这次写入的都已撤回；文件夹“" + (run.out / "assets").string() +
                                                            "”里有不是这次写入的文件，所以留着。")
            << c.name;
        // Nothing of the run's stays in the output folder: all of it is back where it was staged.
        Files expected = {{"readme.txt", "the user's"}, {std::string(OutputRecord::fileName), "the user's record"}};
        expected[c.usersFile.generic_string()] = "the user's own";
        EXPECT_EQ(filesIn(run.out), expected) << c.name;
        for (const auto& name : {"周记.md", "assets/a.png", "assets/b.png", "01.png"}) {
            if (c.usersFile == name) continue;
            EXPECT_EQ(readBack(run.staging / name), std::string("the run's ") + name) << c.name << ": " << name;
        }
    }
}

// A folder moved, or swapped for a link to another, while the files go in takes all of them where it
// now is: nothing reaches the link's folder, and a failed run takes back all it moved, wherever that is.
TEST(StagedMoves, AFolderSwappedForALinkMidRunKeepsTheRunWhole) {
    for (bool failing : {false, true}) {
        StagedRun run;
        auto moved = run.folder.path() / "moved";
        auto other = run.folder.path() / "other";
        fs::create_directory(other);
        bool swapped = false;
        run.check([&](const std::string&) {
            if (swapped) return;
            swapped = true;
            fs::rename(run.out, moved);
            fs::create_directory_symlink(other, run.out);
        });
        std::optional<StagedMoves::Failed> failed;
        if (failing) {
            failed = run.makeFailing();
        } else {
            auto stagedRecord = run.staging / OutputRecord::fileName;
            run.record->write(stagedRecord);
            run.moves->make(stagedRecord);
        }
        ASSERT_TRUE(swapped);
        EXPECT_TRUE(fs::is_empty(other)) << failing;
        EXPECT_EQ(run.moves->destinationNow(), moved) << failing;
        auto inMoved = filesIn(moved);
        if (failing) {
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->aftermath(), "这次什么也没有写入。");
            EXPECT_EQ(inMoved, (Files{{"readme.txt", "the user's"}, {std::string(OutputRecord::fileName), "the user's record"}}));
        } else {
            EXPECT_EQ(inMoved.size(), 6u);
            EXPECT_EQ(inMoved["assets/b.png"], "the run's assets/b.png");
            EXPECT_TRUE(OutputRecord(moved).vouchesFor("assets/b.png"));
        }
    }
}
