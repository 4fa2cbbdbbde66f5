#include "NoteKitCore/Store/SearchIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "NoteKitCore/Store/CommonTrigrams.h"
#include "NoteKitCore/Store/FullTextQuery.h"
#include "NoteKitCore/Store/FullTextRank.h"
#include "NoteKitCore/Store/WindowGrams.h"
#include "NoteKitCore/Store/NoteGrams.h"
#include "NoteKitCore/Store/RepeatedTrigrams.h"
#include "NoteKitCore/Store/TrigramPhrase.h"
#include "Platform/Log.h"
#include "Platform/Unicode.h"
#include "Tests/Support/PositionalReference.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/Gate.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

const std::string us = "\x1f";

class SearchIndexTest : public ::testing::Test {
protected:
    // A second connection to the same file, for looking at what the index wrote.
    std::vector<SQLiteRow> raw(const std::string& sql) {
        SQLiteDatabase db(path.string());
        return db.read([&](SQLiteConnection& c) { return c.rows(sql); });
    }

    // The rows that hold a text as a phrase, and pass the condition on note_record, best first by bm25()
    // over a trigram table with positions made beside the index from its note rows as last committed,
    // or newest first by the date column: the order the index must give.
    std::vector<int64_t> referenceOrder(const std::string& text, const std::string& condition = "1",
                                        const std::string& order = "") {
        return referenceOrderOf(PositionalReference::phrase(text), condition, order);
    }
    // The same for a full-text query of the table with positions.
    std::vector<int64_t> referenceOrderOf(const std::string& match, const std::string& condition = "1",
                                          const std::string& order = "") {
        SQLiteDatabase db(path.string());
        return db.write([&](SQLiteConnection& c) {
            PositionalReference::build(c);
            std::vector<int64_t> out;
            for (const auto& value :
                 c.column("SELECT note_record.rowid FROM note_record JOIN (SELECT rowid AS r, bm25(reference_fts) AS s "
                          "FROM reference_fts WHERE reference_fts MATCH ?) ON r = note_record.rowid WHERE " + condition +
                              " ORDER BY " + (order.empty() ? "s, note_record.rowid" : order + " DESC"),
                          {match}))
                out.push_back(sqlInt64(value));
            return out;
        });
    }

    std::vector<std::string> titlesOf(const std::vector<int64_t>& rowids) {
        std::vector<std::string> out;
        for (int64_t rowid : rowids)
            out.push_back(raw("SELECT title FROM note_record WHERE rowid = " + std::to_string(rowid))[0].text(0));
        return out;
    }

    // The titles of the notes that hold "kiwi", best first by bm25() over the file as last committed.
    std::vector<std::string> kiwiByBm25() { return titlesOf(referenceOrder("kiwi")); }

    // The names of the tables, indexes and triggers in a file.
    static std::set<std::string> schemaNames(const std::filesystem::path& file) {
        std::set<std::string> names;
        SQLiteDatabase db(file.string());
        for (const auto& row : db.read([](SQLiteConnection& c) { return c.rows("SELECT name FROM sqlite_master"); }))
            names.insert(row.text(0));
        return names;
    }
    std::set<std::string> schemaOfANewIndex() {
        SearchIndex fresh(scratch.path() / "new.sqlite");
        return schemaNames(scratch.path() / "new.sqlite");
    }

    // Throws unless the full-text tables read from the note rows agree with them.
    void checkFullTextTables() {
        SQLiteDatabase(path.string()).write([](SQLiteConnection& c) {
            NoteGrams::registerTokenizer(c.handle());
            TrigramPhrase::registerFunction(c.handle());
            WindowGrams::registerTokenizers(c.handle());
            for (const char* table : {"notes_fts", "notes_grams", "notes_junctions", "notes_words"})
                c.execute(std::string("INSERT INTO ") + table + "(" + table + ", rank) VALUES ('integrity-check', 1)");
        });
    }

    ScratchFolder scratch{"search-index"};
    std::filesystem::path path = scratch.path() / "state.sqlite";
};

struct NoteSpec {
    std::string uuid;
    std::string title;
    Inlines body;
    std::vector<std::string> folderPath = {"Notes"};
    std::vector<std::string> tags = {};
    double modified = 0;
    double created = 0;
};

NoteDoc note(NoteSpec spec) {
    NoteDoc doc;
    doc.meta.ref = NoteRef{spec.uuid, std::nullopt, std::nullopt};
    doc.meta.title = spec.title;
    doc.meta.folderPath = spec.folderPath;
    doc.meta.account = "iCloud";
    doc.meta.tags = spec.tags;
    doc.meta.created = Date{spec.created};
    doc.meta.modified = Date{spec.modified};
    if (!spec.body.empty()) doc.blocks.push_back(ParagraphBlock{spec.body});
    return doc;
}

Inlines inlines(const std::string& value) { return {TextInline{value, Style::plain}}; }

std::vector<std::string> titles(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (const auto& hit : hits) out.push_back(hit.meta.title);
    return out;
}

SearchQuery textQuery(const std::string& value) {
    SearchQuery query;
    query.query = value;
    return query;
}

// The titles of the notes that hold "kiwi", best first as the index ranks them.
std::vector<std::string> kiwiRanked(SearchIndex& index) {
    return titles(index.search(SearchQuery{.query = "kiwi", .limit = 10, .sort = SearchQuery::Sort::relevance}));
}

// A file with two notes, as an index made before the window table had it.
void makeFileWithoutWindowTable(const std::filesystem::path& path, const std::string& table) {
    std::filesystem::remove_all(path.parent_path());
    std::filesystem::create_directories(path.parent_path());
    {
        SearchIndex index(path);
        index.upsert(note({.uuid = "n1", .title = "周报", .body = inlines("plans for the garden"), .modified = 1}));
        index.upsert(note({.uuid = "n2", .title = "other", .body = inlines("the garden plans"), .modified = 2}));
    }
    SQLiteDatabase(path.string()).write([&](SQLiteConnection& c) {
        TrigramPhrase::registerFunction(c.handle());
        WindowGrams::registerTokenizers(c.handle());
        c.executeScript("DROP TRIGGER note_record_ai; DROP TRIGGER note_record_ad; DROP TRIGGER note_record_au; "
                        "DROP TABLE " + table + ";");
    });
}

}  // namespace

TEST_F(SearchIndexTest, CreatesTheSchemaInANewFile) {
    SearchIndex index(path);
    std::set<std::string> names;
    for (const auto& row : raw("SELECT name FROM sqlite_master")) names.insert(row.text(0));
    for (const char* name : {"note_record", "notes_fts", "notes_fts_data", "notes_grams", "note_link",
                             "note_link_target", "note_record_modified", "note_record_created", "note_filter", "note_record_ai",
                             "note_record_ad", "note_record_au"})
        EXPECT_TRUE(names.count(name)) << name;
    EXPECT_EQ(raw("PRAGMA user_version")[0].int64(0), 3);
    EXPECT_EQ(index.count(), 0);
}

TEST_F(SearchIndexTest, MigrationClearsRecordsBelowVersionTwoAndKeepsLinks) {
    for (int64_t version : {0, 1, 2, 3, 4}) {
        std::filesystem::remove(path);
        {
            SearchIndex index(path);
            Inlines body = {NoteLinkInline{"other", NoteRef{"BBBB", std::nullopt, std::nullopt}}};
            index.upsert(note({.uuid = "AAAA", .title = "kept or not", .body = body}));
        }
        SQLiteDatabase(path.string()).write([&](SQLiteConnection& c) {
            c.execute("PRAGMA user_version = " + std::to_string(version));
        });
        SearchIndex index(path);
        EXPECT_EQ(index.count(), version >= 2 ? 1 : 0) << version;
        EXPECT_EQ(index.search(textQuery("kept")).size(), version >= 2 ? 1u : 0u) << version;
        EXPECT_EQ(index.linkSources("bbbb"), std::vector<std::string>{"aaaa"}) << version;
        EXPECT_EQ(raw("PRAGMA user_version")[0].int64(0), std::max<int64_t>(version, 3));
    }
}

// Files of version 2 have full-text tables with positions: they are made again from the note rows, which
// stay, and find what they found.
TEST_F(SearchIndexTest, AFileOfVersionTwoGetsItsFullTextTablesMadeAgainFromItsNoteRows) {
    {
        SearchIndex index(path);
        index.upsert(note({.uuid = "n1", .title = "周报", .body = inlines("kiwi tart"), .modified = 1}));
        index.upsert(note({.uuid = "n2", .title = "kiwi", .body = inlines("kiwi kiwi"), .modified = 2}));
    }
    SQLiteDatabase(path.string()).write([](SQLiteConnection& c) {
        NoteGrams::registerTokenizer(c.handle());
        c.executeScript("DROP TRIGGER note_record_ai; DROP TRIGGER note_record_ad; DROP TRIGGER note_record_au; "
                        "DROP TABLE notes_fts; DROP TABLE notes_grams;");
        c.execute("CREATE VIRTUAL TABLE notes_fts USING fts5(title, folder, body_text, tags, content='note_record', "
                  "content_rowid='rowid', tokenize='trigram case_sensitive 0')");
        c.execute("CREATE VIRTUAL TABLE notes_grams USING fts5(title, folder, body_text, tags, content='note_record', "
                  "content_rowid='rowid', tokenize='velloran_grams', detail=none)");
        c.execute("INSERT INTO notes_fts(notes_fts) VALUES ('rebuild')");
        c.execute("INSERT INTO notes_grams(notes_grams) VALUES ('rebuild')");
        c.execute("PRAGMA user_version = 2");
    });
    // Made before files could give free pages back.
    SQLiteDatabase(path.string()).executeOutsideTransaction("PRAGMA auto_vacuum = NONE; VACUUM");
    SearchIndex index(path);
    EXPECT_EQ(index.count(), 2);
    // Copied anew without the old tables: no free pages, and it gives them back from now on.
    EXPECT_EQ(raw("PRAGMA auto_vacuum")[0].int64(0), 2);
    EXPECT_EQ(raw("PRAGMA freelist_count")[0].int64(0), 0);
    for (const char* table : {"notes_fts", "notes_grams"})
        EXPECT_NE(raw(std::string("SELECT sql FROM sqlite_master WHERE name = '") + table + "'")[0].text(0).find(
                      "detail=none"),
                  std::string::npos)
            << table;
    EXPECT_EQ(titles(index.search(textQuery("KIWI"))), (std::vector<std::string>{"kiwi", "周报"}));
    EXPECT_EQ(titles(index.search(textQuery("周"))), std::vector<std::string>{"周报"});
    index.upsert(note({.uuid = "n3", .title = "kiwis", .modified = 3}));
    EXPECT_EQ(titles(index.search(textQuery("kiwi"))).size(), 3u);
    checkFullTextTables();
}

