/*
 * Checks how ScriptWriter creates, changes and moves notes, with a scripted bridge in place of
 * Notes. A test shapes the bridge's replies and the stored note, runs a write, then looks at the
 * commands sent, the backup folder, the log and the returned metadata. For a change to an existing
 * note the expected path is argument checks, a read through the bridge, checks of date, sharing
 * and content, a backup, the changing command, and a read-back from the database. Refusals must
 * stop that path early, so many tests assert which commands or files are absent. Waiting moves a
 * manual clock and costs no real time.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Writing/ScriptWriter.h"
#include "Platform/HomeFolder.h"
#include "Platform/Log.h"
#include "ScriptHostFixture.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/ScopedEnv.h"

using namespace velloran;
using Kind = ScriptCommand::Kind;
namespace fs = std::filesystem;

namespace {

// Notes as a test scripts it: one reply per kind of command, every command kept.
class FakeBridge : public NoteScriptBridge {
public:
    // The command is recorded before anything can fail, so a test also sees commands that got no
    // reply. The hook runs before the lookup, so it can change the world, or the reply itself,
    // before the writer hears back.
    ScriptReply perform(const ScriptCommand& command) const override {
        commands.push_back(command);
        if (onPerform) onPerform(command);
        auto found = replies.find(command.kind);
        // A kind with no scripted reply fails as a read error instead of returning an empty note
        // that a test could mistake for an answer.
        if (found == replies.end()) throw VelloranError::readFailed("no reply");
        return found->second;
    }

    std::vector<Kind> kinds() const {
        std::vector<Kind> out;
        for (const auto& command : commands) out.push_back(command.kind);
        return out;
    }

    std::map<Kind, ScriptReply> replies;
    std::function<void(const ScriptCommand&)> onPerform;
    // Mutable because perform() is const in the interface, yet has to record what it was asked.
    mutable std::vector<ScriptCommand> commands;
};

// Throws the given error whenever the writer asks what blocks a write, to show which errors reach
// the caller unchanged and which are replaced.
class FailingSafetyReader : public WriteSafetyReader {
public:
    explicit FailingSafetyReader(VelloranError error) : error_(std::move(error)) {}
    Blocks blocksForWrite(const std::string&, Date) override { throw error_; }

private:
    VelloranError error_;
};

const std::string unknownContent =
    "UNSAFE_WRITE: 为避免丢失附件或原生格式，已拒绝覆盖这条笔记。无法确认笔记内容安全 请新建一条笔记保存结果。";
const std::string conflict = "CONFLICT: 笔记在读取之后被修改过。请重新读取后再写入。";

// A store with one plain note, and a writer over a fake Notes whose read reply matches it. The clock
// moves only when the read-back pauses.
class ScriptWriterTest : public StoreFixture {
protected:
    // The base fixture is set up first, since the library is built on it. The stored note and the
    // scripted reply share title, folder and both dates (10 and 100), so a write passes the date
    // checks unless a test changes one side.
    void SetUp() override {
        StoreFixture::SetUp();
        auto& lib = library({.storeUUID = "STORE-1"});
        auto account = lib.addAccount("iCloud");
        auto folder = lib.addFolder({.title = "Notes", .account = account});
        // The two runs cover the text exactly: 5 for "Plan" and its line end, 5 for "first". This
        // stored body has no tag while the HTML in the reply below has "#tag", which lets tests
        // tell the two sources apart.
        plain = lib.addNote({.uuid = uuid, .title = "Plan", .folder = folder, .created = 10, .modified = 100,
                             .body = ParsedNote{"Plan\nfirst", {{.length = 5, .styleType = 0}, {.length = 5}}}});
        scriptID = lib.scriptID(plain.pk);
        ScriptReply reply{scriptID, "Plan", "<div><h1>Plan</h1></div>\n<div>first #tag</div>\n",
                          {"iCloud", "Notes"}, false, false, Date{10}, Date{100}};
        for (auto kind : {Kind::read, Kind::setBody, Kind::move, Kind::create, Kind::show, Kind::showFolder})
            bridge->replies[kind] = reply;
        Log::addSink(log);
    }

    // The sink is taken out of the shared log before the fixture goes away, so later tests do not
    // write into it.
    void TearDown() override {
        Log::removeSink(log);
        StoreFixture::TearDown();
    }

    // Takes the backup folder as it is at the time of the call, so a test that changes it must ask
    // for a new writer. With a store and no safety reader, changes to the body still go through;
    // with neither, they are refused. The pause advances the clock before calling onPause, so
    // elapsed() there already includes the current pause.
    ScriptWriter writer(std::shared_ptr<StoreReader> store, std::shared_ptr<WriteSafetyReader> safety = nullptr) {
        return ScriptWriter(bridge, std::move(store), backups, std::move(safety), clock, [this](double seconds) {
            clock.advance(seconds);
            if (onPause) onPause();
        });
    }
    ScriptWriter writer() { return writer(std::make_shared<StoreReader>()); }

    // Changes the date in the database alone; the bridge's replies keep theirs. This plays the
    // database catching up with Notes after a write.
    void setStoredModified(double modified) {
        library().database().write([&](SQLiteConnection& db) {
            db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZMODIFICATIONDATE1 = ? WHERE Z_PK = ?", {modified, plain.pk});
        });
    }

    double elapsed() { return clock.now().timeIntervalSince(start); }
    // Tells only whether the backup folder exists, not what is in it, so a test that has already
    // written once must remove the folder before relying on this.
    bool backedUp() { return fs::exists(backups); }

    const std::string uuid = "0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0";
    WrittenNote plain;
    std::string scriptID;
    std::shared_ptr<FakeBridge> bridge = std::make_shared<FakeBridge>();
    fs::path backups = root / "backups";
    // Declared before the clock because members are initialised in order and the clock starts from
    // this value.
    Date start{700'000'000};
    ManualClock clock{start};
    std::function<void()> onPause;
    std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
};

}  // namespace

TEST(ScriptWriterMarkdown, ANewNoteGetsATitleLineUnlessItHasOne) {
    struct Case {
        std::string markdown;
        std::optional<std::string> title;
        std::string expected;
    };
    // A title line is left out only when the first line that is not blank is a level-one heading:
    // "#tag" has no space after the sign and "## Sub" is level two, so both get one. Blank lines
    // may end in CR LF or U+2028. A missing or blank title becomes 未命名, and a blank body is
    // dropped, leaving the title line alone.
    const std::vector<Case> cases = {
        {"one line", "Plan", "# Plan\n\none line"},
        {"\n\n# Heading\nbody", "Plan", "\n\n# Heading\nbody"},
        {"\r\n\u2028# Heading", std::nullopt, "\r\n\u2028# Heading"},
        {"#tag first", "Plan", "# Plan\n\n#tag first"},
        {"## Sub\n# Later", " Plan ", "# Plan\n\n## Sub\n# Later"},
        {"", std::nullopt, "# 未命名\n"},
        {"  \n\t", "   ", "# 未命名\n"},
        {"text\n", "\n", "# 未命名\n\ntext\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(ScriptWriter::markdownForCreate(c.markdown, c.title), c.expected) << c.markdown;
}

TEST_F(ScriptWriterTest, FolderPathsKeepTheirNamesOnly) {
    // The path is split at slashes, names are trimmed and empty ones dropped, so this gives Work
    // and Projects.
    writer().create(" / Work //  Projects / ", "text", std::nullopt, true);
    ASSERT_EQ(bridge->commands.size(), 1u);
    const auto& command = bridge->commands[0];
    EXPECT_EQ(command.folder, (std::vector<std::string>{"Work", "Projects"}));
    EXPECT_TRUE(command.createFolder);
    EXPECT_FALSE(command.allowShared);
    // With no title given, the Markdown sent on is "# 未命名", a blank line and "text", hence a
    // heading and one paragraph.
    EXPECT_EQ(command.html, "<html><body><h1>未命名</h1><p>text</p></body></html>");

    for (auto folder : {"/ / ", ""})
        EXPECT_EQ(failureOf([&] { writer().create(folder, "text", std::nullopt, false); }),
                  "INVALID_ARGUMENT: 文件夹不能为空");
    EXPECT_EQ(failureOf([&] { writer().move(uuid, " / ", std::nullopt, false, false); }),
              "INVALID_ARGUMENT: 文件夹不能为空");
    EXPECT_EQ(failureOf([&] { writer().showFolder("/"); }), "INVALID_ARGUMENT: 文件夹不能为空");
    // Still the one command from the first create: the refused calls sent nothing.
    EXPECT_EQ(bridge->commands.size(), 1u);
}

// Notes finds its trash by name as it finds any folder, also where it is asked to make the folder.
TEST_F(ScriptWriterTest, NothingIsPutIntoTheTrash) {
    const std::string refusal = "INVALID_ARGUMENT: “Recently Deleted”是最近删除的笔记所在的文件夹，笔记放进去就看不到了，请换一个文件夹";
    for (bool createFolder : {true, false}) {
        EXPECT_EQ(failureOf([&] { writer().create("Recently Deleted", "text", std::nullopt, createFolder); }), refusal);
        // The trash's name is refused anywhere in the path, not just as its last part.
        EXPECT_EQ(failureOf([&] { writer().create("iCloud/Recently Deleted/旧的", "text", std::nullopt, createFolder); }),
                  refusal);
        // Names are compared after trimming, so blanks around the name do not get it through.
        EXPECT_EQ(failureOf([&] { writer().move(uuid, " Recently Deleted ", std::nullopt, false, createFolder); }), refusal);
    }
    // The Chinese name of the trash is refused as well, and the message quotes the name as the
    // caller gave it.
    EXPECT_EQ(failureOf([&] { writer().create("最近删除", "text", std::nullopt, true); }),
              "INVALID_ARGUMENT: “最近删除”是最近删除的笔记所在的文件夹，笔记放进去就看不到了，请换一个文件夹");
    EXPECT_TRUE(bridge->commands.empty());
}

TEST_F(ScriptWriterTest, EmptyInputIsRefusedBeforeNotesIsAsked) {
    EXPECT_EQ(failureOf([&] { writer().append(uuid, " \n", std::nullopt, false); }),
              "INVALID_ARGUMENT: 追加的正文是空的");
    // The heading signs and blanks are stripped before the check, so a heading made of nothing
    // else counts as empty.
    for (auto heading : {" ", "##", " # # "})
        EXPECT_EQ(failureOf([&] { writer().upsertSection(uuid, heading, "x", std::nullopt, false); }),
                  "INVALID_ARGUMENT: 小节标题不能为空")
            << heading;
    EXPECT_EQ(failureOf([&] { writer().replaceHTML(uuid, "\t", std::nullopt, false); }),
              "INVALID_ARGUMENT: 备份的正文是空的");
    EXPECT_EQ(failureOf([&] { writer().append(" \n ", "x", std::nullopt, false); }),
              "INVALID_ARGUMENT: 笔记 id 不能为空");
    // An unknown id is settled by the store alone; no read goes to Notes for it, as the empty
    // command list below shows.
    EXPECT_EQ(failureOf([&] { writer().append("NO-SUCH-NOTE", "x", std::nullopt, false); }), "NOT_FOUND: 找不到笔记。");
    EXPECT_TRUE(bridge->commands.empty());
    EXPECT_TRUE(log->contains("写入失败，code=INVALID_ARGUMENT"));
}

TEST_F(ScriptWriterTest, ExpectedDateMustMatchBothNotesAndTheDatabase) {
    // Both sides hold 100. A difference of 1.4 seconds either way is let through and one of 1.5 is
    // a conflict; with no expected date nothing is compared.
    EXPECT_EQ(failureOf([&] { writer().append(uuid, "x", Date{101.4}, false); }), "no failure");
    EXPECT_EQ(failureOf([&] { writer().append(uuid, "x", Date{98.6}, false); }), "no failure");
    EXPECT_EQ(failureOf([&] { writer().append(uuid, "x", std::nullopt, false); }), "no failure");
    bridge->commands.clear();
    // The three appends above left backups and commands behind; both are cleared so that the
    // checks at the end see the refused calls alone.
    fs::remove_all(backups);

    EXPECT_EQ(failureOf([&] { writer().append(uuid, "x", Date{101.5}, false); }), conflict);
    // Notes agrees with the caller, the database does not.
    bridge->replies[Kind::read].modified = Date{101.5};
    // Blanks around the id are trimmed, so the call gets as far as the date check. Notes now says
    // 101.5 as the caller does, but the stored 100 is still 1.5 away.
    EXPECT_EQ(failureOf([&] { writer().append(" " + uuid + "\n", "x", Date{101.5}, false); }), conflict);
    // One read for each refused append and no setBody: the conflict is found between the two.
    EXPECT_EQ(bridge->kinds(), (std::vector<Kind>{Kind::read, Kind::read}));
    EXPECT_FALSE(backedUp());
}

TEST_F(ScriptWriterTest, SharedNotesNeedConsent) {
    bridge->replies[Kind::read].isShared = true;
    EXPECT_EQ(failureOf([&] { writer().append(uuid, "x", std::nullopt, false); }),
              "SHARED_READONLY: 这是共享笔记，默认只读。确认要写入时请显式允许。");
    EXPECT_FALSE(backedUp());
    auto result = writer().append(uuid, "x", std::nullopt, true);
    EXPECT_TRUE(result.backupURL && fs::exists(*result.backupURL));
    // Consent travels with the command that writes, not just through the writer's own check.
    EXPECT_TRUE(bridge->commands.back().allowShared);
    EXPECT_EQ(bridge->commands.back().kind, Kind::setBody);
}

TEST_F(ScriptWriterTest, TheSafetyReadersOwnRefusalsPassOthersBecomeUnknownContent) {
    EXPECT_EQ(failureOf([&] {
                  writer(std::make_shared<StoreReader>(), std::make_shared<FailingSafetyReader>(VelloranError::conflict))
                      .append(uuid, "x", std::nullopt, false);
              }),
              conflict);
    // An error about something other than the write's own refusals would mislead the caller here,
    // so it is turned into the refusal for content that could not be checked.
    EXPECT_EQ(failureOf([&] {
                  writer(std::make_shared<StoreReader>(),
                         std::make_shared<FailingSafetyReader>(VelloranError::notFound("笔记")))
                      .append(uuid, "x", std::nullopt, false);
              }),
              unknownContent);
    EXPECT_FALSE(backedUp());
}

TEST_F(ScriptWriterTest, WithoutStoreOrSafetyReaderOnlyMovesGoThrough) {
    auto bare = writer(nullptr);
    // A UUID needs the store to be turned into a scripting id, so without one the note is not
    // found. The scripting id used next gets past that step and fails on the content check
    // instead.
    EXPECT_EQ(failureOf([&] { bare.append(uuid, "x", std::nullopt, false); }), "NOT_FOUND: 找不到笔记。");
    EXPECT_EQ(failureOf([&] { bare.append(scriptID, "x", std::nullopt, false); }), unknownContent);
    EXPECT_EQ(failureOf([&] { bare.upsertSection(scriptID, "H", "x", std::nullopt, false); }), unknownContent);
    EXPECT_EQ(failureOf([&] { bare.replaceHTML(scriptID, "<p>x</p>", std::nullopt, false); }), unknownContent);
    EXPECT_FALSE(backedUp());

    // A move leaves the body alone, so it needs no content check, but it is still backed up.
    auto moved = bare.move(scriptID, "Archive", std::nullopt, false, false);
    // Known to Notes alone: named by its scripting id, with no link.
    EXPECT_EQ(moved.meta.ref, (NoteRef{scriptID, plain.pk, scriptID}));
    EXPECT_EQ(moved.meta.url, std::nullopt);
    EXPECT_EQ(moved.meta.tags, std::vector<std::string>{"tag"});
    ASSERT_TRUE(moved.backupURL);
    // Backups lie one folder below the backup root.
    EXPECT_EQ(moved.backupURL->parent_path().parent_path(), backups);
    EXPECT_TRUE(moved.backupURL->filename().string().starts_with("x-coredata___STORE-1_ICNote_p"));
}

TEST_F(ScriptWriterTest, ReadBackWaitsForTheDatabase) {
    bridge->replies[Kind::setBody].name = "Plan (Notes)";
    bridge->replies[Kind::setBody].modified = Date{200};
    // The database keeps showing 100 until two seconds have passed, so the earlier read-backs must
    // be taken as stale and tried again.
    onPause = [this] {
        if (elapsed() >= 2) setStoredModified(200);
    };
    auto result = writer().append(uuid, "x", std::nullopt, false);
    EXPECT_EQ(result.meta.title, "Plan");  // the database's
    EXPECT_EQ(result.meta.modified, Date{200});
    // The stored body has no tag, so this one comes from the HTML although the title comes from
    // the database.
    EXPECT_EQ(result.meta.tags, std::vector<std::string>{"tag"});
    EXPECT_EQ(result.meta.url, "notes://showNote?identifier=" + uuid);
    // The read-back ends with the first read that shows the new date rather than after a fixed
    // wait.
    EXPECT_DOUBLE_EQ(elapsed(), 2);
    // The script is told the date of the read that the new body was made from.
    EXPECT_EQ(bridge->commands.back().expectedModified, Date{100});
}

TEST_F(ScriptWriterTest, ReadBackGivesUpAfterEightSeconds) {
    bridge->replies[Kind::setBody].name = "Plan (Notes)";
    bridge->replies[Kind::setBody].modified = Date{200};
    auto result = writer().append(uuid, "x", std::nullopt, false);
    EXPECT_EQ(result.meta.title, "Plan");  // the last the database showed, though its date is older
    EXPECT_EQ(result.meta.modified, Date{100});
    // The database never reaches 200 here, so the wait runs to its limit; the upper bound keeps it
    // from going on for long after that.
    EXPECT_GE(elapsed(), 8);
    EXPECT_LT(elapsed(), 8.5);
}

TEST_F(ScriptWriterTest, ANoteTheDatabaseNeverShowsIsDescribedByNotes) {
    bridge->replies[Kind::create] = ScriptReply{"x-coredata://STORE-1/ICNote/p999", "New", "<div>#idea</div>",
                                                {"iCloud", "Notes"}, false, false, Date{300}, Date{300}};
    auto result = writer().create("Notes", "#idea", "New", false);
    // A new note overwrites nothing, so there is nothing to back up.
    EXPECT_EQ(result.backupURL, std::nullopt);
    // The key 999 is taken from the end of the scripting id, as no row in the database can supply
    // it. With no UUID known, the scripting id stands in for it and there is no link.
    EXPECT_EQ(result.meta.ref, (NoteRef{"x-coredata://STORE-1/ICNote/p999", 999, "x-coredata://STORE-1/ICNote/p999"}));
    EXPECT_EQ(result.meta.title, "New");
    EXPECT_EQ(result.meta.account, "iCloud");
    EXPECT_EQ(result.meta.tags, std::vector<std::string>{"idea"});
    EXPECT_EQ(result.meta.url, std::nullopt);
    EXPECT_GE(elapsed(), 8);
}

// The database read is an older file than the one Notes wrote the new note to: its row of the same key is
// another note, which the answer must not name.
TEST_F(ScriptWriterTest, ANoteOfAnotherStoreWithTheSameKeyIsNotTakenForTheNewOne) {
    // Same key as the stored note, different store: a lookup by key alone would answer with
    // "Plan".
    std::string written = "x-coredata://STORE-2/ICNote/p" + std::to_string(plain.pk);
    bridge->replies[Kind::create] = ScriptReply{written, "换库之后", "<div><h1>换库之后</h1></div>",
                                                {"iCloud", "工作"}, false, false, Date{300}, Date{300}};
    auto result = writer().create("工作", "x", "换库之后", false);
    EXPECT_EQ(result.meta.ref, (NoteRef{written, plain.pk, written}));
    EXPECT_EQ(result.meta.title, "换库之后");
    EXPECT_EQ(result.meta.folderPath, (std::vector<std::string>{"iCloud", "工作"}));
    EXPECT_EQ(result.meta.url, std::nullopt);
    // Waiting would not make the other store's note this one.
    EXPECT_LT(elapsed(), 1);
    EXPECT_TRUE(log->contains("另一个备忘录数据库"));
}

TEST_F(ScriptWriterTest, AFailingReadBackDoesNotUndoAWriteThatLanded) {
    bridge->replies[Kind::setBody].modified = Date{200};
    // The database goes away once Notes has taken the new body.
    bridge->onPerform = [this](const ScriptCommand& command) {
        // Other commands pass untouched: the append still needs the table for its checks between
        // the read and the new body.
        if (command.kind != Kind::setBody) return;
        library().database().write([](SQLiteConnection& db) { db.execute("DROP TABLE ZICCLOUDSYNCINGOBJECT"); });
    };
    auto result = writer().append(uuid, "x", std::nullopt, false);
    // The UUID was learned before the write, so the answer keeps it and the link even though the
    // database can no longer be read. The date comes from the reply.
    EXPECT_EQ(result.meta.ref, (NoteRef{uuid, plain.pk, scriptID}));
    EXPECT_EQ(result.meta.modified, Date{200});
    EXPECT_EQ(result.meta.url, "notes://showNote?identifier=" + uuid);
    EXPECT_TRUE(result.backupURL && fs::exists(*result.backupURL));
    EXPECT_TRUE(log->contains("写入后读回失败"));
    // A failed read-back is logged as such, never as a failed write, which could lead a caller to
    // append the text a second time.
    EXPECT_FALSE(log->contains("写入失败，code="));
}

// Mode bits do not stop root, who runs the tests in CI: a file in the folder's way and a file system that
// makes no folders stand in for a full or read-only disk.
TEST_F(ScriptWriterTest, ABackupThatCannotBeWrittenStopsTheWriteAndSaysWhere) {
    std::ofstream(root / "occupied") << "a file where the folder should be";
    // In turn: a file where the folder should be, a folder below a file, and a place under /proc,
    // where folders cannot be made.
    for (const fs::path& unwritable : {root / "occupied", root / "occupied" / "backups", fs::path("/proc/velloran-backups")}) {
        backups = unwritable;
        bridge->commands.clear();
        EXPECT_EQ(failureOf([&] { writer().append(uuid, "x", std::nullopt, false); }),
                  "WRITE_FAILED: 无法在 " + unwritable.string() +
                      " 写入备份，笔记没有改动。请确认磁盘有空间、这个文件夹可以写入后重试。");
        // The read alone was sent: the backup is made before setBody, so its failure leaves the
        // note as it was.
        EXPECT_EQ(bridge->kinds(), std::vector<Kind>{Kind::read}) << unwritable;  // the note was not changed
    }
    EXPECT_TRUE(log->contains("写入失败，code=WRITE_FAILED"));
}

// A link planted in the program's own folder is refused, and the refusal names it rather than the disk.
TEST_F(ScriptWriterTest, ABackupFolderThatIsALinkIsNamedAsTheCause) {
    // HOME is changed before the support folder is asked for, so that the folder and the link are
    // made under the test's root.
    ScopedEnv home{"HOME", (root / "home").string()};
    auto support = HomeFolder::supportFolder();
    fs::create_directories(support);
    // The link's target exists and can be written to, so the link itself is the one reason left to
    // refuse.
    fs::create_directories(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", support / "backups");
    backups = support / "backups";
    EXPECT_EQ(failureOf([&] { writer().append(uuid, "x", std::nullopt, false); }),
              "WRITE_FAILED: 无法在 " + backups.string() + " 写入备份，笔记没有改动。" + backups.string() +
                  " 是一个符号链接：Quorvel 不把备份写到它自己文件夹里的链接后面。请删掉这个链接（或用 "
                  "VELLORAN_BACKUP 指定备份文件夹）后重试。");
    EXPECT_EQ(bridge->kinds(), std::vector<Kind>{Kind::read});
    // Nothing was written through the link before it was refused.
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
}
