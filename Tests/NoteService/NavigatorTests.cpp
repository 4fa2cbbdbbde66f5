/*
 * Tests the service calls behind moving between notes: quick open, the newest note of a folder,
 * backlinks, and creating a note beside another. Each test fills a library and then starts the
 * service; those that search also sync the index first, through the fixture's helper. Results
 * combine the two sources, so several tests make them disagree, with a link known to one side or a
 * note gone from the library. Creation goes out through the fake commands, whose handler returns
 * an id that reveals the folder asked for.
 */
#include "ServiceFixture.h"

using namespace velloran;

namespace {

inline void PrintTo(const NavigatorNote& note, std::ostream* out) {
    *out << "{" << note.uuid << ", " << note.title << ", " << note.path << ", " << note.snippet << "}";
}

class Navigator : public ServiceTest {
protected:
    // Reduces rows to their titles in the given order, so one comparison checks content, order and
    // duplicates.
    std::vector<std::string> titles(const std::vector<NavigatorNote>& notes) {
        std::vector<std::string> out;
        for (const auto& note : notes) out.push_back(note.title);
        return out;
    }

    // Indexes the library as it is now.
    NoteService& indexed() {
        auto& started = start();
        // The tests add their library notes before calling this, so that one sync covers them.
        started.syncIndex();
        return started;
    }
};

}  // namespace

TEST_F(Navigator, AQueryFindsNotesAndTheFirstFiveMatchingFoldersParentsFirst) {
    auto work = library().addFolder({.title = "Work", .account = account});
    library().addFolder({.title = "Homework", .account = account, .parent = work});
    // With Work and Homework this makes seven folders whose titles contain "work" in some case;
    // Net is the one that must not match. Workshop is added before work-e, so an answer in order
    // of creation would differ from the expected one.
    for (const auto* name : {"work-a", "WORK-b", "workshop", "Net", "work-e", "work-f"})
        library().addFolder({.title = name, .account = account});
    addNote("Work plan", {"work items"}, work, 200);
    addNote("", {"work without a title"}, notesFolder, 150);
    // The locked note can be found by its title, yet must give nothing of its text away.
    library().addNote({.title = "Work secrets", .folder = notesFolder, .modified = 100, .locked = true});
    auto& navigator = indexed();

    // The query is trimmed before matching. The limit of 20 does not raise the number of folders,
    // which stops at five.
    auto result = navigator.quickOpen(" work\n", {}, 20);

    std::vector<std::vector<std::string>> paths;
    for (const auto& folder : result.folders) paths.push_back(folder.path);
    // Homework comes right after its parent, ahead of work-a. Siblings are ordered by title
    // without regard to case, so work-f and workshop fall past the fifth place.
    EXPECT_EQ(paths, (std::vector<std::vector<std::string>>{{"iCloud", "Work"},
                                                            {"iCloud", "Work", "Homework"},
                                                            {"iCloud", "work-a"},
                                                            {"iCloud", "WORK-b"},
                                                            {"iCloud", "work-e"}}));
    EXPECT_EQ(result.folders.front().noteCount, 1);
    ASSERT_EQ(result.notes.size(), 3u);
    // The checks go by title and path and leave the order of the notes open.
    for (const auto& note : result.notes) {
        if (note.title == "Work secrets") {
            EXPECT_EQ(note.snippet, "") << "a locked note shows no snippet";
        } else {
            EXPECT_NE(note.snippet, "") << note.title;
        }
    }
    auto untitled = std::find_if(result.notes.begin(), result.notes.end(), [](const NavigatorNote& note) {
        return note.path == "iCloud / Notes" && note.title == "无标题";
    });
    EXPECT_NE(untitled, result.notes.end());
}

