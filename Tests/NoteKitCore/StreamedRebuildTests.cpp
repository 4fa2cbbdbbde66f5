/*
 * Checks that a search index rebuilt from notes streamed one at a time equals one rebuilt from the
 * whole list, and that a stream which breaks off leaves the old index as it was. The fixture
 * writes a library of seven notes, which a StoreReader gives out either as a list from documents()
 * or one by one through eachDocument(). SearchIndex::rebuild accepts that list or a function that
 * feeds it notes. contents() then turns an index file into sorted lines, so two files, or one file
 * before and after a failure, can be compared as plain vectors.
 */
#include <iomanip>
#include <sstream>

#include "FakeTableHTMLReader.h"
#include "NoteKitCore/Store/WindowGrams.h"
#include "NoteKitCore/Store/NoteGrams.h"
#include "NoteKitCore/Store/SearchIndex.h"
#include "NoteKitCore/Store/TrigramPhrase.h"
#include "Platform/Log.h"
#include "Platform/Overloaded.h"
#include "StoreFixture.h"

using namespace velloran;

namespace {

// A single run has to cover the whole text, and its length is in UTF-16 units, not bytes: "旅行计划"
// gives 4, although it takes 12 bytes in UTF-8.
ParsedNote plainNote(const std::string& text) {
    return ParsedNote{text, {ParsedRun{.length = static_cast<int64_t>(Unicode::utf16Length(text))}}};
}

// Text is quoted so that '5' stays distinct from the number 5, and 17 significant digits keep two
// different doubles from printing alike. Of a blob the size alone is shown.
std::string shown(const SQLValue& value) {
    std::ostringstream out;
    std::visit(velloran::overloaded{[&](std::nullptr_t) { out << "NULL"; },
                                    [&](int64_t number) { out << number; },
                                    [&](double number) { out << std::setprecision(17) << number; },
                                    [&](const std::string& text) { out << '\'' << text << '\''; },
                                    [&](const SQLBlob& blob) { out << "blob of " << blob.size(); }},
               value);
    return out.str();
}

std::vector<std::string> titles(const std::vector<NoteDoc>& docs) {
    std::vector<std::string> out;
    for (const auto& doc : docs) out.push_back(doc.meta.title);
    return out;
}

// A library with what a rebuild meets: Latin and Chinese text, tags, links between notes, a table whose
// cells come from the script reader, a locked note, a note in the trash and a note that cannot be decoded.
class StreamedRebuild : public StoreFixture {
protected:
    // The base fixture is set up first because library() belongs to it. The sink is added before a
    // note is read, so the message about a skipped note lands in it. The modified dates decide the
    // order of the list, which is why they don't follow the order of writing.
    void SetUp() override {
        StoreFixture::SetUp();
        log = std::make_shared<MemoryLogSink>();
        Log::addSink(log);
        auto& lib = library();
        auto account = lib.addAccount("iCloud");
        auto notes = lib.addFolder({.title = "Notes", .account = account});
        auto trash = lib.addFolder({.title = "Recently Deleted", .account = account, .folderType = 1});
        auto target = lib.addNote({.title = "旅行计划", .folder = notes, .modified = 40, .body = plainNote("旅行计划\n行李 #出行")});
        ParsedNote linkingBody = plainNote("Weekly review\nbudget ");
        // Runs follow one another through the text. The first covers the 21 units of "Weekly
        // review\nbudget ", and the run of length 1 added below falls on the attachment character
        // just appended. Appending text without a matching run would shift that.
        linkingBody.text += LibraryWriter::attachmentCharacter;
        linkingBody.runs.push_back({.length = 1, .attachmentID = "L", .attachmentUTI = LibraryWriter::noteLinkUTI});
        auto linking = lib.addNote({.title = "Weekly review", .folder = notes, .modified = 30, .body = linkingBody});
        // The identifier repeats the attachmentID "L" of the run, which ties the two together. The
        // token holds the uuid of the target, so the target has to be written first. This is the
        // one link the index ends up with.
        lib.addInlineAttachment(linking, {.identifier = "L",
                                          .typeUTI = LibraryWriter::noteLinkUTI,
                                          .altText = "旅行计划",
                                          .token = "applenotes:note/" + target.uuid});
        ParsedNote tableBody = plainNote("表格\n");
        tableBody.text += LibraryWriter::attachmentCharacter;
        tableBody.runs.push_back({.length = 1, .attachmentID = "T", .attachmentUTI = "com.apple.notes.table"});
        // Date 50 makes this the newest note outside the trash. It therefore leads the list but
        // ends the stream, which is the difference in order that the tests rely on.
        withTable = lib.addNote({.title = "表格", .folder = notes, .modified = 50, .body = tableBody});
        lib.addAttachment(withTable, {.identifier = "T", .typeUTI = "com.apple.notes.table"});
        lib.addNote({.title = "锁", .folder = notes, .modified = 20, .locked = true, .body = plainNote("秘密")});
        lib.addNote({.title = "废", .folder = trash, .modified = 60, .body = plainNote("废纸")});
        // These three bytes do not decode to a body. The reader leaves the note out and logs that
        // it skipped it.
        lib.addNote({.title = "坏的", .folder = notes, .modified = 10, .storedBody = std::vector<uint8_t>{0x1f, 0x8b, 1}});
        lib.addNote({.title = "最早", .folder = notes, .modified = 5, .body = plainNote("最早 #出行 coffee")});
    }
    // Log outlives the test, so a sink left in it would go on collecting the messages of later
    // tests.
    void TearDown() override {
        Log::removeSink(log);
        StoreFixture::TearDown();
    }

