/*
 * Builds the SQL for the index's tables, indexes and triggers and runs it on the caller's
 * connection. No function here opens a transaction, so a caller that needs several steps to
 * succeed or fail together must wrap them in one. On the live copy, writing a record row is enough
 * to fill the full-text, repeat and filter tables, because triggers carry it there, while links
 * are written separately. On a copy without triggers, record rows go in first and are then entered
 * into the other tables by row id. A swap drops the triggers, view and indexes, whose names are
 * fixed, renames live to retired and rebuilt to live, then creates them again.
 */
#include "NoteKitCore/Store/SearchIndexTables.h"

#include <sqlite3.h>

#include "NoteKitCore/Store/NoteGrams.h"
#include "NoteKitCore/Store/RepeatedTrigrams.h"
#include "NoteKitCore/Store/WindowGrams.h"
#include "Platform/Unicode.h"

namespace velloran::SearchIndexTables {

// A new column has to be added here, in recordTable and as one more placeholder in insertRecord,
// whose callers pass their values in this order.
const std::vector<std::string> recordColumns = {"uuid", "pk", "script_id", "title", "folder", "account", "tags",
                                                "body_text", "created", "modified", "locked", "shared", "url",
                                                "body_read"};

namespace {

// Joined once at start-up, giving "uuid, pk, script_id" and so on. It must stay below
// recordColumns, since constants of one source file are initialised in the order of their
// definition.
const std::string recordColumnList = [] {
    std::string list;
    for (const auto& column : recordColumns) list += (list.empty() ? "" : ", ") + column;
    return list;
}();

Copy prefixed(const std::string& prefix) {
    // The names must follow the order of Copy's fields. The prefix "rebuilt_" gives
    // rebuilt_note_record, rebuilt_notes_fts and so forth.
    return {prefix + live.record,  prefix + live.fullText, prefix + live.grams,     prefix + live.filter,
            prefix + live.link,    prefix + live.repeats,  prefix + live.junctions, prefix + live.words};
}

std::string recordTable(const std::string& name) {
    // The primary key is text, so each row also has SQLite's own row id, and that number ties the
    // full-text and filter tables to the note. IF NOT EXISTS leaves an existing table as it is, so
    // a column added here does not reach files that already have the table.
    return "CREATE TABLE IF NOT EXISTS " + name + R"( (
    uuid TEXT PRIMARY KEY,
    pk INTEGER,
    script_id TEXT,
    title TEXT NOT NULL,
    folder TEXT NOT NULL,
    account TEXT NOT NULL,
    tags TEXT NOT NULL,
    body_text TEXT NOT NULL,
    created REAL NOT NULL,
    modified REAL NOT NULL,
    locked INTEGER NOT NULL,
    shared INTEGER NOT NULL,
    url TEXT,
    body_read INTEGER NOT NULL DEFAULT 1
))";
}

// The tokenizer is the trigram one, without letter case, or plain where the engine takes no options.
// Without positions: phrases are checked in the notes' texts, and positions would take most of the file.
std::string fullTextTable(const std::string& name, const std::string& tokenizer) {
    // With external content FTS5 keeps the index but not the texts, and reads columns from the
    // content table by name, so these column names must match the record table's.
    return "CREATE VIRTUAL TABLE IF NOT EXISTS " + name + R"( USING fts5(
    title, folder, body_text, tags,
    content='note_record', content_rowid='rowid',
    tokenize=')" + tokenizer + R"(', detail=none
))";
}

// Never ranked, so without the sizes of its rows: the gram table, and the window tables.
std::string candidateTable(const std::string& name, std::string_view tokenizer) {
    return "CREATE VIRTUAL TABLE IF NOT EXISTS " + name + R"( USING fts5(
    title, folder, body_text, tags,
    content='note_record', content_rowid='rowid',
    tokenize=')" + std::string(tokenizer) + R"(', detail=none, columnsize=0
))";
}

// Its texts are worked out from the live record table's by the view note_repeat_source; never ranked.
std::string repeatTable(const std::string& name) {
    return "CREATE VIRTUAL TABLE IF NOT EXISTS " + name + R"( USING fts5(
    trigrams,
    content='note_repeat_source', content_rowid='id',
    tokenize=')" + std::string(RepeatedTrigrams::tokenizerName) + R"(', detail=none, columnsize=0
))";
}