TEST_F(Navigator, ABlankQueryListsRecentNotesOnceThenTheNewestOthers) {
    // Called for its effect alone, before notesFolder is read below.
    library();
    std::vector<WrittenNote> notes;
    // A higher number means a later modification time, so 笔记 13 is the newest.
    for (int i = 0; i < 14; ++i) notes.push_back(addNote(fmt::format("笔记 {}", i), {}, notesFolder, 100 + i));
    auto& navigator = indexed();
    auto lowered = Unicode::lowercased(notes[0].uuid);

    // Twelve readable recent notes, one of them twice in another case, and one that no longer exists.
    std::vector<std::string> recent = {notes[0].uuid, lowered, "00000000-0000-4000-8000-000000000000"};
    for (int i = 1; i < 12; ++i) recent.push_back(notes[i].uuid);
    // The repeat and the missing note take up no row, so the recent part is 0 to 9 and stops at
    // ten. Three places are left of the 13, and the newest notes not yet shown fill them: 13, 12,
    // 11. Note 11 was also in the recent list, but beyond the tenth row, so it can still come in
    // here; 笔记 10 no longer fits.
    auto result = navigator.quickOpen("  ", recent, 13);

    EXPECT_TRUE(result.folders.empty());
    // Ten recent rows, then the newest notes not shown yet, up to the limit.
    EXPECT_EQ(titles(result.notes),
              (std::vector<std::string>{"笔记 0", "笔记 1", "笔记 2", "笔记 3", "笔记 4", "笔记 5", "笔记 6", "笔记 7",
                                        "笔记 8", "笔记 9", "笔记 13", "笔记 12", "笔记 11"}));
    EXPECT_EQ(result.notes.front().path, "iCloud / Notes");

    // Recent rows alone may pass a small limit; nothing is added then.
    EXPECT_EQ(navigator.quickOpen("", recent, 3).notes.size(), 10u);
}

TEST_F(Navigator, QuickOpenNeedsTheIndex) {
    auto parts = setup();
    // Without the index quick open reports an error, since an empty list would look like a search
    // with no hits. The newest note of a folder just comes back as absent.
    parts.search = nullptr;
    auto& navigator = start(parts);
    try {
        navigator.quickOpen("x", {}, 5);
        FAIL() << "no failure";
    } catch (const VelloranError& error) {
        EXPECT_EQ(error, VelloranError::permissionDB);
    }
    EXPECT_EQ(navigator.latestNote({"iCloud", "Notes"}), std::nullopt);
}

// A path starts with the account's name, followed by the folder titles from the top down. Four
// folders here are called Inbox, so a lookup by the last title alone would mix them up.
TEST_F(Navigator, TheNewestNoteOfAFolderComesFromThatExactFolderOrNotAtAll) {
    auto home = library().addAccount("家里");
    auto workInbox = library().addFolder({.title = "Inbox", .account = account});
    auto homeInbox = library().addFolder({.title = "Inbox", .account = home});
    auto lonely = library().addFolder({.title = "Inbox", .account = library().addAccount("空账户")});
    auto archive = library().addFolder({.title = "Archive", .account = account});
    // Stays empty. Its path differs from the Inbox directly under the account, whose note must not
    // be returned for it.
    library().addFolder({.title = "Inbox", .account = account, .parent = archive});
    addNote("工作新", {}, workInbox, 500);
    addNote("家里旧", {}, homeInbox, 300);
    addNote("家里更旧", {}, homeInbox, 200);
    (void)lonely;
    auto& navigator = indexed();

    // The newest note in any Inbox is 工作新 at 500, but it lies in the other account; within this
    // folder 300 beats 200.
    auto latest = navigator.latestNote({"家里", "Inbox"});
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->title, "家里旧");
    EXPECT_EQ(latest->path, "家里 / Inbox");
    EXPECT_EQ(latest->snippet, "");
    EXPECT_EQ(navigator.latestNote({"iCloud", "Inbox"})->title, "工作新");
    // The hits of the name "Inbox" are all of other folders: none of them is this folder's newest.
    EXPECT_EQ(navigator.latestNote({"空账户", "Inbox"}), std::nullopt);
    EXPECT_EQ(navigator.latestNote({"iCloud", "Archive", "Inbox"}), std::nullopt);
    // An empty path names no folder and gives no note, not an error.
    EXPECT_EQ(navigator.latestNote({}), std::nullopt);
}

