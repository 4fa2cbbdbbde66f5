/*
 * Checks ScriptWriter from end to end: a write goes through the real scripts in the NotesSim
 * script host into a library on disk, and the result is read back through StoreReader. Tests
 * compare the stored blocks, the metadata that the write returns and the backup of the old body;
 * refused writes must leave the note as it was. Later tests cover a note changed in the middle of
 * a write, the number of programs each run starts, and two writes at once. SetUp fills the library
 * before it makes the store and the writer, which share one reader.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <nlohmann/json.hpp>
#include <regex>

#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Scripting/JXANoteBridge.h"
#include "NoteKitCore/Scripting/ScriptProcess.h"
#include "NoteKitCore/Scripting/ScriptReader.h"
#include "NoteKitCore/Writing/ScriptWriter.h"
#include "NotesSim/ScriptLibrary.h"
#include "Platform/UUID.h"
#include "ScriptHostFixture.h"
#include "Tests/Support/ReadBack.h"

using namespace velloran;
namespace fs = std::filesystem;

namespace {

// Each block as one line: its kind and its plain text.
std::vector<std::string> outline(const Blocks& blocks) {
    // Only text runs count. Styling is lost, so "added **text**" reads "added text", and inlines
    // of other kinds leave no trace.
    auto textOf = [](const Inlines& inlines) {
        std::string text;
        for (const auto& item : inlines)
            if (const auto* run = std::get_if<TextInline>(&item)) text += run->text;
        return text;
    };
    std::vector<std::string> lines;
    for (const auto& block : blocks) {
        // Headings carry their level, so a title shows as h1 and a section as h2 or h3. Blocks
        // other than headings and paragraphs become "other", which keeps their place in the list
        // visible.
        if (const auto* heading = block.as<HeadingBlock>())
            lines.push_back("h" + std::to_string(heading->level) + " " + textOf(heading->inlines));
        else if (const auto* paragraph = block.as<ParagraphBlock>())
            lines.push_back("p " + textOf(paragraph->inlines));
        else
            lines.push_back("other");
    }
    return lines;
}

// Builds a body of a title line and further lines, each a pair of style and text, with one run per
// line.
ParsedNote titledBody(const std::string& title, const std::vector<std::pair<int64_t, std::string>>& lines) {
    // Each length counts the line break too, so "Plan" gives 5. size() counts bytes, so this fits
    // ASCII text only; the placeholder U+FFFC, three bytes long with length 1, is therefore
    // appended by the tests themselves.
    ParsedNote note{title + "\n", {{.length = static_cast<int64_t>(title.size()) + 1, .styleType = StoredStyle::title}}};
    for (const auto& [style, line] : lines) {
        note.text += line + "\n";
        ParsedRun run{.length = static_cast<int64_t>(line.size()) + 1};
        // A negative style leaves the run without one, which makes it plain body text.
        if (style >= 0) run.styleType = style;
        note.runs.push_back(run);
    }
    return note;
}

// Marks a line without a stored style for titledBody; it is not itself a style that gets stored.
constexpr int64_t body = -1;

// The write script over a NotesSim library: one account with the folders Notes and Archive.
class ScriptWriterNotesSim : public ScriptHostFixture {
protected:
    // Each note stands for one case of the writer's rules: plain and diary can be written, while
    // locked, shared, attached and tagged are refused when their body is to change.
    void SetUp() override {
        ScriptHostFixture::SetUp();
        auto& lib = library({.wal = true});
        auto icloud = lib.addAccount("iCloud");
        notes = lib.addFolder({.title = "Notes", .account = icloud});
        lib.addFolder({.title = "Archive", .account = icloud});
        // The modification date 20 is the base of the conflict checks, which pass dates slightly
        // before and after it.
        plain = lib.addNote({.title = "Plan", .folder = notes, .created = 10, .modified = 20,
                             .body = titledBody("Plan", {{body, "first"}})});
        diary = lib.addNote({.title = "Diary", .folder = notes, .modified = 20,
                             .body = titledBody("Diary", {{StoredStyle::heading, "Intro"}, {body, "old"},
                                                      {StoredStyle::heading, "End"}, {body, "keep"}})});
        locked = lib.addNote({.title = "Secret", .folder = notes, .modified = 20, .locked = true,
                              .body = titledBody("Secret", {})});
        shared = lib.addNote({.title = "Ours", .folder = notes, .modified = 20, .body = titledBody("Ours", {}),
                              .participants = {"_a"}});
        ParsedNote photo = titledBody("Photo", {});
        // The placeholder comes after the title's line break, with a run of its own that names the
        // attachment.
        photo.text += "\uFFFC";
        photo.runs.push_back({.length = 1, .attachmentID = "IMG-1", .attachmentUTI = "public.jpeg"});
        attached = lib.addNote({.title = "Photo", .folder = notes, .modified = 20, .body = photo});
        // The identifier has to equal the one in the run above, or the placeholder would point at
        // nothing.
        lib.addAttachment(attached, {.identifier = "IMG-1", .typeUTI = "public.jpeg",
                                     .media = MediaSpec{"MEDIA-1", "a.jpg", {1, 2, 3}}});
        ParsedNote tags = titledBody("Tagged", {});
        tags.text += "\uFFFC";
        // A system tag is stored as a placeholder as well, but its row is an inline attachment,
        // which the writer reports as a tag and not as an attachment.
        tags.runs.push_back({.length = 1, .attachmentID = "TAG-1", .attachmentUTI = LibraryWriter::hashtagUTI});
        tagged = lib.addNote({.title = "Tagged", .folder = notes, .modified = 20, .body = tags});
        lib.addInlineAttachment(tagged, {.identifier = "TAG-1", .typeUTI = LibraryWriter::hashtagUTI, .altText = "#家"});
        store = std::make_shared<StoreReader>();
        // The writer gets the same store the tests read from, and so can only be made once that
        // exists; this is why it is an optional.
        writer.emplace(store, backups);
    }

    NoteDoc stored(const WrittenNote& note) { return store->note(note.uuid); }

    // The body the write's backup holds: a file named by the note's UUID, in a day folder under the root.
    std::string backedUp(const WriteResult& result, const WrittenNote& note) {
        // Returns words instead of failing, so that the caller's comparison shows what went wrong
        // next to the body it expected.
        if (!result.backupURL) return "no backup";
        const fs::path& file = *result.backupURL;
        EXPECT_EQ(file.parent_path().parent_path(), backups);
        EXPECT_TRUE(std::regex_match(file.parent_path().filename().string(), std::regex(R"(\d{4}-\d{2}-\d{2})")));
        EXPECT_TRUE(file.filename().string().starts_with(note.uuid + "-")) << file;
        return readBack(file).value_or("unreadable");
    }

    // Every backup file under the root.
    std::vector<fs::path> backupFiles() {
        // The root may be missing, since it is not made before the first backup, and the directory
        // iterator throws on a missing folder.
        std::vector<fs::path> files;
        if (fs::exists(backups))
            for (const auto& entry : fs::recursive_directory_iterator(backups))
                if (entry.is_regular_file()) files.push_back(entry.path());
        return files;
    }

    int64_t notes = 0;
    WrittenNote plain, diary, locked, shared, attached, tagged;
    // Only the path is set here. No folder is made, so a test can tell from its absence that
    // nothing was backed up.
    fs::path backups = root / "backups";
    std::shared_ptr<StoreReader> store;
    std::optional<ScriptWriter> writer;
};

}  // namespace

TEST_F(ScriptWriterNotesSim, CreateMakesANoteTheStoreShows) {
    auto result = writer->create("iCloud/Notes", "Hello **there**", "Weekly", false);
    // A new note has no earlier body, so there is nothing to back up.
    EXPECT_EQ(result.backupURL, std::nullopt);
    EXPECT_TRUE(isUUIDString(result.meta.ref.uuid)) << result.meta.ref.uuid;
    // The metadata returned has to be what the store reads afterwards, not what the caller asked
    // for.
    EXPECT_EQ(result.meta, store->metaForUUID(result.meta.ref.uuid));
    EXPECT_EQ(result.meta.title, "Weekly");
    EXPECT_EQ(result.meta.folderPath, (std::vector<std::string>{"iCloud", "Notes"}));
    EXPECT_EQ(outline(store->note(result.meta.ref.uuid).blocks), (std::vector<std::string>{"h1 Weekly", "p Hello there"}));
    EXPECT_FALSE(fs::exists(backups));
    EXPECT_EQ(temporaryEntries("velloran-write-"), 0);
}

TEST_F(ScriptWriterNotesSim, AppendKeepsTheOldBodyInABackup) {
    auto before = stored(plain);
    // The note was modified at 20, so 21.4 is 1.4 s off and still passes as the same state. The
    // refusals below use 21.5 and 18.5, each 1.5 s off.
    auto result = writer->append(plain.uuid, "added **text**", Date{21.4}, false);
    EXPECT_EQ(outline(stored(plain).blocks), (std::vector<std::string>{"h1 Plan", "p first", "p added text"}));
    EXPECT_EQ(result.meta, store->metaForUUID(plain.uuid));
    EXPECT_GT(result.meta.modified, before.meta.modified);
    // The backup holds the body before the write, as the HTML that Notes gives, without the added
    // line.
    EXPECT_EQ(backedUp(result, plain), "<div><h1>Plan</h1></div>\n<div>first</div>\n");
    EXPECT_EQ(backupFiles().size(), 1u);
}

TEST_F(ScriptWriterNotesSim, SectionsAreReplacedOrAdded) {
    // The section runs from its heading to the next one of the same level: "old" goes, while the
    // heading Intro and the section End stay.
    auto result = writer->upsertSection(diary.uuid, "Intro", "new text", std::nullopt, false);
    EXPECT_EQ(outline(stored(diary).blocks),
              (std::vector<std::string>{"h1 Diary", "h2 Intro", "p new text", "h2 End", "p keep"}));
    EXPECT_EQ(result.meta, store->metaForUUID(diary.uuid));
    EXPECT_EQ(backedUp(result, diary),
              "<div><h1>Diary</h1></div>\n<div><h2>Intro</h2></div>\n<div>old</div>\n<div><h2>End</h2></div>\n"
              "<div>keep</div>\n");

    // The note has no such section, so it is added at the end. The three # signs set the level,
    // hence h3.
    writer->upsertSection(plain.uuid, "### Next", "more", std::nullopt, false);
    EXPECT_EQ(outline(stored(plain).blocks), (std::vector<std::string>{"h1 Plan", "p first", "h3 Next", "p more"}));
}

TEST_F(ScriptWriterNotesSim, ReplaceAndMove) {
    auto replaced = writer->replaceHTML(plain.uuid, "<h1>Plan</h1><p>rewritten</p>", std::nullopt, false);
    EXPECT_EQ(outline(stored(plain).blocks), (std::vector<std::string>{"h1 Plan", "p rewritten"}));
    EXPECT_EQ(replaced.meta, store->metaForUUID(plain.uuid));
    EXPECT_EQ(backedUp(replaced, plain), "<div><h1>Plan</h1></div>\n<div>first</div>\n");

    // A move leaves the body alone, so a note with an attachment may be moved though its body may
    // not be replaced. The note is named by its script id and the folder without its account.
    auto moved = writer->move(library().scriptID(attached.pk), "Archive", std::nullopt, false, false);
    EXPECT_EQ(moved.meta.folderPath, (std::vector<std::string>{"iCloud", "Archive"}));
    EXPECT_EQ(store->metaForUUID(attached.uuid).folderPath, (std::vector<std::string>{"iCloud", "Archive"}));
    // The result carries the note's UUID even though the call gave a script id.
    EXPECT_EQ(moved.meta.ref.uuid, attached.uuid);
    // Only the start is compared, because the rest of the body belongs to the attachment. A move
    // makes a backup too.
    EXPECT_TRUE(backedUp(moved, attached).starts_with("<div><h1>Photo</h1></div>")) << backedUp(moved, attached);

    // A folder the run makes is found by the same run, which began with the note's folders only.
    auto filed = writer->move(plain.uuid, "iCloud/Archive/Old", std::nullopt, false, true);
    EXPECT_EQ(filed.meta.folderPath, (std::vector<std::string>{"iCloud", "Archive", "Old"}));
}

TEST_F(ScriptWriterNotesSim, RefusalsChangeNothingAndBackNothingUp) {
    const std::string unsafe = "UNSAFE_WRITE: 为避免丢失附件或原生格式，已拒绝覆盖这条笔记。";
    const std::string closing = " 请新建一条笔记保存结果。";
    struct Case {
        std::string name;
        WrittenNote note;
        std::function<void(const std::string& id)> write;
        std::string expected;
    };
    // Returns a write that tries to append with the given expected date, or with none, so that the
    // cases differ only in their data.
    auto append = [this](std::optional<Date> expected) {
        return [this, expected](const std::string& id) { writer->append(id, "x", expected, false); };
    };
    // The two conflicts lie 1.5 s after and before the stored date 20, so a difference counts in
    // both directions. A lock stops a move as well as a change of the body. An attachment or a tag
    // stops whichever call would overwrite the body.
    const std::vector<Case> cases = {
        {"locked", locked, append(std::nullopt), "LOCKED: 这条笔记有密码，不能写入。"},
        {"shared", shared, append(std::nullopt), "SHARED_READONLY: 这是共享笔记，默认只读。确认要写入时请显式允许。"},
        {"changed since read", plain, append(Date{21.5}), "CONFLICT: 笔记在读取之后被修改过。请重新读取后再写入。"},
        {"changed before read", plain, append(Date{18.5}), "CONFLICT: 笔记在读取之后被修改过。请重新读取后再写入。"},
        {"moving a locked note", locked,
         [this](const std::string& id) { writer->move(id, "Archive", std::nullopt, false, false); },
         "LOCKED: 这条笔记有密码，不能写入。"},
        {"attachment", attached, append(std::nullopt), unsafe + "笔记里有 1 个附件。" + closing},
        {"tag", tagged,
         [this](const std::string& id) { writer->upsertSection(id, "Intro", "x", std::nullopt, false); },
         unsafe + "笔记里有系统标签或笔记链接。" + closing},
        {"tag, whole body", tagged,
         [this](const std::string& id) { writer->replaceHTML(id, "<p>x</p>", std::nullopt, false); },
         unsafe + "笔记里有系统标签或笔记链接。" + closing},
    };
    for (const auto& c : cases) {
        auto before = stored(c.note);
        EXPECT_EQ(failureOf([&] { c.write(c.note.uuid); }), c.expected) << c.name;
        // The whole document is compared, metadata included, so a refused write may not even touch
        // the modification date.
        EXPECT_EQ(stored(c.note), before) << c.name;
    }
    // These refusals come before the backup is made, unlike the conflict in the race further down.
    EXPECT_TRUE(backupFiles().empty());
}

namespace {

// The user types in Notes after the writer read the note and before its new body arrives.
class TypingUser : public NoteScriptBridge {
public:
    // pk names the row to change and html is the body that the user's typing leaves there.
    TypingUser(int64_t pk, std::string html) : pk_(pk), html_(std::move(html)) {}

    // Passes every command on to the real bridge, but first changes the note in the database when
    // a new body is about to be set.
    ScriptReply perform(const ScriptCommand& command) const override {
        if (command.kind == ScriptCommand::Kind::setBody && command.expectedModified) {
            // Half a second later: within the tolerance that dates of Notes and its database get.
            double typedAt = command.expectedModified->secondsSinceReferenceDate + 0.5;
            // The change goes straight into the library, past the writer, so the date and the body
            // the writer read are both out of date when its command arrives.
            nlohmann::json change = {{"op", "set-body"}, {"pk", pk_}, {"html", html_}, {"date", typedAt}};
            ScriptLibrary::apply(StoreReader::defaultDatabaseURL(), nlohmann::json::array({change}));
        }
        // The command goes on unchanged. With the date inside the tolerance, the date alone cannot
        // give the change away.
        return bridge_.perform(command);
    }

private:
    int64_t pk_;
    std::string html_;
    JXANoteBridge bridge_;
};

}  // namespace

TEST_F(ScriptWriterNotesSim, TextTypedBetweenTheReadAndTheWriteIsNotOverwritten) {
    auto typing = std::make_shared<TypingUser>(plain.pk, "<div><h1>Plan</h1></div><div>typed by the user</div>");
    ScriptWriter racing(typing, store, backups, nullptr);
    // The caller gives no expected date. The writer sends the one it read itself, which is what
    // sets off the change in perform.
    EXPECT_EQ(failureOf([&] { racing.append(plain.uuid, "added", std::nullopt, false); }),
              "CONFLICT: 笔记在读取之后被修改过。请重新读取后再写入。");
    EXPECT_EQ(outline(stored(plain).blocks), (std::vector<std::string>{"h1 Plan", "p typed by the user"}));
    // The body as it was before the user typed stays in its backup.
    auto files = backupFiles();
    // The backup is made before the command is sent, so it is there even though the write was then
    // refused.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(readBack(files[0]), "<div><h1>Plan</h1></div>\n<div>first</div>\n");
}

// A run reads the notes it names and no others: a note that would break a whole-library state (a title
// that is not UTF-8) stops neither a read nor an append of another note.
TEST_F(ScriptWriterNotesSim, ScriptsReadOnlyTheNotesTheyName) {
    // The single byte 0xFF is not valid UTF-8. It goes into the title of diary, a note that
    // neither run below names.
    library().database().write([&](SQLiteConnection& db) {
        db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZTITLE1 = CAST(X'FF' AS TEXT) WHERE Z_PK = ?", {diary.pk});
    });
    // Shows that the trap works: writing the state of the whole library out as JSON throws on that
    // title. Without this check the rest could pass for no reason.
    EXPECT_ANY_THROW(ScriptLibrary::state(store->databaseURL()).dump());

    auto read = ScriptReader().notes({library().scriptID(plain.pk)});
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, "Plan");
    // An append takes two runs, one to read and one to write, and neither may look at the broken
    // title.
    writer->append(plain.uuid, "added", std::nullopt, false);
    EXPECT_EQ(outline(stored(plain).blocks), (std::vector<std::string>{"h1 Plan", "p first", "p added"}));
}

// Every run of a script costs one read of the library and one call per change, as when each run read
// the whole library at its start: a host that reads a note on demand must not start more programs.
TEST_F(ScriptWriterNotesSim, ARunReadsTheLibraryOnceForTheNotesItIsGiven) {
    // The host and its notes-sim, both counted: "run" per script run, then each notes-sim call by name.
    auto log = root / "calls.log";
    // The copy of the host sits beside a notes-sim of this test, so that its calls go to the
    // script that counts them.
    auto counted = root / "counted";
    fs::create_directories(counted);
    fs::copy_file(scriptHost, counted / "osascript");
    // Logs the first argument, the name of the call, and then lets the real notes-sim take over
    // with all arguments unchanged.
    std::ofstream(counted / "notes-sim") << "#!/bin/sh\necho \"$1\" >> '" << log.string()
                                          << "'\nexec '" VELLORAN_BINARY_DIR "/NotesSim/notes-sim' \"$@\"\n";
    // A file written through a stream is not executable, so the host could not start it without
    // this.
    fs::permissions(counted / "notes-sim", fs::perms::owner_all);
    // Adds "run" once per start of the host, ahead of the calls that the run then makes.
    fakeHost("echo run >> '" + log.string() + "'\nexec '" + (counted / "osascript").string() + "' \"$@\"");
    // Reading the log also removes it, so each check sees only the calls since the one before.
    // With no log there were no calls, which gives an empty text.
    auto calls = [&] {
        auto lines = readBack(log).value_or("");
        fs::remove(log);
        return lines;
    };

    ScriptReader reader;
    // Two notes in one request still cost one run and one read of the library.
    EXPECT_EQ(reader.notes({library().scriptID(plain.pk), library().scriptID(diary.pk)}).size(), 2u);
    EXPECT_EQ(calls(), "run\nscript-state\n");
    library().select({diary.pk});
    EXPECT_EQ(reader.current().name, "Diary");
    EXPECT_EQ(calls(), "run\nscript-state\n");

    writer->append(plain.uuid, "added", std::nullopt, false);
    // This check reads through the store and starts no script, so it adds nothing to the log.
    EXPECT_EQ(outline(stored(plain).blocks), (std::vector<std::string>{"h1 Plan", "p first", "p added"}));
    EXPECT_EQ(calls(), "run\nscript-state\nrun\nscript-state\nscript-apply\n");  // the read, then the change
    auto made = writer->create("iCloud/Notes", "body", "Made", false);
    EXPECT_EQ(outline(store->note(made.meta.ref.uuid).blocks), (std::vector<std::string>{"h1 Made", "p body"}));
    // Creating needs no separate run to read first: the same run reads the library and makes the
    // change.
    EXPECT_EQ(calls(), "run\nscript-state\nscript-apply\n");

    // A note whose id the script makes itself is read when asked for, and is that note even when the
    // selection comes along with it.
    auto script = root / "made-id.js";
    // The script swaps the number at the end of the id it was given, so an id ending in p4 with 7
    // as second argument ends in p7. The host cannot know this second note from the arguments.
    std::ofstream(script) << "function run(argv) {\n"
                             "  var notes = Application('Notes').notes;\n"
                             "  var made = argv[0].replace(/p[0-9]+$/, 'p' + argv[1]);\n"
                             "  return notes.byId(argv[0]).name() + '/' + notes.byId(made).name();\n"
                             "}\n";
    // The selection is a different note from the one made up in the script, so a mix-up would show
    // in the name.
    library().select({plain.pk});
    auto output = ScriptProcess::run({"-l", "JavaScript", script.string(), library().scriptID(plain.pk),
                                      std::to_string(diary.pk)}, 60);
    EXPECT_EQ(output.standardOutput, "Plan/Diary\n") << output.standardError;
    // The second read is for the id the script made itself; the note named in the arguments came
    // with the first.
    EXPECT_EQ(calls(), "run\nscript-state\nscript-state\n");
}

// Two writes that each find a folder missing would each make it: Notes would then show the folder twice.
TEST_F(ScriptWriterNotesSim, WritesThatMakeOneFolderAtOnceMakeItOnce) {
    std::vector<std::thread> writes;
    // Both paths share a parent folder that does not exist yet, and each thread takes its own copy
    // of the name because the loop variable is gone before the thread ends.
    for (const std::string child : {"Skills", "模板"})
        writes.emplace_back([&, child] { writer->create("iCloud/Quorvel/" + child, "x", child, true); });
    // Both writes have to be over before the tree is read, and a thread destroyed without a join
    // would end the program.
    for (auto& write : writes) write.join();
    std::vector<std::string> topFolders;
    // Only the folders directly under each account are gathered, because the shared parent is
    // where a double would appear.
    for (const auto& account : store->folderTree())
        for (const auto& folder : account.children) topFolders.push_back(folder.name);
    // The test does not depend on the order in which the store lists folders. A parent made twice
    // would stand twice in the sorted list.
    std::sort(topFolders.begin(), topFolders.end());
    EXPECT_EQ(topFolders, (std::vector<std::string>{"Archive", "Notes", "Quorvel"}));
}
