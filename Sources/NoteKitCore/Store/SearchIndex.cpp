#include "NoteKitCore/Store/SearchIndex.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include "NoteKitCore/Document/NoteContent.h"
#include "NoteKitCore/Store/FullTextRank.h"
#include "NoteKitCore/Store/NoteGrams.h"
#include "Platform/Log.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// Folder paths and tag lists are stored as names joined by U+001F, the unit separator, which stands in
// no name.
constexpr char unitSeparator = '\x1f';

const char* const createRecordTable = R"(CREATE TABLE IF NOT EXISTS note_record (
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

const char* const createFullTextTable = R"(CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(
    title, folder, body_text, tags,
    content='note_record', content_rowid='rowid',
    tokenize='trigram case_sensitive 0'
))";

// For an engine whose trigram tokenizer takes no options.
const char* const createPlainTrigramTable = R"(CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(
    title, folder, body_text, tags,
    content='note_record', content_rowid='rowid',
    tokenize='trigram'
))";

// The columns full-text searches filter by, apart from the notes' texts: their rows are a small fraction
// of note_record's, so that checking every match of a common text reads few pages. Kept in step with
// note_record like notes_fts; `id` is the note's rowid there.
const char* const createFilterTable = R"(CREATE TABLE IF NOT EXISTS note_filter (
    id INTEGER PRIMARY KEY,
    folder TEXT NOT NULL,
    tags TEXT NOT NULL,
    created REAL NOT NULL,
    modified REAL NOT NULL
))";

const char* const fillFilterTable =
    "INSERT INTO note_filter (id, folder, tags, created, modified) SELECT rowid, folder, tags, created, modified "
    "FROM note_record";

const char* const createLinkTable = R"(CREATE TABLE IF NOT EXISTS note_link (
    source TEXT NOT NULL,
    target TEXT NOT NULL,
    PRIMARY KEY (source, target)
))";

// Letters, digits and every pair of neighbouring characters, for texts too short for trigrams. Kept in
// step with note_record like notes_fts.
const std::string createGramTable = R"(CREATE VIRTUAL TABLE IF NOT EXISTS notes_grams USING fts5(
    title, folder, body_text, tags,
    content='note_record', content_rowid='rowid',
    tokenize=')" + std::string(NoteGrams::tokenizerName) + R"(', detail=none
))";

const char* const createTriggers = R"(CREATE TRIGGER IF NOT EXISTS note_record_ai AFTER INSERT ON note_record BEGIN
    INSERT INTO notes_fts(rowid, title, folder, body_text, tags)
    VALUES (new.rowid, new.title, new.folder, new.body_text, new.tags);
    INSERT INTO notes_grams(rowid, title, folder, body_text, tags)
    VALUES (new.rowid, new.title, new.folder, new.body_text, new.tags);
    INSERT INTO note_filter(id, folder, tags, created, modified)
    VALUES (new.rowid, new.folder, new.tags, new.created, new.modified);
END;
CREATE TRIGGER IF NOT EXISTS note_record_ad AFTER DELETE ON note_record BEGIN
    INSERT INTO notes_fts(notes_fts, rowid, title, folder, body_text, tags)
    VALUES ('delete', old.rowid, old.title, old.folder, old.body_text, old.tags);
    INSERT INTO notes_grams(notes_grams, rowid, title, folder, body_text, tags)
    VALUES ('delete', old.rowid, old.title, old.folder, old.body_text, old.tags);
    DELETE FROM note_filter WHERE id = old.rowid;