TEST_F(SearchIndexTest, AFileFromBeforeTheGramTableGetsItsEntriesIntoIt) {
    {
        SearchIndex index(path);
        index.upsert(note({.uuid = "n1", .title = "周报", .body = inlines("Xy")}));
    }
    SQLiteDatabase(path.string()).write([](SQLiteConnection& c) {
        NoteGrams::registerTokenizer(c.handle());
        c.executeScript("DROP TRIGGER note_record_ai; DROP TRIGGER note_record_ad; DROP TRIGGER note_record_au; "
                        "DROP TABLE notes_grams;");
    });
    SearchIndex index(path);
    EXPECT_EQ(titles(index.search(textQuery("周"))), std::vector<std::string>{"周报"});
    EXPECT_EQ(titles(index.search(textQuery("xY"))), std::vector<std::string>{"周报"});
    index.remove("n1");
    EXPECT_TRUE(index.search(textQuery("周")).empty());
}

// Files from before either window table get it made from their note rows: left empty, it would rule out
// every note.
// An older file's window tables are filled after opening: until then searches answer without them, and
// notes written or removed meanwhile are in the filled tables as they are in the note rows.
TEST_F(SearchIndexTest, AFileFromBeforeAWindowTableGetsItsEntriesIntoIt) {
    for (const std::string table : {"notes_junctions", "notes_words"}) {
        SCOPED_TRACE(table);
        makeFileWithoutWindowTable(path, table);
        SearchIndex index(path, false);
        EXPECT_TRUE(index.fillingWindows());
        auto expectFound = [&](const std::string& weekly) {
            EXPECT_EQ(titles(index.search(textQuery("for the gar"))), std::vector<std::string>{weekly});
            EXPECT_EQ(titles(index.search(textQuery("garden plans"))), std::vector<std::string>{"other"});
        };
        expectFound("周报");
        EXPECT_EQ(titles(index.search(textQuery("PLANS F"))), std::vector<std::string>{"周报"});
        index.upsert(note({.uuid = "n3", .title = "new", .body = inlines("seeds for the garden")}));
        index.remove("n1");
        expectFound("new");
        index.fillWindows();
        EXPECT_FALSE(index.fillingWindows());
        checkFullTextTables();
        expectFound("new");
        index.upsert(note({.uuid = "n4", .title = "newer", .body = inlines("roses for the garden")}));
        index.remove("n3");
        expectFound("newer");
        checkFullTextTables();
        // Filled once, they stay filled at the next opening.
        EXPECT_FALSE(SearchIndex(path, false).fillingWindows());
    }
}

// The fill is a write of its own: searches answer while it waits for the file, here held by another
// connection. By default the index fills on a thread of its own, and closing it midway leaves the file
// to be filled at the next opening.
TEST_F(SearchIndexTest, SearchesAnswerWhileTheWindowTablesAreFilled) {
    makeFileWithoutWindowTable(path, "notes_words");
    {
        SearchIndex index(path, false);
        SQLiteDatabase other(path.string());
        other.executeOutsideTransaction("BEGIN IMMEDIATE");
        std::atomic<bool> failed = false;
        std::thread fill([&] {
            try {
                index.fillWindows();
            } catch (const SQLiteError&) {
                failed = true;
            }
        });
        EXPECT_EQ(titles(index.search(textQuery("for the gar"))), std::vector<std::string>{"周报"});
        EXPECT_EQ(titles(index.search(textQuery("garden plans"))), std::vector<std::string>{"other"});
        EXPECT_EQ(titles(index.search(textQuery("周"))), std::vector<std::string>{"周报"});
        EXPECT_TRUE(index.fillingWindows());
        other.executeOutsideTransaction("COMMIT");
        fill.join();
        EXPECT_FALSE(failed);
        EXPECT_FALSE(index.fillingWindows());
        EXPECT_EQ(titles(index.search(textQuery("for the gar"))), std::vector<std::string>{"周报"});
    }
    checkFullTextTables();

    makeFileWithoutWindowTable(path, "notes_words");
    { SearchIndex closedAtOnce(path); }
    {
        SearchIndex index(path);
        EXPECT_TRUE(eventually([&] { return !index.fillingWindows(); }));
        EXPECT_EQ(titles(index.search(textQuery("garden plans"))), std::vector<std::string>{"other"});
    }
    checkFullTextTables();
}

// Full-text searches with filters check them in note_filter, which follows every change to the notes.
TEST_F(SearchIndexTest, AFileFromBeforeTheFilterTableGetsItsRowsIntoIt) {
    {
        SearchIndex index(path);
        index.upsert(note({.uuid = "n1", .title = "weekly report", .folderPath = {"Work"}, .tags = {"todo"}, .modified = 50}));
        index.upsert(note({.uuid = "n2", .title = "weekly plan", .folderPath = {"Home"}, .modified = 60}));
    }
    SQLiteDatabase(path.string()).write([](SQLiteConnection& c) {
        c.executeScript("DROP TRIGGER note_record_ai; DROP TRIGGER note_record_ad; DROP TRIGGER note_record_au; "
                        "DROP TABLE note_filter;");
    });
    SearchIndex index(path);
    auto found = [&](SearchQuery query) {
        query.query = "weekly";
        std::vector<std::string> out;
        for (auto sort : {SearchQuery::Sort::relevance, SearchQuery::Sort::time}) {
            query.sort = sort;
            auto hits = titles(index.search(query));
            std::sort(hits.begin(), hits.end());
            out.insert(out.end(), hits.begin(), hits.end());
        }
        return out;
    };
    using Titles = std::vector<std::string>;
    EXPECT_EQ(found({.folder = "Work"}), (Titles{"weekly report", "weekly report"}));
    EXPECT_EQ(found({.tag = "todo"}), (Titles{"weekly report", "weekly report"}));
    EXPECT_EQ(found({.since = Date{55}}), (Titles{"weekly plan", "weekly plan"}));
    index.upsert(note({.uuid = "n2", .title = "weekly plan", .folderPath = {"Work"}, .modified = 40}));
    EXPECT_EQ(found({.folder = "Work"}), (Titles{"weekly plan", "weekly report", "weekly plan", "weekly report"}));
    EXPECT_TRUE(found({.since = Date{55}}).empty());
    index.remove("n1");
    EXPECT_EQ(found({.folder = "Work"}), (Titles{"weekly plan", "weekly plan"}));
    EXPECT_EQ(raw("SELECT count(*) FROM note_filter")[0].int64(0), 1);
}

TEST_F(SearchIndexTest, WritesFolderTagsAndBodyInTheirStoredForms) {
    SearchIndex index(path);
    auto withPK = note({.uuid = "Upper-1", .title = "A", .body = inlines("plain"), .folderPath = {"A", "B"},
                        .tags = {"a", "b"}, .modified = 20, .created = 10});
    withPK.meta.ref.pk = 7;
    withPK.meta.url = "https://example.com";
    withPK.meta.isLocked = true;
    withPK.blocks.push_back(ParagraphBlock{{TagInline{"ignored"}}});
    index.upsert(withPK);
    index.upsert(note({.uuid = "u-2", .title = "B", .body = {TextInline{"see ", {}}, TagInline{"work"}},
                       .folderPath = {}}));
    index.upsert(note({.uuid = "u-3", .title = "C"}));

    auto rows = raw("SELECT uuid, pk, folder, tags, body_text, created, modified, locked, url FROM note_record "
                    "ORDER BY title");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].text(0), "Upper-1");
    EXPECT_EQ(rows[0].int64(1), 7);
    EXPECT_EQ(rows[0].text(2), "A" + us + "B");
    EXPECT_EQ(rows[0].text(3), us + "a" + us + "b" + us);
    EXPECT_EQ(rows[0].text(4), "plain\n#ignored");
    EXPECT_EQ(rows[0].real(5), 10);
    EXPECT_EQ(rows[0].real(6), 20);
    EXPECT_EQ(rows[0].int64(7), 1);
    EXPECT_EQ(rows[0].text(8), "https://example.com");
    EXPECT_TRUE(rows[1].isNull(1));
    EXPECT_EQ(rows[1].text(2), "");
    EXPECT_EQ(rows[1].text(3), us + "work" + us);
    EXPECT_EQ(rows[2].text(3), us + us);
    EXPECT_TRUE(rows[2].isNull(8));

    // Read back by a search, the metadata is what was written.
    SearchQuery query;
    query.sort = SearchQuery::Sort::time;
    auto hits = index.search(query);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].meta, withPK.meta);
    EXPECT_EQ(index.indexedModified(),
              (std::map<std::string, std::optional<Date>>{{"Upper-1", Date{20}}, {"u-2", Date{}}, {"u-3", Date{}}}));
}

TEST_F(SearchIndexTest, KeepsLinksBetweenNotes) {
    SearchIndex index(path);
    const std::string target = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    Inlines body = {
        LinkInline{"twice", "notes://showNote?identifier=" + target},
        NoteLinkInline{"again", NoteRef{target, std::nullopt, std::nullopt}},
        NoteLinkInline{"myself", NoteRef{"SRC-1", std::nullopt, std::nullopt}},
    };
    index.upsert(note({.uuid = "SRC-1", .title = "source", .body = body}));
    index.upsert(note({.uuid = "src-0", .title = "other source", .body = {body[1]}}));

    EXPECT_EQ(raw("SELECT COUNT(*) FROM note_link")[0].int64(0), 2);
    std::vector<std::string> sources{"src-0", "src-1"};
    EXPECT_EQ(index.linkSources(target), sources);
    EXPECT_EQ(index.linkSources(Unicode::lowercased(target)), sources);
    EXPECT_TRUE(index.linkSources("src-1").empty());

    index.remove("SRC-1");
    index.remove("not-indexed");
    EXPECT_EQ(index.linkSources(target), std::vector<std::string>{"src-0"});
    EXPECT_EQ(index.count(), 1);
}