TEST_F(Navigator, BacklinksJoinNotesAndIndexLinksOnceEachOrderedByTitle) {
    auto target = addNote("目标");
    auto nine = addNote("Note 9");
    auto ten = addNote("Note 10");
    auto both = addNote("apple");
    auto indexOnly = addNote("Banana");
    library().addNoteLink(ten, target.uuid, "目标");
    // The link holds the target's UUID in lower case and must still count as a link to it.
    library().addNoteLink(nine, Unicode::lowercased(target.uuid), "目标");
    library().addNoteLink(both, target.uuid, "目标");
    auto& navigator = indexed();
    // The note apple now links to the target in both the library and the index, Banana in the
    // index alone. The metadata is read from the store so that the indexed documents carry the
    // real notes' UUIDs.
    for (const auto& source : {both, indexOnly}) {
        NoteDoc doc;
        doc.meta = StoreReader().metaForUUID(source.uuid);
        doc.blocks = {ParagraphBlock{{NoteLinkInline{"目标", NoteRef{target.uuid, std::nullopt, std::nullopt}}}}};
        index->upsert(doc);
    }
    // A link whose source is gone from the library is left out.
    NoteDoc gone;
    gone.meta.ref.uuid = "0A000000-0000-4000-8000-00000000000A";
    gone.meta.title = "已删除";
    gone.blocks = {ParagraphBlock{{NoteLinkInline{"目标", NoteRef{target.uuid, std::nullopt, std::nullopt}}}}};
    index->upsert(gone);

    auto rows = navigator.backlinks(target.uuid);
    // The note known to both sources appears once. Case is ignored, so apple precedes Banana, and
    // digits compare as numbers, so Note 9 precedes Note 10.
    EXPECT_EQ(titles(rows), (std::vector<std::string>{"apple", "Banana", "Note 9", "Note 10"}));
    EXPECT_EQ(rows.front().uuid, both.uuid);
    EXPECT_EQ(rows.front().path, "iCloud / Notes");
    // A UUID that nothing links to gives an empty list, even when no such note exists.
    EXPECT_TRUE(navigator.backlinks("11111111-1111-4111-8111-111111111111").empty());
}

TEST_F(Navigator, ANewNoteGoesBesideTheGivenNoteThroughTheCreateRequest) {
    auto projects = library().addFolder({.title = "项目", .account = account});
    auto nested = library().addFolder({.title = "二期", .account = account, .parent = projects});
    auto deep = addNote("深处", {}, nested);
    // Given an account but no folder, so there is no folder to create beside.
    auto top = library().addNote({.title = "顶层", .account = account, .modified = 1, .body = body({"顶层"})});
    // Puts the requested folder into the new UUID, which lets the checks read the destination from
    // the return value. For the one text 没有结果 the UUID stays unset, as if the write had reported
    // no note.
    commands->handler = [this](const FakeCommands::Call& call) {
        NoteMeta meta;
        if (call.text != "没有结果") meta.ref.uuid = "NEW-" + call.id;
        return WriteResult{meta, std::nullopt};
    };
    auto& navigator = start();

    // The folder is sent as a path of titles without the account. A note without a folder, an
    // unknown id and no id at all fall back to Notes.
    EXPECT_EQ(navigator.createNote("# 回答", deep.uuid), "NEW-项目/二期");
    EXPECT_EQ(navigator.createNote("# 回答", top.uuid), "NEW-Notes");
    EXPECT_EQ(navigator.createNote("# 回答", std::string("没有这条笔记")), "NEW-Notes");
    EXPECT_EQ(navigator.createNote("# 回答", std::nullopt), "NEW-Notes");
    auto calls = commands->calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].text, "# 回答");
    // The request must not ask for a missing folder to be made.
    EXPECT_FALSE(calls[0].createFolder);

    try {
        navigator.createNote("没有结果", std::nullopt);
        FAIL() << "no failure";
    } catch (const VelloranError& error) {
        // A write that returns without a UUID is an error, because the caller would have no note
        // to open.
        EXPECT_EQ(error, VelloranError("READ_FAILED", "新笔记没有建好。"));
    }
    readOnly = true;
    try {
        navigator.createNote("# 回答", std::nullopt);
        FAIL() << "no failure";
    } catch (const IPCFailure& failure) {
        EXPECT_EQ(failure.code, "READ_ONLY_MODE");
    }
    // Four successful calls and the one without a result make five: in read-only mode the request
    // is refused before it reaches the commands.
    EXPECT_EQ(commands->calls().size(), 5u);
}