    // The index's own add function is handed straight to the reader, so each note goes into the
    // index as it is read and no list is built in between.
    static void streamFrom(StoreReader& reader, SearchIndex& index) {
        index.rebuild([&](const auto& add) { reader.eachDocument(add); });
    }

    // Every row and link the index holds, in a fixed order; the full-text tables read from the rows are
    // checked against them first.
    std::vector<std::string> contents(const std::filesystem::path& path) {
        SQLiteDatabase database(path.string());
        return database.write([](SQLiteConnection& db) {
            // SQLite keeps custom tokenizers and functions per connection, and this connection is
            // new. Without these calls the full-text tables below could not be opened.
            NoteGrams::registerTokenizer(db.handle());
            TrigramPhrase::registerFunction(db.handle());
            WindowGrams::registerTokenizers(db.handle());
            // FTS5 takes its commands as INSERTs into the table itself. With rank 1 the check also
            // compares the full-text index with the content it was built from, not just with
            // itself.
            for (const char* table : {"notes_fts", "notes_grams", "notes_junctions", "notes_words"})
                db.execute(std::string("INSERT INTO ") + table + "(" + table + ", rank) VALUES ('integrity-check', 1)");
            std::vector<std::string> out;
            // Sorting by uuid hides the order in which the notes were added, which differs between
            // the two kinds of rebuild.
            for (const auto& row : db.rows("SELECT * FROM note_record ORDER BY uuid")) {
                std::string line;
                for (size_t i = 0; i < row.size(); ++i) line += shown(row[i]) + " ";
                out.push_back(line);
            }
            for (const auto& row : db.rows("SELECT source, target FROM note_link ORDER BY source, target"))
                out.push_back(row.text(0) + " > " + row.text(1));
            return out;
        });
    }

    // The tag in this cell occurs nowhere in the stored text of the notes, so finding it proves
    // that the table was read through the script reader.
    std::shared_ptr<FakeTableHTMLReader> scripts =
        std::make_shared<FakeTableHTMLReader>(std::vector<std::string>{"<table><tr><td>护照 #证件</td></tr></table>"});
    std::shared_ptr<MemoryLogSink> log;
    WrittenNote withTable;
};

}  // namespace