TEST_F(SearchIndexTest, UpsertReplacesAndRebuildReplacesEverything) {
    SearchIndex index(path);
    index.upsert(note({.uuid = "n1", .title = "first", .body = inlines("old words")}));
    index.upsert(note({.uuid = "n1", .title = "first", .body = inlines("new words")}));
    EXPECT_EQ(index.count(), 1);
    EXPECT_TRUE(index.search(textQuery("old")).empty());
    EXPECT_EQ(index.search(textQuery("new")).size(), 1u);

    index.rebuild({note({.uuid = "r1", .title = "rebuilt"}), note({.uuid = "r2", .title = "rebuilt too"})});
    EXPECT_EQ(index.count(), 2);
    EXPECT_TRUE(index.search(textQuery("words")).empty());

    index.rebuild(std::vector<NoteDoc>{});
    EXPECT_EQ(index.count(), 0);
    EXPECT_EQ(raw("SELECT COUNT(*) FROM note_link")[0].int64(0), 0);
}

TEST_F(SearchIndexTest, AnEntryFromMetadataAloneIsFoundByTitleAndHasNoIndexedDate) {
    SearchIndex index(path);
    Inlines body = {TextInline{"old words ", Style::plain}, NoteLinkInline{"l", NoteRef{"BBBB", std::nullopt, std::nullopt}}};
    index.upsert(note({.uuid = "n1", .title = "damaged", .body = body, .modified = 5}));
    auto meta = note({.uuid = "n1", .title = "damaged note", .modified = 9}).meta;
    index.upsertMetadata(meta);
    EXPECT_EQ(index.search(textQuery("damaged note")).at(0).meta, meta);
    EXPECT_TRUE(index.search(textQuery("old words")).empty());
    EXPECT_TRUE(index.linkSources("bbbb").empty());
    EXPECT_EQ(index.indexedModified(), (std::map<std::string, std::optional<Date>>{{"n1", std::nullopt}}));

    // Read whole again, the entry has its date back.
    index.upsert(note({.uuid = "n1", .title = "damaged note", .modified = 9}));
    EXPECT_EQ(index.indexedModified(), (std::map<std::string, std::optional<Date>>{{"n1", Date{9}}}));
}

TEST_F(SearchIndexTest, AFileFromBeforeMetadataOnlyEntriesKeepsItsEntriesAsReadWhole) {
    {
        SearchIndex index(path);
        index.upsert(note({.uuid = "n1", .title = "kept", .modified = 3}));
    }
    SQLiteDatabase(path.string()).write([](SQLiteConnection& c) {
        // The change checks the triggers, which name the gram, repeat and junction tables and the repeat
        // function.
        NoteGrams::registerTokenizer(c.handle());
        TrigramPhrase::registerFunction(c.handle());
        RepeatedTrigrams::registerFunctions(c.handle());
        WindowGrams::registerTokenizers(c.handle());
        c.execute("DROP INDEX note_record_dates");  // files of that time had no index of the column either
        c.execute("ALTER TABLE note_record DROP COLUMN body_read");
    });
    SearchIndex index(path);
    EXPECT_EQ(index.indexedModified(), (std::map<std::string, std::optional<Date>>{{"n1", Date{3}}}));
    index.upsertMetadata(note({.uuid = "n2", .title = "new"}).meta);
    EXPECT_EQ(index.indexedModified().at("n2"), std::nullopt);
}

TEST_F(SearchIndexTest, RebuildSkipsNotesWithoutAUUIDAndRepeatedUUIDs) {
    auto sink = std::make_shared<MemoryLogSink>();
    Log::addSink(sink);
    SearchIndex index(path);
    index.rebuild({note({.uuid = "same", .title = "kept"}), note({.uuid = "", .title = "no identity"}),
                   note({.uuid = "same", .title = "duplicate"}), note({.uuid = "other", .title = "also kept"})});
    index.upsert(note({.uuid = "", .title = "no identity either"}));
    Log::removeSink(sink);

    SearchQuery all;
    all.sort = SearchQuery::Sort::time;
    auto found = titles(index.search(all));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"also kept", "kept"}));
    EXPECT_TRUE(sink->contains("same"));
    EXPECT_TRUE(sink->contains("no identity"));
}

TEST_F(SearchIndexTest, LimitBelowOneAnswersWithoutTheDatabase) {
    SearchIndex index(path);
    SQLiteDatabase(path.string()).write([](SQLiteConnection& c) { c.execute("DROP TABLE note_record"); });
    for (int64_t limit : {0, -1}) {
        SearchQuery query;
        query.limit = limit;
        EXPECT_TRUE(index.search(query).empty());
    }
    EXPECT_THROW(index.search(SearchQuery{}), SQLiteError);
}

TEST_F(SearchIndexTest, TextFilterUsesLikeForShortTextsAndTheTrigramIndexForLongerOnes) {
    SearchIndex index(path);
    index.rebuild({
        note({.uuid = "1", .title = "Shopping", .body = inlines("buy milk"), .modified = 1}),
        note({.uuid = "2", .title = "Ideas", .body = inlines("a new App"), .folderPath = {"Milky Way"}, .modified = 2}),
        note({.uuid = "3", .title = "周报", .body = inlines("本周完成了索引"), .tags = {"mi"}, .modified = 3}),
        note({.uuid = "4", .title = "quotes", .body = inlines("say a\"b or ab; 100% sure_ly \\ done"), .modified = 4}),
    });
    struct Case {
        std::string query;
        std::vector<std::string> titles;
    } cases[] = {
        {"mi", {"周报", "Shopping"}},        // title, body and tags, not the folder; newest first
        {"MIL", {"Ideas", "Shopping"}},     // three characters: the folder counts too, case ignored
        {"  \n", {"quotes", "周报", "Ideas", "Shopping"}},
        {"周", {"周报"}},
        {"完成了", {"周报"}},
        {"\t完成了 \t", {"周报"}},           // tabs are trimmed like other blanks
        {"\t\u3000", {"quotes", "周报", "Ideas", "Shopping"}},
        {"a\"b", {"quotes"}},
        {"ab OR milk", {}},                 // operators are searched as text
        {"title:Ideas", {}},
        {"%", {"quotes"}},
        {"_", {"quotes"}},
        {"\\", {"quotes"}},
        {"0%", {"quotes"}},
        {"y%", {}},
    };
    for (const auto& c : cases) {
        auto query = textQuery(c.query);
        query.sort = SearchQuery::Sort::time;
        EXPECT_EQ(titles(index.search(query)), c.titles) << c.query;
    }
}

TEST_F(SearchIndexTest, FoldersTagsAndDatesFilter) {
    SearchIndex index(path);
    index.rebuild({
        note({.uuid = "1", .title = "drafts", .folderPath = {"Inbox", "Work", "Drafts"}, .tags = {"work"},
              .modified = 100, .created = 10}),
        note({.uuid = "2", .title = "homework", .folderPath = {"Workshop"}, .tags = {"homework"}, .modified = 200,
              .created = 20}),
        note({.uuid = "3", .title = "percent", .folderPath = {"50%"}, .modified = 300, .created = 30}),
    });
    auto folderHits = [&](const std::string& folderFilter) {
        SearchQuery query;
        query.folder = folderFilter;
        return titles(index.search(query));
    };
    for (const auto& filter : {"Work", "Inbox", "Drafts", "Inbox\x1fWork", "Inbox\x1fWork\x1f" "Drafts"})
        EXPECT_EQ(folderHits(filter), std::vector<std::string>{"drafts"}) << filter;
    EXPECT_EQ(SearchQuery::folderFilter({"Inbox", "Work"}), "Inbox\x1fWork");
    EXPECT_EQ(folderHits(SearchQuery::folderFilter({"Work", "Drafts"})), std::vector<std::string>{"drafts"});
    EXPECT_TRUE(folderHits(SearchQuery::folderFilter({"Drafts", "Work"})).empty());
    EXPECT_TRUE(folderHits("Wor").empty());
    EXPECT_TRUE(folderHits("5_%").empty());
    EXPECT_EQ(folderHits("").size(), 3u);

    SearchQuery byTag;
    byTag.tag = "work";
    EXPECT_EQ(titles(index.search(byTag)), std::vector<std::string>{"drafts"});

    SearchQuery window;
    window.since = Date{100};
    window.until = Date{200};
    EXPECT_EQ(titles(index.search(window)), (std::vector<std::string>{"homework", "drafts"}));
    window.dateField = SearchQuery::DateField::created;
    window.since = Date{20};
    window.until = Date{30};
    EXPECT_EQ(titles(index.search(window)), (std::vector<std::string>{"percent", "homework"}));
    window.limit = 1;
    EXPECT_EQ(titles(index.search(window)), std::vector<std::string>{"percent"});

    EXPECT_EQ(parseDateField("created"), SearchQuery::DateField::created);
    EXPECT_FALSE(parseDateField("Created"));
}

TEST_F(SearchIndexTest, RelevanceOrdersFullTextMatchesByRank) {
    SearchIndex index(path);
    index.rebuild({
        note({.uuid = "1", .title = "newest", .body = inlines("one apple in a long text about many other things entirely"),
              .modified = 3}),
        note({.uuid = "2", .title = "apple apple", .body = inlines("apple apple apple"), .modified = 1}),
        note({.uuid = "3", .title = "ap", .body = inlines("ap"), .modified = 2}),
    });
    auto query = textQuery("apple");
    EXPECT_EQ(titles(index.search(query)), (std::vector<std::string>{"apple apple", "newest"}));
    query.sort = SearchQuery::Sort::time;
    EXPECT_EQ(titles(index.search(query)), (std::vector<std::string>{"newest", "apple apple"}));
    auto shortQuery = textQuery("ap");
    EXPECT_EQ(titles(index.search(shortQuery)), (std::vector<std::string>{"newest", "ap", "apple apple"}));
}