END;
CREATE TRIGGER IF NOT EXISTS note_record_au AFTER UPDATE ON note_record BEGIN
    INSERT INTO notes_fts(notes_fts, rowid, title, folder, body_text, tags)
    VALUES ('delete', old.rowid, old.title, old.folder, old.body_text, old.tags);
    INSERT INTO notes_fts(rowid, title, folder, body_text, tags)
    VALUES (new.rowid, new.title, new.folder, new.body_text, new.tags);
    INSERT INTO notes_grams(notes_grams, rowid, title, folder, body_text, tags)
    VALUES ('delete', old.rowid, old.title, old.folder, old.body_text, old.tags);
    INSERT INTO notes_grams(rowid, title, folder, body_text, tags)
    VALUES (new.rowid, new.title, new.folder, new.body_text, new.tags);
    DELETE FROM note_filter WHERE id = old.rowid;
    INSERT INTO note_filter(id, folder, tags, created, modified)
    VALUES (new.rowid, new.folder, new.tags, new.created, new.modified);
END;)";

const char* const dropTriggers = R"(DROP TRIGGER IF EXISTS note_record_ai;
DROP TRIGGER IF EXISTS note_record_ad;
DROP TRIGGER IF EXISTS note_record_au;)";

const char* const insertRecord =
    "INSERT INTO note_record (uuid, pk, script_id, title, folder, account, tags, body_text, created, modified, "
    "locked, shared, url, body_read)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

const char* const selectHit =
    "SELECT uuid, pk, script_id, title, folder, account, tags, body_text, created, modified, locked, shared, url\n"
    "FROM note_record WHERE rowid = ?";

// Bytes of pending full-text entries a table holds before it writes them out as a segment.
constexpr int64_t fullTextBuildMemory = 8 << 20;

// A bigger page cache than the default, and reads through memory mapping: the index file outgrows the
// default cache with a few thousand notes.
const std::string mapFile = "PRAGMA mmap_size = 268435456";
const std::vector<std::string> connectionSettings = {"PRAGMA cache_size = -32768", mapFile};
// A rebuild passes the whole index through the write-ahead log; the log is cut back to this many bytes
// once it has been copied into the file, rather than keep that size on disk.
const std::vector<std::string> writerSettings = [] {
    auto settings = connectionSettings;
    settings.emplace_back("PRAGMA journal_size_limit = 16777216");
    return settings;
}();

// The file is read without the mapping while one lives: a rebuild reads back most of the file, and every
// mapped page it touched would stay resident in this process.
class UnmappedReads {
public:
    explicit UnmappedReads(SQLiteConnection& db) : db_(db) { db_.execute("PRAGMA mmap_size = 0"); }
    ~UnmappedReads() {
        try {
            db_.execute(mapFile);
        } catch (...) {
        }
    }
    UnmappedReads(const UnmappedReads&) = delete;
    UnmappedReads& operator=(const UnmappedReads&) = delete;

private:
    SQLiteConnection& db_;
};

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += unitSeparator;
        out += parts[i];
    }
    return out;
}

std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(unitSeparator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// For LIKE patterns whose escape character is the backslash.
std::string likeEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    return out;
}