TEST_F(StreamedRebuild, TheReaderHandsOverTheNotesOfTheListWithTableNotesLast) {
    StoreReader reader(std::nullopt, scripts);
    std::vector<NoteDoc> streamed;
    reader.eachDocument([&](NoteDoc doc) { streamed.push_back(std::move(doc)); });
    auto listed = reader.documents();
    // Newest first, by the dates 50, 40, 30, 20 and 5. The note in the trash (60) and the
    // undecodable one (10) are missing, while the locked note is listed.
    EXPECT_EQ(titles(listed), (std::vector<std::string>{"表格", "旅行计划", "Weekly review", "锁", "最早"}));
    EXPECT_EQ(titles(streamed), (std::vector<std::string>{"旅行计划", "Weekly review", "锁", "最早", "表格"}));
    EXPECT_EQ(streamed.back(), listed.front());
    EXPECT_EQ(streamed.back().meta.tags, std::vector<std::string>{"证件"});
    EXPECT_TRUE(log->contains("跳过无法读取的笔记"));

    // What the receiver throws ends the reading, and the connection is free again.
    int handed = 0;
    EXPECT_THROW(reader.eachDocument([&](NoteDoc) {
        if (++handed == 2) throw std::runtime_error("full");
    }),
                 std::runtime_error);
    EXPECT_EQ(handed, 2);
    // Seven notes were written and the one in the trash is not counted. The undecodable note is,
    // so this is one more than the list holds.
    EXPECT_EQ(reader.noteCount(), 6);
}

// The notes are read through a connection of their own: the reader answers meanwhile, the receiver too.
TEST_F(StreamedRebuild, TheReaderAnswersWhileItHandsOverNotes) {
    StoreReader reader(std::nullopt, scripts);
    // This local hides the function titles() of the same name.
    std::vector<std::string> titles;
    reader.eachDocument([&](NoteDoc doc) { titles.push_back(reader.note(doc.meta.ref.uuid).meta.title); });
    EXPECT_EQ(titles, (std::vector<std::string>{"旅行计划", "Weekly review", "锁", "最早", "表格"}));
}

TEST_F(StreamedRebuild, IndexesWhatARebuildFromTheWholeListIndexes) {
    StoreReader reader(std::nullopt, scripts);
    // Each index gets a file of its own, and both stay open while contents() reads the files
    // through further connections.
    SearchIndex listed(root / "listed.sqlite");
    listed.rebuild(reader.documents());
    SearchIndex streamed(root / "streamed.sqlite");
    streamFrom(reader, streamed);

    auto expected = contents(root / "listed.sqlite");
    EXPECT_EQ(expected.size(), 6u);  // five notes and the link
    EXPECT_EQ(contents(root / "streamed.sqlite"), expected);
    // The queries vary in length and script: one, two and four Chinese characters, a word found
    // just in the table cell, a Latin word and a single letter. Titles and snippets are compared
    // in order, so the ranking has to agree as well.
    for (const char* text : {"行", "出行", "旅行计划", "证件", "budget", "e"}) {
        SearchQuery query;
        query.query = text;
        auto hits = [](const std::vector<SearchHit>& found) {
            std::vector<std::string> out;
            for (const auto& hit : found) out.push_back(hit.meta.title + ": " + hit.snippet);
            return out;
        };
        EXPECT_EQ(hits(streamed.search(query)), hits(listed.search(query))) << text;
    }
}

TEST_F(StreamedRebuild, AFailureMidStreamLeavesTheOldIndexWhole) {
    StoreReader reader(std::nullopt, scripts);
    SearchIndex index(root / "state.sqlite");
    streamFrom(reader, index);
    auto before = contents(root / "state.sqlite");

    int handed = 0;
    EXPECT_THROW(index.rebuild([&](const auto& add) {
        reader.eachDocument([&](const NoteDoc& doc) {
            // The note is added before the throw, so two notes have already reached the new index
            // when it fails. The rebuild has to undo them and bring back the old rows.
            add(doc);
            if (++handed == 2) throw std::runtime_error("disk on fire");
        });
    }),
                 std::runtime_error);
    EXPECT_EQ(handed, 2);
    EXPECT_EQ(contents(root / "state.sqlite"), before);

    // The per-row triggers are back: a later note reaches every full-text table (checked by contents()).
    // Filled in field by field: from a temporary built with designated initialisers, GCC 12 at -O3 reports
    // a string of it as maybe uninitialised.
    NoteDoc later;
    later.meta.ref.uuid = "LATER";
    later.meta.title = "后来 zebra";
    index.upsert(later);
    // The new note has no links, so it adds exactly one line.
    EXPECT_EQ(contents(root / "state.sqlite").size(), before.size() + 1);
    SearchQuery query;
    query.query = "zebra";
    EXPECT_EQ(index.search(query).size(), 1u);
}