// Full-text matches come in the order of bm25(), to the last bit, equal scores by row id: for rows of
// every size and for rows that tie, also when only some of the matches are wanted.
TEST_F(SearchIndexTest, RankedMatchesComeInTheOrderOfBm25) {
    const std::vector<std::string> words = {"apple", "pie", "apricot", "crumble", "tea", "cake"};
    std::mt19937 random(3);
    std::vector<NoteDoc> notes;
    for (int i = 0; i < 80; ++i) {
        std::string body;
        for (size_t k = 0, n = 1 + random() % 40; k < n; ++k) body += words[random() % words.size()] + " ";
        if (i % 10 == 0) body = "apple pie";  // ties
        notes.push_back(note({.uuid = std::to_string(i), .title = words[random() % words.size()], .body = inlines(body),
                              .tags = i % 4 == 0 ? std::vector<std::string>{"apple"} : std::vector<std::string>{}}));
    }
    SearchIndex index(path);
    index.rebuild(notes);
    SQLiteDatabase db(path.string());
    FullTextRank::TableFigures figures("notes_fts");
    db.read([&](SQLiteConnection& c) {
        TrigramPhrase::registerFunction(c.handle());
        figures.refresh(c);
    });
    for (std::string text : {"apple", "pie tea", "ppl", "apple pie"}) {
        for (const char* wanted : {"1", "note_record.rowid % 3 = 0"}) {
            auto expected = referenceOrder(text, wanted);
            auto matches = db.read([&](SQLiteConnection& c) {
                return FullTextRank::readMatches(c, "SELECT rowid, " + std::string(TrigramPhrase::functionName) +
                                                        "(?, title, folder, body_text, tags), " + wanted +
                                                        " FROM note_record",
                                                 {text});
            });
            EXPECT_GT(expected.size(), 5u) << text;
            EXPECT_EQ(FullTextRank::best(figures, matches, 1000), expected) << text << " " << wanted;
            auto firstThree = std::vector<int64_t>(expected.begin(), expected.begin() + 3);
            EXPECT_EQ(FullTextRank::best(figures, matches, 3), firstThree) << text << " " << wanted;
        }
    }
}

// Each word of a text is found as the text alone would be, in any order and anywhere in the note; the
// notes that hold them all are ranked as bm25() ranks the words of three or more characters together.
TEST_F(SearchIndexTest, EveryWordOfATextIsFoundApartAndRankedAsBm25RanksThemTogether) {
    const std::vector<std::string> words = {"apple", "pie", "apricot", "crumble", "tea", "cake"};
    std::mt19937 random(5);
    std::vector<NoteDoc> notes;
    for (int i = 0; i < 80; ++i) {
        std::string body;
        for (size_t k = 0, n = 1 + random() % 30; k < n; ++k) body += words[random() % words.size()] + " ";
        notes.push_back(note({.uuid = std::to_string(i), .title = "t" + std::to_string(i), .body = inlines(body),
                              .folderPath = {i % 2 ? "Odd" : "Even"}, .modified = static_cast<double>(i)}));
    }
    notes.push_back(note({.uuid = "cd", .title = "成都的火锅", .body = inlines("很辣 crumble"), .modified = 200}));
    notes.push_back(note({.uuid = "c", .title = "成都", .body = inlines("小吃"), .modified = 300}));
    SearchIndex index(path);
    index.rebuild(notes);
    auto rowidsOf = [&](const std::vector<SearchHit>& hits) {
        std::vector<int64_t> out;
        for (const auto& hit : hits)
            out.push_back(raw("SELECT rowid FROM note_record WHERE uuid = '" + hit.meta.ref.uuid + "'")[0].int64(0));
        return out;
    };
    auto query = [](std::string text, std::optional<std::string> folder = std::nullopt) {
        return SearchQuery{.query = std::move(text), .folder = std::move(folder), .limit = 100};
    };
    EXPECT_EQ(rowidsOf(index.searchEveryWord(query("crumble apricot"))),
              referenceOrderOf("\"crumble\" AND \"apricot\""));
    EXPECT_EQ(rowidsOf(index.searchEveryWord(query(" tea\u3000cake apple tea "))),
              referenceOrderOf("\"tea\" AND \"cake\" AND \"apple\""));
    EXPECT_EQ(rowidsOf(index.searchEveryWord(query("apricot crumble", "Odd"))),
              referenceOrderOf("\"apricot\" AND \"crumble\"", "folder = 'Odd'"));
    auto limited = query("cake pie");
    limited.limit = 3;
    auto firstThree = referenceOrderOf("\"cake\" AND \"pie\"");
    firstThree.resize(3);
    EXPECT_EQ(rowidsOf(index.searchEveryWord(limited)), firstThree);
    auto newest = query("cake pie");
    newest.sort = SearchQuery::Sort::time;
    EXPECT_EQ(rowidsOf(index.searchEveryWord(newest)), referenceOrderOf("\"cake\" AND \"pie\"", "1", "modified"));

    // Words of one or two characters are found as such texts are, newest first when no word is longer.
    EXPECT_EQ(titles(index.searchEveryWord(query("火锅 成都"))), std::vector<std::string>{"成都的火锅"});
    EXPECT_EQ(titles(index.searchEveryWord(query("成都 辣"))), std::vector<std::string>{"成都的火锅"});
    EXPECT_EQ(titles(index.searchEveryWord(query("成都 crumble"))), std::vector<std::string>{"成都的火锅"});
    EXPECT_TRUE(index.searchEveryWord(query("成都 小吃 火锅")).empty());
    // One word is no query of words.
    EXPECT_TRUE(index.searchEveryWord(query(" crumble ")).empty());
    // The snippet shows the first word.
    EXPECT_EQ(index.searchEveryWord(query("辣 成都")).front().snippet, "很辣 crumble");
}

// Each connection counts the file's changes on its own, so figures that come through another connection
// are read again even where its count is the same.
TEST_F(SearchIndexTest, RankFiguresAreReadAgainThroughAnotherConnection) {
    SearchIndex index(path);
    index.rebuild({note({.uuid = "a", .title = "a", .body = inlines("kiwi")})});
    SQLiteDatabase first(path.string(), {.readOnly = true});
    SQLiteDatabase second(path.string(), {.readOnly = true});
    FullTextRank::TableFigures figures("notes_fts");
    auto rowsThrough = [&](SQLiteDatabase& db) {
        return db.read([&](SQLiteConnection& c) {
            figures.refresh(c);
            return figures.rows();
        });
    };
    EXPECT_EQ(rowsThrough(first), 1);
    index.upsert(note({.uuid = "b", .title = "b", .body = inlines("kiwi")}));
    EXPECT_EQ(rowsThrough(second), 2);
}

// A filter that few of many matches pass still finds the best of those, in order.
TEST_F(SearchIndexTest, RelevanceWithARareFilterLooksPastTheBestMatches) {
    std::vector<NoteDoc> notes;
    for (int i = 0; i < 700; ++i) {
        // The rare folder's notes are long, so that they rank below the others.
        bool rare = i % 100 == 7;
        std::string body = rare ? "kiwi and a good many other words besides " + std::to_string(i) : "kiwi kiwi";
        notes.push_back(note({.uuid = std::to_string(i), .title = "n" + std::to_string(i), .body = inlines(body),
                              .folderPath = {rare ? "Rare" : "Notes"}}));
    }
    SearchIndex index(path);
    index.rebuild(notes);
    auto hits = titles(index.search(SearchQuery{.query = "kiwi", .folder = "Rare", .limit = 3}));
    auto expected = titlesOf(referenceOrder("kiwi", "folder = 'Rare'"));
    expected.resize(3);
    EXPECT_EQ(hits, expected);
    EXPECT_EQ(hits.size(), 3u);
}

// The figures the rank keeps in memory follow the file, whether this index or another connection
// changed it.
TEST_F(SearchIndexTest, RankingFollowsChangesToTheIndex) {
    SearchIndex index(path);
    SearchIndex other(path);
    index.rebuild({
        note({.uuid = "a", .title = "a", .body = inlines("kiwi kiwi")}),
        note({.uuid = "b", .title = "b", .body = inlines("kiwi kiwi and a few more words")}),
        note({.uuid = "c", .title = "c", .body = inlines("kiwi")}),
    });
    EXPECT_EQ(kiwiRanked(index), kiwiByBm25());
    // A replaced note takes the row id of the last note again, so that sizes read before would be wrong.
    other.upsert(note({.uuid = "c", .title = "c", .body = inlines("kiwi and very many more words than any other note")}));
    EXPECT_EQ(kiwiRanked(index), kiwiByBm25());
    EXPECT_EQ(kiwiRanked(index).back(), "c");
    index.upsert(note({.uuid = "c", .title = "c", .body = inlines("kiwi kiwi kiwi kiwi")}));
    EXPECT_EQ(kiwiRanked(index), kiwiByBm25());
    EXPECT_EQ(kiwiRanked(index).front(), "c");
}

