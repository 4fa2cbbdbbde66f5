/*
 * Checks SQLiteDatabase on real files in scratch folders. Work is passed as blocks to read() and
 * write(), which hand them an SQLiteConnection; a write block is one transaction, and a read block
 * sees one state. Tests of locking and snapshots open several databases on the same path, so that
 * separate connections compete. The last tests look at the files themselves: their modes, links in
 * their place, and a file of the wrong kind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "Platform/HomeFolder.h"
#include "Platform/SQLiteDatabase.h"
#include "Tests/Support/FileModes.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

// The folder is static, so its files outlive the single test and callers need different names. A
// file left under the name is removed first, so the caller starts without a database.
std::string temporaryDatabase(const std::string& name) {
    static const ScratchFolder folder("sqlite");
    auto path = folder.path() / name;
    std::filesystem::remove(path);
    return path.string();
}

}  // namespace

TEST(SQLiteDatabase, RunsReadAndWriteBlocksWithPositionalArguments) {
    SQLiteDatabase db(temporaryDatabase("basic.sqlite"));
    db.write([](SQLiteConnection& c) {
        c.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, score REAL, data BLOB)");
        c.execute("INSERT INTO t (name, score, data) VALUES (?, ?, ?)", {std::string("甲"), 1.5, SQLBlob{1, 2}});
        // nullptr binds NULL. The integer 3 goes into a REAL column, which stores it as a
        // floating-point value, so the sqlInt64 check further down also covers the way back.
        c.execute("INSERT INTO t (name, score, data) VALUES (?, ?, ?)", {nullptr, int64_t{3}, nullptr});
        // changes() counts the latest statement alone: 1, although the block has inserted two
        // rows.
        EXPECT_EQ(c.changes(), 1);
        EXPECT_EQ(c.lastInsertRowID(), 2);
    });
    auto rows = db.read([](SQLiteConnection& c) { return c.rows("SELECT id, name, score, data FROM t ORDER BY id"); });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text(1), "甲");
    EXPECT_EQ(rows[0].real(2), 1.5);
    EXPECT_EQ(rows[0].blob(3), (SQLBlob{1, 2}));
    // optionalText() tells NULL from an empty string; text() gives "" for both.
    EXPECT_FALSE(rows[1].optionalText(1));
    EXPECT_EQ(rows[1].text(1), "");
    EXPECT_EQ(sqlInt64(rows[1]["score"]), 3);
    auto count = db.read([](SQLiteConnection& c) { return c.value("SELECT count(*) FROM t"); });
    EXPECT_EQ(sqlInt64(*count), 2);
    // A query without rows gives an empty optional, so callers must test the result before they
    // dereference it.
    auto none = db.read([](SQLiteConnection& c) { return c.value("SELECT id FROM t WHERE id = ?", {int64_t{9}}); });
    EXPECT_FALSE(none);
}

TEST(SQLiteDatabase, RollsBackAWriteBlockThatThrows) {
    SQLiteDatabase db(temporaryDatabase("rollback.sqlite"));
    db.write([](SQLiteConnection& c) { c.execute("CREATE TABLE t (x INTEGER)"); });
    // The insert succeeds before the throw, so the count of 0 below shows that it was rolled back.
    // The block's own exception comes out as it was thrown, not turned into an SQLiteError.
    EXPECT_THROW(db.write([](SQLiteConnection& c) {
        c.execute("INSERT INTO t VALUES (1)");
        throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    EXPECT_EQ(sqlInt64(*db.read([](SQLiteConnection& c) { return c.value("SELECT count(*) FROM t"); })), 0);
    EXPECT_THROW(db.read([](SQLiteConnection& c) { c.execute("SELECT nope FROM t"); }), SQLiteError);
}

TEST(SQLiteDatabase, ASecondConnectionWaitsForTheFirstWritersLock) {
    auto path = temporaryDatabase("busy.sqlite");
    // The journal mode is kept in the file, so the second connection uses the log without asking
    // for it.
    SQLiteDatabase first(path, {.statementsAtOpen = {"PRAGMA journal_mode=WAL"}});
    SQLiteDatabase second(path);
    first.write([](SQLiteConnection& c) { c.execute("CREATE TABLE t (x INTEGER)"); });
    std::thread writer;
    first.write([&](SQLiteConnection& c) {
        c.execute("INSERT INTO t VALUES (1)");
        // With no time-out this write fails at once, which proves that the lock is really held
        // here. Without that, the success of the second connection would say little about waiting.
        SQLiteDatabase impatient(path, {.busyTimeout = std::chrono::milliseconds(0)});
        EXPECT_THROW(impatient.write([](SQLiteConnection& s) { s.execute("INSERT INTO t VALUES (3)"); }), SQLiteError);
        // The other connection starts while this transaction holds the lock; it must wait, not fail.
        writer = std::thread([&] { second.write([](SQLiteConnection& s) { s.execute("INSERT INTO t VALUES (2)"); }); });
        // Gives the other thread a chance to reach the lock but does not promise it. The count is
        // 2 in either order, so the test does not hang on timing.
        std::this_thread::yield();
    });
    // Joined outside the write block: inside it, the thread would wait for a lock that this thread
    // still holds.
    writer.join();
    EXPECT_EQ(sqlInt64(*first.read([](SQLiteConnection& c) { return c.value("SELECT count(*) FROM t"); })), 2);
}

TEST(SQLiteDatabase, ReadOnlyConnectionRefusesWrites) {
    auto path = temporaryDatabase("readonly.sqlite");
    { SQLiteDatabase(path).write([](SQLiteConnection& c) { c.execute("CREATE TABLE t (x)"); }); }
    // The writing connection above is a temporary and closed by now. It has to come first, because
    // a read-only connection cannot create the file.
    SQLiteDatabase db(path, {.readOnly = true});
    EXPECT_THROW(db.read([](SQLiteConnection& c) { c.execute("INSERT INTO t VALUES (1)"); }), SQLiteError);
    // A quote inside an identifier is doubled, so a"b becomes "a""b".
    EXPECT_EQ(sqlQuoteIdentifier("a\"b"), "\"a\"\"b\"");
}

TEST(SQLiteDatabase, AReadBlockSeesOneStateWhileAnotherConnectionWrites) {
    auto path = temporaryDatabase("snapshot.sqlite");
    SQLiteDatabase writer(path, {.statementsAtOpen = {"PRAGMA journal_mode=WAL"}});
    writer.write([](SQLiteConnection& c) { c.execute("CREATE TABLE t (x INTEGER)"); });
    SQLiteDatabase reader(path, {.readOnly = true});
    // The first count fixes the snapshot. The other connection then commits a row, which the log
    // allows while a reader is active, and the second count still gives 0. The next read block
    // starts afresh and sees 1.
    auto counts = reader.read([&](SQLiteConnection& c) {
        auto before = sqlInt64(*c.value("SELECT count(*) FROM t"));
        writer.write([](SQLiteConnection& w) { w.execute("INSERT INTO t VALUES (1)"); });
        return std::pair(before, sqlInt64(*c.value("SELECT count(*) FROM t")));
    });
    EXPECT_EQ(counts.first, 0);
    EXPECT_EQ(counts.second, 0);
    EXPECT_EQ(sqlInt64(*reader.read([](SQLiteConnection& c) { return c.value("SELECT count(*) FROM t"); })), 1);
}

// The log is asked for at opening and stays with the file; where the engine cannot keep one, opening fails
// rather than leave readers waiting for writers.
TEST(SQLiteDatabase, AWriteAheadLogStaysWithTheFileOrTheOpeningFails) {
    auto path = temporaryDatabase("wal.sqlite");
    SQLiteDatabase(path, {.writeAheadLog = true}).write([](SQLiteConnection& c) { c.execute("CREATE TABLE t (x)"); });
    SQLiteDatabase reader(path, {.readOnly = true});
    // The reader did not ask for a log, so "wal" here comes from the file.
    EXPECT_EQ(sqlText(*reader.read([](SQLiteConnection& c) { return c.value("PRAGMA journal_mode"); })), "wal");
    // A database in memory cannot keep a write-ahead log, and the engine stays in another mode
    // without an error of its own, so the opening has to check the answer.
    EXPECT_THROW(SQLiteDatabase(":memory:", {.writeAheadLog = true}), SQLiteError);
}

// A database holds what the user wrote: the file, its log and its shared memory are the user's alone.
TEST(SQLiteDatabase, TheFilesOfANewDatabaseAreTheUsersAloneWhateverTheUmask) {
    ScratchFolder folder("sqlite-private");
    // With a umask of 0 nothing is masked off, so private modes must come from the code that makes
    // the files.
    ScopedUmask openToAll(0);
    auto path = (folder.path() / "private.sqlite").string();
    SQLiteDatabase db(path, {.writeAheadLog = true});
    db.write([](SQLiteConnection& c) { c.execute("CREATE TABLE t (x)"); });
    // Both connections stay open until the end of the test. The engine removes the log and the
    // shared memory when the last one closes, and the checks below need them on disk.
    SQLiteDatabase reader(path, {.readOnly = true});
    reader.read([](SQLiteConnection& c) { c.rows("SELECT * FROM t"); });
    EXPECT_EQ(openToOthers(folder.path()), std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::exists(path + "-wal"));
    EXPECT_TRUE(std::filesystem::exists(path + "-shm"));
}

// A database planted outside the support folder and linked into it is neither read nor written through
// the link, nor is a log file linked there; a database the user names through a link of their own is.
TEST(SQLiteDatabase, ALinkBelowTheSupportFolderIsNotOpened) {
    ScratchFolder folder("sqlite-link");
    // The support folder is found through HOME, so this must be set before supportFolder() is
    // asked.
    ScopedEnv home{"HOME", folder.path().string()};
    auto support = velloran::HomeFolder::supportFolder();
    std::filesystem::create_directories(support);
    auto outside = (folder.path() / "outside.sqlite").string();
    SQLiteDatabase(outside).write([](SQLiteConnection& c) { c.execute("CREATE TABLE planted (x)"); });
    // A mode open to others, so that the check after the refusals can tell whether one of them
    // changed the file through its link.
    std::filesystem::permissions(outside, std::filesystem::perms(0644));

    std::filesystem::create_symlink(outside, support / "state.sqlite");
    EXPECT_THROW(SQLiteDatabase((support / "state.sqlite").string()), SQLiteError);
    std::filesystem::remove(support / "state.sqlite");
    // The link's target does not exist. An engine that followed it would create the log there,
    // which the check for "log" below would show.
    std::filesystem::create_symlink(folder.path() / "log", support / "state.sqlite-wal");
    EXPECT_THROW(SQLiteDatabase((support / "state.sqlite").string(), {.writeAheadLog = true}), SQLiteError);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "log"));
    EXPECT_EQ(modeOf(outside), 0644u);

    // This link lies outside the support folder, so it is followed. The single row is the table
    // made in the outside database.
    auto named = folder.path() / "named.sqlite";
    std::filesystem::create_symlink(outside, named);
    SQLiteDatabase chosen(named.string());
    EXPECT_EQ(chosen.read([](SQLiteConnection& c) { return c.rows("SELECT name FROM sqlite_master").size(); }), 1u);
}

// A FIFO beside the database at a name the engine opens is refused by that name, a line break in it
// shown escaped so that the message stays one line.
TEST(SQLiteDatabase, AFileOfAnotherKindAtOneOfItsNamesIsRefusedByName) {
    ScratchFolder folder("sqlite-kind");
    auto inner = folder.path() / "a\nb";
    std::filesystem::create_directory(inner);
    auto path = (inner / "state.sqlite").string();
    // An assertion and not an expectation, since without the FIFO the opening would have nothing
    // to refuse.
    ASSERT_EQ(::mkfifo((path + "-wal").c_str(), 0600), 0);
    try {
        SQLiteDatabase db(path, {.writeAheadLog = true});
        ADD_FAILURE() << "opened";
    } catch (const SQLiteError& error) {
        // The message shows the line break in the folder's name as a backslash and an n, while
        // inTheWay keeps the real path, which a caller can use to reach the file.
        EXPECT_EQ(std::string(error.what()),
                  "“" + (folder.path() / "a\\nb" / "state.sqlite-wal").string() + "”不是普通文件（是一个管道），没有读取。");
        // Named for whoever opens it to move it out of the way.
        EXPECT_EQ(error.inTheWay, path + "-wal");
    }
}