// The whole text as one FTS5 phrase, so that no operator or column name in it takes effect.
std::string ftsPhrase(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

constexpr size_t snippetLead = 80;
constexpr size_t snippetContext = 40;

// The byte range of the characters that hold the first match of the folded query, as a reader sees
// them: each character folded on its own. The whole text folded must hold the query as well.
std::optional<std::pair<size_t, size_t>> matchedCharacters(std::string_view text, const std::string& needle,
                                                           Unicode::CharacterBoundaries& boundaries) {
    if (Unicode::foldsAsASCIILowercased(text)) {
        // Folded text and characters then keep their byte offsets.
        size_t at = Unicode::asciiLowercased(text).find(needle);
        if (at == std::string::npos) return std::nullopt;
        size_t end = at + needle.size();
        return std::pair{boundaries.isBoundary(at) ? at : boundaries.preceding(at),
                         boundaries.isBoundary(end) ? end : boundaries.following(end)};
    }
    if (Unicode::caseAndDiacriticFolded(text).find(needle) == std::string::npos) return std::nullopt;

    // The folded text of each character, laid end to end up to the first match, so that the match maps
    // back to characters.
    std::string haystack;
    std::vector<size_t> starts, offsets;
    for (size_t offset = 0; offset < text.size();) {
        size_t next = boundaries.following(offset);
        starts.push_back(haystack.size());
        offsets.push_back(offset);
        haystack += Unicode::caseAndDiacriticFolded(text.substr(offset, next - offset));
        offset = next;
        if (haystack.size() < needle.size()) continue;
        size_t at = haystack.find(needle, haystack.size() - needle.size() - std::min(haystack.size() - needle.size(),
                                                                                     haystack.size() - starts.back()));
        if (at == std::string::npos) continue;
        auto first = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
        auto last = static_cast<size_t>(
            std::lower_bound(starts.begin(), starts.end(), at + needle.size()) - starts.begin());
        return std::pair{offsets[first], last < offsets.size() ? offsets[last] : next};
    }
    // Folding character by character can differ from folding the whole text (a mark that starts a
    // character, say); then there is no match to show.
    return std::nullopt;
}

// The first characters of the text, or the match with some characters on either side. Characters are
// told apart only where the window is cut, unless the text folds in more ways than lower-casing ASCII:
// then those before the match are folded one by one.
std::string snippet(const std::string& body, const std::string& title, const std::optional<std::string>& query) {
    const std::string& stored = body.empty() ? title : body;
    // Characters are cut from valid text; anything else is read as ICU reads it.
    bool valid = Unicode::isValidUTF8(stored);
    std::string repaired = valid ? std::string() : Unicode::fromUTF16(Unicode::toUTF16(stored));
    std::string_view text = valid ? std::string_view(stored) : std::string_view(repaired);
    Unicode::CharacterBoundaries boundaries(text);
    auto forward = [&](size_t offset, size_t count) {
        for (size_t i = 0; i < count && offset < text.size(); ++i) offset = boundaries.following(offset);
        return offset;
    };
    auto lead = [&] { return std::string(text.substr(0, forward(0, snippetLead))); };
    if (!query || query->empty()) return lead();
    std::string needle = Unicode::caseAndDiacriticFolded(*query);
    if (needle.empty()) return lead();
    auto match = matchedCharacters(text, needle, boundaries);
    if (!match) return lead();

    size_t start = match->first;
    for (size_t i = 0; i < snippetContext && start > 0; ++i) start = boundaries.preceding(start);
    size_t end = forward(match->second, snippetContext);
    std::string out;
    if (start > 0) out += "\u2026";
    out += text.substr(start, end - start);
    if (end < text.size()) out += "\u2026";
    return out;
}

SearchHit hit(const SQLiteRow& row, const std::optional<std::string>& query) {
    NoteMeta meta;
    meta.ref.uuid = row.text(0);
    meta.ref.pk = row.optionalInt64(1);
    meta.ref.scriptID = row.optionalText(2);
    meta.title = row.text(3);
    meta.folderPath = split(row.text(4));
    meta.account = row.text(5);
    meta.tags = split(row.text(6));
    meta.created = Date{row.real(8)};
    meta.modified = Date{row.real(9)};
    meta.isLocked = row.int64(10) != 0;
    meta.isShared = row.int64(11) != 0;
    meta.url = row.optionalText(12);
    return SearchHit{std::move(meta), snippet(row.text(7), row.text(3), query)};
}

// The notes that hold the grams of a text of one or two characters (and of the folder and tag asked
// for), as a JSON list of row ids, when they are few enough that checking them all beats walking the
// date order. The list spares running the gram query a second time, which costs most with a folder or tag.
std::optional<std::string> shortTextCandidates(SQLiteConnection& db, const std::optional<std::string>& text,
                                               const std::optional<std::string>& folder,
                                               const std::optional<std::string>& tag, int64_t limit) {
    if (!text) return std::nullopt;
    std::vector<std::string_view> texts = {*text};
    if (folder) texts.emplace_back(*folder);
    if (tag) texts.emplace_back(*tag);
    auto grams = NoteGrams::match(texts);
    if (!grams) return std::nullopt;
    // Walking the date index reads about limit × rows ÷ matches rows, the candidates about as many rows
    // as there are candidates: their product is limit × rows, and their square root is where to switch.
    auto rows = db.value("SELECT max(rowid) FROM note_record");
    double rowCount = rows && !sqlIsNull(*rows) ? static_cast<double>(sqlInt64(*rows)) : 0;
    auto cap = static_cast<int64_t>(std::ceil(std::sqrt(static_cast<double>(limit) * rowCount)));
    auto candidates = db.column("SELECT rowid FROM notes_grams WHERE notes_grams MATCH ? LIMIT ?", {*grams, cap});
    if (static_cast<int64_t>(candidates.size()) >= cap) return std::nullopt;
    std::string list = "[";
    for (const auto& rowid : candidates) list += (list.size() > 1 ? "," : "") + std::to_string(sqlInt64(rowid));
    return list + "]";
}

}  // namespace