// A rebuild's index is seen whole or not at all; reads meanwhile are answered from the index as last
// committed, ranked by its own figures, and see the new one once it is in place.
TEST_F(SearchIndexTest, ReadsAreAnsweredFromTheLastCommittedIndexWhileARebuildRuns) {
    SearchIndex index(path);
    index.rebuild({
        note({.uuid = "a", .title = "a", .body = inlines("kiwi kiwi"), .tags = {"old"}}),
        note({.uuid = "b", .title = "b", .body = inlines("kiwi and a few more words")}),
    });
    EXPECT_EQ(kiwiRanked(index), (std::vector<std::string>{"a", "b"}));
    auto longer = note({.uuid = "c", .title = "c", .body = inlines("kiwi and very many more words than any other note")});
    auto shorter = note({.uuid = "d", .title = "d", .body = inlines("kiwi kiwi kiwi"), .tags = {"new"}});
    Gate rebuilding, release;
    std::thread rebuild([&] {
        index.rebuild([&](const std::function<void(const NoteDoc&)>& add) {
            add(longer);
            rebuilding.open();
            release.wait();
            add(shorter);
        });
    });
    EXPECT_TRUE(rebuilding.wait());
    EXPECT_EQ(kiwiRanked(index), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(kiwiRanked(index), kiwiByBm25());
    EXPECT_EQ(index.count(), 2);
    EXPECT_EQ(index.tagCounts(), (std::vector<TagCount>{{"old", 1}}));
    EXPECT_EQ(index.indexedModified().size(), 2u);
    release.open();
    rebuild.join();
    EXPECT_EQ(kiwiRanked(index), (std::vector<std::string>{"d", "c"}));
    EXPECT_EQ(kiwiRanked(index), kiwiByBm25());
    EXPECT_EQ(index.count(), 2);
    EXPECT_EQ(index.tagCounts(), (std::vector<TagCount>{{"new", 1}}));
}

// Notes written while a rebuild runs are found at once, and what was written for them last is what the
// rebuilt index holds, whatever the rebuild read of them and when. Other connections write to the file
// meanwhile without waiting.
TEST_F(SearchIndexTest, WritesWhileARebuildRunsGoAheadAndAreKept) {
    SearchIndex index(path);
    auto kept = note({.uuid = "kept", .title = "kept", .body = inlines("old kiwi")});
    auto gone = note({.uuid = "gone", .title = "gone", .body = inlines("kiwi")});
    auto late = note({.uuid = "late", .title = "late", .body = inlines("stale kiwi")});
    index.rebuild({kept, gone});
    Gate rebuilding, release;
    std::thread rebuild([&] {
        index.rebuild([&](const std::function<void(const NoteDoc&)>& add) {
            add(kept);
            add(gone);
            rebuilding.open();
            EXPECT_TRUE(release.wait());
            add(late);
        });
    });
    ASSERT_TRUE(rebuilding.wait());
    index.upsert(note({.uuid = "kept", .title = "kept", .body = inlines("new lime")}));
    index.remove("gone");
    index.upsert(note({.uuid = "late", .title = "late", .body = inlines("fresh lime")}));
    Inlines linking = {NoteLinkInline{"kept", NoteRef{"KEPT", std::nullopt, std::nullopt}},
                       TextInline{" lime", Style::plain}};
    index.upsert(note({.uuid = "NEW", .title = "new", .body = linking}));
    EXPECT_EQ(titles(index.search(textQuery("lime"))).size(), 3u);
    EXPECT_TRUE(index.search(textQuery("old kiwi")).empty());
    SQLiteDatabase(path.string(), {.busyTimeout = std::chrono::milliseconds(0)}).write([](SQLiteConnection& c) {
        c.execute("CREATE TABLE other_state (x)");
    });
    release.open();
    rebuild.join();

    auto found = titles(index.search(textQuery("lime")));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"kept", "late", "new"}));
    EXPECT_TRUE(index.search(textQuery("kiwi")).empty());
    EXPECT_EQ(index.count(), 3);
    EXPECT_EQ(index.linkSources("kept"), std::vector<std::string>{"new"});
    auto names = schemaNames(path);
    EXPECT_EQ(names.erase("other_state"), 1u);
    EXPECT_EQ(names, schemaOfANewIndex());
    EXPECT_NO_THROW(checkFullTextTables());
    index.upsert(note({.uuid = "kept", .title = "kept", .body = inlines("plum")}));
    EXPECT_EQ(titles(index.search(textQuery("plum"))), std::vector<std::string>{"kept"});
}

// A rebuild writes beside the copy it replaces: the file gives that copy's pages back afterwards rather
// than keep the index's size again in free pages.
TEST_F(SearchIndexTest, ARebuildLeavesNoFreePagesInTheFile) {
    SearchIndex index(path);
    std::vector<NoteDoc> notes;
    for (int i = 0; i < 400; ++i)
        notes.push_back(note({.uuid = "n" + std::to_string(i), .title = "note " + std::to_string(i),
                              .body = inlines(std::string(2000, static_cast<char>('a' + i % 26)) + std::to_string(i))}));
    auto pages = [&] { return raw("SELECT page_count, freelist_count FROM pragma_page_count, pragma_freelist_count")[0]; };
    index.rebuild(notes);
    int64_t first = pages().int64(0);
    index.rebuild(notes);
    EXPECT_EQ(pages().int64(1), 0);
    EXPECT_LE(pages().int64(0), first + first / 10);
    EXPECT_EQ(titles(index.search(textQuery("note 399"))), std::vector<std::string>{"note 399"});
    checkFullTextTables();
    // Giving pages back moves tables' first pages: the common trigram lists stay with the table all the same.
    int64_t listed = raw("SELECT count(*) FROM note_common_entry")[0].int64(0);
    EXPECT_GT(listed, 0);
    SearchIndex reopened(path);
    EXPECT_EQ(raw("SELECT count(*) FROM note_common_entry")[0].int64(0), listed);
}

// A rebuild lets go of the replaced copy's pages without writing over them, as the file gives them back;
// a note removed afterwards leaves none of its text in the file all the same.
TEST_F(SearchIndexTest, ANoteRemovedAfterARebuildLeavesNoTextInTheFile) {
    SearchIndex index(path);
    const std::string marker = "quince-marker-";
    std::string body;
    for (int i = 0; body.size() < 60000; ++i) body += marker + std::to_string(i) + " ";
    auto notes = std::vector<NoteDoc>{note({.uuid = "gone", .title = "gone", .body = inlines(body)}),
                                      note({.uuid = "kept", .title = "kept", .body = inlines("plum")})};
    index.rebuild(notes);
    index.rebuild(notes);
    index.remove("gone");
    index.checkpoint();
    std::ifstream file(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_EQ(bytes.find(marker), std::string::npos);
    EXPECT_EQ(titles(index.search(textQuery("plum"))), std::vector<std::string>{"kept"});
}

// The kilobytes of a file's pages that this process holds mapped (its connections' memory mappings).
int64_t mappedKilobytes(const std::filesystem::path& file) {
    std::ifstream maps("/proc/self/smaps");
    int64_t total = 0;
    bool inFile = false;
    for (std::string line; std::getline(maps, line);) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' '))
            inFile = line.ends_with(" " + file.string());
        else if (inFile && line.starts_with("Rss:"))
            total += std::stoll(line.substr(4));
    }
    return total;
}

// A long-running process synchronises the index again and again: its reading of every entry's date must
// not bring the notes' texts into memory, as a scan of the record table does through the file's mapping.
TEST_F(SearchIndexTest, IndexedDatesAreReadWithoutTheNotesTexts) {
    SearchIndex index(path);
    std::vector<NoteDoc> notes;
    for (int i = 0; i < 300; ++i)
        notes.push_back(note({.uuid = "n" + std::to_string(i), .title = "note " + std::to_string(i),
                              .body = inlines(std::string(12000, static_cast<char>('a' + i % 26)))}));
    index.rebuild(notes);  // which lets go of what it mapped
    raw("PRAGMA wal_checkpoint(TRUNCATE)");  // the pages are read from the file, as they are once checkpointed
    int64_t before = mappedKilobytes(path);
    EXPECT_EQ(index.indexedModified().size(), notes.size());
    EXPECT_LT(mappedKilobytes(path) - before, 1024) << "of 3.6 MB of text";
}

// A rebuild that fails after part of the new index was written leaves the index as it was (writes made
// meanwhile included), and nothing of the part.
TEST_F(SearchIndexTest, ARebuildThatFailsMidwayLeavesTheIndexAsItWas) {
    SearchIndex index(path);
    index.rebuild({note({.uuid = "a", .title = "apple", .body = inlines("kiwi")}),
                   note({.uuid = "b", .title = "banana", .tags = {"fruit"}})});
    EXPECT_THROW(index.rebuild([&](const std::function<void(const NoteDoc&)>& add) {
        // Enough notes that the rebuild's first transaction has been written: its writes go on beside the
        // reading, at most a few transactions behind.
        for (int i = 0; i < 8500; ++i)
            add(note({.uuid = "n" + std::to_string(i), .title = "note " + std::to_string(i), .body = inlines("lime")}));
        EXPECT_GT(raw("SELECT count(*) FROM rebuilt_note_record")[0].int64(0), 0);
        index.upsert(note({.uuid = "c", .title = "cherry", .body = inlines("kiwi")}));
        throw std::runtime_error("disk on fire");
    }),
                 std::runtime_error);
    EXPECT_EQ(index.count(), 3);
    EXPECT_EQ(titles(index.search(textQuery("kiwi"))).size(), 2u);
    EXPECT_TRUE(index.search(textQuery("lime")).empty());
    EXPECT_EQ(index.tagCounts(), (std::vector<TagCount>{{"fruit", 1}}));
    EXPECT_EQ(schemaNames(path), schemaOfANewIndex());
    EXPECT_NO_THROW(checkFullTextTables());
    index.rebuild({note({.uuid = "d", .title = "date"})});
    EXPECT_EQ(titles(index.search(SearchQuery{.limit = 10})), std::vector<std::string>{"date"});
}

TEST_F(SearchIndexTest, SnippetsShowTheMatchWithContext) {
    std::string digits;  // 100 distinct-enough characters
    for (int i = 0; i < 10; ++i) digits += "0123456789";
    std::string early = "abcdefghi" "Needle" + digits;
    std::string middle = digits + "Café" + digits;
    std::string thirty = "thirty characters without it!!";
    SearchIndex index(path);
    index.rebuild({
        note({.uuid = "1", .title = "early", .body = inlines(early)}),
        // Found by its title; the snippet finds the body's spelling with its diacritic.
        note({.uuid = "2", .title = "cafe in the middle", .body = inlines(middle)}),
        note({.uuid = "3", .title = "short", .body = inlines(thirty), .tags = {"needle"}}),
        note({.uuid = "4", .title = "title only NEEDLE", .folderPath = {"x"}}),
    });
    auto snippetOf = [&](const std::string& query, const std::string& title) {
        for (const auto& hit : index.search(textQuery(query)))
            if (hit.meta.title == title) return hit.snippet;
        return std::string("<no hit>");
    };
    EXPECT_EQ(snippetOf("needle", "early"), early.substr(0, 9 + 6 + 40) + "…");
    EXPECT_EQ(snippetOf("CAFE", "cafe in the middle"), "…" + digits.substr(60) + "Café" + digits.substr(0, 40) + "…");
    EXPECT_EQ(snippetOf("needle", "short"), thirty);
    EXPECT_EQ(snippetOf("needle", "title only NEEDLE"), "title only NEEDLE");
    EXPECT_EQ(snippetOf(" ", "early"), early.substr(0, 80));
}

