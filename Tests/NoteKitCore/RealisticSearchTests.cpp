// Search answers over a generated realistic library, against the same questions put to the bare tables:
// the LIKE check newest first for short texts, bm25() over a trigram table with positions for ranked
// full-text matches. The library is
// changed note by note after its rebuild, so that what is kept in step with the index is compared too.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "NoteKitCore/Document/NoteContent.h"
#include "NoteKitCore/Store/FullTextRank.h"
#include "NoteKitCore/Store/WindowGrams.h"
#include "NoteKitCore/Store/NoteGrams.h"
#include "NoteKitCore/Store/RepeatedTrigrams.h"
#include "NoteKitCore/Store/SearchIndex.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NotesSim/DemoLibrary.h"
#include "NotesSim/WeightedWords.h"
#include "Platform/Unicode.h"
#include "Tests/Support/PositionalReference.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

// Common words with heavy weights and rare ones with light weights, as in a real library.
const char* const englishList =
    "the 5000\nfile 900\nlicense 700\ntest 600\nseparated 300\nversion 250\ndata 200\nsearch 120\nindex "
    "100\nnote 90\nmeeting 40\nbudget 20\ngarden 8\nkiwi 3\nzephyr 1\nquokka 0.5\n";
const char* const chineseList =
    "的 9000\n是 3000\n文件 800\n许可 500\n测试 400\n版本 300\n数据 200\n搜索 100\n索引 90\n笔记 60\n会议 30\n"
    "预算 10\n花园 5\n猕猴桃 2\n麒麟 1\n";

class RealisticSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(scratch.path() / "en.tsv") << englishList;
        std::ofstream(scratch.path() / "zh.tsv") << chineseList;
        DemoLibrary::writeRealistic(library, 400, WeightedWords::read(scratch.path() / "en.tsv"),
                                    WeightedWords::read(scratch.path() / "zh.tsv"), 11);
        documents = StoreReader(library).documents();
        index->rebuild(documents);
    }

    // The UUIDs the bare tables give for the query, as the index answered before it kept anything of
    // its own: the LIKE check by date for short texts, bm25() over every match for ranked ones.
    std::vector<std::string> expected(const SearchQuery& query) {
        std::string text = *query.query;
        bool shortText = Unicode::graphemes(text).size() < 3;
        // Folder paths and tag lists are names between unit separators, char(31).
        std::string filters;
        if (query.folder)
            filters = " AND char(31) || folder || char(31) LIKE '%' || char(31) || '" + *query.folder + "' || char(31) || '%'";
        if (query.tag) filters += " AND tags LIKE '%' || char(31) || '" + *query.tag + "' || char(31) || '%'";
        std::string date = " ORDER BY modified DESC, note_record.rowid DESC LIMIT ?";
        std::string sql;
        std::vector<SQLValue> arguments;
        if (shortText) {
            sql = "SELECT uuid FROM note_record WHERE (title LIKE ?1 OR body_text LIKE ?1 OR tags LIKE ?1)" + filters +
                  date;
            arguments = {"%" + text + "%", query.limit};
        } else if (query.sort == SearchQuery::Sort::relevance) {
            sql = "SELECT uuid FROM (SELECT rowid AS r, bm25(reference_fts) AS s FROM reference_fts WHERE reference_fts "
                  "MATCH ?) JOIN note_record ON note_record.rowid = r WHERE 1 = 1" + filters + " ORDER BY s, r LIMIT ?";
            arguments = {PositionalReference::phrase(text), query.limit};
        } else {
            sql = "SELECT uuid FROM note_record WHERE rowid IN (SELECT rowid FROM reference_fts WHERE reference_fts "
                  "MATCH ?)" + filters + date;
            arguments = {PositionalReference::phrase(text), query.limit};
        }
        SQLiteDatabase db((scratch.path() / "state.sqlite").string(), {.readOnly = true});
        auto values = db.read([&](SQLiteConnection& c) { return c.column(sql, arguments); });
        std::vector<std::string> out;
        for (const auto& value : values) out.push_back(sqlText(value));
        return out;
    }

    // Texts cut from the notes: characters, pairs, longer pieces and two neighbouring words.
    std::vector<std::string> sampledTexts(size_t count) {
        std::mt19937 random(17);
        std::vector<std::string> texts = {"the", "的", "file", "license separated", "麒麟", "zephyr", "e", "文"};
        while (texts.size() < count) {
            const auto& doc = documents[random() % documents.size()];
            auto characters = Unicode::graphemes(NoteContent::plainText(doc.blocks));
            size_t length = 1 + random() % 8;
            if (characters.size() <= length) continue;
            size_t start = random() % (characters.size() - length);
            std::string text;
            for (size_t k = start; k < start + length; ++k) text += characters[k];
            if (Unicode::trimWhiteSpace(text) == text) texts.push_back(text);
        }
        return texts;
    }

    void compareAll(const std::string& stage) {
        SQLiteDatabase((scratch.path() / "state.sqlite").string()).write(PositionalReference::build);
        size_t compared = 0;
        for (const auto& text : sampledTexts(60)) {
            for (auto sort : {SearchQuery::Sort::relevance, SearchQuery::Sort::time}) {
                for (int64_t limit : {1, 20}) {
                    for (int filter = 0; filter < 3; ++filter) {
                        SearchQuery query{.query = text, .limit = limit, .sort = sort};
                        if (filter == 1) query.folder = "工作";
                        if (filter == 2) query.tag = "todo";
                        std::vector<std::string> got;
                        for (const auto& hit : index->search(query)) got.push_back(hit.meta.ref.uuid);
                        ASSERT_EQ(got, expected(query)) << stage << " " << text << " limit " << limit << " filter "
                                                        << filter << " sort " << static_cast<int>(sort);
                        compared += !got.empty();
                    }
                }
            }
        }
        EXPECT_GT(compared, 250u) << stage;
    }

    // The common trigram lists against a table with positions (compareAll makes it): each listed note
    // with its count of the trigram and its size as that table counts them, and every note left out
    // weighing no more than the list's threshold.
    void checkLists(const std::string& stage) {
        SQLiteDatabase db((scratch.path() / "state.sqlite").string());
        db.write([&](SQLiteConnection& c) {
            FullTextRank::TableFigures sizes("reference_fts");
            sizes.refresh(c);
            c.execute("CREATE VIRTUAL TABLE temp.reference_instances USING fts5vocab(main, reference_fts, instance)");
            std::map<std::pair<std::string, int64_t>, int> counts;
            for (const auto& row : c.rows("SELECT term, doc, count(*) FROM reference_instances WHERE term IN (SELECT "
                                          "trigram FROM note_common_trigram) GROUP BY term, doc"))
                counts[{row.text(0), row.int64(1)}] = static_cast<int>(row.int64(2));
            std::map<std::string, std::pair<double, double>> lists;  // mean size, threshold
            for (const auto& row : c.rows("SELECT trigram, mean_size, threshold FROM note_common_trigram"))
                lists[row.text(0)] = {row.real(1), row.real(2)};
            std::set<std::pair<std::string, int64_t>> listed;
            for (const auto& row : c.rows("SELECT trigram, id, count, size FROM note_common_entry")) {
                std::pair key{row.text(0), row.int64(1)};
                listed.insert(key);
                EXPECT_EQ(row.int64(2), counts[key]) << stage << " " << key.first << " " << key.second;
                EXPECT_EQ(row.int64(3), sizes.size(key.second)) << stage << " " << key.second;
            }
            for (const auto& [key, count] : counts) {
                if (listed.contains(key)) continue;
                auto [meanSize, threshold] = lists.at(key.first);
                EXPECT_LE(FullTextRank::rowWeight(count, sizes.size(key.second), meanSize), threshold)
                    << stage << " " << key.first << " " << key.second;
            }
            EXPECT_GT(listed.size(), 10 * lists.size()) << stage;
            c.execute("DROP TABLE temp.reference_instances");
        });
    }

    // The repeat table against a table with positions (compareAll makes it): each note at each level of
    // every trigram it holds that often, and at no other.
    void checkRepeats(const std::string& stage) {
        SQLiteDatabase db((scratch.path() / "state.sqlite").string());
        db.write([&](SQLiteConnection& c) {
            TrigramPhrase::registerFunction(c.handle());
            RepeatedTrigrams::registerFunctions(c.handle());
            c.execute("CREATE VIRTUAL TABLE temp.reference_instances USING fts5vocab(main, reference_fts, instance)");
            c.execute("CREATE VIRTUAL TABLE temp.repeat_rows USING fts5vocab(main, notes_repeats, instance)");
            std::set<std::pair<std::string, int64_t>> expected, got;
            for (const auto& row : c.rows("SELECT term, doc, count(*) FROM reference_instances GROUP BY term, doc "
                                          "HAVING count(*) >= 2")) {
                for (size_t level = 0; level < RepeatedTrigrams::levelCounts.size(); ++level)
                    if (row.int64(2) >= RepeatedTrigrams::levelCounts[level])
                        expected.insert({row.text(0) + static_cast<char>('a' + level), row.int64(1)});
            }
            for (const auto& row : c.rows("SELECT term, doc FROM repeat_rows")) got.insert({row.text(0), row.int64(1)});
            EXPECT_GT(expected.size(), 1000u) << stage;
            EXPECT_TRUE(expected == got) << stage << ": " << expected.size() << " expected, " << got.size() << " held";
            c.execute("DROP TABLE temp.reference_instances");
            c.execute("DROP TABLE temp.repeat_rows");
        });
    }

    // The walk by the repeat table's bounds over every candidate, without the lists: the best 20 of each
    // sampled text, and of those in a folder, as bm25() gives them over the table with positions.
    void checkBoundedWalk() {
        SQLiteDatabase db((scratch.path() / "state.sqlite").string(), {.readOnly = true});
        size_t ranked = 0;
        for (const auto& text : sampledTexts(60)) {
            if (Unicode::graphemes(text).size() < 3) continue;
            for (bool inFolder : {false, true}) {
                SearchQuery query{.query = text, .limit = 20};
                if (inFolder) query.folder = "工作";
                std::string filters = inFolder ? " AND char(31) || folder || char(31) LIKE '%' || char(31) || '工作' || "
                                                 "char(31) || '%'"
                                               : "";
                auto got = db.read([&](SQLiteConnection& c) {
                    TrigramPhrase::registerFunction(c.handle());
                    RepeatedTrigrams::registerFunctions(c.handle());
                    FullTextRank::TableFigures figures("notes_fts");
                    figures.refresh(c);
                    std::vector<int64_t> candidates;
                    for (const auto& value : c.column("SELECT rowid FROM notes_fts WHERE notes_fts MATCH ? ORDER BY rowid",
                                                      {*TrigramPhrase::candidates(text)}))
                        candidates.push_back(sqlInt64(value));
                    auto best = RepeatedTrigrams::best(c, figures, TrigramPhrase::Phrase(text), candidates, filters, {},
                                                       query.limit);
                    std::vector<std::string> uuids;
                    for (int64_t rowid : best.value())
                        uuids.push_back(sqlText(c.value("SELECT uuid FROM note_record WHERE rowid = ?", {rowid}).value()));
                    return uuids;
                });
                ASSERT_EQ(got, expected(query)) << text << " folder " << inFolder;
                ranked += got.size();
            }
        }
        EXPECT_GT(ranked, 300u);
    }

    // One number from the index file, through a connection of its own.
    int64_t figure(const std::string& sql) {
        SQLiteDatabase db((scratch.path() / "state.sqlite").string(), {.readOnly = true});
        return db.read([&](SQLiteConnection& c) { return sqlInt64(c.value(sql).value()); });
    }

    ScratchFolder scratch{"realistic-search"};
    std::filesystem::path library = scratch.path() / "NoteStore.sqlite";
    std::vector<NoteDoc> documents;
    std::optional<SearchIndex> index{std::in_place, scratch.path() / "state.sqlite"};
};

}  // namespace

