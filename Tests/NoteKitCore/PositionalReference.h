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

// The whole text as one phrase of a MATCH.
inline std::string phrase(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return out + "\"";
}

}  // namespace velloran::PositionalReference