// The repeat table's texts for the rows of a record table.
std::string repeatedTrigrams(const std::string& row) {
    // The view, the triggers and enterRepeatsAfter share this expression because FTS5 must be
    // given, on deletion, the very text it was given on insertion. The row is a table name, or new
    // or old inside a trigger.
    return std::string(RepeatedTrigrams::functionName) + "(" + row + ".title, " + row + ".folder, " + row +
           ".body_text, " + row + ".tags)";
}

// The filter rows are a small fraction of the record rows, so that checking every match of a common
// text reads few pages; `id` is the note's row id in the record table.
std::string filterTable(const std::string& name) {
    return "CREATE TABLE IF NOT EXISTS " + name + R"( (
    id INTEGER PRIMARY KEY,
    folder TEXT NOT NULL,
    tags TEXT NOT NULL,
    created REAL NOT NULL,
    modified REAL NOT NULL
))";
}

std::string linkTable(const std::string& name) {
    // The primary key serves lookups by source and turns away a repeated link. Lookups by target
    // rely on the separate index note_link_target.
    return "CREATE TABLE IF NOT EXISTS " + name + R"( (
    source TEXT NOT NULL,
    target TEXT NOT NULL,
    PRIMARY KEY (source, target)
))";
}

// note_record_dates holds what a synchronisation reads of every entry, so that it never reads the note
// rows, most of which is their text.
const char* const createIndexStatements = R"(CREATE INDEX IF NOT EXISTS note_link_target ON note_link(target);
CREATE INDEX IF NOT EXISTS note_record_modified ON note_record(modified);
CREATE INDEX IF NOT EXISTS note_record_created ON note_record(created);
CREATE INDEX IF NOT EXISTS note_record_dates ON note_record(uuid, modified, body_read);)";

// An index keeps its name and follows its table through a rename. If the old ones were still there
// after a swap, CREATE INDEX IF NOT EXISTS would find the names taken and leave the new live
// tables without indexes.
const char* const dropIndexStatements = R"(DROP INDEX IF EXISTS note_link_target;
DROP INDEX IF EXISTS note_record_modified;
DROP INDEX IF EXISTS note_record_created;
DROP INDEX IF EXISTS note_record_dates;)";

// The statements that enter a record row's texts into a table of them, and take them out.
std::string enterTexts(const std::string& table) {
    return "    INSERT INTO " + table + "(rowid, title, folder, body_text, tags)\n"
           "    VALUES (new.rowid, new.title, new.folder, new.body_text, new.tags);\n";
}
std::string removeTexts(const std::string& table) {
    // FTS5's delete command, written to the hidden column named after the table. As the table
    // holds no texts, it must be given exactly those that were indexed, hence the old values;
    // others would leave the index inconsistent.
    return "    INSERT INTO " + table + "(" + table + ", rowid, title, folder, body_text, tags)\n"
           "    VALUES ('delete', old.rowid, old.title, old.folder, old.body_text, old.tags);\n";
}

// The view the repeat table reads its texts from is made and dropped with the triggers, so that renaming
// the record tables never rewrites it.
std::string createTriggerStatements() {
    // In an update each table gives up the old texts before it takes the new ones, so replaced
    // holds one such pair for each text table.
    std::string entered, removed, replaced;
    for (const auto& table : live.textTables()) {
        entered += enterTexts(table);
        removed += removeTexts(table);
        replaced += removeTexts(table) + enterTexts(table);
    }
    // The update trigger deletes by the old row id and inserts by the new one, so it also holds
    // when the row id itself changes. Only an insertion marks a note as pending in
    // note_common_pending; an update in place does not.
    return "CREATE VIEW IF NOT EXISTS note_repeat_source AS SELECT rowid AS id, " + repeatedTrigrams("note_record") +
           R"( AS trigrams FROM note_record;
CREATE TRIGGER IF NOT EXISTS note_record_ai AFTER INSERT ON note_record BEGIN
)" + entered + R"(    INSERT INTO note_filter(id, folder, tags, created, modified)
    VALUES (new.rowid, new.folder, new.tags, new.created, new.modified);
    INSERT INTO notes_repeats(rowid, trigrams) VALUES (new.rowid, )" + repeatedTrigrams("new") + R"();
END;
CREATE TRIGGER IF NOT EXISTS note_record_ad AFTER DELETE ON note_record BEGIN
)" + removed + R"(    DELETE FROM note_filter WHERE id = old.rowid;
    INSERT INTO notes_repeats(notes_repeats, rowid, trigrams) VALUES ('delete', old.rowid, )" + repeatedTrigrams("old") + R"();
END;
CREATE TRIGGER IF NOT EXISTS note_record_au AFTER UPDATE ON note_record BEGIN
)" + replaced + R"(    DELETE FROM note_filter WHERE id = old.rowid;
    INSERT INTO note_filter(id, folder, tags, created, modified)
    VALUES (new.rowid, new.folder, new.tags, new.created, new.modified);
    INSERT INTO notes_repeats(notes_repeats, rowid, trigrams) VALUES ('delete', old.rowid, )" + repeatedTrigrams("old") + R"();
    INSERT INTO notes_repeats(rowid, trigrams) VALUES (new.rowid, )" + repeatedTrigrams("new") + R"();
END;
CREATE TRIGGER IF NOT EXISTS note_record_common AFTER INSERT ON note_record BEGIN
    INSERT OR IGNORE INTO note_common_pending (id) VALUES (new.rowid);
END;
CREATE TRIGGER IF NOT EXISTS note_record_common_ad AFTER DELETE ON note_record BEGIN
    DELETE FROM note_common_entry WHERE id = old.rowid;
END;)";
}

