/*
 * Checks what ScriptReader makes of the replies of the Notes scripts: notes, documents, HTML, the
 * current note and attachment counts. Most tests send script ids from a small library through the
 * NotesSim script host; the others put a fake shell script in its place to record the arguments or
 * to give a chosen reply. Failures are compared as code and message, and the checks on temporary
 * entries make sure that a run leaves no files behind, whether it succeeds or fails.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "NoteKitCore/Scripting/NotesScripts.h"
#include "NoteKitCore/Scripting/ScriptProcess.h"
#include "NoteKitCore/Scripting/ScriptReader.h"
#include "ScriptHostFixture.h"
#include "Tests/Support/ReadBack.h"

using namespace velloran;

namespace {

// A library of an account C with the folders A and A/B and a few notes.
class ScriptReaderTest : public ScriptHostFixture {
protected:
    // The three notes differ in what the tests need: plain has a body, dates and attachments two
    // folders deep, locked hides its content, and shared has a participant.
    void SetUp() override {
        ScriptHostFixture::SetUp();
        auto& lib = library();
        auto account = lib.addAccount("C");
        auto a = lib.addFolder({.title = "A", .account = account});
        auto b = lib.addFolder({.title = "B", .account = account, .parent = a});
        // The run lengths cover the text exactly: 5 for "Plan" with its line break, 11 for "Start
        // #work".
        plain = lib.addNote({.title = "Plan", .folder = b, .created = 100, .modified = 200.25,
                             .body = ParsedNote{"Plan\nStart #work", {{.length = 5, .styleType = 0}, {.length = 11}}}});
        // The two attachments are rows of their own without a placeholder in the text, so they
        // show in the attachment count (2) but not in the HTML.
        lib.addAttachment(plain, {.typeUTI = "public.data"});
        lib.addAttachment(plain, {.typeUTI = "com.apple.notes.table", .tableCells = {{"x"}}});
        locked = lib.addNote({.title = "Secret", .folder = a, .modified = 1, .locked = true,
                              .body = ParsedNote{"Secret", {{.length = 6}}}});
        // A participant is what makes the note read back as shared.
        shared = lib.addNote({.title = "Ours", .folder = a, .modified = 1, .participants = {"_a"}});
    }

    // The reader addresses notes by the id that scripts use, built here from the primary key, not
    // by the note's UUID.
    std::string id(const WrittenNote& note) { return library().scriptID(note.pk); }

    ScriptReader reader;
    WrittenNote plain, locked, shared;
};

}  // namespace

TEST_F(ScriptReaderTest, ReadsNotesInTheOrderOfTheirIds) {
    // The empty id sits in second place, so the results shift up: shared at 0, plain at 1, locked
    // at 2.
    auto notes = reader.notes({id(shared), "", id(plain), id(locked)});
    ASSERT_EQ(notes.size(), 3u);  // the empty id is skipped
    EXPECT_EQ(notes[0].name, "Ours");
    EXPECT_TRUE(notes[0].isShared);
    EXPECT_EQ(notes[0].folderPath, (std::vector<std::string>{"C", "A"}));

    const auto& note = notes[1];
    EXPECT_EQ(note.scriptID, id(plain));
    EXPECT_EQ(note.name, "Plan");
    EXPECT_EQ(note.folderPath, (std::vector<std::string>{"C", "A", "B"}));
    EXPECT_EQ(note.html, "<div><h1>Plan</h1></div>\n<div>Start #work</div>\n");
    EXPECT_FALSE(note.isLocked);
    EXPECT_EQ(note.created, Date{100});
    EXPECT_EQ(note.modified, Date{200.25});

    // A locked note still comes back, so the result keeps one entry per id, but without its body
    // and folder path even though the library holds both.
    EXPECT_TRUE(notes[2].isLocked);
    EXPECT_EQ(notes[2].html, "");
    EXPECT_EQ(notes[2].folderPath, std::vector<std::string>{});

    auto documents = reader.documents({id(plain), id(locked)});
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[0].meta.account, "C");
    EXPECT_EQ(documents[0].meta.folderPath, (std::vector<std::string>{"C", "A", "B"}));
    // The tag is found in the text "#work" of the body; the library has no tag object for it.
    EXPECT_EQ(documents[0].meta.tags, std::vector<std::string>{"work"});
    // With no UUID at hand the script id stands in its place, and no link to the note is made.
    EXPECT_EQ(documents[0].meta.ref.uuid, id(plain));
    EXPECT_FALSE(documents[0].meta.url);
    EXPECT_TRUE(documents[1].blocks.empty());
    // The account is the first part of the folder path, which a locked note does not give.
    EXPECT_EQ(documents[1].meta.account, "");

    EXPECT_EQ(reader.html({id(plain)}), std::vector<std::string>{note.html});
    EXPECT_EQ(temporaryEntries("velloran-script-"), 0);
}

TEST_F(ScriptReaderTest, EmptyRequestsRunNoScript) {
    // With no program to start, a run would fail with READ_FAILED, so an empty result proves that
    // none was tried.
    hostVariable.emplace("VELLORAN_OSASCRIPT", (root / "missing").string());
    EXPECT_TRUE(reader.notes({}).empty());
    EXPECT_TRUE(reader.notes({"", ""}).empty());
    EXPECT_TRUE(reader.html({}).empty());
}

TEST_F(ScriptReaderTest, ReadsFiftyNotesToARun) {
    std::vector<std::string> ids;
    for (int i = 0; i < 120; ++i) {
        ids.push_back(id(library().addNote({.title = "n" + std::to_string(i), .modified = double(i)})));
        // An empty id in the middle of the second batch must not take up a place: counted in, it
        // would make the batches 50, 49 and 20 or more.
        if (i == 60) ids.push_back("");
    }
    auto log = root / "batches";
    // The fourth argument, after -l, JavaScript and the script's path, is the JSON list of ids.
    // The fake host logs it as one line per run and then hands all arguments on to the real script
    // host.
    fakeHost("echo \"$4\" >> '" + log.string() + "'; exec '" + std::string(scriptHost) + "' \"$@\"");
    auto notes = reader.notes(ids);
    ASSERT_EQ(notes.size(), 120u);
    // The names prove that the order holds across the borders of the batches too.
    for (size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(notes[i].name, "n" + std::to_string(i));

    std::istringstream batches(*readBack(log));
    std::vector<size_t> sizes;
    for (std::string line; std::getline(batches, line);) sizes.push_back(nlohmann::json::parse(line).size());
    EXPECT_EQ(sizes, (std::vector<size_t>{50, 50, 20}));
}

TEST_F(ScriptReaderTest, TheCurrentNoteIsTheFirstSelected) {
    EXPECT_EQ(failureOf([&] { reader.current(); }), "NOT_FOUND: 找不到当前笔记。");
    // shared was added last of the three, so it can come first only through the order of the
    // selection.
    library().select({shared.pk, plain.pk, locked.pk});
    auto note = reader.current();
    EXPECT_EQ(note.scriptID, id(shared));
    EXPECT_EQ(note.folderPath, (std::vector<std::string>{"C", "A"}));
    EXPECT_EQ(temporaryEntries("velloran-current-"), 0);
}

TEST_F(ScriptReaderTest, CountsAttachmentsAsNotesDoes) {
    // The attachment-count script in the script host, run with room to spare: the reader's 5 s limit is
    // meant for Notes, not for a test machine under load.
    auto script = root / "attachment-count.js";
    // This part runs the script itself, without the reader, and therefore has to write the script
    // file on its own.
    std::ofstream(script) << NotesScripts::attachmentCount;
    auto count = [&](const WrittenNote& note) {
        return ScriptProcess::run({"-l", "JavaScript", script.string(), id(note)}, 120);
    };
    EXPECT_EQ(count(plain), (ScriptProcess::Output{0, "2\n", ""}));
    EXPECT_EQ(count(shared), (ScriptProcess::Output{0, "0\n", ""}));
    auto refused = count(locked);
    EXPECT_EQ(refused.status, 1);
    // The script tells of a lock by an error whose text holds LOCKED; the reader looks for that
    // word further down.
    EXPECT_NE(refused.standardError.find("LOCKED"), std::string::npos);

    // The reader around it.
    auto log = root / "arguments";
    // Spaces, line breaks and a plus sign around the number have to be accepted, so this reply
    // reads as 7.
    fakeHost("echo \"$4\" > '" + log.string() + "'; printf ' \\n+7\\n'");
    EXPECT_EQ(reader.attachmentCount(id(plain)), 7);
    EXPECT_EQ(readBack(log), id(plain) + "\n");
    fakeHost("echo 'execution error: Error: LOCKED (-2700)' >&2; exit 1");
    EXPECT_EQ(failureOf([&] { reader.attachmentCount(id(locked)); }), "LOCKED: 这条笔记有密码，不能写入。");
    // An empty id is an error here, unlike in notes, where it is skipped: a count has no list from
    // which it could be left out.
    EXPECT_EQ(failureOf([&] { reader.attachmentCount(""); }), "INVALID_ARGUMENT: 笔记 id 不能为空。");
    EXPECT_EQ(temporaryEntries("velloran-attachment-count-"), 0);
}

TEST_F(ScriptReaderTest, FailuresOfEachScript) {
    const std::string permission = "PERMISSION_AUTOMATION: " + VelloranError::permissionAutomation.message;
    struct Case {
        const char* name;
        const char* faults;     // the host's switches, or
        const char* fake;       // a fake host's shell script
        std::function<void(ScriptReader&)> call;
        std::string expected;
    };
    // The calls drop their results, since only the error matters. They take the reader as an
    // argument and look up the ids when they run.
    auto read = [&](ScriptReader& r) { r.notes({id(plain)}); };
    auto current = [](ScriptReader& r) { r.current(); };
    auto count = [&](ScriptReader& r) { r.attachmentCount(id(plain)); };
    // The cases go by script, because each script judges its errors by itself: the same 'boom'
    // gives a different message for current than for count, and the Chinese refusal counts as a
    // missing permission for a read but not for a count.
    const std::vector<Case> cases = {
        {"read refused", "automation-denied", nullptr, read, permission},
        {"current refused", "automation-denied", nullptr, current, permission},
        {"count refused", nullptr, "echo 'Not authorized to send Apple events to Notes. (-1743)' >&2; exit 1", count,
         permission},
        {"read refused in Chinese", nullptr, "echo '不允许发送按键' >&2; exit 1", read, permission},
        {"current refused in capitals", nullptr, "echo 'NOT AUTHORIZED' >&2; exit 1", current, permission},
        {"count: the Chinese refusal is not looked for", nullptr, "echo '不允许' >&2; exit 1", count,
         "READ_FAILED: 无法读取附件数量。"},
        {"error text that is not UTF-8", "invalid-utf8-stderr", nullptr, read,
         "READ_FAILED: 读取备忘录失败，请确认备忘录正常运行后重试。"},
        {"an id Notes does not know fails the batch", nullptr, nullptr,
         [&](ScriptReader& r) { r.notes({id(plain), library().scriptID(9999)}); },
         "READ_FAILED: 读取备忘录失败，请确认备忘录正常运行后重试。"},
        {"an id that is not UTF-8", nullptr, nullptr, [](ScriptReader& r) { r.notes({"x-coredata://\xff"}); },
         "INVALID_ARGUMENT: 笔记 id 无法编码"},
        {"a reply that is no list of notes", nullptr, "echo '{\"id\": \"x\"}'", read,
         "READ_FAILED: 读取备忘录失败，请确认备忘录正常运行后重试。"},
        {"a list with fewer notes than ids", nullptr, "echo '[]'", read,
         "READ_FAILED: 读取备忘录失败，请确认备忘录正常运行后重试。"},
        {"current: Notes lost the note", nullptr, "echo 'Error: Can not get object. (-1728)' >&2; exit 1", current,
         "NOT_FOUND: 找不到当前笔记。"},
        {"current: other failures", nullptr, "echo 'boom' >&2; exit 1", current,
         "READ_FAILED: 没有读到备忘录里当前打开的笔记。"},
        {"current: a reply that is no object", nullptr, "echo '[1]'", current, "NOT_FOUND: 找不到当前笔记。"},
        {"count: no number", nullptr, "echo ''", count, "READ_FAILED: 备忘录没有返回附件信息，请稍后重试。"},
        {"count: not only digits", nullptr, "echo '3 files'", count, "READ_FAILED: 备忘录没有返回附件信息，请稍后重试。"},
        {"count: other failures", nullptr, "echo 'boom' >&2; exit 1", count, "READ_FAILED: 无法读取附件数量。"},
    };
    for (const auto& c : cases) {
        // Each round starts from the real script host and sets the faults again, so neither a fake
        // program nor a switch of the case before carries over.
        hostVariable.emplace("VELLORAN_OSASCRIPT", std::string(scriptHost));
        faults(c.faults ? c.faults : "");
        if (c.fake) fakeHost(c.fake);
        EXPECT_EQ(failureOf([&] { c.call(reader); }), c.expected) << c.name;
    }
    // This short prefix takes in the folders of all three kinds of run at once, after nothing but
    // failures.
    EXPECT_EQ(temporaryEntries("velloran-"), 0);
}

TEST_F(ScriptReaderTest, ABigReplyIsReadWhole) {
    faults("huge-output");
    // The reply has to parse as one JSON list, so output cut off anywhere would fail instead of
    // giving the name.
    EXPECT_EQ(reader.notes({id(plain)}).at(0).name, "Plan");
}

TEST_F(ScriptReaderTest, DecodesWhatTheScriptsGiveFieldByField) {
    // A field of the wrong type falls back to its default and leaves the others alone: the id 7
    // becomes empty, "yes" becomes false, and a path with one number in it is dropped whole, not
    // cut down to "a".
    fakeHost(R"(echo '[{"id": 7, "name": "n", "html": null, "folderPath": ["a", 1], "passwordProtected": "yes",
        "shared": true, "created": "2024-05-01T08:30:00Z", "modified": "yesterday"}, {}]')");
    // Two ids, because the fake reply lists two notes and a list of another length could be
    // refused.
    auto notes = reader.notes({"a", "b"});
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], (ScriptNote{"", "n", "", {}, false, true, *Date::parseISO8601("2024-05-01T08:30:00Z"), Date{}}));
    EXPECT_EQ(notes[1], ScriptNote{});
}

TEST_F(ScriptReaderTest, DocumentsKnowTheirUUIDWhenGivenOne) {
    ScriptNote note{"x-coredata://S/ICNote/p4", "Title", "<h1>Title</h1><p>#tag</p>", {"iCloud", "Notes"}, false,
                    false, Date{1}, Date{2}};
    // The UUID given takes the place in the reference that the script id has otherwise; the script
    // id is kept beside it, and the link is built from the UUID.
    auto document = ScriptReader::document(note, "ABC");
    EXPECT_EQ(document.meta.ref, (NoteRef{"ABC", std::nullopt, "x-coredata://S/ICNote/p4"}));
    EXPECT_EQ(document.meta.url, "notes://showNote?identifier=ABC");
    EXPECT_EQ(document.meta.account, "iCloud");
    EXPECT_EQ(document.meta.tags, std::vector<std::string>{"tag"});
    EXPECT_FALSE(document.blocks.empty());
}

TEST_F(ScriptReaderTest, TheStoreReaderFillsTablesFromTheScriptReader) {
    auto& lib = library();
    // The placeholder U+FFFC is three bytes in UTF-8 but counts as length 1. Its run names T1,
    // which ties it to the attachment added below.
    auto note = lib.addNote({.title = "Budget", .modified = 5,
                             .body = ParsedNote{"Budget\n\uFFFC",
                                                {{.length = 7},
                                                 {.length = 1, .attachmentID = "T1",
                                                  .attachmentUTI = "com.apple.notes.table"}}}});
    lib.addAttachment(note, {.identifier = "T1", .typeUTI = "com.apple.notes.table",
                             .tableCells = {{"Item", "Yen"}, {"Hotel", "600"}}});
    StoreReader store(std::nullopt, std::make_shared<ScriptReader>());
    auto document = store.note(note.uuid);
    const TableBlock* table = nullptr;
    // table stays null when no block is a table, which the assertion below catches before the
    // pointer is used.
    for (const auto& block : document.blocks)
        if (auto* found = std::get_if<TableBlock>(&block.payload())) table = found;
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rows.size(), 2u);
    EXPECT_EQ(table->rows[1].size(), 2u);
}