std::string SearchQuery::folderFilter(const std::vector<std::string>& path) { return joined(path); }

SearchIndex::SearchIndex(const std::filesystem::path& databaseURL)
    : writer_(databaseURL.string(),
              SQLiteOptions{.foreignKeys = true, .writeAheadLog = true, .statementsAtOpen = writerSettings}),
      reader_(databaseURL.string(), SQLiteOptions{.readOnly = true, .statementsAtOpen = connectionSettings}) {
    auto prepare = [](SQLiteConnection& db) {
        NoteGrams::registerTokenizer(db.handle());
        FullTextRank::registerFunction(db.handle());
    };
    writer_.write(prepare);
    reader_.read(prepare);
    migrate();
}

void SearchIndex::migrate() {
    writer_.write([](SQLiteConnection& db) {
        db.execute(createRecordTable);
        // Files written before entries could be made from metadata alone: every entry there was read whole.
        if (!db.value("SELECT 1 FROM pragma_table_info('note_record') WHERE name = 'body_read'"))
            db.execute("ALTER TABLE note_record ADD COLUMN body_read INTEGER NOT NULL DEFAULT 1");
        try {
            db.execute(createFullTextTable);
        } catch (const SQLiteError&) {
            db.execute(createPlainTrigramTable);
        }
        db.execute(createLinkTable);
        db.execute("CREATE INDEX IF NOT EXISTS note_link_target ON note_link(target)");
        db.execute("CREATE INDEX IF NOT EXISTS note_record_modified ON note_record(modified)");
        db.execute("CREATE INDEX IF NOT EXISTS note_record_created ON note_record(created)");
        // The triggers are made again on every opening, so that they always feed every full-text table.
        db.executeScript(dropTriggers);
        bool hadGrams = db.value("SELECT 1 FROM sqlite_master WHERE name = 'notes_grams'").has_value();
        db.execute(createGramTable);
        bool hadFilters = db.value("SELECT 1 FROM sqlite_master WHERE name = 'note_filter'").has_value();
        db.execute(createFilterTable);
        auto version = db.value("PRAGMA user_version");
        bool cleared = !version || sqlInt64(*version) < 2;
        if (cleared) {
            db.execute("DELETE FROM note_record");
            db.execute("INSERT INTO notes_fts(notes_fts) VALUES ('rebuild')");
            db.execute("PRAGMA user_version = 2");
        }
        if (cleared || !hadGrams) db.execute("INSERT INTO notes_grams(notes_grams) VALUES ('rebuild')");
        if (cleared || !hadFilters) {
            db.execute("DELETE FROM note_filter");
            db.execute(fillFilterTable);
        }
        db.executeScript(createTriggers);
    });
}

