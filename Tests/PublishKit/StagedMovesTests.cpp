#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "Platform/FileContents.h"
#include "PublishKit/OutputRecord.h"
#include "PublishKit/StagedMoves.h"
#include "PublishTestSupport.h"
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
            files[entry.path().lexically_relative(folder).generic_string()] = FileContents::read(entry.path()).value_or("");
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
        } catch (const StagedMoves::Taken& taken) {
            EXPECT_EQ(taken.path, out / c.taken) << c.place;
        }
        before[c.place] = "the user's";
        EXPECT_EQ(filesIn(out), before) << c.place;
        for (const auto& name : {"一兆笔记.md", "16.png", "images/图片1.png", "assets/park.png"})
            EXPECT_EQ(FileContents::read(staging / name), std::string("the run's ") + name) << c.place << ": " << name;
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
    EXPECT_EQ(FileContents::read(out / "卡片.md"), "second");
    EXPECT_EQ(FileContents::read(out / "assets" / "a.png"), "picture");
    EXPECT_TRUE(OutputRecord(out).vouchesFor("assets/a.png"));
}
