#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/SQLiteDatabase.h"

// The tables of the search index, by copy. Every read and every single-note write uses the live copy; a
// rebuild fills a copy of its own beside it in short transactions, so that the file's write lock is
// free between them, and swaps it in by renaming in one more. The copy it replaced is then dropped.
namespace velloran::SearchIndexTables {

struct Copy {
    std::string record;    // one row per note, with its metadata and plain text
    std::string fullText;  // FTS5 trigram table over the record's texts
    std::string grams;     // FTS5 table of letters and character pairs, for texts too short for trigrams
    std::string filter;    // the columns full-text searches filter by, apart from the texts
    std::string link;      // the links between notes
    std::string repeats;   // FTS5 table of the trigrams each note holds more than once (RepeatedTrigrams)
    std::string junctions;  // FTS5 table of the windows across a space each note holds (WindowGrams)
    std::string words;      // FTS5 table of the windows within a word each note holds (WindowGrams)

    std::vector<std::string> tables() const { return {record, fullText, grams, filter, link, repeats, junctions, words}; }
    std::vector<std::string> fullTextTables() const { return {fullText, grams, repeats, junctions, words}; }
    // The tables whose rows the record table's texts make, all alike.
    std::vector<std::string> textTables() const { return {fullText, grams, junctions, words}; }
};

// note_record, notes_fts, notes_grams, note_filter, note_link, notes_repeats, notes_junctions, notes_words.
extern const Copy live;
// Filled by a rebuild under way, or left behind by one cut short.
extern const Copy rebuilt;
// The copy a rebuild replaced, until it is dropped.
extern const Copy retired;

// Makes the copy's tables where they are missing. Their full-text tables take their texts from the
// live record table whatever the copy, so that they read from the right one once swapped in; until
// then they are written only with the texts given to them.
void create(SQLiteConnection& db, const Copy& copy);

// Drops the copy's tables, or one of them, where they exist.
void drop(SQLiteConnection& db, const Copy& copy);
void dropTable(SQLiteConnection& db, const std::string& table);

// The live copy's secondary indexes, and the triggers that keep its full-text and filter tables in step
// with its record table and mark the notes written for the common trigram lists (whose tables must
// exist), with the view the repeat table reads its texts from.
void createIndexes(SQLiteConnection& db);
void dropIndexes(SQLiteConnection& db);
void createTriggers(SQLiteConnection& db);
void dropTriggers(SQLiteConnection& db);

// Renames each table of one copy to its name in the other; the full-text tables take their own tables
// with them.
void rename(SQLiteConnection& db, const Copy& from, const Copy& to);

// The record table's columns, in order.
extern const std::vector<std::string> recordColumns;

// Writes a note's record row (its columns in the table's order), and replaces the links of a source.
void insertRecord(SQLiteConnection& db, const Copy& copy, const std::vector<SQLValue>& columns);
void replaceLinks(SQLiteConnection& db, const Copy& copy, const std::string& source,
                  const std::vector<std::string>& targets);

// Gives one note's record row and links in a copy the state they have in another (none where it has
// none).
void copyNote(SQLiteConnection& db, const Copy& from, const Copy& to, const std::string& uuid);

// For a copy without triggers: enters the record rows above the row id into its full-text and filter
// tables, or into its filter or repeat table alone.
void enterRecordsAfter(SQLiteConnection& db, const Copy& copy, int64_t rowid);
void enterFiltersAfter(SQLiteConnection& db, const Copy& copy, int64_t rowid);
void enterRepeatsAfter(SQLiteConnection& db, const Copy& copy, int64_t rowid);

// Sets a configuration option of every full-text table of the copy ('hashsize', 'automerge', 'crisismerge').
void configureFullText(SQLiteConnection& db, const Copy& copy, const std::string& setting, int64_t value);

// Goes on merging a full-text table's segments by about this many pages: a negative count starts
// merging all of them into one. False when there was nothing left to merge.
bool mergeFullText(SQLiteConnection& db, const std::string& table, int64_t pages);

}  // namespace velloran::SearchIndexTables