void SearchIndex::insert(const NoteDoc& document, bool bodyRead, SQLiteConnection& db) {
    const NoteMeta& meta = document.meta;
    std::string source = Unicode::lowercased(meta.ref.uuid);
    db.execute("DELETE FROM note_link WHERE source = ?", {source});
    for (const auto& target : NoteContent::noteLinkTargets(document.blocks)) {
        if (target == source) continue;
        db.execute("INSERT OR IGNORE INTO note_link (source, target) VALUES (?, ?)", {source, std::string(target)});
    }
    std::vector<std::string> tags = meta.tags;
    if (tags.empty()) {
        for (const auto& tag : NoteContent::tags(document.blocks)) tags.emplace_back(tag);
    }
    std::string tagText = std::string(1, unitSeparator) + joined(tags) + unitSeparator;
    auto optionalValue = [](const auto& value) -> SQLValue {
        if (!value) return nullptr;
        return *value;
    };
    db.execute(insertRecord, {meta.ref.uuid, optionalValue(meta.ref.pk), optionalValue(meta.ref.scriptID), meta.title,
                              SearchQuery::folderFilter(meta.folderPath), meta.account, tagText,
                              NoteContent::plainText(document.blocks), meta.created.secondsSinceReferenceDate,
                              meta.modified.secondsSinceReferenceDate, int64_t{meta.isLocked ? 1 : 0},
                              int64_t{meta.isShared ? 1 : 0}, optionalValue(meta.url), int64_t{bodyRead ? 1 : 0}});
}

void SearchIndex::rebuild(const DocumentSource& source) {
    writer_.write([&](SQLiteConnection& db) {
        UnmappedReads unmapped(db);
        // Rows go in without the per-row triggers; the full-text tables are then built in one step each.
        db.executeScript(dropTriggers);
        db.execute("DELETE FROM note_record");
        db.execute("DELETE FROM note_filter");
        db.execute("DELETE FROM note_link");
        // A library can hold notes without a stored UUID, or two rows with one UUID; one bad row
        // must not keep the whole index from being built.
        std::set<std::string, std::less<>> seen;
        source([&](const NoteDoc& document) {
            const std::string& uuid = document.meta.ref.uuid;
            if (uuid.empty()) {
                Log::error("read", "搜索索引跳过没有 UUID 的笔记：{}", document.meta.title);
                return;
            }
            if (!seen.insert(uuid).second) {
                Log::error("read", "搜索索引跳过重复 UUID 的笔记：{}", uuid);
                return;
            }
            insert(document, true, db);
        });
        // With the engine's default of 1 MB, a build of the trigram table writes and merges many small
        // segments; a few larger ones take a third less time.
        db.execute("INSERT INTO notes_fts(notes_fts, rank) VALUES ('hashsize', ?)", {fullTextBuildMemory});
        db.execute("INSERT INTO notes_grams(notes_grams, rank) VALUES ('hashsize', ?)", {fullTextBuildMemory});
        db.execute("INSERT INTO notes_fts(notes_fts) VALUES ('rebuild')");
        db.execute("INSERT INTO notes_grams(notes_grams) VALUES ('rebuild')");
        db.execute(fillFilterTable);
        db.executeScript(createTriggers);
    });
}

void SearchIndex::rebuild(const std::vector<NoteDoc>& documents) {
    rebuild([&](const auto& add) {
        for (const auto& document : documents) add(document);
    });
}

void SearchIndex::upsert(const NoteDoc& document) { replace(document, true); }

void SearchIndex::upsertMetadata(const NoteMeta& meta) { replace(NoteDoc{meta, {}}, false); }

void SearchIndex::replace(const NoteDoc& document, bool bodyRead) {
    if (document.meta.ref.uuid.empty()) {
        Log::error("read", "搜索索引跳过没有 UUID 的笔记：{}", document.meta.title);
        return;
    }
    writer_.write([&](SQLiteConnection& db) {
        db.execute("DELETE FROM note_record WHERE uuid = ?", {document.meta.ref.uuid});
        insert(document, bodyRead, db);
    });
}

void SearchIndex::remove(const std::string& uuid) {
    writer_.write([&](SQLiteConnection& db) {
        db.execute("DELETE FROM note_record WHERE uuid = ?", {uuid});
        db.execute("DELETE FROM note_link WHERE source = ?", {Unicode::lowercased(uuid)});
    });
}

