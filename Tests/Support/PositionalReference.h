#pragma once

#include <string>

#include "Platform/SQLiteDatabase.h"

// A trigram table with positions, reference_fts, over the search index's note rows as they stand: the
// matches and bm25() order it gives for a phrase are what the index, which keeps no positions, must give.
namespace velloran::PositionalReference {

inline void build(SQLiteConnection& c) {
    c.execute("CREATE VIRTUAL TABLE IF NOT EXISTS reference_fts USING fts5(title, folder, body_text, tags, "
              "content='note_record', content_rowid='rowid', tokenize='trigram case_sensitive 0')");
    c.execute("INSERT INTO reference_fts(reference_fts) VALUES ('rebuild')");
}

// The same table in the database attached as `positional`, with a copy of the note rows' texts of its
// own: a benchmark keeps it apart, leaving the index file as the index made it.
inline void buildApart(SQLiteConnection& c) {
    c.execute("DROP TABLE IF EXISTS positional.reference_fts");
    c.execute("CREATE VIRTUAL TABLE positional.reference_fts USING fts5(title, folder, body_text, tags, "
              "tokenize='trigram case_sensitive 0')");
    c.execute("INSERT INTO positional.reference_fts(rowid, title, folder, body_text, tags) "
              "SELECT rowid, title, folder, body_text, tags FROM main.note_record");
}

// The whole text as one phrase of a MATCH.
inline std::string phrase(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return out + "\"";
}

}  // namespace velloran::PositionalReference
