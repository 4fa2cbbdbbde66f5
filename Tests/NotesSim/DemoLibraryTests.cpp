/*
 * Writes note libraries into a scratch folder and reads them back through StoreReader, so that
 * writer and reader are checked against each other. The demo, synthetic and realistic libraries
 * are written by direct calls to DemoLibrary, the last of them from word lists that WeightedWords
 * reads. The command-line test instead runs the built notes-sim binary through a shell and judges
 * it by exit status, standard error and the databases it leaves behind. Its steps depend on order,
 * as later ones reuse libraries made by earlier ones.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "NoteKitCore/Document/NoteContent.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NotesSim/DemoLibrary.h"
#include "NotesSim/WeightedWords.h"
#include "Platform/Unicode.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

namespace {

class DemoLibraryTest : public ::testing::Test {
protected:
    // Must stay above folder: members are initialised in the order of their declaration, and
    // folder takes its path from scratch.
    ScratchFolder scratch{"demo"};
    fs::path folder = scratch.path();
};

}  // namespace

TEST_F(DemoLibraryTest, TheDemoReadsBackWithEveryKindOfNote) {
    auto path = folder / "NoteStore.sqlite";
    DemoLibrary::write(path);
    StoreReader reader(path);

    auto tree = reader.folderTree();
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].name, "iCloud");
    std::vector<std::string> top;
    for (const auto& node : tree[0].children) top.push_back(node.name);
    EXPECT_EQ(std::count(top.begin(), top.end(), "Recently Deleted"), 0);
    EXPECT_EQ(std::count(top.begin(), top.end(), "工作"), 1);

    auto docs = reader.documents();
    EXPECT_GE(docs.size(), 30u);
    bool locked = false, shared = false, image = false, checklist = false, table = false;
    std::set<std::string> tags;
    for (const auto& doc : docs) {
        EXPECT_NE(doc.meta.title, "旧草稿");
        // Each flag gathers over all the notes, so one note of a kind is enough. A locked note
        // counts only if it comes back without blocks.
        locked |= doc.meta.isLocked && doc.blocks.empty();
        shared |= doc.meta.isShared;
        tags.insert(doc.meta.tags.begin(), doc.meta.tags.end());
        for (const auto& block : doc.blocks) {
            // A picture counts only when its attachment has a path and a file is really there; the
            // path is tested before it is dereferenced.
            if (const auto* picture = block.as<ImageBlock>())
                image |= picture->attachment->filePath && fs::exists(*picture->attachment->filePath);
            checklist |= block.is<ChecklistBlock>();
            table |= block.is<TableBlock>();
        }
    }
    EXPECT_TRUE(locked && shared && image && checklist && table);
    EXPECT_TRUE(tags.contains("工作") && tags.contains("recipe"));
    EXPECT_FALSE(reader.nativeNoteLinks().empty());
}

TEST_F(DemoLibraryTest, SyntheticLibrariesHaveTheNotesAskedFor) {
    auto path = folder / "NoteStore.sqlite";
    DemoLibrary::writeSynthetic(path, 40, 7);
    StoreReader reader(path);
    auto docs = reader.documents();
    ASSERT_EQ(docs.size(), 40u);
    EXPECT_TRUE(std::all_of(docs.begin(), docs.end(), [](const NoteDoc& d) { return !d.blocks.empty(); }));
    EXPECT_EQ(reader.noteCount(), 40);
}

TEST_F(DemoLibraryTest, RealisticLibrariesFollowTheirSeedLanguagesAndLengths) {
    auto list = [&](const std::string& name, const std::string& entries) {
        // The temporary stream is closed at the end of this statement, so the whole list is on
        // disk before WeightedWords reads it.
        std::ofstream(folder / name) << entries;
        return WeightedWords::read(folder / name);
    };
    // "zebra" is all but never drawn: the weights decide, not the order of the list.
    auto english = list("en.tsv", "the\t500\nfile\t300 extra field\n\nlicense\t200\nzebra\t0.0001\n");
    // Spaces part the fields here and tabs do in the English list. Both lists also carry a field
    // after the weight, which must not stop the reading, nor must the blank line in the English
    // one.
    auto chinese = list("zh.tsv", "的 9000 uj\n文件 600 n\n许可 400 n\n");
    // Writes a library of 200 notes for the seed and returns the plain text of each note. The file
    // is named after the seed, so a second call with 3 writes to the same path and must replace
    // the first library, or the texts would not be equal.
    auto texts = [&](uint32_t seed) {
        auto path = folder / ("seed" + std::to_string(seed) + ".sqlite");
        DemoLibrary::writeRealistic(path, 200, english, chinese, seed);
        std::vector<std::string> out;
        for (const auto& doc : StoreReader(path).documents()) out.push_back(NoteContent::plainText(doc.blocks));
        return out;
    };
    auto first = texts(3);
    EXPECT_EQ(first, texts(3));
    EXPECT_NE(first, texts(4));

    size_t chineseNotes = 0, zebras = 0;
    std::vector<size_t> lengths;
    for (const auto& text : first) {
        // Three bytes for each Chinese character, about six for each English word.
        auto chineseBytes = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
        // A note counts as Chinese when more than half its bytes are outside ASCII. Three Chinese
        // characters and one six-byte word give 9 of 15 bytes, and 18 > 15. The cast keeps the
        // comparison between signed numbers.
        chineseNotes += chineseBytes * 2 > static_cast<std::ptrdiff_t>(text.size());
        zebras += text.find("zebra") != std::string::npos;
        // Lengths are counted in graphemes, not bytes, so that the limits below mean the same for
        // both languages.
        lengths.push_back(Unicode::graphemes(text).size());
    }
    std::sort(lengths.begin(), lengths.end());
    // Of 200 notes, 96 to 144 may be Chinese.
    EXPECT_NEAR(static_cast<double>(chineseNotes) / 200, 0.6, 0.12);
    // The zebra weighs 0.0001 in a total of about 1000, one draw in ten million.
    EXPECT_EQ(zebras, 0u);
    EXPECT_GE(lengths.front(), 40u);  // 50 characters and the tag line at most
    EXPECT_LE(lengths.back(), 5000u + 300u);  // and a line break for each paragraph
    // After the sort, index 100 is the upper of the two middle lengths, so the median may lie from
    // 280 to 520.
    EXPECT_NEAR(static_cast<double>(lengths[100]), 400, 120);
}

TEST_F(DemoLibraryTest, WordListsWithoutAWeightAreRefusedByLine) {
    // The cases are a missing weight, a weight that is no number, a weight of zero and a list of
    // blank lines only. Line numbers in the messages start at 1.
    for (const auto& [entries, message] : std::vector<std::pair<std::string, std::string>>{
             {"the 10\nfile\n", "第 2 行：词的后面要有一个正数权重"},
             {"the 10\nfile ten\n", "第 2 行：词的后面要有一个正数权重"},
             {"the 0\n", "第 1 行：词的后面要有一个正数权重"},
             {"\n\n", "里没有词"}}) {
        std::ofstream(folder / "bad.tsv") << entries;
        try {
            WeightedWords::read(folder / "bad.tsv");
            // Reached only when the bad list was accepted without an exception.
            ADD_FAILURE() << entries;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(WeightedWords::read(folder / "absent.tsv"), std::runtime_error);
}

TEST_F(DemoLibraryTest, CommandLineWritesUnderHomeOrAtAPath) {
    const std::string tool = std::string(VELLORAN_BINARY_DIR) + "/NotesSim/notes-sim";
    fs::create_directories(folder / "home");
    const fs::path errors = folder / "stderr.txt";
    // The exit status of one run; what it wrote to standard error is in `errors`.
    auto run = [&](const std::string& arguments) {
        // The shell splits the arguments, so callers quote the paths they pass. HOME is set for
        // this one command, which keeps the tool away from the real home folder, and standard
        // error starts afresh on each run.
        int status = std::system(("HOME='" + (folder / "home").string() + "' '" + tool + "' " + arguments +
                                  " >/dev/null 2>'" + errors.string() + "'")
                                     .c_str());
        // A run ended by a signal has no exit status and gives -1, which matches none of the
        // expected codes.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(run("demo"), 0);
    auto demo = folder / "home/Library/Group Containers/group.com.apple.notes/NoteStore.sqlite";
    EXPECT_GE(StoreReader(demo).noteCount(), 30);
    auto list = StoreReader(demo).metasTitled("购物清单");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(run("dump " + list[0].ref.uuid), 0);
    EXPECT_EQ(run("dump no-such-note"), 1);
    ASSERT_EQ(run("generate 25 --path '" + (folder / "big.sqlite").string() + "'"), 0);
    EXPECT_EQ(StoreReader(folder / "big.sqlite").noteCount(), 25);

    // Usage errors exit with the documented 1, not the argument parser's own numbers, and say what was
    // wrong as quorvel and velloran do.
    auto said = [&] {
        // Reads what the latest run wrote, so it has to be called before the next run.
        std::ifstream written(errors);
        return std::string((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    };
    const std::string usageHint = "运行 notes-sim --help 查看用法。\n";
    const std::pair<const char*, std::string> usages[] = {
        {"bogus", "不认识的命令“bogus”。命令有：demo、generate、dump、script-state、script-apply、desktop。"},
        {"generate", "缺少 count。"},
        {"generate x", "count 要一个整数（收到“x”）。"},
        {"generate -1", "count 不能小于 0（收到 -1）。"},
        {"generate 5 --english en.tsv", "--english 需要同时给出 --chinese。"},
        {"dump", "缺少 uuid。"},
        {"demo --nope", "不认识的参数：--nope。"},
    };
    for (const auto& [usage, message] : usages) {
        EXPECT_EQ(run(usage), 1) << usage;
        EXPECT_EQ(said(), "notes-sim：" + message + usageHint) << usage;
    }
    // A bad value for --web is answered with its own message, without the hint about --help that
    // ends the usage errors above.
    EXPECT_EQ(run("desktop --web 8080"), 1);
    EXPECT_EQ(said(), "notes-sim：--web 只能是 127.0.0.1:端口 或 off（收到“8080”）。\n");
    // The bare command is answered with the help, as --help is.
    for (const char* asked : {"", "--help"}) {
        // Standard output is thrown away by run, so this checks the status and that nothing went
        // to standard error, not the help text itself.
        EXPECT_EQ(run(asked), 0) << asked;
        EXPECT_EQ(said(), "") << asked;
    }
    EXPECT_EQ(run("--version"), 0);

    // A library already there, which may be the user's own, is replaced only when asked.
    for (const std::string& again : {std::string("demo"), "generate 3 --path '" + (folder / "big.sqlite").string() + "'"}) {
        // The demo command gets no path and so meets the library under HOME; generate meets the
        // one with 25 notes.
        auto target = again == "demo" ? demo : folder / "big.sqlite";
        EXPECT_EQ(run(again), 1) << again;
        EXPECT_EQ(said(), "notes-sim：" + target.string() + " 处已有备忘录库，没有覆盖。要换成新的库，加上 --replace。\n");
    }
    // Still 25 notes, not 3: the refused command left the library as it was.
    EXPECT_EQ(StoreReader(folder / "big.sqlite").noteCount(), 25);
    ASSERT_EQ(run("generate 3 --replace --path '" + (folder / "big.sqlite").string() + "'"), 0);
    EXPECT_EQ(StoreReader(folder / "big.sqlite").noteCount(), 3);

    auto absent = folder / "absent" / "NoteStore.sqlite";
    EXPECT_EQ(run("dump U1 --path '" + absent.string() + "'"), 1);
    EXPECT_EQ(said(), "notes-sim：找不到备忘录数据库 " + absent.string() + "。在 Linux 上可以用 notes-sim demo 生成一个演示库。\n");
}
