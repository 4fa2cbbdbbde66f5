/*
 * Sends script commands through JXANoteBridge to a library of test notes and checks the reply, and
 * often also what the store holds afterwards. The perform helper builds the command, and stored
 * reads a note back from the database by its script id, so a reply that only echoes the request is
 * caught. The failure paths are reached in two ways: faults makes the fixture's scripting host
 * misbehave, and fakeHost puts a small shell script in its place. Either has to be set before the
 * command it is meant to affect.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "NoteKitCore/Scripting/JXANoteBridge.h"
#include "NoteKitCore/Scripting/ScriptReader.h"
#include "Platform/TemporaryFolder.h"
#include "ScriptHostFixture.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/ReadBack.h"

using namespace velloran;
using Kind = ScriptCommand::Kind;
namespace fs = std::filesystem;

namespace {

// Two accounts: iCloud (the default) with the folders Notes and Work; and the account Work, with the
// folders Projects and Archive.
class JXANoteBridgeTest : public ScriptHostFixture {
protected:
    // The base fixture is set up before the library is filled. The order of the notes matters too:
    // shared is added last, which makes it the newest object for the test about taken keys.
    void SetUp() override {
        ScriptHostFixture::SetUp();
        auto& lib = library({.wal = true});
        auto icloud = lib.addAccount("iCloud");
        auto work = lib.addAccount("Work");
        notes = lib.addFolder({.title = "Notes", .account = icloud});
        lib.addFolder({.title = "Work", .account = icloud});
        projects = lib.addFolder({.title = "Projects", .account = work});
        lib.addFolder({.title = "Archive", .account = work});
        // The run lengths add up to the text: 5 for "Plan" with its line break and 5 for "first".
        // Style 0 makes the first line a title, which the read test sees as an h1.
        plain = lib.addNote({.title = "Plan", .folder = notes, .created = 10, .modified = 20,
                             .body = ParsedNote{"Plan\nfirst", {{.length = 5, .styleType = 0}, {.length = 5}}}});
        locked = lib.addNote({.title = "Secret", .folder = notes, .modified = 1, .locked = true,
                              .body = ParsedNote{"Secret", {{.length = 6}}}});
        shared = lib.addNote({.title = "Ours", .folder = projects, .modified = 1, .participants = {"_a"}});
    }

    std::string id(const WrittenNote& note) { return library().scriptID(note.pk); }

    // Leaves expectedModified unset, so a test that needs it must build its ScriptCommand itself.
    // Shared notes are refused for writing unless allowShared is passed as true.
    ScriptReply perform(Kind kind, std::optional<std::string> scriptID, std::vector<std::string> folder = {},
                        std::optional<std::string> html = std::nullopt, bool createFolder = false,
                        bool allowShared = false) {
        return bridge.perform({kind, std::move(scriptID), std::move(folder), std::move(html), createFolder, allowShared});
    }

    // Opens a new reader on each call, so a test can look before and after a change. When the note
    // isn't found the failure is recorded and an empty NoteMeta returned, which lets the test go
    // on without reading an empty optional.
    NoteMeta stored(const std::string& scriptID) {
        StoreReader store;
        auto meta = store.metaForScriptID(scriptID);
        EXPECT_TRUE(meta) << scriptID;
        return meta.value_or(NoteMeta{});
    }

    JXANoteBridge bridge;
    int64_t notes = 0, projects = 0;
    WrittenNote plain, locked, shared;
};

// A reply's dates are parsed from text and the store's come from the database, so they are
// compared to within a millisecond instead of exactly.
bool sameMoment(Date a, Date b) { return std::fabs(a.timeIntervalSince(b)) < 0.001; }

}  // namespace

TEST_F(JXANoteBridgeTest, ANoteCreatedThroughTheBridgeIsReadBackFromTheStore) {
    auto before = Date::now();
    // Neither Inbox nor 2026 exists in the fixture; the final true lets the bridge make both
    // levels on the way to the note.
    auto reply = perform(Kind::create, std::nullopt, {"iCloud", "Inbox", "2026"},
                         "<html><body><h1>Weekly</h1><p>Hello <b>there</b></p><ul><li>one</li></ul></body></html>",
                         true);
    EXPECT_EQ(reply.name, "Weekly");
    EXPECT_EQ(reply.folderPath, (std::vector<std::string>{"iCloud", "Inbox", "2026"}));
    // The html comes back in the exporter's form, not as it was sent: the html and body tags are
    // gone and the heading and the paragraph each sit in a div.
    EXPECT_EQ(reply.html, "<div><h1>Weekly</h1></div>\n<div>Hello <b>there</b></div>\n<ul><li>one</li></ul>\n");
    // A second of slack, since a date that lost part of its fraction on the way could fall just
    // before the moment taken above.
    EXPECT_GE(reply.modified.timeIntervalSince(before), -1);
    EXPECT_EQ(reply.created, reply.modified);

    auto meta = stored(reply.scriptID);
    EXPECT_EQ(meta.title, "Weekly");
    EXPECT_EQ(meta.folderPath, (std::vector<std::string>{"iCloud", "Inbox", "2026"}));
    EXPECT_TRUE(sameMoment(meta.modified, reply.modified));
    auto document = StoreReader().note(meta.ref.uuid);
    // Heading, paragraph and list. This has to be an ASSERT because the next line indexes the
    // third block.
    ASSERT_EQ(document.blocks.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<ListBlock>(document.blocks[2].payload()));
    EXPECT_EQ(temporaryEntries("velloran-write-"), 0);
}

TEST_F(JXANoteBridgeTest, SetBodyReplacesTheBodyAndBumpsTheDate) {
    auto reply = perform(Kind::setBody, id(plain), {}, "<h1>Plan</h1><p>second</p>");
    EXPECT_EQ(reply.html, "<div><h1>Plan</h1></div>\n<div>second</div>\n");
    EXPECT_GT(reply.modified, Date{20});
    auto meta = stored(id(plain));
    EXPECT_TRUE(sameMoment(meta.modified, reply.modified));
    // Only the modified date moves; the creation date stays at the 10 given in SetUp.
    EXPECT_EQ(meta.created, Date{10});

    EXPECT_EQ(failureOf([&] { perform(Kind::setBody, id(locked), {}, "<p>x</p>"); }), "LOCKED: 这条笔记有密码，不能写入。");
    // The note already lies in Notes, so the lock is reported even for a move that would change
    // nothing.
    EXPECT_EQ(failureOf([&] { perform(Kind::move, id(locked), {"Notes"}); }), "LOCKED: 这条笔记有密码，不能写入。");
    EXPECT_EQ(failureOf([&] { perform(Kind::setBody, id(shared), {}, "<p>x</p>"); }),
              "SHARED_READONLY: 这是共享笔记，默认只读。确认要写入时请显式允许。");
    // The last argument permits the write to a shared note. The new body has no heading, and the
    // note takes its name from the first line.
    EXPECT_EQ(perform(Kind::setBody, id(shared), {}, "<p>Ours now</p>", false, true).name, "Ours now");
}

TEST_F(JXANoteBridgeTest, ReadsDescribeTheNoteAsNotesHasIt) {
    auto reply = perform(Kind::read, id(plain));
    EXPECT_EQ(reply, (ScriptReply{id(plain), "Plan", "<div><h1>Plan</h1></div>\n<div>first</div>\n",
                                  {"iCloud", "Notes"}, false, false, Date{10}, Date{20}}));
    // A locked note is still a successful read, but its html and folder path are empty, so callers
    // have to look at isLocked before taking the note for a blank one.
    auto secret = perform(Kind::read, id(locked));
    EXPECT_TRUE(secret.isLocked);
    EXPECT_EQ(secret.html, "");
    EXPECT_TRUE(secret.folderPath.empty());
    EXPECT_EQ(failureOf([&] { perform(Kind::read, library().scriptID(9999)); }), "NOT_FOUND: 找不到笔记。");
}

TEST_F(JXANoteBridgeTest, FolderPathsMayStartWithAnAccount) {
    // An account named Work: its Projects folder only.
    EXPECT_EQ(perform(Kind::move, id(plain), {"Work", "Projects"}).folderPath,
              (std::vector<std::string>{"Work", "Projects"}));
    // One name: a top-level folder of that name in every account, the default account first.
    EXPECT_EQ(perform(Kind::move, id(plain), {"Work"}).folderPath, (std::vector<std::string>{"iCloud", "Work"}));
    // The default account has no folder Projects, so the search goes on to the account Work.
    EXPECT_EQ(perform(Kind::move, id(plain), {"Projects"}).folderPath, (std::vector<std::string>{"Work", "Projects"}));
    // Missing folders are made in the first account searched, even where another account has one.
    auto moved = perform(Kind::move, id(plain), {"Archive"}, std::nullopt, true);
    EXPECT_EQ(moved.folderPath, (std::vector<std::string>{"iCloud", "Archive"}));
    EXPECT_EQ(stored(id(plain)).folderPath, (std::vector<std::string>{"iCloud", "Archive"}));

    EXPECT_EQ(failureOf([&] { perform(Kind::create, std::nullopt, {"Nowhere"}, "<p>x</p>"); }),
              "NOT_FOUND: 找不到文件夹。");
    EXPECT_EQ(failureOf([&] { perform(Kind::create, std::nullopt, {}, "<p>x</p>"); }), "INVALID_ARGUMENT: 参数不合法");
    // Showing a folder never makes one: createFolder is passed as true here and the missing folder
    // is still an error.
    EXPECT_EQ(failureOf([&] { perform(Kind::showFolder, std::nullopt, {"Nowhere"}, std::nullopt, true); }),
              "NOT_FOUND: 找不到文件夹。");
}

TEST_F(JXANoteBridgeTest, ShowingANoteSelectsIt) {
    // Showing isn't a write, so the shared note needs no allowShared.
    EXPECT_EQ(perform(Kind::show, id(shared)).name, "Ours");
    EXPECT_EQ(ScriptReader().current().scriptID, id(shared));
    auto folder = perform(Kind::showFolder, std::nullopt, {"Work", "Projects"});
    EXPECT_EQ(folder.name, "Projects");
    // For a folder the reply's id names an ICFolder object, and the name stands in name while
    // folderPath stays empty.
    EXPECT_NE(folder.scriptID.find("/ICFolder/p"), std::string::npos);
    EXPECT_TRUE(folder.folderPath.empty());
}

TEST_F(JXANoteBridgeTest, ANewNoteThatCannotTellItsIdIsFoundByItsName) {
    // An older note of the same name, so that after the create the name alone fits two notes and
    // the modified date has to decide.
    library().addNote({.title = "Draft", .folder = notes, .modified = 1});
    faults("new-note-id-fails");
    auto reply = perform(Kind::create, std::nullopt, {"Notes"}, "<h1>Draft</h1>");
    EXPECT_EQ(reply.name, "Draft");
    EXPECT_GT(reply.modified, Date{1});  // the newer of the two
    // A note of that name dated later than the new one is taken for it.
    auto later = library().addNote({.title = "Draft", .folder = notes, .modified = Date::now().adding(3600).secondsSinceReferenceDate});
    EXPECT_EQ(perform(Kind::create, std::nullopt, {"Notes"}, "<h1>Draft</h1>").scriptID, id(later));
}

// Two scripts that make notes at once each read the same first free key; Notes gives the later one the
// next key when it saves, and so must its stand-in, also when the other script keeps taking the key read.
TEST_F(JXANoteBridgeTest, ANewNoteWhoseKeyAnotherScriptTookTakesTheNextFreeOne) {
    for (const char* fault : {"taken-key", "key-race"}) {
        faults(fault);
        // The fault's name is the last folder, so each round writes to a folder of its own and the
        // path check can't be met by the note of the round before.
        const std::vector<std::string> path{"iCloud", "Drafts", fault};
        auto reply = perform(Kind::create, std::nullopt, path, "<h1>Draft</h1>", true);
        EXPECT_EQ(reply.name, "Draft") << fault;
        auto meta = stored(reply.scriptID);
        EXPECT_EQ(meta.title, "Draft") << fault;
        EXPECT_EQ(meta.folderPath, path) << fault;
        EXPECT_EQ(stored(id(shared)).title, "Ours") << fault;  // the newest object, whose key it asked for
    }
}

TEST_F(JXANoteBridgeTest, AReplyWithoutAnIdIsNoNote) {
    faults("empty-id");
    EXPECT_EQ(failureOf([&] { perform(Kind::read, id(plain)); }), "NOT_FOUND: 找不到笔记。");
}

TEST_F(JXANoteBridgeTest, AChangeThatReachesTheDatabaseLateShowsInTheReplyFirst) {
    faults("late-change:1500");
    auto reply = perform(Kind::setBody, id(plain), {}, "<h1>Plan</h1><p>later</p>");
    EXPECT_EQ(reply.html, "<div><h1>Plan</h1></div>\n<div>later</div>\n");
    // Read right after the reply, the store still has the old date 20 although the reply already
    // shows the new text. The next line polls until the database catches up, so callers can't
    // count on reading their own write at once.
    EXPECT_EQ(stored(id(plain)).modified, Date{20});
    EXPECT_TRUE(eventually([&] { return sameMoment(stored(id(plain)).modified, reply.modified); }));
}

TEST_F(JXANoteBridgeTest, FailuresAreToldByTheScriptsWording) {
    struct Case {
        const char* script;  // the fake host's shell script
        std::string expected;
    };
    const std::string permission = "PERMISSION_AUTOMATION: " + VelloranError::permissionAutomation.message;
    // The marker words are found within longer error text, and LOCKED decides even with a number
    // after it. Byte 377 octal is 255, which is not valid UTF-8, so that output counts as
    // unreadable and its LOCKED is not used. The last four scripts exit normally and fail on the
    // reply instead: output that isn't a JSON object is a failed read, while an object whose id is
    // empty or not a string is a note not found.
    const std::vector<Case> cases = {
        {"echo 'execution error: Error: LOCKED (-1728)' >&2; exit 1", "LOCKED: 这条笔记有密码，不能写入。"},
        {"echo 'NOT AUTHORIZED to send Apple events' >&2; exit 1", permission},
        {"echo '-1743' >&2; exit 1", permission},
        {"echo '操作不允许' >&2; exit 1", permission},
        {"echo 'SHARED_READONLY' >&2; exit 1", "SHARED_READONLY: 这是共享笔记，默认只读。确认要写入时请显式允许。"},
        {"echo 'Error: CONFLICT (-2700)' >&2; exit 1", "CONFLICT: 笔记在读取之后被修改过。请重新读取后再写入。"},
        {"echo 'FOLDER_NOT_FOUND' >&2; exit 1", "NOT_FOUND: 找不到文件夹。"},
        {"echo 'NOTE_NOT_FOUND' >&2; exit 1", "NOT_FOUND: 找不到笔记。"},
        {"echo \"CAN'T GET note 3\" >&2; exit 1", "NOT_FOUND: 找不到笔记。"},
        {"echo 'INVALID_ARGUMENT' >&2; exit 1", "INVALID_ARGUMENT: 参数不合法"},
        {"echo 'Error: READ_FAILED' >&2; exit 1", "READ_FAILED: 读取备忘录失败，请确认备忘录正常运行后重试。"},
        {"printf 'LOCKED \\377' >&2; exit 1", "READ_FAILED: 读取备忘录失败，请确认备忘录正常运行后重试。"},
        {"echo 'not json'", "READ_FAILED: 备忘录没有返回笔记，请确认备忘录正常运行后重试。"},
        {"echo '[{\"id\": \"x\"}]'", "READ_FAILED: 备忘录没有返回笔记，请确认备忘录正常运行后重试。"},
        {"echo '{\"id\": \"\", \"name\": \"n\"}'", "NOT_FOUND: 找不到笔记。"},
        {"echo '{\"id\": 5}'", "NOT_FOUND: 找不到笔记。"},
    };
    for (const auto& c : cases) {
        fakeHost(c.script);
        EXPECT_EQ(failureOf([&] { perform(Kind::read, "x"); }), c.expected) << c.script;
    }
    // A write that fails is not told as a failed read.
    fakeHost("echo 'Error: disk I/O' >&2; exit 1");
    // The error text has no known marker, so the kind of command picks the wording: WRITE_FAILED
    // for setBody where a read would give READ_FAILED.
    EXPECT_EQ(failureOf([&] { perform(Kind::setBody, "x", {}, "<p>x</p>"); }),
              "WRITE_FAILED: 写入备忘录失败，请确认备忘录正常运行后重试。");
    // Covers the failed runs above as well: their temporary folders must be gone too.
    EXPECT_EQ(temporaryEntries("velloran-write-"), 0);
}

TEST_F(JXANoteBridgeTest, RepliesAreDecodedWithDefaults) {
    // A field of the wrong type falls back to its default and doesn't spoil the reply: the name 3
    // gives an empty string, the folder path "A" an empty list, shared 1 gives false and modified
    // 5 the zero date. Only id and created are usable here.
    fakeHost(R"(echo '{"id": "x", "name": 3, "folderPath": "A", "shared": 1, "created": "2024-05-01T08:30:00Z",
        "modified": 5}')");
    auto reply = perform(Kind::read, "x");
    EXPECT_EQ(reply, (ScriptReply{"x", "", "", {}, false, false, *Date::parseISO8601("2024-05-01T08:30:00.000Z"),
                                  Date{}}));
    // The fraction of a second is optional in a date, and one that isn't ISO 8601, such as
    // 01/05/2024, becomes the zero date.
    fakeHost(R"(echo '{"id": "x", "modified": "2024-05-01T08:30:00.250Z", "created": "01/05/2024"}')");
    reply = perform(Kind::read, "x");
    EXPECT_EQ(reply.modified, *Date::parseISO8601("2024-05-01T08:30:00.25Z"));
    EXPECT_EQ(reply.created, Date{});
}

TEST_F(JXANoteBridgeTest, ThePayloadCarriesOnlyWhatTheCommandHas) {
    auto log = root / "payload";
    auto folderLog = root / "folder";
    // The host gets the script as its third argument and the payload file as its fourth. Both lie
    // in a folder that is removed after the run, so the payload and the folder's name are copied
    // out while the host still runs. The bare id is the least that counts as a reply.
    fakeHost("cp \"$4\" '" + log.string() + "'; dirname \"$3\" > '" + folderLog.string() + "'; echo '{\"id\": \"x\"}'");
    perform(Kind::showFolder, std::nullopt);
    // Compared as text, so the order of the keys is fixed too. The id, folder and html that the
    // command lacks are left out, not sent as null or empty; the two flags are sent even when
    // false.
    EXPECT_EQ(readBack(log), R"({"command":"show-folder","createFolder":false,"allowShared":false})");
    // The script and its payload lie in the user's private temporary folder, never in the shared one.
    fs::path folder = Unicode::trimSpaceAndLines(*readBack(folderLog));
    EXPECT_EQ(folder.parent_path(), TemporaryFolder::path());
    EXPECT_TRUE(folder.filename().string().starts_with("velloran-write-"));
    perform(Kind::move, "x-coredata://S/ICNote/p1", {"A", "B"}, "<p>正文</p>", true, true);
    EXPECT_EQ(nlohmann::json::parse(*readBack(log)),
              nlohmann::json::parse(R"({"command": "move", "id": "x-coredata://S/ICNote/p1", "folder": ["A", "B"],
                  "html": "<p>正文</p>", "createFolder": true, "allowShared": true})"));
    // Built by hand because the perform helper can't set expectedModified. The date must reach the
    // script in UTC with its milliseconds, or a comparison with the note's own date could miss.
    ScriptCommand setBody{Kind::setBody, "x-coredata://S/ICNote/p1", {}, "<p>x</p>", false, false};
    setBody.expectedModified = *Date::parseISO8601("2024-05-01T08:30:00.250Z");
    bridge.perform(setBody);
    EXPECT_EQ(nlohmann::json::parse(*readBack(log))["expectedModified"], "2024-05-01T08:30:00.250Z");
}

TEST(ScriptCommandKind, NamesReadBack) {
    for (auto kind : {Kind::create, Kind::read, Kind::setBody, Kind::move, Kind::show, Kind::showFolder})
        EXPECT_EQ(parseScriptCommandKind(toString(kind)), kind);
    EXPECT_EQ(toString(Kind::setBody), "set-body");
    EXPECT_EQ(toString(Kind::showFolder), "show-folder");
    // The names are matched with their case, so only the exact spelling reads back.
    EXPECT_FALSE(parseScriptCommandKind("Set-Body"));
}
