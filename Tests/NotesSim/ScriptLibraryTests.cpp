/*
 * Runs ScriptLibrary against a real SQLite library in a scratch folder: the JSON state it reads
 * out, that state narrowed to some notes, a list of changes applied or previewed, and the calls
 * that must throw. Each test builds its own Library, whose constructor writes the rows through
 * LibraryWriter, and passes its path to ScriptLibrary's static functions, so nothing carries over
 * between tests. Keys come from the writer or from the state's nextPK, not from literals. Results
 * are read back mainly through state, and once also through StoreReader and NoteDump.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "NoteKitCore/Store/StoreReader.h"
#include "NotesSim/LibraryWriter.h"
#include "NotesSim/NoteDump.h"
#include "NotesSim/ScriptLibrary.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Four notes, three of which scripts may see: one with a table in a nested folder, one locked, one
// shared, and one marked for deletion that must stay hidden.
struct Library {
    // Must stay above path, whose initialiser reads it: members are initialised in the order they
    // are declared.
    ScratchFolder folder{"script-library"};
    fs::path path = folder.path() / "NoteStore.sqlite";
    int64_t account = 0, work = 0, projects = 0;
    WrittenNote plain, locked, shared, gone;

    Library() {
        // The writer lives only as long as the constructor, so a test never reads while it is
        // still open.
        LibraryWriter lib(path);
        account = lib.addAccount("iCloud");
        work = lib.addFolder({.title = "Work", .account = account});
        projects = lib.addFolder({.title = "Projects", .account = account, .parent = work});
        // The runs cover the whole text: 6 characters for "Plain" and its line break, then 4 for
        // "body". Only the first has styleType 0, which is why it alone comes out as a heading in
        // the HTML.
        plain = lib.addNote({.title = "Plain", .folder = projects, .created = 10, .modified = 20,
                             .body = ParsedNote{"Plain\nbody", {{.length = 6, .styleType = 0}, {.length = 4}}}});
        lib.addAttachment(plain, {.typeUTI = "com.apple.notes.table", .tableCells = {{"a"}}});
        locked = lib.addNote({.title = "Secret", .folder = work, .modified = 1, .locked = true,
                              .body = ParsedNote{"Secret", {{.length = 6}}}});
        shared = lib.addNote({.title = "Ours", .folder = work, .modified = 1, .participants = {"_a"}});
        gone = lib.addNote({.title = "Gone", .folder = work, .modified = 1, .markedForDeletion = true});
        // Against the order the notes were added in, so a state that sorted its selection by key
        // would not match.
        lib.select({shared.pk, plain.pk});
    }

    // Gives a JSON null when no note has the key. Indexing that null yields another null, so a
    // missing note fails the comparison instead of ending the test.
    json note(const json& state, int64_t pk) const {
        for (const auto& note : state["notes"])
            if (note["pk"] == pk) return note;
        return nullptr;
    }
};

}  // namespace

TEST(ScriptLibrary, StateShowsTheLibraryAsScriptsSeeIt) {
    Library library;
    auto state = ScriptLibrary::state(library.path);
    EXPECT_EQ(state["accounts"], json::parse(R"([{"pk": )" + std::to_string(library.account) + R"(, "name": "iCloud"}])"));
    ASSERT_EQ(state["folders"].size(), 2u);
    EXPECT_EQ(state["folders"][1]["parent"], library.work);
    EXPECT_EQ(state["folders"][1]["account"], library.account);
    EXPECT_EQ(state["notes"].size(), 3u);  // the note marked for deletion is gone
    EXPECT_EQ(library.note(state, library.gone.pk), nullptr);

    auto plain = library.note(state, library.plain.pk);
    EXPECT_EQ(plain["uuid"], library.plain.uuid);
    EXPECT_EQ(plain["name"], "Plain");
    EXPECT_EQ(plain["account"], library.account);  // through its folder
    EXPECT_EQ(plain["created"], 10.0);
    EXPECT_EQ(plain["modified"], 20.0);
    EXPECT_EQ(plain["attachments"], 1);
    // The table adds nothing to the HTML; it shows only in the attachment count.
    EXPECT_EQ(plain["html"], "<div><h1>Plain</h1></div>\n<div>body</div>\n");
    EXPECT_EQ(library.note(state, library.locked.pk)["html"], "");
    EXPECT_EQ(library.note(state, library.locked.pk)["locked"], true);
    EXPECT_EQ(library.note(state, library.shared.pk)["shared"], true);
    EXPECT_EQ(state["selection"], json::array({library.shared.pk, library.plain.pk}));
    // The hidden note still occupies its row, so the next key has to lie beyond it even though the
    // state leaves the note out.
    EXPECT_GT(state["nextPK"].get<int64_t>(), library.gone.pk);
}

// The selected notes come along, for a script that reads the selection; the note marked for deletion
// stays out here too. Of the folders and accounts, a state of some notes carries those on their paths.
TEST(ScriptLibrary, AScopedStateCarriesOnlyTheNotesAskedForAndTheSelectedOnes) {
    Library library;
    // Taken before more rows are added, so these hold just Work, Projects and their account: what
    // the locked and selected notes need.
    json pathFolders = ScriptLibrary::state(library.path)["folders"];
    json pathAccounts = ScriptLibrary::state(library.path)["accounts"];
    int64_t loopA = 0, loopB = 0;
    WrittenNote looped;
    {
        LibraryWriter lib(library.path, OpenExisting{});
        // An account and a folder without notes, on no note's path, which a scoped state therefore
        // has to leave out.
        lib.addFolder({.title = "Archive", .account = lib.addAccount("On My Mac")});
        // Two folders whose parent keys point at each other.
        loopA = lib.addFolder({.title = "A", .account = library.account});
        // The loop needs a second step: A has to exist before B can name it as parent, so A's own
        // parent is set afterwards by SQL.
        loopB = lib.addFolder({.title = "B", .account = library.account, .parent = loopA});
        lib.database().write([&](SQLiteConnection& db) {
            db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZPARENT = ? WHERE Z_PK = ?", {loopB, loopA});
        });
        // Going up from this note leads from B to A and back to B, so collecting its folders ends
        // only if one already met stops the walk.
        looped = lib.addNote({.title = "Looped", .folder = loopB, .modified = 1});
    }
    auto whole = ScriptLibrary::state(library.path);
    auto keys = [](const json& state) {
        std::vector<int64_t> out;
        for (const auto& note : state["notes"]) out.push_back(note["pk"]);
        return out;
    };
    auto scope = ScriptLibrary::noteScope(std::to_string(library.locked.pk) + "," + std::to_string(library.gone.pk));
    auto some = ScriptLibrary::state(library.path, scope);
    // The locked note was asked for, the other two are selected. The one marked for deletion stays
    // out although its key is in the scope, and so does the looped one, which nobody asked for.
    EXPECT_EQ(keys(some), (std::vector<int64_t>{library.plain.pk, library.locked.pk, library.shared.pk}));
    EXPECT_EQ(library.note(some, library.locked.pk), library.note(whole, library.locked.pk));
    EXPECT_EQ(library.note(some, library.plain.pk), library.note(whole, library.plain.pk));
    EXPECT_EQ(some["folders"], pathFolders);
    EXPECT_EQ(some["accounts"], pathAccounts);
    // The two looped folders and the two of the selected notes.
    EXPECT_EQ(ScriptLibrary::state(library.path, std::vector<int64_t>{looped.pk})["folders"].size(), 4u);
    EXPECT_EQ(some["selection"], whole["selection"]);
    // Not worked out from the notes carried: a key derived from those alone could already belong
    // to a note left out.
    EXPECT_EQ(some["nextPK"], whole["nextPK"]);

    // No note is asked for, so only the selection remains, yet all folders and accounts come
    // along, unlike with a list of keys.
    auto none = ScriptLibrary::state(library.path, ScriptLibrary::noteScope("none"));
    EXPECT_EQ(keys(none), (std::vector<int64_t>{library.plain.pk, library.shared.pk}));
    EXPECT_EQ(none["folders"], whole["folders"]);
    EXPECT_EQ(none["accounts"], whole["accounts"]);
    EXPECT_EQ(ScriptLibrary::state(library.path, ScriptLibrary::noteScope("all")), whole);

    EXPECT_EQ(ScriptLibrary::text(scope), std::to_string(library.locked.pk) + "," + std::to_string(library.gone.pk));
    // The whole text has to parse: a valid first key does not excuse what follows it, and "all"
    // cannot be mixed with keys.
    for (const char* bad : {"1,x", "1.5", "-", "all,1"}) EXPECT_THROW(ScriptLibrary::noteScope(bad), std::invalid_argument) << bad;
}

TEST(ScriptLibrary, ChangesReachTheDatabaseThroughItsLog) {
    Library library;
    int64_t next = ScriptLibrary::state(library.path)["nextPK"];
    // The caller picks the new keys, and later changes use them: the folder gets next, the note
    // next + 1. The folder must therefore come first, before the note created in it and the note
    // moved to it.
    auto changes = json::array({
        {{"op", "create-folder"}, {"pk", next}, {"name", "Inbox"}, {"parent", nullptr}, {"account", library.account}},
        {{"op", "create-note"}, {"pk", next + 1}, {"uuid", "6A3B1C9E-0000-4000-8000-000000000001"},
         {"folder", next}, {"html", "<h1>Fresh</h1><p><b>new</b></p>"}, {"date", 700.5}},
        {{"op", "set-body"}, {"pk", library.plain.pk}, {"html", "<div>Renamed</div><ul><li>x</li></ul>"},
         {"date", 800.25}},
        {{"op", "move"}, {"pk", library.shared.pk}, {"folder", next}, {"date", 900.0}},
        {{"op", "select"}, {"notes", json::array({next + 1})}},
    });
    ScriptLibrary::apply(library.path, changes);
    EXPECT_TRUE(fs::exists(library.path.string() + "-wal"));

    auto state = ScriptLibrary::state(library.path);
    auto fresh = library.note(state, next + 1);
    EXPECT_EQ(fresh["name"], "Fresh");
    EXPECT_EQ(fresh["folder"], next);
    EXPECT_EQ(fresh["created"], 700.5);
    EXPECT_EQ(fresh["modified"], 700.5);
    // Stored and rendered again rather than kept as sent: the paragraph comes back as a div, while
    // bold survives.
    EXPECT_EQ(fresh["html"], "<div><h1>Fresh</h1></div>\n<div><b>new</b></div>\n");
    auto renamed = library.note(state, library.plain.pk);
    EXPECT_EQ(renamed["name"], "Renamed");
    EXPECT_EQ(renamed["modified"], 800.25);
    EXPECT_EQ(renamed["attachments"], 0);  // the old body's table went with it
    EXPECT_EQ(library.note(state, library.shared.pk)["folder"], next);
    // Selecting replaces the fixture's two selected notes instead of adding to them.
    EXPECT_EQ(state["selection"], json::array({next + 1}));

    // The application's store reader sees the same notes.
    StoreReader reader(library.path);
    auto meta = reader.metaForUUID(fresh["uuid"].get<std::string>());
    EXPECT_EQ(meta.title, "Fresh");
    EXPECT_EQ(meta.folderPath, (std::vector<std::string>{"iCloud", "Inbox"}));
    EXPECT_EQ(meta.modified, Date{700.5});
    EXPECT_EQ(NoteDump::json(library.path, library.plain.uuid)["text"], "Renamed\nx");
}

TEST(ScriptLibrary, PreviewLeavesTheLibraryAsItIs) {
    Library library;
    auto before = ScriptLibrary::state(library.path);
    auto preview = ScriptLibrary::preview(
        library.path,
        json::array({{{"op", "set-body"}, {"pk", library.plain.pk}, {"html", "<p>Later</p>"}, {"date", 5000.0}}}));
    EXPECT_EQ(library.note(preview, library.plain.pk)["name"], "Later");
    // The whole state is compared, so a changed date, selection or next key would show as well as
    // a changed body.
    EXPECT_EQ(ScriptLibrary::state(library.path), before);
}

TEST(ScriptLibrary, AFailingChangeIsReported) {
    Library library;
    // The three failures differ: an operation that is not known, a known one without its folder
    // and date, and a database that is not there.
    EXPECT_ANY_THROW(ScriptLibrary::apply(library.path, json::array({{{"op", "rename"}}})));
    EXPECT_ANY_THROW(ScriptLibrary::apply(library.path, json::array({{{"op", "move"}, {"pk", library.plain.pk}}})));
    EXPECT_ANY_THROW(ScriptLibrary::state(library.folder.path() / "missing.sqlite"));
}

// A library moved away while its log stays behind: a script must not make an empty one in its place,
// which would take the log's notes with it once the library comes back.
TEST(ScriptLibrary, AScriptFindsNoLibraryWhereItWasMovedAwayAndMakesNone) {
    Library library;
    { LibraryWriter(library.path, OpenExisting{}).addNote({.title = "In the log", .folder = library.work}); }
    const fs::path log = library.path.string() + "-wal";
    // With an empty log the rest would prove nothing: the added note has to be there and not yet
    // in the main file alone.
    ASSERT_GT(fs::file_size(log), 0u);
    const auto logged = fs::file_size(log);
    const fs::path away = library.folder.path() / "away.sqlite";
    // Only the main file moves. SQLite finds a log by the database's name, so this one fits again
    // once the file is back.
    fs::rename(library.path, away);
    EXPECT_ANY_THROW(ScriptLibrary::state(library.path));
    // SQLite by default creates a file that it is asked to open and does not find, so the failed
    // read must not have left one.
    EXPECT_FALSE(fs::exists(library.path));
    ASSERT_TRUE(fs::exists(log));
    EXPECT_EQ(fs::file_size(log), logged);
    fs::rename(away, library.path);
    // Three visible notes from the fixture plus the one added; the note marked for deletion is not
    // counted.
    EXPECT_EQ(ScriptLibrary::state(library.path)["notes"].size(), 4u);  // the note in the log is there
}