const char* const dropTriggerStatements = R"(DROP TRIGGER IF EXISTS note_record_ai;
DROP TRIGGER IF EXISTS note_record_ad;
DROP TRIGGER IF EXISTS note_record_au;
DROP TRIGGER IF EXISTS note_record_common;
DROP TRIGGER IF EXISTS note_record_common_ad;
DROP VIEW IF EXISTS note_repeat_source;)";

}  // namespace

// The triggers, view, indexes and content options above also spell out some of these names, so a
// change here must be made there too. This definition has to come before the two below, which are
// built from it.
const Copy live{"note_record", "notes_fts",     "notes_grams",     "note_filter",
                "note_link",   "notes_repeats", "notes_junctions", "notes_words"};
const Copy rebuilt = prefixed("rebuilt_");
const Copy retired = prefixed("retired_");

void create(SQLiteConnection& db, const Copy& copy) {
    db.execute(recordTable(copy.record));
    try {
        db.execute(fullTextTable(copy.fullText, "trigram case_sensitive 0"));
    } catch (const SQLiteError&) {
        // Reached on any SQLite error, not only a refused option; if the plain form fails as well,
        // that second error goes to the caller.
        db.execute(fullTextTable(copy.fullText, "trigram"));
    }
    db.execute(candidateTable(copy.grams, NoteGrams::tokenizerName));
    db.execute(filterTable(copy.filter));
    db.execute(linkTable(copy.link));
    db.execute(repeatTable(copy.repeats));
    db.execute(candidateTable(copy.junctions, WindowGrams::tokenizerName(WindowGrams::Kind::junction)));
    db.execute(candidateTable(copy.words, WindowGrams::tokenizerName(WindowGrams::Kind::word)));
}

void drop(SQLiteConnection& db, const Copy& copy) {
    for (const auto& table : copy.tables()) dropTable(db, table);
}

// Dropping an FTS5 table takes its shadow tables with it, and dropping a record table takes its
// indexes and triggers. Table names cannot be bound as parameters, so they are joined into the
// statement and must come from a Copy.
void dropTable(SQLiteConnection& db, const std::string& table) { db.execute("DROP TABLE IF EXISTS " + table); }

void createIndexes(SQLiteConnection& db) { db.executeScript(createIndexStatements); }
void dropIndexes(SQLiteConnection& db) { db.executeScript(dropIndexStatements); }
// Rows written while the triggers are absent are not entered later by creating them. A trigger
// whose text has changed takes effect only if the old one is dropped first.
void createTriggers(SQLiteConnection& db) { db.executeScript(createTriggerStatements()); }
void dropTriggers(SQLiteConnection& db) { db.executeScript(dropTriggerStatements); }

void rename(SQLiteConnection& db, const Copy& from, const Copy& to) {
    auto names = from.tables();
    auto newNames = to.tables();
    // Tables are paired by their position in tables(), and each new name must be free, so live has
    // to become retired before rebuilt can become live.
    for (size_t i = 0; i < names.size(); ++i) db.execute("ALTER TABLE " + names[i] + " RENAME TO " + newNames[i]);
}

