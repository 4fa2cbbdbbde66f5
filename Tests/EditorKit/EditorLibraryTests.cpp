/*
 * Checks EditorLibrary::prepare(), which decides whether a note may be written and backs it up
 * first. LibraryBench builds a Notes database in a scratch home folder and gives each added note a
 * matching answer for reads through Notes, so that a test can make the two disagree. Tests then
 * compare the failure text, the backup files on disk and the number of reads. The clock is moved
 * by hand, which makes the 600 s between backups testable.
 */
#include "EditorKit/EditorLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NotesSim/LibraryWriter.h"
#include "Tests/EditorKit/NotesOriginals.h"
#include "Tests/Support/FailureOf.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

// A Notes library of one account with a live-test folder (and a folder inside it) beside an ordinary
// one, and a library over it whose reads through Notes the test answers.
class LibraryBench {
public:
    enum class Place { notes, liveTests, insideLiveTests };

    LibraryBench() : writer_(StoreReader::defaultDatabaseURL(), LibraryOptions{.storeUUID = "STORE"}) {
        auto account = writer_.addAccount("iCloud");
        notes_ = writer_.addFolder({.title = "Notes", .account = account});
        liveTests_ = writer_.addFolder({.title = "Velloran测试", .account = account});
        insideLiveTests_ = writer_.addFolder({.title = "用例", .account = account, .parent = liveTests_});
    }

    std::string addNote(const std::string& title, Place place, bool locked = false) {
        auto folder = place == Place::notes ? notes_ : place == Place::liveTests ? liveTests_ : insideLiveTests_;
        auto note = writer_.addNote({.title = title, .folder = folder, .created = 100, .modified = 100, .locked = locked,
                                     .body = ParsedNote{title + "\n正文", {}}});
        // Notes answers with the same title and lock as the database until a test calls
        // changeEvery(). The html holds only the title, not the "正文" of the database body, so the
        // two sources can be told apart.
        originals->answer(writer_.scriptID(note.pk), {title, "<div>" + title + "</div>", locked, false});
        return note.uuid;
    }

    EditorLibrary& library() {
        // Built at the first call and kept, so later calls in a test meet the same library.
        if (!library_)
            library_ = std::make_unique<EditorLibrary>(std::make_shared<StoreReader>(), backups(), true,
                                                       [this] { return readOnly.load(); }, originals, clock);
        return *library_;
    }

    std::filesystem::path backups() const { return scratch_.path() / "backups"; }
    std::vector<std::filesystem::path> backupFiles() const {
        std::vector<std::filesystem::path> files;
        // The folder is missing until the first backup, and iterating over a missing folder would
        // throw.
        if (!std::filesystem::exists(backups())) return files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(backups()))
            if (entry.is_regular_file()) files.push_back(entry.path());
        return files;
    }

    ManualClock clock;
    std::atomic<bool> readOnly = false;
    std::shared_ptr<NotesOriginals> originals = std::make_shared<NotesOriginals>();

private:
    // The order of these members matters: the scratch folder exists first, then HOME points to it,
    // and only then does the writer open the default database location. Destruction runs the other
    // way, with the library going first.
    ScratchFolder scratch_{"editor-library"};
    ScopedEnv home_{"HOME", scratch_.path().string()};
    LibraryWriter writer_;
    int64_t notes_ = 0;
    int64_t liveTests_ = 0;
    int64_t insideLiveTests_ = 0;
    std::unique_ptr<EditorLibrary> library_;
};

}  // namespace

TEST(EditorLibrary, RefusesWhatTheEditorMustNotChangeAndKeepsLiveTestsToTheirNotes) {
    using Place = LibraryBench::Place;
    // The fields with defaults come last, so an ordinary row can end at the expected text.
    struct Case {
        std::string name;
        std::string title;
        Place place;
        bool labOnly;
        std::string expected;
        bool locked = false;
        // What Notes answers differently from the database.
        std::string titleInNotes = "";
        bool sharedInNotes = false;
    };
    const std::string notLiveTest = "INVALID_ARGUMENT: 实机测试仅限 Velloran测试 中的 VLLAB- 笔记。";
    // With labOnly a note needs both the exact "VLLAB-" prefix and a place in the live-test folder
    // or a folder inside it. The two rename rows differ only in labOnly: the title in Notes is
    // compared only under that rule.
    const std::vector<Case> cases = {
        {"ordinary note", "周报", Place::notes, false, "no failure"},
        {"live-test note", "VLLAB-标题", Place::liveTests, true, "no failure"},
        {"live-test note in a subfolder", "VLLAB-标题", Place::insideLiveTests, true, "no failure"},
        {"prefix in lower case", "vllab-标题", Place::insideLiveTests, true, notLiveTest},
        {"prefix outside the folder", "VLLAB-标题", Place::notes, true, notLiveTest},
        {"folder without the prefix", "标题", Place::liveTests, true, notLiveTest},
        {"renamed in Notes meanwhile", "VLLAB-标题", Place::liveTests, true, "INVALID_ARGUMENT: 测试笔记已变化。", false,
         "标题"},
        {"renamed without the live-test rule", "VLLAB-标题", Place::liveTests, false, "no failure", false, "标题"},
        {"locked in the database", "周报", Place::notes, false, "LOCKED: 这条笔记有密码，不能写入。", true},
        {"shared as Notes reads it", "周报", Place::notes, false, "SHARED_READONLY: " + VelloranError::sharedReadonly.message,
         false, "", true},
    };
    for (const auto& c : cases) {
        // A new bench for every case, so the count of backup files starts at zero.
        LibraryBench bench;
        auto uuid = bench.addNote(c.title, c.place, c.locked);
        bench.originals->changeEvery(c.titleInNotes, c.sharedInNotes);
        // Throws away the returned metadata; only the failure matters here.
        EXPECT_EQ(failureOf([&] { bench.library().prepare(uuid, c.labOnly); }), c.expected) << c.name;
        // A backup is made only when everything allows the write.
        EXPECT_EQ(bench.backupFiles().size(), c.expected == "no failure" ? 1u : 0u) << c.name;
    }
}