std::vector<std::string> SearchIndex::linkSources(const std::string& target) {
    auto values = reader_.read([&](SQLiteConnection& db) {
        return db.column("SELECT source FROM note_link WHERE target = ? ORDER BY source", {Unicode::lowercased(target)});
    });
    std::vector<std::string> sources;
    for (const auto& value : values) sources.push_back(sqlText(value));
    return sources;
}

std::map<std::string, std::optional<Date>> SearchIndex::indexedModified() {
    auto rows = reader_.read(
        [](SQLiteConnection& db) { return db.rows("SELECT uuid, modified, body_read FROM note_record"); });
    std::map<std::string, std::optional<Date>> out;
    for (const auto& row : rows) out[row.text(0)] = row.int64(2) != 0 ? std::optional(Date{row.real(1)}) : std::nullopt;
    return out;
}

int64_t SearchIndex::count() {
    auto value = reader_.read([](SQLiteConnection& db) { return db.value("SELECT COUNT(*) FROM note_record"); });
    return value ? sqlInt64(*value) : 0;
}

std::vector<SearchHit> SearchIndex::search(const SearchQuery& query) {
    if (query.limit < 1) return {};
    std::optional<std::string> text;
    if (query.query) {
        std::string trimmed = Unicode::trimWhiteSpace(*query.query);  // tabs too
        if (!trimmed.empty()) text = std::move(trimmed);
    }
    bool fullText = text && Unicode::graphemes(*text).size() >= 3;
    std::string dateColumn(toString(query.dateField));
    bool hasFolder = query.folder && !query.folder->empty();
    bool hasTag = query.tag && !query.tag->empty();

    // The conditions on a note's row, after the text match.
    std::string filters;
    std::vector<SQLValue> filterArguments;
    if (text && !fullText) {
        std::string pattern = "%" + likeEscaped(*text) + "%";
        filters += " AND (title LIKE ? ESCAPE '\\' OR body_text LIKE ? ESCAPE '\\' OR tags LIKE ? ESCAPE '\\')";
        filterArguments.insert(filterArguments.end(), {pattern, pattern, pattern});
    }
    if (hasFolder) {
        std::string folder = likeEscaped(*query.folder);
        std::string separator(1, unitSeparator);
        filters += " AND (folder = ? OR folder LIKE ? ESCAPE '\\' OR folder LIKE ? ESCAPE '\\' OR folder LIKE ? ESCAPE '\\')";
        filterArguments.insert(filterArguments.end(), {*query.folder, "%" + separator + folder, folder + separator + "%",
                                                       "%" + separator + folder + separator + "%"});
    }
    if (hasTag) {
        filters += " AND tags LIKE ? ESCAPE '\\'";
        filterArguments.emplace_back("%" + std::string(1, unitSeparator) + likeEscaped(*query.tag) + unitSeparator + "%");
    }
    if (query.since) {
        filters += " AND " + dateColumn + " >= ?";
        filterArguments.emplace_back(query.since->secondsSinceReferenceDate);
    }
    if (query.until) {
        filters += " AND " + dateColumn + " <= ?";
        filterArguments.emplace_back(query.until->secondsSinceReferenceDate);
    }
    std::string newestFirst = " ORDER BY " + dateColumn + " DESC LIMIT ?";

    auto rows = reader_.read([&](SQLiteConnection& db) {
        // Row ids first, so that only the rows shown are read whole.
        std::vector<SQLValue> rowids;
        if (fullText && query.sort == SearchQuery::Sort::relevance) {
            rowids = bestMatches(db, ftsPhrase(*text), filters, filterArguments, query.limit);
        } else {
            std::string sql;
            std::vector<SQLValue> arguments;
            if (fullText) {
                sql = "SELECT note_filter.id FROM note_filter\nJOIN (SELECT rowid AS match_rowid FROM notes_fts WHERE "
                      "notes_fts MATCH ?) ON match_rowid = note_filter.id\nWHERE 1 = 1" + filters + newestFirst;
                arguments.emplace_back(ftsPhrase(*text));
            } else if (auto candidates = shortTextCandidates(db, text, hasFolder ? query.folder : std::nullopt,
                                                             hasTag ? query.tag : std::nullopt, query.limit)) {
                // Few candidates: each is checked and the survivors sorted.
                sql = "SELECT note_record.rowid FROM (SELECT value AS candidate FROM json_each(?))\n"
                      "CROSS JOIN note_record ON note_record.rowid = candidate\nWHERE 1 = 1" + filters + newestFirst;
                arguments.emplace_back(*candidates);
            } else {
                // Many notes or no text to narrow by: the newest are checked first until enough are found.
                sql = "SELECT rowid FROM note_record INDEXED BY note_record_" + dateColumn + "\nWHERE 1 = 1" + filters +
                      newestFirst;
            }
            arguments.insert(arguments.end(), filterArguments.begin(), filterArguments.end());
            arguments.emplace_back(query.limit);
            rowids = db.column(sql, arguments);
        }
        std::vector<SQLiteRow> found;
        for (const auto& rowid : rowids)
            if (auto row = db.row(selectHit, {rowid})) found.push_back(std::move(*row));
        return found;
    });
    std::vector<SearchHit> hits;
    hits.reserve(rows.size());
    for (const auto& row : rows) hits.push_back(hit(row, text));
    return hits;
}