void insertRecord(SQLiteConnection& db, const Copy& copy, const std::vector<SQLValue>& columns) {
    // Takes exactly 14 values. A UUID already in the table breaks the primary key and throws, so
    // an old row must be deleted beforehand.
    db.execute("INSERT INTO " + copy.record + " (" + recordColumnList +
                   ")\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               columns);
}

void replaceLinks(SQLiteConnection& db, const Copy& copy, const std::string& source,
                  const std::vector<std::string>& targets) {
    // An empty target list just removes the source's links. A target listed twice is stored once,
    // through OR IGNORE. The source is stored as given, and copyNote looks for it in lower case.
    db.execute("DELETE FROM " + copy.link + " WHERE source = ?", {source});
    for (const auto& target : targets)
        db.execute("INSERT OR IGNORE INTO " + copy.link + " (source, target) VALUES (?, ?)", {source, target});
}

void copyNote(SQLiteConnection& db, const Copy& from, const Copy& to, const std::string& uuid) {
    // An explicit delete, because the implicit one of INSERT OR REPLACE fires delete triggers only
    // when recursive_triggers is on, and the old texts would otherwise stay in the full-text
    // tables.
    db.execute("DELETE FROM " + to.record + " WHERE uuid = ?", {uuid});
    // The row id is not among the copied columns, so the note gets a new one in the destination.
    // If the source copy lacks the note, nothing is selected and the note stays removed.
    db.execute("INSERT INTO " + to.record + " (" + recordColumnList + ") SELECT " + recordColumnList + " FROM " +
                   from.record + " WHERE uuid = ?",
               {uuid});
    std::string source = Unicode::lowercased(uuid);
    db.execute("DELETE FROM " + to.link + " WHERE source = ?", {source});
    db.execute("INSERT INTO " + to.link + " (source, target) SELECT source, target FROM " + from.link +
                   " WHERE source = ?",
               {source});
}

void enterRecordsAfter(SQLiteConnection& db, const Copy& copy, int64_t rowid) {
    // The bound is exclusive: with rows 1 to 300 and a row id of 200, rows 201 to 300 are entered,
    // and the next call should pass 300. Entering a row again fails on the filter table's primary
    // key.
    for (const auto& table : copy.textTables())
        db.execute("INSERT INTO " + table + "(rowid, title, folder, body_text, tags) SELECT rowid, title, folder, "
                       "body_text, tags FROM " + copy.record + " WHERE rowid > ?",
                   {rowid});
    enterRepeatsAfter(db, copy, rowid);
    enterFiltersAfter(db, copy, rowid);
}

void enterRepeatsAfter(SQLiteConnection& db, const Copy& copy, int64_t rowid) {
    // Works the texts out from this copy's own record table, since the view note_repeat_source
    // reads the live one.
    db.execute("INSERT INTO " + copy.repeats + "(rowid, trigrams) SELECT rowid, " + repeatedTrigrams(copy.record) +
                   " FROM " + copy.record + " WHERE rowid > ?",
               {rowid});
}

void enterFiltersAfter(SQLiteConnection& db, const Copy& copy, int64_t rowid) {
    db.execute("INSERT INTO " + copy.filter + " (id, folder, tags, created, modified) SELECT rowid, folder, tags, "
                   "created, modified FROM " + copy.record + " WHERE rowid > ?",
               {rowid});
}

void configureFullText(SQLiteConnection& db, const Copy& copy, const std::string& setting, int64_t value) {
    // FTS5 stores such an option within the table, so one set on a copy being filled still holds
    // after the swap until it is set again.
    for (const auto& table : copy.fullTextTables())
        db.execute("INSERT INTO " + table + "(" + table + ", rank) VALUES (?, ?)", {setting, value});
}

bool mergeFullText(SQLiteConnection& db, const std::string& table, int64_t pages) {
    // The counter covers the whole connection, so only the merge may run between the two readings.
    // A difference of 1 means nothing was merged, while 5 means pages were written and the caller
    // can go on.
    auto before = sqlite3_total_changes64(db.handle());
    db.execute("INSERT INTO " + table + "(" + table + ", rank) VALUES ('merge', ?)", {pages});
    // The command itself counts as one change; the pages it wrote as more.
    return sqlite3_total_changes64(db.handle()) - before > 1;
}

}  // namespace velloran::SearchIndexTables