TEST(EditorLibrary, BacksANoteUpOnceIn600SecondsButChecksEveryTime) {
    LibraryBench bench;
    auto uuid = bench.addNote("周报", LibraryBench::Place::notes);
    auto& library = bench.library();

    auto meta = library.prepare(uuid, false);
    EXPECT_EQ(meta.title, "周报");
    ASSERT_EQ(bench.backupFiles().size(), 1u);
    EXPECT_EQ(bench.originals->reads(), 1);

    // One second short of the 600 s, so neither a second read nor a second file may appear.
    bench.clock.advance(599);
    library.prepare(uuid, false);
    EXPECT_EQ(bench.backupFiles().size(), 1u);
    EXPECT_EQ(bench.originals->reads(), 1) << "a throttled note is not read again";
    // The note is still within its 600 s here: skipping the backup must not skip the checks for
    // read-only mode and live tests.
    bench.readOnly = true;
    EXPECT_EQ(failureOf([&] { library.prepare(uuid, false); }), VelloranError::readOnlyMode.description());
    // Turned off again so that the live-test rule is what refuses the next call.
    bench.readOnly = false;
    EXPECT_EQ(failureOf([&] { library.prepare(uuid, true); }),
              "INVALID_ARGUMENT: 实机测试仅限 Velloran测试 中的 VLLAB- 笔记。");

    // 599 + 2 = 601 s since the first backup, so the note is read and saved once more.
    bench.clock.advance(2);
    library.prepare(uuid, false);
    EXPECT_EQ(bench.backupFiles().size(), 2u);
    EXPECT_EQ(bench.originals->reads(), 2);
}

TEST(EditorLibrary, ReadsTheNoteThroughItsScriptsWhenTold) {
    LibraryBench bench;
    // Points the script host at the simulator's osascript for the length of this test.
    ScopedEnv host{"VELLORAN_OSASCRIPT", VELLORAN_BINARY_DIR "/NotesSim/osascript"};
    auto uuid = bench.addNote("周报", LibraryBench::Place::notes);

    // The third argument makes the library read the note through its scripts and not through the
    // originals passed to it.
    bench.library().prepare(uuid, false, false);
    auto files = bench.backupFiles();
    ASSERT_EQ(files.size(), 1u);
    std::ifstream backup(files.front());
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string html((std::istreambuf_iterator<char>(backup)), std::istreambuf_iterator<char>());
    // The prepared Notes answer lacks this word, so finding it shows that the text came through
    // the scripts.
    EXPECT_NE(html.find("正文"), std::string::npos) << html;
    EXPECT_EQ(bench.originals->reads(), 0) << "Notes itself was not asked";
}

TEST(EditorLibrary, ReadOnlyModeTurnedOnDuringTheBackupStopsTheWriteAndKeepsTheBackup) {
    LibraryBench bench;
    auto uuid = bench.addNote("周报", LibraryBench::Place::notes);
    // Switches the mode while the note is being read, after the first check has passed. The
    // refusal therefore proves that the mode is checked again once the backup is made.
    bench.originals->whileAnswering = [&] { bench.readOnly = true; };

    EXPECT_EQ(failureOf([&] { bench.library().prepare(uuid, false); }), VelloranError::readOnlyMode.description());
    auto files = bench.backupFiles();
    ASSERT_EQ(files.size(), 1u);
    // The file that stays behind can be matched to its note by the UUID in its name.
    EXPECT_NE(files.front().filename().string().find(uuid), std::string::npos);
}

TEST(EditorLibrary, AnUnwritableBackupFolderLeavesTheNoteAlone) {
    LibraryBench bench;
    auto uuid = bench.addNote("周报", LibraryBench::Place::notes);
    std::filesystem::create_directories(bench.backups().parent_path());
    {
        // Puts a plain file where the backup folder should be, so the folder cannot be created.
        // The inner scope closes it before prepare() runs.
        std::ofstream blocker(bench.backups());
    }
    EXPECT_EQ(failureOf([&] { bench.library().prepare(uuid, false); }),
              "WRITE_FAILED: 无法在 " + bench.backups().string() +
                  " 写入备份，笔记没有改动。请确认磁盘有空间、这个文件夹可以写入后重试。");
    // Nothing was recorded: the next try reads the note again.
    std::filesystem::remove(bench.backups());
    bench.library().prepare(uuid, false);
    // One read for the failed try and one for this; had the failure counted as a backup, the
    // second try would have been throttled and the count would stay at 1.
    EXPECT_EQ(bench.originals->reads(), 2);
}