std::vector<SQLValue> SearchIndex::bestMatches(SQLiteConnection& db, const std::string& phrase,
                                               const std::string& filters,
                                               const std::vector<SQLValue>& filterArguments, int64_t limit) {
    rankFigures_.refresh(db);
    std::string instances = std::string(FullTextRank::functionName) + "(notes_fts)";
    std::string sql;
    std::vector<SQLValue> arguments;
    if (filters.empty()) {
        // Nothing to check on the notes' rows: the full-text table alone answers.
        sql = "SELECT rowid, " + instances + " FROM notes_fts WHERE notes_fts MATCH ?";
    } else {
        // Every match counts for the phrase's weight; only those that pass the filters are ranked.
        sql = "SELECT match_rowid, CASE WHEN 1 = 1" + filters + " THEN match_instances END\nFROM (SELECT rowid AS "
              "match_rowid, " + instances + " AS match_instances FROM notes_fts WHERE notes_fts MATCH ?)\n"
              "CROSS JOIN note_filter ON note_filter.id = match_rowid";
        arguments = filterArguments;
    }
    arguments.emplace_back(phrase);
    std::vector<SQLValue> best;
    auto matches = FullTextRank::readMatches(db, sql, arguments);
    for (int64_t rowid : FullTextRank::best(rankFigures_, matches, static_cast<size_t>(limit)))
        best.emplace_back(rowid);
    return best;
}

std::vector<TagCount> SearchIndex::tagCounts() {
    auto values = reader_.read([](SQLiteConnection& db) { return db.column("SELECT tags FROM note_record"); });
    // Canonically equivalent names are one name, shown in the form met first.
    std::unordered_map<std::string, size_t> positions;
    std::vector<TagCount> counts;
    std::vector<std::string> keys;
    for (const auto& value : values) {
        for (auto& name : split(sqlText(value))) {
            std::string key = Unicode::nfc(name);
            auto [it, added] = positions.try_emplace(key, counts.size());
            if (added) {
                counts.push_back(TagCount{std::move(name), 0});
                keys.push_back(std::move(key));
            }
            ++counts[it->second].count;
        }
    }
    std::vector<size_t> order(counts.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (counts[a].count != counts[b].count) return counts[a].count > counts[b].count;
        return keys[a] < keys[b];
    });
    std::vector<TagCount> sorted;
    sorted.reserve(order.size());
    for (size_t i : order) sorted.push_back(std::move(counts[i]));
    return sorted;
}

}  // namespace velloran