// The window is counted in user-perceived characters wherever the match stands, also where folding
// changes the length of the text or a match starts inside a character.
TEST_F(SearchIndexTest, SnippetWindowsCountCharactersAroundTheMatch) {
    auto repeated = [](const std::string& piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += piece;
        return out;
    };
    const std::string digits = repeated("0123456789", 10);
    struct Case {
        std::string body, query, snippet;
    };
    const std::vector<Case> cases = {
        // Deep in a long body.
        {repeated(digits, 50) + "Needle" + digits, "needle",
         "\u2026" + digits.substr(60) + "Needle" + digits.substr(0, 40) + "\u2026"},
        // Near the end, and near the start.
        {digits + "needle!", "NEEDLE", "\u2026" + digits.substr(60) + "needle!"},
        {"ab" "needle" + digits, "Needle", "ab" "needle" + digits.substr(0, 40) + "\u2026"},
        // Combining marks: each letter with its mark is one character, and folds to the letter alone.
        {repeated("e\u0301", 60) + "Needle end", "needle", "\u2026" + repeated("e\u0301", 40) + "Needle end"},
        {repeated("x", 50) + "Cafe\u0301 au lait", "CAFE", "\u2026" + repeated("x", 40) + "Cafe\u0301 au lait"},
        // Folding that makes the text longer (ß, ss) or shorter (İ, i).
        {repeated("\u00df", 60) + "Stra\u00dfe" + repeated("\u0130", 60), "STRA\u00dfE",
         "\u2026" + repeated("\u00df", 40) + "Stra\u00dfe" + repeated("\u0130", 40) + "\u2026"},
        // Chinese, and a match inside a character of two code points.
        {repeated("\u4f1a\u8bae", 300) + "\u9884\u7b97\u62a5\u544a" + repeated("\u6587", 50),
         "\u9884\u7b97\u62a5\u544a",
         "\u2026" + repeated("\u4f1a\u8bae", 20) + "\u9884\u7b97\u62a5\u544a" + repeated("\u6587", 40) + "\u2026"},
        {repeated("\u4e2d", 45) + "\U0001F44D\U0001F3FD" + repeated("\u6587", 45), "\U0001F3FD",
         "\u2026" + repeated("\u4e2d", 40) + "\U0001F44D\U0001F3FD" + repeated("\u6587", 40) + "\u2026"},
        // A place that starts as the match does but goes on otherwise, before the match in other cases.
        {repeated(digits, 2) + "neeDl NEEDLE" + digits, "needle",
         "\u2026" + digits.substr(66) + "neeDl NEEDLE" + digits.substr(0, 40) + "\u2026"},
        // A query without letters, and lines: a line's end is one character, CR LF too.
        {repeated("x", 50) + "#42 left", "#42", "\u2026" + repeated("x", 40) + "#42 left"},
        {repeated("\u4f1a\u8bae\n", 20) + "\u9884\u7b97" + repeated("\u6587\r\n", 30), "\u9884\u7b97",
         "\u2026\n" + repeated("\u4f1a\u8bae\n", 13) + "\u9884\u7b97" + repeated("\u6587\r\n", 20) + "\u2026"},
        // Long queries that repeat themselves, in texts that repeat them: letters in either case, after a
        // letter that folds otherwise too, and ideographs.
        {repeated("x", 50) + repeated("Ab", 60) + "end", repeated("ab", 40),
         "\u2026" + repeated("x", 40) + repeated("Ab", 60) + "\u2026"},
        {"\u00c9" + repeated("x", 50) + repeated("Ab", 60) + "end", repeated("ab", 40),
         "\u2026" + repeated("x", 40) + repeated("Ab", 60) + "\u2026"},
        {repeated("\u957f", 300), repeated("\u957f", 30), repeated("\u957f", 70) + "\u2026"},
        // A long note is looked through only so far, so that it costs a search what a short one does: a text
        // first found past that shows the note's start.
        {repeated("x", 16'000) + "Needle" + repeated("y", 10'000), "needle",
         "\u2026" + repeated("x", 40) + "Needle" + repeated("y", 40) + "\u2026"},
        {repeated("x", 20'000) + "Needle", "needle", repeated("x", 80)},
    };
    std::vector<NoteDoc> notes;
    for (size_t i = 0; i < cases.size(); ++i)
        notes.push_back(
            note({.uuid = std::to_string(i), .title = "case " + std::to_string(i), .body = inlines(cases[i].body)}));
    SearchIndex index(path);
    index.rebuild(notes);
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string found = "<no hit>";
        for (const auto& hit : index.search(textQuery(cases[i].query)))
            if (hit.meta.title == "case " + std::to_string(i)) found = hit.snippet;
        EXPECT_EQ(found, cases[i].snippet) << "case " << i;
    }
}

TEST_F(SearchIndexTest, CountsTags) {
    SearchIndex index(path);
    EXPECT_TRUE(index.tagCounts().empty());
    index.rebuild({
        note({.uuid = "1", .title = "x", .tags = {"a", "b"}}),
        note({.uuid = "2", .title = "y", .tags = {"b", "caf\u00e9"}}),
        note({.uuid = "3", .title = "z", .tags = {"c", "cafe\u0301"}}),
    });
    EXPECT_EQ(index.tagCounts(), (std::vector<TagCount>{{"b", 2}, {"caf\u00e9", 2}, {"a", 1}, {"c", 1}}));
}

// Texts of one or two characters are found through the gram table or by walking the date order,
// depending on how many notes hold their characters; either way the hits are exactly those of LIKE
// over every note. Small limits push common characters onto the walk, a large one keeps every text on
// the gram candidates.
TEST_F(SearchIndexTest, ShortTextsFindExactlyWhatLikeFinds) {
    // Bytes that are not well-formed UTF-8 too, NUL, and U+FFFE, which LIKE reads in ways of its own: a
    // lone continuation byte as the code point of its value, one after a character as part of it, a NUL
    // as the end, U+FFFE as U+FFFD.
    const std::vector<std::string> pieces = {"a", "A", "b", "Z", "中", "文", "\U0001F600", "\u00e9", "e\u0301", "%",
                                             "_", "\\", " ", "\"", "ß", "İ", "\u00a9", "\xa9", "\xe4\xb8",
                                             std::string(1, '\0'), "\uFFFD", "\uFFFE"};
    const std::vector<std::string> tagNames = {"Work", "中文", "a_b"};
    const std::vector<std::string> folderNames = {"Inbox", "B", "文件"};
    std::mt19937 random(5);
    auto randomText = [&](size_t most) {
        std::string out;
        for (size_t i = 0, n = random() % (most + 1); i < n; ++i) out += pieces[random() % pieces.size()];
        return out;
    };
    std::vector<NoteDoc> notes;
    for (int i = 0; i < 120; ++i) {
        std::vector<std::string> tags;
        if (random() % 3 == 0) tags.push_back(tagNames[random() % tagNames.size()]);
        notes.push_back(note({.uuid = "n" + std::to_string(i), .title = randomText(6), .body = inlines(randomText(30)),
                              .folderPath = {folderNames[random() % folderNames.size()]}, .tags = tags,
                              .modified = static_cast<double>(i / 3)}));
    }
    SearchIndex index(path);
    index.rebuild(notes);
    // Entries written one by one go through the triggers rather than the bulk build.
    for (int i = 0; i < 10; ++i) index.upsert(notes[static_cast<size_t>(i) * 7]);

    auto expected = [&](const SearchQuery& query) {
        std::string sql = "SELECT title FROM note_record WHERE (title LIKE ?1 ESCAPE '\\' OR body_text LIKE ?1 "
                          "ESCAPE '\\' OR tags LIKE ?1 ESCAPE '\\') AND tags LIKE ?2 ESCAPE '\\' AND folder LIKE ?3 "
                          "ESCAPE '\\' ORDER BY modified DESC, rowid DESC LIMIT ?4";
        auto escaped = [](const std::string& value) {
            std::string out;
            for (char c : value) out += c == '%' || c == '_' || c == '\\' ? std::string{'\\', c} : std::string{c};
            return out;
        };
        SQLiteDatabase db(path.string());
        auto values = db.read([&](SQLiteConnection& c) {
            return c.column(sql, {"%" + escaped(*query.query) + "%",
                                  query.tag ? "%" + us + escaped(*query.tag) + us + "%" : std::string("%"),
                                  query.folder ? escaped(*query.folder) : std::string("%"), query.limit});
        });
        std::vector<std::string> out;
        for (const auto& value : values) out.push_back(sqlText(value));
        return out;
    };
    std::vector<std::string> texts(pieces.begin(), pieces.end());
    for (int i = 0; i < 40; ++i) texts.push_back(pieces[random() % pieces.size()] + pieces[random() % pieces.size()]);
    size_t compared = 0;
    for (const auto& value : texts) {
        if (Unicode::trimWhiteSpace(value) != value || Unicode::graphemes(value).size() > 2) continue;
        for (int64_t limit : {1, 3, 1000}) {
            for (int filter = 0; filter < 3; ++filter) {
                SearchQuery query = textQuery(value);
                query.limit = limit;
                if (filter == 1) query.tag = tagNames[compared % tagNames.size()];
                if (filter == 2) query.folder = folderNames[compared % folderNames.size()];
                EXPECT_EQ(titles(index.search(query)), expected(query))
                    << testing::PrintToString(value) << " limit " << limit << " filter " << filter;
                ++compared;
            }
        }
    }
}

// Valid UTF-8 is searched byte by byte where the phrase allows it: the counts must be those of reading
// the characters, across cases, overlaps, characters written in more than one way and invalid bytes.
TEST_F(SearchIndexTest, PhraseCountsBytewiseAsCharacterByCharacter) {
    SQLiteDatabase db(path.string());
    db.read([](SQLiteConnection& c) { TrigramPhrase::registerFunction(c.handle()); });
    const std::vector<std::string> phrases = {"aaa", "abA", "中文中", "文中文", "k k", "\u212akk", "σσσ", "\U0001F600ab",
                                              "ab\x80", std::string("aba\0x", 5), "a\u0301b", "sss", "\u00e9t\u00e9"};
    const std::vector<std::string> texts = {"aaaaa", "AaAaA", "abababA", "中文中文中", "K k \u212a k", "ΣσςΣσ",
                                            "\U0001F600AB\U0001F600ab", "ab\x80" "ab\x80", std::string("abab\0aba", 9),
                                            "\xf0\x80\xb8\xad文中", "中\xed\xa0\x80中文中", "a\u0301ba\u0301B", "Sss\u017fsss", "\u00c9T\u00e9t\u00e9", ""};
    std::vector<uint32_t> needle, haystack;
    int64_t found = 0;
    for (const auto& phrase : phrases) {
        TrigramPhrase::Phrase prepared(phrase);
        TrigramPhrase::keys(phrase, needle);
        for (const auto& text : texts) {
            TrigramPhrase::keys(text, haystack);
            int64_t expected = needle.size() < 3 ? 0 : TrigramPhrase::occurrences(needle, haystack);
            EXPECT_EQ(prepared.occurrences(text), expected)
                << testing::PrintToString(phrase) << " in " << testing::PrintToString(text);
            found += expected;
        }
    }
    EXPECT_GT(found, 15);
}

// A long phrase that repeats itself is counted at every place it starts in a text that repeats it, read
// byte by byte or, where other spellings stand, character by character.
TEST_F(SearchIndexTest, ALongRepeatingPhraseIsCountedWhereverItStarts) {
    SQLiteDatabase db(path.string());
    db.read([](SQLiteConnection& c) { TrigramPhrase::registerFunction(c.handle()); });
    auto repeated = [](const std::string& piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += piece;
        return out;
    };
    struct Case {
        std::string phrase, text;
        int64_t count;
    };
    const std::vector<Case> cases = {
        {repeated("a", 70), repeated("A", 200), 131},
        {repeated("\u957f", 30), repeated("\u957f", 100), 71},
        {repeated("ab", 40), "x" + repeated("aB", 100), 61},
        {repeated("ab", 40) + "c", repeated("ab", 100), 0},
        {repeated("\u03c3", 40), repeated("\u03a3\u03c2", 60), 81},
    };
    for (const auto& [phrase, text, count] : cases)
        EXPECT_EQ(TrigramPhrase::Phrase(phrase).occurrences(text), count) << testing::PrintToString(phrase);
}

// A search gives up once its caller says to stop, while it reads the notes' texts.
TEST_F(SearchIndexTest, ASearchGivesUpOnceAskedToStop) {
    SearchIndex index(path);
    std::vector<NoteDoc> notes;
    for (int i = 0; i < 300; ++i)
        notes.push_back(note({.uuid = "n" + std::to_string(i), .title = "note " + std::to_string(i),
                              .body = inlines("\u957f\u957f\u957f\u957f plan " + std::to_string(i))}));
    index.rebuild(notes);
    // Told to stop at its third question: asked while it reads, it goes no further once told.
    constexpr int toldAt = 3;
    int asked = 0;
    auto stop = [&] { return ++asked >= toldAt; };
    EXPECT_THROW(index.search(textQuery("\u957f\u957f\u957f"), stop), SearchStopped);
    EXPECT_GE(asked, toldAt);
    EXPECT_LE(asked, toldAt + 1);
    asked = 0;
    EXPECT_THROW(index.searchEveryWord(textQuery("\u957f\u957f\u957f plan"), stop), SearchStopped);
    EXPECT_GE(asked, toldAt);
    EXPECT_LE(asked, toldAt + 1);
    EXPECT_EQ(index.search(textQuery("\u957f\u957f\u957f"), [] { return false; }).size(), 20u);
}

// A note's repeated trigrams are counted over all its columns, folded as the tokenizer folds them, and
// named once for each level they reach.
TEST_F(SearchIndexTest, RepeatedTrigramsAreNamedByTheLevelsTheyReach) {
    SQLiteDatabase db(path.string());
    db.read([](SQLiteConnection& c) { TrigramPhrase::registerFunction(c.handle()); });
    auto token = [](const std::string& trigram, char level) {
        std::vector<uint32_t> keys;
        TrigramPhrase::keys(trigram, keys);
        return TrigramPhrase::trigramToken(TrigramPhrase::trigram(keys.data())) + level;
    };
    struct Case {
        std::vector<std::string_view> columns;
        std::string tokens;
    };
    const std::vector<Case> cases = {
        {{"abc", "", "xyz", ""}, ""},
        {{"Abc", "", "xabcx", ""}, token("abc", 'a')},
        {{"", "", "aaaaaaa", ""}, token("aaa", 'a') + token("aaa", 'b') + token("aaa", 'c')},
        {{"", "", "aaaaaaaaaaaaaaaaaa", ""}, token("aaa", 'a') + token("aaa", 'b') + token("aaa", 'c') +
                                                 token("aaa", 'd') + token("aaa", 'e') + token("aaa", 'f') +
                                                 token("aaa", 'g')},
        {{"中文中文", "", "", ""}, ""},
        {{"中文中", "", "中文中", ""}, token("中文中", 'a')},
        {{"ab", "c", "", "abc"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(RepeatedTrigrams::tokens(c.columns), c.tokens) << c.columns[0] << "|" << c.columns[2];
}

// Without positions in the trigram table, phrases are checked in the notes' texts: the hits and their
// order must be those of a table with positions, for texts that fold in every way the tokenizer folds
// them, odd bytes, a NUL, and with each filter, by relevance and by date.
TEST_F(SearchIndexTest, PhrasesFindAndRankWhatATableWithPositionsFindsAndRanks) {
    const std::vector<std::string> pieces = {"ab", "AB", "aB", "b", "中文", "文", "Σσς", "\u212a", "k", "K", "ß", "İ",
                                             "i", "\U0001F600", "e\u0301", "\u00e9", " ", "\"", "\x80", "\xe4\xb8",
                                             std::string("x\0y", 3), "\U00010400", "\U00010428"};
    const std::vector<std::string> folderNames = {"Inbox", "B", "文件"};
    std::mt19937 random(11);
    auto randomText = [&](size_t most) {
        std::string out;
        for (size_t i = 0, n = random() % (most + 1); i < n; ++i) out += pieces[random() % pieces.size()];
        return out;
    };
    std::vector<NoteDoc> notes;
    for (int i = 0; i < 150; ++i)
        notes.push_back(note({.uuid = "n" + std::to_string(i), .title = randomText(4), .body = inlines(randomText(40)),
                              .folderPath = {folderNames[random() % folderNames.size()]},
                              .modified = static_cast<double>(random() % 1000)}));
    SearchIndex index(path);
    index.rebuild(notes);
    for (int i = 0; i < 10; ++i) index.upsert(notes[static_cast<size_t>(i) * 13]);

    std::vector<std::string> texts = {"abab", "ABA", "中文文", "σςΣ", "\u212ak", "kK\u212a", "ßß", "iİ", "İİİ",
                                      "b b", "\"ab", "\U00010400\U00010428\U00010400", "é\u00e9", "\x80\x80\x80",
                                      std::string("ab\0ab", 5), std::string("abab\0b", 6)};
    for (int i = 0; i < 30; ++i) texts.push_back(pieces[random() % pieces.size()] + pieces[random() % pieces.size()] +
                                                 pieces[random() % pieces.size()]);
    size_t compared = 0, found = 0;
    for (const auto& value : texts) {
        if (Unicode::trimWhiteSpace(value) != value || Unicode::graphemes(value).size() < 3) continue;
        for (int filter = 0; filter < 2; ++filter) {
            for (auto sort : {SearchQuery::Sort::relevance, SearchQuery::Sort::time}) {
                SearchQuery query = textQuery(value);
                query.sort = sort;
                query.limit = 1000;
                std::string condition = "1";
                if (filter == 1) {
                    query.folder = folderNames[compared % folderNames.size()];
                    condition = "folder = '" + *query.folder + "'";
                }
                // A NUL ends the text, as it ends a note's text for the tokenizer.
                std::string reference = value.substr(0, value.find('\0'));
                auto expected = Unicode::graphemes(reference).size() < 3
                                    ? std::vector<std::string>{}
                                    : titlesOf(referenceOrder(reference, condition,
                                                              sort == SearchQuery::Sort::time ? "modified" : ""));
                auto hits = titles(index.search(query));
                if (sort == SearchQuery::Sort::time) {
                    // Notes of one date come in no set order.
                    std::sort(hits.begin(), hits.end());
                    std::sort(expected.begin(), expected.end());
                }
                EXPECT_EQ(hits, expected) << testing::PrintToString(value) << " filter " << filter;
                found += expected.size();
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 40u);
    EXPECT_GT(found, 100u);  // the texts are found, not only missed alike
}

// The window tables narrow a phrase's candidates from the index alone, so they must never rule out a
// note that holds the phrase, however its characters fold and whatever space parts its words.
TEST_F(SearchIndexTest, TheWindowTablesRuleOutNoNoteThatHoldsThePhrase) {
    const std::vector<std::string> pieces = {"ab", "AB", "b", " ", "\t", "\n", "\u3000", "\u00a0", "Σσς", "\u212a",
                                             "k", "中文", "ß", std::string("x\0y", 3), "\"", "\xe4\xb8"};
    std::mt19937 random(5);
    auto randomPieces = [&](size_t fewest, size_t most) {
        std::vector<std::string> out;
        for (size_t i = 0, n = fewest + random() % (most - fewest + 1); i < n; ++i)
            out.push_back(pieces[random() % pieces.size()]);
        return out;
    };
    auto joinedPieces = [](const std::vector<std::string>& list, size_t from, size_t to) {
        std::string out;
        for (size_t i = from; i < to; ++i) out += list[i];
        return out;
    };
    std::vector<NoteDoc> notes;
    std::vector<std::vector<std::string>> bodies;
    for (int i = 0; i < 150; ++i) {
        bodies.push_back(randomPieces(0, 40));
        auto title = randomPieces(0, 4), tag = randomPieces(0, 3);
        notes.push_back(note({.uuid = "n" + std::to_string(i), .title = joinedPieces(title, 0, title.size()),
                              .body = inlines(joinedPieces(bodies.back(), 0, bodies.back().size())),
                              .tags = {joinedPieces(tag, 0, tag.size())}}));
    }
    SearchIndex index(path);
    index.rebuild(notes);
    for (int i = 0; i < 10; ++i) {
        auto title = randomPieces(2, 6);
        notes[static_cast<size_t>(i) * 7].meta.title = joinedPieces(title, 0, title.size());
        index.upsert(notes[static_cast<size_t>(i) * 7]);
        index.remove(notes[static_cast<size_t>(i) * 11 + 3].meta.ref.uuid);
    }
    checkFullTextTables();

    using WindowGrams::Kind;
    EXPECT_EQ(WindowGrams::match(Kind::junction, "abcdef"), std::nullopt);
    EXPECT_EQ(WindowGrams::match(Kind::junction, "a b"), std::nullopt);  // no window of four
    EXPECT_EQ(WindowGrams::match(Kind::junction, "Plan \u212aIWI"), WindowGrams::match(Kind::junction, "plan kiwi"));
    EXPECT_EQ(WindowGrams::match(Kind::word, "ab cd"), std::nullopt);
    EXPECT_EQ(WindowGrams::match(Kind::word, "中文中文"), std::nullopt);  // ideographs narrow by their trigrams
    EXPECT_EQ(WindowGrams::match(Kind::word, "\u212aIWI"), WindowGrams::match(Kind::word, "kiwi"));
    EXPECT_NE(WindowGrams::match(Kind::word, "kiwi"), WindowGrams::match(Kind::word, "kiwj"));
    SQLiteDatabase db(path.string(), {.readOnly = true});
    std::map<Kind, size_t> checked, narrowed;
    auto rowids = [&](const std::string& table, const std::string& match) {
        return db.read([&](SQLiteConnection& c) {
            WindowGrams::registerTokenizers(c.handle());
            std::set<int64_t> out;
            std::string sql = "SELECT rowid FROM " + table + " WHERE " + table + " MATCH ?";
            for (const auto& value : c.column(sql, {match})) out.insert(sqlInt64(value));
            return out;
        });
    };
    for (int i = 0; i < 300; ++i) {
        // Runs of a note's pieces, which that note holds unless it was removed or the run holds a NUL.
        const auto& body = bodies[random() % bodies.size()];
        size_t length = 3 + random() % 4;
        if (body.size() <= length) continue;
        size_t start = random() % (body.size() - length);
        std::string text = joinedPieces(body, start, start + length);
        auto reference = referenceOrder(text.substr(0, text.find('\0')));
        for (auto [kind, table] : {std::pair{Kind::junction, "notes_junctions"}, std::pair{Kind::word, "notes_words"}}) {
            auto windows = WindowGrams::match(kind, text);
            if (!windows) continue;
            auto kept = rowids(table, *windows);
            for (int64_t rowid : reference) EXPECT_TRUE(kept.contains(rowid)) << table << testing::PrintToString(text);
            if (auto trigrams = TrigramPhrase::candidates(text)) {
                auto candidates = rowids("notes_fts", *trigrams);
                std::set<int64_t> both;
                std::set_intersection(candidates.begin(), candidates.end(), kept.begin(), kept.end(),
                                      std::inserter(both, both.end()));
                narrowed[kind] += both.size() < candidates.size();
            }
            checked[kind] += !reference.empty();
        }
    }
    EXPECT_GT(checked[Kind::junction], 30u);
    EXPECT_GT(checked[Kind::word], 30u);
    EXPECT_GT(narrowed[Kind::junction], 0u);  // and it does narrow them
}

// A word whose trigrams are common is rare as a whole: the word table leaves its few holders of the many
// notes that hold its trigrams.
TEST_F(SearchIndexTest, TheWordTableNarrowsAWordOfCommonTrigrams) {
    SearchIndex index(path);
    std::vector<NoteDoc> notes;
    for (int i = 0; i < 40; ++i)
        notes.push_back(note({.uuid = "n" + std::to_string(i), .title = "note " + std::to_string(i),
                              .body = inlines(i % 10 == 0 ? "a Tint of blue" : "tin cans print points")}));
    index.rebuild(notes);
    auto rowids = [&](const std::string& table, const std::string& match) {
        return SQLiteDatabase(path.string(), {.readOnly = true}).read([&](SQLiteConnection& c) {
            WindowGrams::registerTokenizers(c.handle());
            return c.column("SELECT rowid FROM " + table + " WHERE " + table + " MATCH ?", {match}).size();
        });
    };
    EXPECT_EQ(rowids("notes_fts", TrigramPhrase::candidates("tint").value()), 40u);
    EXPECT_EQ(rowids("notes_words", WindowGrams::match(WindowGrams::Kind::word, "TINT").value()), 4u);
    EXPECT_EQ(index.search(textQuery("tint")).size(), 4u);
    SearchQuery newest = textQuery("tint");
    newest.sort = SearchQuery::Sort::time;
    EXPECT_EQ(index.search(newest).size(), 4u);
}

// A phrase of common words: its windows leave too many notes to read whole, and its trigrams are all
// common, so the notes the windows leave are ranked without asking which hold its trigrams. Some of
// them hold the windows but not every trigram ("on tx in thy"), and the ranking is as a table with
// positions gives it, with and without a filter.
TEST_F(SearchIndexTest, APhraseOfCommonWordsIsRankedFromTheNotesItsWindowsLeave) {
    const std::vector<std::string> words = {"on the", "on to", "in the", "one thing", "on tx", "in thy", "then", "the"};
    std::mt19937 random(3);
    std::vector<NoteDoc> notes;
    for (int i = 0; i < 1300; ++i) {
        std::string body;
        for (size_t k = 0, n = 2 + random() % 30; k < n; ++k)
            body += (k > 0 ? " " : "") + words[random() % words.size()];
        notes.push_back(note({.uuid = "n" + std::to_string(i), .title = "n" + std::to_string(i), .body = inlines(body),
                              .folderPath = {i % 3 == 0 ? "Work" : "Notes"}}));
    }
    SearchIndex index(path);
    index.rebuild(notes);

    SQLiteDatabase db(path.string(), {.readOnly = true});
    size_t widened = 0;  // texts whose windows leave notes without all their trigrams
    for (const std::string text : {"on the", "in the", "on th"}) {
        db.read([&](SQLiteConnection& c) {
            TrigramPhrase::registerFunction(c.handle());
            WindowGrams::registerTokenizers(c.handle());
            EXPECT_TRUE(CommonTrigrams::allCommon(c, TrigramPhrase::Phrase(text))) << text;
            auto windows = c.column("SELECT rowid FROM notes_junctions WHERE notes_junctions MATCH ?",
                                    {*WindowGrams::match(WindowGrams::Kind::junction, text)});
            auto trigrams =
                c.column("SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?", {*TrigramPhrase::candidates(text)});
            EXPECT_GE(windows.size(), 1024u) << text;
            widened += windows.size() > trigrams.size();
        });
        for (bool inFolder : {false, true}) {
            SearchQuery query = textQuery(text);
            query.limit = 20;
            if (inFolder) query.folder = "Work";
            auto expected = titlesOf(referenceOrder(text, inFolder ? "folder = 'Work'" : "1"));
            expected.resize(std::min<size_t>(expected.size(), 20));
            EXPECT_EQ(titles(index.search(query)), expected) << text << " folder " << inFolder;
        }
    }
    EXPECT_GT(widened, 0u);
}

// The engine parses a full-text query in time that grows faster than its terms and looks each term up on its
// own, with no stop asked in between: a text of 60,000 ideographs kept a search busy for many seconds
// before any note was read. So every query names a bounded number of terms, and a long text is still
// found exactly: not in a note holding all but one of its characters, nor in one holding only its halves.
TEST_F(SearchIndexTest, ALongTextIsFoundThroughQueriesOfFewTerms) {
    std::mt19937 random(3);
    auto ideographs = [&](size_t count) {
        std::u32string text;
        for (size_t i = 0; i < count; ++i) text += static_cast<char32_t>(0x4E00 + random() % 0x5000);
        return Unicode::fromCodePoints(text);
    };
    auto terms = [](const std::optional<std::string>& query) {
        size_t count = 1;
        for (size_t at = query.value().find(" AND "); at != std::string::npos; at = query->find(" AND ", at + 1)) ++count;
        return count;
    };
    std::string longest = ideographs(60'000);
    std::string english;
    for (int i = 0; i < 2'000; ++i) english += "word" + std::to_string(i) + " ";
    SQLiteDatabase(path.string()).read([](SQLiteConnection& c) { TrigramPhrase::registerFunction(c.handle()); });
    std::vector<uint32_t> keys;
    TrigramPhrase::keys(longest, keys);
    EXPECT_LE(terms(TrigramPhrase::candidates(longest)), FullTextQuery::mostTerms);
    EXPECT_LE(terms(RepeatedTrigrams::match(keys, 0)), FullTextQuery::mostTerms);
    EXPECT_LE(terms(NoteGrams::match({longest})), FullTextQuery::mostTerms);
    EXPECT_LE(terms(WindowGrams::match(WindowGrams::Kind::word, english)), FullTextQuery::mostTerms);
    EXPECT_LE(terms(WindowGrams::match(WindowGrams::Kind::junction, english)), FullTextQuery::mostTerms);

    std::string text = ideographs(5'000);
    std::string changed = text;
    changed.replace(text.size() / 2 / 3 * 3, 3, "\u5199");  // one ideograph of three bytes in the middle
    std::string halves = text.substr(0, text.size() / 2 / 3 * 3) + "\u3002" + text.substr(text.size() / 2 / 3 * 3);
    SearchIndex index(path);
    index.rebuild({note({.uuid = "n1", .title = "whole", .body = inlines("前言" + text + "后记")}),
                   note({.uuid = "n2", .title = "changed", .body = inlines(changed)}),
                   note({.uuid = "n3", .title = "halves", .body = inlines(halves + halves)})});
    for (auto sort : {SearchQuery::Sort::relevance, SearchQuery::Sort::time}) {
        SearchQuery query = textQuery(text);
        query.sort = sort;
        EXPECT_EQ(titles(index.search(query)), std::vector<std::string>{"whole"});
    }
}