TEST_F(RealisticSearchTest, AnswersAsTheBareTablesDoAfterARebuildAndAfterChanges) {
    EXPECT_GT(figure("SELECT count(*) FROM note_common_trigram"), 10);
    compareAll("rebuilt");
    checkLists("rebuilt");
    checkRepeats("rebuilt");
    checkBoundedWalk();
    // Notes changed, written anew and removed one by one: short notes full of common words rank first.
    std::mt19937 random(23);
    for (int i = 0; i < 60; ++i) {
        auto doc = documents[random() % documents.size()];
        switch (i % 3) {
            case 0:
                if (doc.blocks.size() > 2) doc.blocks.erase(doc.blocks.begin() + 2, doc.blocks.end());
                doc.meta.title = "the the file license " + doc.meta.title;
                index->upsert(doc);
                break;
            case 1:
                doc.meta.ref.uuid = "NEW-" + std::to_string(i);
                doc.meta.title = "的的文件 the test";
                doc.blocks.clear();
                index->upsert(doc);
                break;
            default: index->remove(doc.meta.ref.uuid); break;
        }
    }
    compareAll("changed");
    checkLists("changed");
    checkRepeats("changed");
    checkBoundedWalk();
}

// A build that knows nothing of the common trigram lists writes past them: they answer nothing until
// the next opening enters what it wrote.
TEST_F(RealisticSearchTest, NotesWrittenPastTheListsAreRankedAllTheSame) {
    {
        SQLiteDatabase other((scratch.path() / "state.sqlite").string());
        other.write([](SQLiteConnection& c) {
            NoteGrams::registerTokenizer(c.handle());
            TrigramPhrase::registerFunction(c.handle());
            RepeatedTrigrams::registerFunctions(c.handle());
            WindowGrams::registerTokenizers(c.handle());
            c.execute("INSERT INTO note_record (uuid, title, folder, account, tags, body_text, created, modified, locked, "
                      "shared) VALUES ('OUTSIDE', 'x', 'Notes', 'iCloud', char(31, 31), replace(hex(zeroblob(100)), '00', 'the'), 0, 0, 0, 0)");
        });
    }
    SQLiteDatabase((scratch.path() / "state.sqlite").string()).write(PositionalReference::build);
    SearchQuery query{.query = "the", .limit = 5};
    auto uuids = [&] {
        std::vector<std::string> out;
        for (const auto& hit : index->search(query)) out.push_back(hit.meta.ref.uuid);
        return out;
    };
    ASSERT_EQ(uuids(), expected(query));
    EXPECT_EQ(uuids().front(), "OUTSIDE");  // a hundred instances in a note of little more
    EXPECT_EQ(figure("SELECT count(*) FROM note_common_pending"), 1);

    index.emplace(scratch.path() / "state.sqlite");
    EXPECT_EQ(figure("SELECT count(*) FROM note_common_pending"), 0);
    EXPECT_GT(figure("SELECT count(*) FROM note_common_entry WHERE id = (SELECT rowid FROM note_record WHERE uuid = "
                     "'OUTSIDE')"),
              0);
    EXPECT_EQ(uuids(), expected(query));
}
