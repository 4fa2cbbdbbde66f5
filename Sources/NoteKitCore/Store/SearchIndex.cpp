#include "NoteKitCore/Store/SearchIndex.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "NoteKitCore/Document/NoteContent.h"
#include "NoteKitCore/Store/CommonTrigrams.h"
#include "NoteKitCore/Store/FullTextQuery.h"
#include "NoteKitCore/Store/FullTextRank.h"
#include "NoteKitCore/Store/LinearMatch.h"
#include "NoteKitCore/Store/NoteGrams.h"
#include "NoteKitCore/Store/RepeatedTrigrams.h"
#include "NoteKitCore/Store/RowidList.h"
#include "NoteKitCore/Store/SearchIndexTables.h"
#include "NoteKitCore/Store/TrigramPhrase.h"
#include "NoteKitCore/Store/WindowGrams.h"
#include "Platform/Log.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// Folder paths and tag lists are stored as names joined by U+001F, the unit separator, which stands in
// no name.
constexpr char unitSeparator = '\x1f';

// The SQL function velloran_snippet(body text, title, text searched for or NULL): a hit's snippet, cut where
// the engine holds the note's text, so that a long one is not copied out of it.
constexpr const char* snippetFunction = "velloran_snippet";

// The columns of a hit, in the order hit() reads them; the one argument is the text searched for.
const std::string hitColumns = "uuid, pk, script_id, title, folder, account, tags, " + std::string(snippetFunction) +
                               "(body_text, title, ?), created, modified, locked, shared, url";
const std::string selectHit = "SELECT " + hitColumns + "\nFROM note_record WHERE rowid = ?";

// Bytes of pending full-text entries a table holds before it writes them out as a segment: the engine's
// own 1 MiB. Sorting the pending terms costs more the more are held; at 4 MiB it cost more than the
// fewer segments saved in the final merge, and each batch's transaction ends a segment anyway.
constexpr int64_t fullTextBuildMemory = 1 << 20;
// How much a rebuild writes in one transaction: notes up to this much text, and no more than this many
// (each also costs a little on its own). Each transaction holds the file's write lock, which other
// writes (a note just written, the assistant's history) wait for; each also ends the full-text tables'
// segments.
constexpr size_t rebuildBatchText = 2 << 20;
constexpr size_t rebuildBatchNotes = 2000;
// Batches read ahead of the one being written.
constexpr size_t rebuildQueueDepth = 2;
// Pages of segments a rebuild merges per transaction once its notes are in.
constexpr int64_t rebuildMergePages = 2000;
// The tables' own merging while notes go in, restored before the copy goes live: a rebuild merges its
// segments once at the end instead, however many there are.
constexpr int64_t liveAutomerge = 4;
constexpr int64_t liveCrisismerge = 16;
constexpr int64_t rebuildCrisismerge = 256;

// Free pages a rebuild gives back to the file system per transaction once the replaced copy is dropped.
constexpr int64_t rebuildVacuumPages = 4096;

// Notes of a few kilobytes fill larger pages better, and take fewer overflow pages.
constexpr int indexPageSize = 16384;

// A bigger page cache than the default, and reads through memory mapping: the index file outgrows the
// default cache with a few thousand notes. The mapping covers a 100k-note file whole; every page read
// past it is copied by the kernel each time, which a search checking thousands of notes' texts feels.
const std::string mapFile = "PRAGMA mmap_size = 1073741824";
const std::vector<std::string> connectionSettings = {"PRAGMA cache_size = -32768", mapFile};
// The write-ahead log is copied into the file once it holds 256 pages (4 MiB of 16 KiB pages; the
// engine's own 1000 pages would let it grow to 16 MiB), and cut back to 4 MiB once copied: a rebuild
// passes the whole index through it, and the small disk it may share should not keep that size.
const std::vector<std::string> writerSettings = [] {
    auto settings = connectionSettings;
    settings.emplace_back("PRAGMA wal_autocheckpoint = 256");
    settings.emplace_back("PRAGMA journal_size_limit = 4194304");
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

// A rebuild's writes leave freed pages as they are instead of writing zeros over them first (the
// engine's own setting here): the pages of the replaced copy and of merged segments hold only what the
// new copy holds, and go back to the file system once the copy is swapped in. Writing over them took
// most of what dropping the replaced copy costs.
class QuickFrees {
public:
    explicit QuickFrees(SQLiteConnection& db) : db_(db), before_(sqlInt64(db.value("PRAGMA secure_delete").value())) {
        db_.execute("PRAGMA secure_delete = FAST");
    }
    ~QuickFrees() {
        try {
            db_.execute("PRAGMA secure_delete = " + std::to_string(before_));
        } catch (...) {
        }
    }
    QuickFrees(const QuickFrees&) = delete;
    QuickFrees& operator=(const QuickFrees&) = delete;

private:
    SQLiteConnection& db_;
    int64_t before_;
};

// Whether the file was made to give free pages back on request (made by this build, or copied anew).
bool givesBackFreePages(SQLiteConnection& db) {
    constexpr int64_t incremental = 2;
    return sqlInt64(db.value("PRAGMA auto_vacuum").value()) == incremental;
}

// Gives up to `pages` free pages back to the file system, in a file made to allow it; false once none
// is left to give.
bool giveBackFreePages(SQLiteConnection& db, int64_t pages) {
    if (!givesBackFreePages(db)) return false;
    db.execute("PRAGMA incremental_vacuum(" + std::to_string(pages) + ")");
    return sqlInt64(db.value("PRAGMA freelist_count").value()) > 0;
}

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

// What the index stores of one note, worked out outside the write that stores it.
struct IndexEntry {
    std::string linkSource;  // the UUID in lower case
    std::vector<std::string> linkTargets;
    std::vector<SQLValue> record;  // the record table's columns in order
    size_t textBytes = 0;
};

IndexEntry entryOf(const NoteDoc& document, bool bodyRead) {
    const NoteMeta& meta = document.meta;
    IndexEntry entry;
    entry.linkSource = Unicode::lowercased(meta.ref.uuid);
    for (const auto& target : NoteContent::noteLinkTargets(document.blocks))
        if (target != entry.linkSource) entry.linkTargets.emplace_back(target);
    std::vector<std::string> tags = meta.tags;
    if (tags.empty()) {
        for (const auto& tag : NoteContent::tags(document.blocks)) tags.emplace_back(tag);
    }
    std::string tagText = std::string(1, unitSeparator) + joined(tags) + unitSeparator;
    std::string bodyText = NoteContent::plainText(document.blocks);
    entry.textBytes = meta.title.size() + bodyText.size();
    auto optionalValue = [](const auto& value) -> SQLValue {
        if (!value) return nullptr;
        return *value;
    };
    entry.record = {meta.ref.uuid, optionalValue(meta.ref.pk), optionalValue(meta.ref.scriptID), meta.title,
                    SearchQuery::folderFilter(meta.folderPath), meta.account, std::move(tagText), std::move(bodyText),
                    meta.created.secondsSinceReferenceDate, meta.modified.secondsSinceReferenceDate,
                    int64_t{meta.isLocked ? 1 : 0}, int64_t{meta.isShared ? 1 : 0}, optionalValue(meta.url),
                    int64_t{bodyRead ? 1 : 0}};
    return entry;
}

void write(const IndexEntry& entry, SQLiteConnection& db, const SearchIndexTables::Copy& copy) {
    SearchIndexTables::replaceLinks(db, copy, entry.linkSource, entry.linkTargets);
    SearchIndexTables::insertRecord(db, copy, entry.record);
}

// Writes notes of a rebuild into its own copy of the tables, in one transaction.
void writeRebuilt(SQLiteDatabase& writer, const std::vector<IndexEntry>& entries) {
    if (entries.empty()) return;
    writer.write([&](SQLiteConnection& db) {
        UnmappedReads unmapped(db);
        const auto& copy = SearchIndexTables::rebuilt;
        int64_t last = sqlInt64(db.value("SELECT coalesce(max(rowid), 0) FROM " + copy.record).value());
        for (const auto& entry : entries) write(entry, db, copy);
        // The copy has no triggers: its other tables take the new rows in one step each.
        SearchIndexTables::enterRecordsAfter(db, copy, last);
    });
}

// Writes a rebuild's batches on a thread of its own, so that reading and decoding the next notes goes
// on meanwhile. A failure of the writes is thrown at the next hand-over.
class RebuildWriter {
public:
    explicit RebuildWriter(SQLiteDatabase& writer) : writer_(writer), thread_([this] { run(); }) {}
    RebuildWriter(const RebuildWriter&) = delete;
    RebuildWriter& operator=(const RebuildWriter&) = delete;
    // Batches not yet written are dropped.
    ~RebuildWriter() {
        {
            std::lock_guard guard(lock_);
            pending_.clear();
            closed_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Waits while the queue is full.
    void push(std::vector<IndexEntry> batch) {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return failure_ || pending_.size() < rebuildQueueDepth; });
        if (failure_) std::rethrow_exception(failure_);
        pending_.push_back(std::move(batch));
        changed_.notify_all();
    }

    // Waits until every batch is written.
    void finish() {
        std::unique_lock guard(lock_);
        closed_ = true;
        changed_.notify_all();
        changed_.wait(guard, [&] { return failure_ || (pending_.empty() && !writing_); });
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void run() {
        std::unique_lock guard(lock_);
        while (true) {
            changed_.wait(guard, [&] { return closed_ || !pending_.empty(); });
            if (pending_.empty()) return;
            auto batch = std::move(pending_.front());
            pending_.pop_front();
            writing_ = true;
            changed_.notify_all();
            guard.unlock();
            std::exception_ptr failure;
            try {
                writeRebuilt(writer_, batch);
            } catch (...) {
                failure = std::current_exception();
            }
            guard.lock();
            writing_ = false;
            failure_ = failure;
            changed_.notify_all();
            if (failure_) return;
        }
    }

    SQLiteDatabase& writer_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::vector<IndexEntry>> pending_;
    bool writing_ = false;
    bool closed_ = false;
    std::exception_ptr failure_;
    std::thread thread_;  // last: it starts on the members above
};

// For LIKE patterns whose escape character is the backslash.
std::string likeEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    return out;
}

// How many steps of the engine a search makes between two looks at whether to stop.
constexpr int stepsBetweenStopChecks = 1000;

int askStop(void* stopAsked) { return (*static_cast<const SearchIndex::StopAsked*>(stopAsked))() ? 1 : 0; }

// A read block during which the engine asks `stopAsked` every so many steps; once it answers true, the
// statement running fails, and the block with SearchStopped.
template <typename Block>
auto stoppableRead(SQLiteDatabase& database, const SearchIndex::StopAsked& stopAsked, Block&& block) {
    if (!stopAsked) return database.read(block);
    try {
        return database.read([&](SQLiteConnection& db) {
            sqlite3_progress_handler(db.handle(), stepsBetweenStopChecks, askStop,
                                     const_cast<SearchIndex::StopAsked*>(&stopAsked));
            struct Unasked {
                sqlite3* handle;
                ~Unasked() { sqlite3_progress_handler(handle, 0, nullptr, nullptr); }
            } unasked{db.handle()};
            return block(db);
        });
    } catch (const SQLiteError& error) {
        if (error.code == SQLITE_INTERRUPT && stopAsked()) throw SearchStopped{};
        throw;
    }
}

// The needle as the linear matcher takes it.
LinearMatch::Needle<char> linearNeedle(std::string_view needle) {
    return LinearMatch::Needle<char>(std::vector<char>(needle.begin(), needle.end()));
}

// Where the needle, lower-case and not empty, first stands in the text lower-cased as ASCII, read in
// place. Lower-casing changes letters alone: a needle without them stands where the text holds it. Else a
// short needle is compared at each place that its first byte (or that byte in upper case) stands in turn,
// and a long one found by the linear matcher.
std::optional<size_t> firstLowercasedMatch(std::string_view text, std::string_view needle) {
    if (std::none_of(needle.begin(), needle.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        const void* at = memmem(text.data(), text.size(), needle.data(), needle.size());
        if (!at) return std::nullopt;
        return static_cast<size_t>(static_cast<const char*>(at) - text.data());
    }
    auto lowered = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (needle.size() > LinearMatch::shortNeedleBytes) {
        auto wanted = linearNeedle(needle);
        auto search = wanted.search();
        for (size_t at = 0; at < text.size(); ++at)
            if (search.feed(lowered(text[at]))) return at + 1 - needle.size();
        return std::nullopt;
    }
    char first = needle.front();
    char upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
    size_t lowerAt = text.find(first);
    for (size_t from = 0;;) {
        // The upper-case byte is looked for only before the next lower-case one.
        size_t at = lowerAt;
        if (upper != first) {
            const void* found = memchr(text.data() + from, upper, std::min(lowerAt, text.size()) - from);
            if (found) at = static_cast<size_t>(static_cast<const char*>(found) - text.data());
        }
        if (at == std::string_view::npos || text.size() - at < needle.size()) return std::nullopt;
        auto rest = text.substr(at + 1, needle.size() - 1);
        if (std::equal(rest.begin(), rest.end(), needle.begin() + 1, [&](char a, char b) { return lowered(a) == b; }))
            return at;
        from = at + 1;
        if (at == lowerAt) lowerAt = text.find(first, from);
    }
}

// The SQL function that tells whether a text holds another as LIKE finds it: holds_text(pattern,
// lower-cased text, text), where the pattern is the LIKE pattern '%text%' with the backslash as its
// escape. LIKE decodes every character it reads; in well-formed UTF-8 without NUL the same match is a
// search of bytes, ASCII letters in either case, and the bytes up to a match and the one after it are
// all that need be well-formed. Elsewhere LIKE's own reading decides. NULL holds nothing.
constexpr const char* holdsTextFunction = "holds_text";

std::string_view textOf(sqlite3_value* value) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return text ? std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(value))) : std::string_view();
}

bool isPlainText(std::string_view text) {
    return text.find('\0') == std::string_view::npos && Unicode::isValidUTF8(text);
}

void holdsText(sqlite3_context* context, int, sqlite3_value** values) {
    if (sqlite3_value_type(values[2]) == SQLITE_NULL) {
        sqlite3_result_int(context, 0);
        return;
    }
    auto pattern = textOf(values[0]);
    auto needle = textOf(values[1]);
    auto text = textOf(values[2]);
    auto like = [&] {
        return sqlite3_strlike(pattern.empty() ? "" : pattern.data(), text.empty() ? "" : text.data(), '\\') == 0;
    };
    // LIKE reads U+FFFE and U+FFFF as U+FFFD: a text of the block they end is left to it.
    bool replaced = needle.find("\xEF\xBF") != std::string_view::npos;
    bool holds = false;
    if (needle.empty() || replaced || !isPlainText(needle)) {
        holds = like();
    } else if (auto at = firstLowercasedMatch(text, needle)) {
        // LIKE reads every continuation byte after a character's first as part of it.
        size_t end = *at + needle.size();
        bool continued = end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80;
        holds = (!continued && isPlainText(text.substr(0, end))) || like();
    } else {
        holds = !isPlainText(text) && like();
    }
    sqlite3_result_int(context, holds ? 1 : 0);
}

void registerHoldsText(sqlite3* db) {
    int status = sqlite3_create_function_v2(db, holdsTextFunction, 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                            holdsText, nullptr, nullptr, nullptr);
    if (status != SQLITE_OK) throw SQLiteError(status, "the short text function could not be registered");
}

constexpr size_t snippetLead = 80;
constexpr size_t snippetContext = 40;
// How far into a note's text a snippet looks for the text searched for: past the length of almost every
// note, so that one of a million characters costs a search what a note of a few thousand does. A text
// first found further in shows the note's start.
constexpr size_t snippetReach = 16 * 1024;

// The text up to `most` bytes, not cutting a UTF-8 sequence.
std::string_view utf8Prefix(std::string_view text, size_t most) {
    if (text.size() <= most) return text;
    size_t cut = most;
    for (int step = 0; step < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++step) --cut;
    return text.substr(0, cut);
}

// The byte range of the characters that hold the first match of the folded query, as a reader sees
// them: each character folded on its own. The whole text folded must hold the query as well.
std::optional<std::pair<size_t, size_t>> matchedCharacters(std::string_view text, const std::string& needle,
                                                           Unicode::CharacterBoundaries& boundaries) {
    if (auto at = firstLowercasedMatch(text, needle)) {
        // Where the text up to the match and the character after it fold as lower-cased ASCII, the folded
        // text and its characters keep their byte offsets up to there, and nothing after them reaches back.
        size_t end = *at + needle.size();
        size_t after = std::min(text.size(), end + 4);
        while (after < text.size() && (static_cast<unsigned char>(text[after]) & 0xC0) == 0x80) ++after;
        if (Unicode::foldsAsASCIILowercased(text.substr(0, after)))
            return std::pair{boundaries.isBoundary(*at) ? *at : boundaries.preceding(*at),
                             boundaries.isBoundary(end) ? end : boundaries.following(end)};
    } else if (Unicode::foldsAsASCIILowercased(text)) {
        return std::nullopt;
    }
    auto folded = Unicode::caseAndDiacriticFolded(text);
    if (!memmem(folded.data(), folded.size(), needle.data(), needle.size())) return std::nullopt;

    // The folded text of each character, laid end to end up to the first match, so that the match maps
    // back to characters: the match ends in the character whose folded text completes it.
    auto wanted = linearNeedle(needle);
    auto search = wanted.search();
    size_t laid = 0;
    std::vector<size_t> starts, offsets;
    for (size_t offset = 0; offset < text.size();) {
        size_t next = boundaries.following(offset);
        starts.push_back(laid);
        offsets.push_back(offset);
        for (char c : Unicode::caseAndDiacriticFolded(text.substr(offset, next - offset))) {
            ++laid;
            if (!search.feed(c)) continue;
            size_t at = laid - needle.size();
            auto first = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
            return std::pair{offsets[first], next};
        }
        offset = next;
    }
    // Folding character by character can differ from folding the whole text (a mark that starts a
    // character, say); then there is no match to show.
    return std::nullopt;
}

// The first characters of the text, or the match with some characters on either side. Characters are
// told apart only where the window is cut, unless the text folds in more ways than lower-casing ASCII:
// then those before the match are folded one by one.
std::string snippet(std::string_view body, std::string_view title, const std::optional<std::string>& query) {
    std::string_view whole = body.empty() ? title : body;
    std::string_view stored = utf8Prefix(whole, snippetReach);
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
    if (end < text.size() || stored.size() < whole.size()) out += "\u2026";
    return out;
}

void snippetOf(sqlite3_context* context, int, sqlite3_value** values) {
    std::optional<std::string> query;
    if (sqlite3_value_type(values[2]) != SQLITE_NULL) query = std::string(textOf(values[2]));
    auto body = textOf(values[0]);
    std::string shown = snippet(body, textOf(values[1]), query);
    sqlite3_result_text(context, shown.data(), static_cast<int>(shown.size()), SQLITE_TRANSIENT);
}

void registerSnippet(sqlite3* db) {
    int status = sqlite3_create_function_v2(db, snippetFunction, 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                            snippetOf, nullptr, nullptr, nullptr);
    if (status != SQLITE_OK) throw SQLiteError(status, "the snippet function could not be registered");
}

SearchHit hit(const SQLiteRow& row) {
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
    return SearchHit{std::move(meta), row.text(7)};
}

// The gram query of a text of one or two characters and of the folder and tag asked for: the notes that
// hold all its grams are the candidates of the check. None when grams cannot stand for the texts.
std::optional<std::string> shortTextGrams(const std::string& text, const std::optional<std::string>& folder,
                                          const std::optional<std::string>& tag) {
    std::vector<std::string_view> texts = {text};
    if (folder) texts.emplace_back(*folder);
    if (tag) texts.emplace_back(*tag);
    return NoteGrams::match(texts);
}

// The condition that a note's title, body text or tags hold a text of one or two characters.
void addShortText(const std::string& text, std::string& filters, std::vector<SQLValue>& arguments) {
    std::string pattern = "%" + likeEscaped(text) + "%";
    // LIKE looks for a text that starts with an ASCII character by a fast scan of bytes of its own, and
    // decodes the notes character by character for others. Each column is read only when those before
    // it do not hold the text: the body may be long.
    if (static_cast<unsigned char>(text.front()) < 0x80) {
        filters += " AND (title LIKE ? ESCAPE '\\' OR body_text LIKE ? ESCAPE '\\' OR tags LIKE ? ESCAPE '\\')";
        arguments.insert(arguments.end(), {pattern, pattern, pattern});
        return;
    }
    std::string holds = std::string(holdsTextFunction) + "(?, ?, ";
    filters += " AND (" + holds + "title) OR " + holds + "body_text) OR " + holds + "tags))";
    std::string lowered = Unicode::asciiLowercased(text);
    arguments.insert(arguments.end(), {pattern, lowered, pattern, lowered, pattern, lowered});
}

// The conditions of the folder, the tag and the dates asked for.
void addRowFilters(const SearchQuery& query, std::string& filters, std::vector<SQLValue>& arguments) {
    std::string dateColumn(toString(query.dateField));
    if (query.folder && !query.folder->empty()) {
        std::string folder = likeEscaped(*query.folder);
        std::string separator(1, unitSeparator);
        filters += " AND (folder = ? OR folder LIKE ? ESCAPE '\\' OR folder LIKE ? ESCAPE '\\' OR folder LIKE ? ESCAPE '\\')";
        arguments.insert(arguments.end(), {*query.folder, "%" + separator + folder, folder + separator + "%",
                                           "%" + separator + folder + separator + "%"});
    }
    if (query.tag && !query.tag->empty()) {
        filters += " AND tags LIKE ? ESCAPE '\\'";
        arguments.emplace_back("%" + std::string(1, unitSeparator) + likeEscaped(*query.tag) + unitSeparator + "%");
    }
    if (query.since) {
        filters += " AND " + dateColumn + " >= ?";
        arguments.emplace_back(query.since->secondsSinceReferenceDate);
    }
    if (query.until) {
        filters += " AND " + dateColumn + " <= ?";
        arguments.emplace_back(query.until->secondsSinceReferenceDate);
    }
}

// How many gram candidates cost as much as reading one note's row whole and checking it, about.
constexpr double candidateCostRatio = 64;

// Candidates checked in one statement: the first few, then twice as many each time, so that a common
// text costs one short check and a rare one few statements.
constexpr size_t firstCheckedChunk = 64;

// Notes per hit asked for that a text of one or two characters is first looked for among, newest first:
// a text that common is found there reading no more notes than the walk of every note would, and the
// candidates of one that is not cost more than those notes.
constexpr int64_t newestNotesPerHit = 16;

// Candidates of a ranked text below which it is checked without the common trigram lists: reading a few
// listed notes costs about as much as checking this many.
constexpr int64_t fewCandidates = 128;

// Candidates narrowed by the window tables below which they are all read: asking the repeat table for the
// levels of common trigrams, or the trigram table for the notes that hold common trigrams, costs about as
// much as reading this many notes.
constexpr int64_t checkedWhole = 1024;

// The row ids a full-text query of the table finds, ascending; no more than `most` of them.
std::vector<int64_t> matchingRowids(SQLiteConnection& db, const std::string& table, const std::string& match,
                                    std::optional<int64_t> most = std::nullopt) {
    std::vector<int64_t> rowids;
    db.eachRow("SELECT rowid FROM " + table + " WHERE " + table + " MATCH ? ORDER BY rowid LIMIT ?",
               {match, most.value_or(-1)}, [&](sqlite3_stmt* row) { rowids.push_back(sqlite3_column_int64(row, 0)); });
    return rowids;
}

std::vector<int64_t> intersection(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
    std::vector<int64_t> both;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
    return both;
}

// The notes that hold the buckets of every window of a text in both window tables, ascending; absent when
// the text has no window either keeps. The word table goes first: it narrows most. A table that leaves
// `most` notes or more is passed over: the windows of a common word narrow too little to pay for reading.
std::optional<std::vector<int64_t>> windowCandidates(SQLiteConnection& db, const std::string& text,
                                                     std::optional<int64_t> most, bool windowsFilled) {
    std::optional<std::vector<int64_t>> left;
    if (!windowsFilled) return left;
    for (auto [kind, table] : {std::pair{WindowGrams::Kind::word, "notes_words"},
                               std::pair{WindowGrams::Kind::junction, "notes_junctions"}}) {
        auto match = WindowGrams::match(kind, text);
        if (!match) continue;
        auto rows = matchingRowids(db, table, *match, most);
        if (most && std::ssize(rows) >= *most) continue;
        left = left ? intersection(*left, rows) : std::move(rows);
    }
    return left;
}

// The notes that may hold a text of three or more characters, ascending.
struct Candidates {
    std::vector<int64_t> rowids;
    bool narrowed;  // by the text's windows: the notes they rule out were never read
};

// The notes the text's windows leave, when so few that reading them all costs less than finding those
// that hold its trigrams, or when its trigrams are all common: finding their notes then reads long lists
// and rules out few of those the windows leave. Else the notes that hold its trigrams, narrowed by its
// windows. Nothing when `cap` notes or more hold its trigrams. Without the window tables (still to be
// filled), the notes that hold its trigrams.
std::optional<Candidates> fullTextCandidates(SQLiteConnection& db, const std::string& text,
                                             const std::string& trigrams, std::optional<int64_t> cap,
                                             bool commonTrigrams, bool windowsFilled) {
    auto windows = windowCandidates(db, text, cap, windowsFilled);
    if (windows && (std::ssize(*windows) < checkedWhole || commonTrigrams))
        return Candidates{std::move(*windows), true};
    auto rowids = matchingRowids(db, "notes_fts", trigrams, cap);
    if (cap && std::ssize(rowids) >= *cap) return std::nullopt;
    if (windows) rowids = intersection(rowids, *windows);
    return Candidates{std::move(rowids), windows.has_value()};
}

// The notes a full-text query of the gram table finds, ascending; nothing when `cap` or more.
std::optional<Candidates> cappedCandidates(SQLiteConnection& db, const std::string& table, const std::string& match,
                                           int64_t cap) {
    auto rowids = matchingRowids(db, table, match, cap);
    if (std::ssize(rowids) >= cap) return std::nullopt;
    return Candidates{std::move(rowids), false};
}

// The order of a walk newest first, up to a limit: of notes with equal dates the later row goes first,
// whichever way the notes were found.
std::string newestFirst(const std::string& dateColumn) { return " ORDER BY " + dateColumn + " DESC, id DESC LIMIT ?"; }

// The text a hit's snippet shows, as the hit columns take it.
SQLValue snippetText(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return *text;
}

// The rows of the hits, in the order of their row ids, with snippets for the text; a row gone meanwhile is
// left out.
std::vector<SQLiteRow> rowsOf(SQLiteConnection& db, const std::vector<SQLValue>& rowids,
                              const std::optional<std::string>& text) {
    std::vector<SQLiteRow> rows;
    for (const auto& rowid : rowids)
        if (auto row = db.row(selectHit, {snippetText(text), rowid})) rows.push_back(std::move(*row));
    return rows;
}

// The rows of the newest notes that pass the filters, up to the limit, walking the date index: all
// notes, or only the `within` newest. Nothing when that is not the whole answer: too few were found
// before the walk stopped.
std::optional<std::vector<SQLiteRow>> newestAmong(SQLiteConnection& db, const std::optional<std::string>& text,
                                                  const std::string& filters,
                                                  const std::vector<SQLValue>& filterArguments,
                                                  const std::string& dateColumn, int64_t limit,
                                                  std::optional<int64_t> within) {
    std::string index = " FROM note_record INDEXED BY note_record_" + dateColumn;
    std::string bound;
    std::vector<SQLValue> arguments = {snippetText(text)};
    arguments.insert(arguments.end(), filterArguments.begin(), filterArguments.end());
    if (within) {
        // The date of the last note the walk may read: it stops there, however few it found.
        auto last = db.value("SELECT " + dateColumn + index + " ORDER BY " + dateColumn + " DESC LIMIT 1 OFFSET ?",
                             {*within - 1});
        if (last) {
            bound = " AND " + dateColumn + " >= ?";
            arguments.push_back(*last);
        }
    }
    arguments.emplace_back(limit);
    // The walk reads the rows it checks anyway: the hits' come with it.
    auto rows = db.rows("SELECT " + hitColumns + ", rowid AS id" + index + "\nWHERE 1 = 1" + filters + bound +
                            newestFirst(dateColumn),
                        arguments);
    if (!bound.empty() && std::ssize(rows) < limit) return std::nullopt;
    return rows;
}

// Stands in the file while the window tables are still to be filled.
const std::string unfilledWindows = "note_windows_unfilled";

const std::string phraseInstances =
    std::string(TrigramPhrase::functionName) + "(?, title, folder, body_text, tags)";

}  // namespace

std::string SearchQuery::folderFilter(const std::vector<std::string>& path) { return joined(path); }

const std::vector<std::string>& SearchIndex::readerSettings() { return connectionSettings; }

SearchIndex::SearchIndex(const std::filesystem::path& databaseURL, bool fillInBackground)
    : writer_(databaseURL.string(), SQLiteOptions{.foreignKeys = true,
                                                  .writeAheadLog = true,
                                                  .pageSizeOfNewFile = indexPageSize,
                                                  .incrementalVacuumOfNewFile = true,
                                                  .statementsAtOpen = writerSettings}),
      reader_(databaseURL.string(), SQLiteOptions{.readOnly = true, .statementsAtOpen = readerSettings()}) {
    auto prepare = [](SQLiteConnection& db) {
        NoteGrams::registerTokenizer(db.handle());
        TrigramPhrase::registerFunction(db.handle());
        WindowGrams::registerTokenizers(db.handle());
        RepeatedTrigrams::registerFunctions(db.handle());
    };
    writer_.write(prepare);
    reader_.read([&](SQLiteConnection& db) {
        prepare(db);
        registerHoldsText(db.handle());
        registerSnippet(db.handle());
        // Every search binds new LIKE patterns, and the engine would prepare its statement again for each
        // to see whether an index could serve the pattern's prefix: none of the file's can.
        sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
    });
    migrate();
    if (windowsFilled_ || !fillInBackground) return;
    writerHandle_ = writer_.write([](SQLiteConnection& db) { return db.handle(); });
    windowFill_ = std::thread([this] {
        try {
            fillWindows();
        } catch (const SQLiteError& error) {
            // Searches go on without the tables; the next opening fills them.
            if (!closing_) Log::error("read", "搜索索引窗口表补建失败：{}", error.what());
        }
        std::lock_guard guard(fillLock_);
        fillEnded_ = true;
        fillChanged_.notify_all();
    });
}

SearchIndex::~SearchIndex() {
    if (!windowFill_.joinable()) return;
    // A fill under way is cut short: its transaction goes back, and the next opening fills the tables.
    closing_ = true;
    {
        std::unique_lock guard(fillLock_);
        while (!fillEnded_) {
            sqlite3_interrupt(writerHandle_);
            fillChanged_.wait_for(guard, std::chrono::milliseconds(10));
        }
    }
    windowFill_.join();
}

void SearchIndex::fillWindows() {
    namespace Tables = SearchIndexTables;
    if (windowsFilled_) return;
    writer_.write([](SQLiteConnection& db) {
        // A rebuild may have put filled tables in their place meanwhile.
        if (!db.value("SELECT 1 FROM sqlite_master WHERE name = ?", {unfilledWindows})) return;
        UnmappedReads unmapped(db);  // it reads every note's text
        for (const auto& table : {Tables::live.junctions, Tables::live.words}) {
            db.execute("INSERT INTO " + table + "(" + table + ") VALUES ('rebuild')");
            db.execute("INSERT INTO " + table + "(" + table + ") VALUES ('optimize')");
        }
        db.execute("DROP TABLE " + unfilledWindows);
    });
    windowsFilled_ = true;
}

void SearchIndex::migrate() {
    namespace Tables = SearchIndexTables;
    // A file before version 3 loses its full-text tables (see below): it loses them first and is then
    // copied anew without them, so that their room goes back to the file system, and so that it gives
    // free pages back from then on, as a new file does. Without the copy it works as before.
    bool oldFile = writer_.write([](SQLiteConnection& db) {
        auto version = db.value("PRAGMA user_version");
        if ((version ? sqlInt64(*version) : 0) >= 3 || givesBackFreePages(db)) return false;
        Tables::dropTriggers(db);
        Tables::dropTable(db, Tables::live.fullText);
        Tables::dropTable(db, Tables::live.grams);
        return true;
    });
    if (oldFile) {
        try {
            writer_.executeOutsideTransaction("PRAGMA auto_vacuum = INCREMENTAL; VACUUM");
        } catch (const SQLiteError& error) {
            Log::error("read", "搜索索引文件整理失败：{}", error.what());
        }
    }
    writer_.write([&](SQLiteConnection& db) {
        // Copies that a rebuild cut short left behind.
        Tables::drop(db, Tables::rebuilt);
        Tables::drop(db, Tables::retired);
        auto exists = [&](const std::string& name) {
            return db.value("SELECT 1 FROM sqlite_master WHERE name = ?", {name}).has_value();
        };
        auto version = db.value("PRAGMA user_version");
        int64_t fileVersion = version ? sqlInt64(*version) : 0;
        // Files before version 3 have full-text tables with positions and row sizes nothing reads: they
        // are made again from the note rows, which stay.
        if (fileVersion < 3) {
            Tables::dropTriggers(db);
            Tables::dropTable(db, Tables::live.fullText);
            Tables::dropTable(db, Tables::live.grams);
        }
        bool hadFullText = exists(Tables::live.fullText);
        bool hadGrams = exists(Tables::live.grams);
        bool hadRepeats = exists(Tables::live.repeats);
        bool hadFilters = exists(Tables::live.filter);
        std::vector<std::string> missingWindows;
        for (const auto& table : {Tables::live.junctions, Tables::live.words})
            if (!exists(table)) missingWindows.push_back(table);
        Tables::create(db, Tables::live);
        // Files written before entries could be made from metadata alone: every entry there was read whole.
        if (!db.value("SELECT 1 FROM pragma_table_info('note_record') WHERE name = 'body_read'"))
            db.execute("ALTER TABLE note_record ADD COLUMN body_read INTEGER NOT NULL DEFAULT 1");
        Tables::createIndexes(db);
        // The triggers are made again on every opening, so that they always feed every full-text table.
        Tables::dropTriggers(db);
        bool cleared = fileVersion < 2;
        if (cleared) db.execute("DELETE FROM note_record");
        if (cleared || !hadFullText) db.execute("INSERT INTO notes_fts(notes_fts) VALUES ('rebuild')");
        if (cleared || !hadGrams) db.execute("INSERT INTO notes_grams(notes_grams) VALUES ('rebuild')");
        if (!hadFullText) db.execute("INSERT INTO notes_fts(notes_fts) VALUES ('optimize')");
        if (!hadGrams) db.execute("INSERT INTO notes_grams(notes_grams) VALUES ('optimize')");
        if (!cleared && !hadRepeats) {
            Tables::enterRepeatsAfter(db, Tables::live, 0);
            db.execute("INSERT INTO notes_repeats(notes_repeats) VALUES ('optimize')");
        }
        // Window tables made for a file that has notes are filled after opening, away from searches,
        // which go without them until then; the mark keeps that to do should the process end first.
        if (!cleared && !missingWindows.empty()) db.execute("CREATE TABLE IF NOT EXISTS " + unfilledWindows + " (id INTEGER)");
        windowsFilled_ = !exists(unfilledWindows);
        if (cleared || !hadFilters) {
            db.execute("DELETE FROM note_filter");
            Tables::enterFiltersAfter(db, Tables::live, 0);
        }
        if (fileVersion < 3) db.execute("PRAGMA user_version = 3");
        CommonTrigrams::create(db);
        if (cleared) {
            CommonTrigrams::clear(db);
        } else if (fileVersion < 3) {
            // Lists made before may name the record table in a way copying the file changed.
            UnmappedReads unmapped(db);
            CommonTrigrams::build(db);
        }
        CommonTrigrams::enterPending(db);
        Tables::createTriggers(db);
    });
}

void SearchIndex::rebuild(const DocumentSource& source) {
    namespace Tables = SearchIndexTables;
    std::lock_guard rebuilding(rebuildLock_);
    writer_.write([](SQLiteConnection& db) {
        // What an earlier rebuild could not drop goes first.
        Tables::drop(db, Tables::rebuilt);
        Tables::drop(db, Tables::retired);
        Tables::create(db, Tables::rebuilt);
        Tables::configureFullText(db, Tables::rebuilt, "hashsize", fullTextBuildMemory);
        Tables::configureFullText(db, Tables::rebuilt, "automerge", 0);
        Tables::configureFullText(db, Tables::rebuilt, "crisismerge", rebuildCrisismerge);
    });
    {
        std::lock_guard guard(writtenLock_);
        writtenDuringRebuild_.emplace();
    }
    try {
        {
            RebuildWriter batches(writer_);
            // A library can hold notes without a stored UUID, or two rows with one UUID; one bad row
            // must not keep the whole index from being built.
            std::set<std::string, std::less<>> seen;
            std::vector<IndexEntry> batch;
            size_t batchText = 0;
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
                batch.push_back(entryOf(document, true));
                batchText += batch.back().textBytes;
                if (batchText < rebuildBatchText && batch.size() < rebuildBatchNotes) return;
                batches.push(std::move(batch));
                batch.clear();
                batchText = 0;
            });
            batches.push(std::move(batch));
            batches.finish();
        }
        // One segment per table reads fastest and takes least room; it is merged in short steps, between
        // which other writes go ahead.
        for (const auto& table : Tables::rebuilt.fullTextTables()) {
            int64_t pages = -rebuildMergePages;
            while (writer_.write([&](SQLiteConnection& db) {
                UnmappedReads unmapped(db);
                QuickFrees quick(db);  // the merged segments
                return Tables::mergeFullText(db, table, pages);
            }))
                pages = rebuildMergePages;
        }
        writer_.write([](SQLiteConnection& db) {
            Tables::configureFullText(db, Tables::rebuilt, "automerge", liveAutomerge);
            Tables::configureFullText(db, Tables::rebuilt, "crisismerge", liveCrisismerge);
        });
        swapInRebuilt();
    } catch (...) {
        discardRebuilt();
        throw;
    }
    try {
        writer_.write([&](SQLiteConnection& db) {
            UnmappedReads unmapped(db);  // the lists read every note's text
            CommonTrigrams::build(db);
        });
    } catch (const SQLiteError& error) {
        // Searches read every match of a common text without the lists.
        Log::error("read", "搜索索引常见词表生成失败：{}", error.what());
    }
    // One transaction per table, each short. What is left is dropped by the next rebuild or opening.
    for (const auto& table : Tables::retired.tables()) {
        try {
            writer_.write([&](SQLiteConnection& db) {
                UnmappedReads unmapped(db);  // dropping a table reads its pages
                QuickFrees quick(db);
                Tables::dropTable(db, table);
            });
        } catch (const SQLiteError& error) {
            Log::error("read", "搜索索引旧表删除失败：{} {}", table, error.what());
        }
    }
    // The replaced copy took as much room as the index: the file gives it back, in short steps between
    // which other writes go ahead.
    try {
        while (writer_.write([](SQLiteConnection& db) {
            UnmappedReads unmapped(db);
            QuickFrees quick(db);
            return giveBackFreePages(db, rebuildVacuumPages);
        })) {
        }
    } catch (const SQLiteError& error) {
        // The pages stay free for the next rebuild.
        Log::error("read", "搜索索引空闲页归还失败：{}", error.what());
    }
    // Both copies passed through the connections: what they read stays resident until let go.
    releaseMemory();
}

void SearchIndex::checkpoint() {
    // Waits for the readers of older states; a reader that holds on past the busy time-out leaves the
    // log as it is, to be copied next time.
    writer_.executeOutsideTransaction("PRAGMA wal_checkpoint(TRUNCATE)");
}

void SearchIndex::releaseMemory() noexcept {
    auto release = [](SQLiteConnection& db) {
        db.execute("PRAGMA shrink_memory");
        UnmappedReads unmapped(db);  // a mapping given up takes its resident pages with it
    };
    try {
        writer_.write(release);
        reader_.read(release);
    } catch (const SQLiteError& error) {
        Log::error("read", "搜索索引内存释放失败：{}", error.what());
    }
}

void SearchIndex::swapInRebuilt() {
    namespace Tables = SearchIndexTables;
    writer_.write([&](SQLiteConnection& db) {
        UnmappedReads unmapped(db);  // the indexes made again read every note row
        // Without the triggers and indexes, no statement kept in the schema names the tables renamed.
        Tables::dropTriggers(db);
        Tables::dropIndexes(db);
        Tables::rename(db, Tables::live, Tables::retired);
        Tables::rename(db, Tables::rebuilt, Tables::live);
        Tables::createIndexes(db);
        Tables::createTriggers(db);
        // The notes written while the rebuild ran were written to the live copy after the rebuild may
        // have read them: their entries there are taken over.
        std::lock_guard guard(writtenLock_);
        for (const auto& uuid : *writtenDuringRebuild_) Tables::copyNote(db, Tables::retired, Tables::live, uuid);
        writtenDuringRebuild_.reset();
        // The lists describe the notes replaced; the next block makes them anew.
        CommonTrigrams::clear(db);
        // The rebuild filled its own window tables.
        db.execute("DROP TABLE IF EXISTS " + unfilledWindows);
    });
    windowsFilled_ = true;
}

void SearchIndex::discardRebuilt() noexcept {
    {
        std::lock_guard guard(writtenLock_);
        writtenDuringRebuild_.reset();
    }
    try {
        writer_.write([](SQLiteConnection& db) { SearchIndexTables::drop(db, SearchIndexTables::rebuilt); });
    } catch (...) {
        // Dropped by the next rebuild or opening.
    }
}

void SearchIndex::noteWritten(const std::string& uuid) {
    std::lock_guard guard(writtenLock_);
    if (writtenDuringRebuild_) writtenDuringRebuild_->insert(uuid);
}

void SearchIndex::rebuild(const std::vector<NoteDoc>& documents) {
    rebuild([&](const auto& add) {
        for (const auto& document : documents) add(document);
    });
}

void SearchIndex::upsert(const NoteDoc& document) { replace(document, true); }

void SearchIndex::upsertMetadata(const NoteMeta& meta) { replace(NoteDoc{meta, {}}, false); }

void SearchIndex::replace(const NoteDoc& document, bool bodyRead) {
    const std::string& uuid = document.meta.ref.uuid;
    if (uuid.empty()) {
        Log::error("read", "搜索索引跳过没有 UUID 的笔记：{}", document.meta.title);
        return;
    }
    auto entry = entryOf(document, bodyRead);
    writer_.write([&](SQLiteConnection& db) {
        noteWritten(uuid);
        db.execute("DELETE FROM note_record WHERE uuid = ?", {uuid});
        write(entry, db, SearchIndexTables::live);
        CommonTrigrams::enterPending(db);
    });
}

void SearchIndex::remove(const std::string& uuid) {
    writer_.write([&](SQLiteConnection& db) {
        noteWritten(uuid);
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
    auto rows = reader_.read([](SQLiteConnection& db) {
        return db.rows("SELECT uuid, modified, body_read FROM note_record INDEXED BY note_record_dates");
    });
    std::map<std::string, std::optional<Date>> out;
    for (const auto& row : rows) out[row.text(0)] = row.int64(2) != 0 ? std::optional(Date{row.real(1)}) : std::nullopt;
    return out;
}

int64_t SearchIndex::count() {
    auto value = reader_.read([](SQLiteConnection& db) { return db.value("SELECT COUNT(*) FROM note_record"); });
    return value ? sqlInt64(*value) : 0;
}

bool SearchIndex::holds(const NoteMeta& meta) {
    auto values = entryOf(NoteDoc{meta, {}}, true).record;
    std::string sql = "SELECT 1 FROM note_record WHERE ";
    std::vector<SQLValue> compared;
    for (size_t i = 0; i < values.size(); ++i) {
        const auto& column = SearchIndexTables::recordColumns.at(i);
        // Tags and text, which the body gives.
        if (column == "tags" || column == "body_text") continue;
        sql += (compared.empty() ? "" : " AND ") + column + " IS ?";
        compared.push_back(std::move(values[i]));
    }
    auto found = reader_.read([&](SQLiteConnection& db) { return db.value(sql, compared); });
    return found.has_value();
}

std::vector<SearchHit> SearchIndex::search(const SearchQuery& query, const StopAsked& stopAsked) {
    if (query.limit < 1) return {};
    std::optional<std::string> text;
    if (query.query) {
        std::string trimmed = Unicode::trimWhiteSpace(*query.query);  // tabs too
        if (!trimmed.empty()) text = std::move(trimmed);
    }
    bool fullText = text && Unicode::characterCount(*text) >= 3;
    std::string dateColumn(toString(query.dateField));
    bool hasFolder = query.folder && !query.folder->empty();
    bool hasTag = query.tag && !query.tag->empty();

    // The conditions on a note's row, after the text match (the phrase of a longer text is checked apart).
    std::string filters;
    std::vector<SQLValue> filterArguments;
    if (text && !fullText) addShortText(*text, filters, filterArguments);
    addRowFilters(query, filters, filterArguments);

    std::optional<std::string> grams;
    if (text && !fullText)
        grams = shortTextGrams(*text, hasFolder ? query.folder : std::nullopt, hasTag ? query.tag : std::nullopt);
    std::optional<std::string> trigrams;
    if (fullText) {
        trigrams = TrigramPhrase::candidates(*text);
        // No note holds a phrase of fewer than three characters before a NUL.
        if (!trigrams) return {};
        if (query.sort != SearchQuery::Sort::relevance) {
            // Newest first, the phrase is checked after the other conditions, which cost less.
            filters += " AND " + phraseInstances + " > 0";
            filterArguments.emplace_back(*text);
        }
    }

    // Read before the block: once true, the block's state of the file holds the filled tables.
    bool windowsFilled = windowsFilled_;
    auto rows = stoppableRead(reader_, stopAsked, [&](SQLiteConnection& db) {
        // Row ids first, so that only the rows shown are read whole.
        std::vector<SQLValue> rowids;
        if (fullText && query.sort == SearchQuery::Sort::relevance) {
            rowids = bestMatches(db, *text, *trigrams, filters, filterArguments, query.limit, windowsFilled);
        } else if (auto newest = grams ? newestAmong(db, text, filters, filterArguments, dateColumn, query.limit,
                                                     newestNotesPerHit * query.limit)
                                       : std::nullopt) {
            // A common short text, found among the newest notes.
            return std::move(*newest);
        } else if (auto candidates = fullText ? fullTextCandidates(db, *text, *trigrams, candidateCap(db, query.limit), false, windowsFilled)
                                     : grams  ? cappedCandidates(db, "notes_grams", *grams, candidateCap(db, query.limit))
                                              : std::nullopt) {
            rowids = newestPassing(db, std::move(candidates->rowids), filters, filterArguments, query.dateField,
                                   query.limit);
        } else {
            // Many notes or no text to narrow by: the newest are checked first until enough are found.
            return newestAmong(db, text, filters, filterArguments, dateColumn, query.limit, std::nullopt).value();
        }
        return rowsOf(db, rowids, text);
    });
    std::vector<SearchHit> hits;
    hits.reserve(rows.size());
    for (const auto& row : rows) hits.push_back(hit(row));
    return hits;
}

std::vector<std::string> SearchIndex::words(const std::string& text) {
    std::vector<std::string> words;
    std::unordered_set<std::string> seen;
    std::string word;
    auto close = [&] {
        if (!word.empty() && seen.insert(word).second) words.push_back(word);
        word.clear();
    };
    for (const auto& character : Unicode::graphemes(text)) {
        auto scalars = Unicode::codePoints(character);
        if (!scalars.empty() && Unicode::isWhiteSpace(scalars.front()))
            close();
        else
            word += character;
    }
    close();
    return words;
}

std::vector<SearchHit> SearchIndex::searchEveryWord(const SearchQuery& query, const StopAsked& stopAsked) {
    if (query.limit < 1 || !query.query) return {};
    auto words = this->words(*query.query);
    if (words.size() < 2 || words.size() > mostWords) return {};
    std::string dateColumn(toString(query.dateField));

    // Each word as a text alone is found: a long one as a phrase among its trigrams' notes, a short one
    // by LIKE.
    std::string filters;
    std::vector<SQLValue> filterArguments;
    std::vector<std::string> longWords, trigrams;
    for (const auto& word : words) {
        if (Unicode::characterCount(word) < 3) {
            addShortText(word, filters, filterArguments);
            continue;
        }
        auto candidates = TrigramPhrase::candidates(word);
        if (!candidates) return {};
        longWords.push_back(word);
        trigrams.push_back("(" + *candidates + ")");
        filters += " AND " + phraseInstances + " > 0";
        filterArguments.emplace_back(word);
    }
    addRowFilters(query, filters, filterArguments);
    // The notes that may hold them all: the query of all the words together names no more terms than one
    // word's alone.
    std::string allTrigrams;
    for (const auto& word : longWords)
        allTrigrams += (allTrigrams.empty() ? "(" : " AND (") +
                       *TrigramPhrase::candidates(word, FullTextQuery::mostTerms / longWords.size()) + ")";

    auto rows = stoppableRead(reader_, stopAsked, [&](SQLiteConnection& db) {
        std::vector<SQLValue> rowids;
        if (longWords.empty() || query.sort != SearchQuery::Sort::relevance) {
            std::string sql = "SELECT rowid AS id FROM note_record INDEXED BY note_record_" + dateColumn + "\nWHERE 1 = 1";
            std::vector<SQLValue> arguments;
            if (!longWords.empty()) {
                sql += " AND rowid IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?)";
                arguments.emplace_back(allTrigrams);
            }
            arguments.insert(arguments.end(), filterArguments.begin(), filterArguments.end());
            arguments.emplace_back(query.limit);
            rowids = db.column(sql + filters + newestFirst(dateColumn), arguments);
        } else {
            rowids = rankedByWords(db, longWords, trigrams, allTrigrams, filters, filterArguments, query.limit);
        }
        // The snippet shows where the first word stands.
        return rowsOf(db, rowids, words.front());
    });
    std::vector<SearchHit> hits;
    hits.reserve(rows.size());
    for (const auto& row : rows) hits.push_back(hit(row));
    return hits;
}

std::vector<SQLValue> SearchIndex::rankedByWords(SQLiteConnection& db, const std::vector<std::string>& words,
                                                 const std::vector<std::string>& trigrams,
                                                 const std::string& allTrigrams, const std::string& filters,
                                                 const std::vector<SQLValue>& filterArguments, int64_t limit) {
    rankFigures_.refresh(db);
    std::vector<SQLValue> arguments = {allTrigrams};
    arguments.insert(arguments.end(), filterArguments.begin(), filterArguments.end());
    auto wanted = db.column(
        "SELECT rowid FROM note_record WHERE rowid IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?)" + filters,
        arguments);
    if (wanted.empty()) return {};
    std::vector<int64_t> wantedRowids;
    for (const auto& rowid : wanted) wantedRowids.push_back(sqlInt64(rowid));
    std::string list = rowidList(wantedRowids);
    // As bm25() ranks a query of several phrases: each word's weight counts every note that holds it.
    std::vector<FullTextRank::Matches> perWord;
    for (size_t i = 0; i < words.size(); ++i)
        perWord.push_back(FullTextRank::readMatches(
            db,
            "SELECT note_record.rowid, " + phraseInstances +
                ", note_record.rowid IN (SELECT value FROM json_each(?)) FROM note_record WHERE rowid IN (SELECT rowid "
                "FROM notes_fts WHERE notes_fts MATCH ?)",
            {words[i], list, trigrams[i]}));
    std::vector<SQLValue> best;
    for (int64_t rowid : FullTextRank::best(rankFigures_, perWord, static_cast<size_t>(limit))) best.emplace_back(rowid);
    return best;
}

int64_t SearchIndex::candidateCap(SQLiteConnection& db, int64_t limit) {
    noteDates_.refresh(db);
    // Walking the date index reads about limit × notes ÷ matches rows whole, the candidates as many row ids
    // as there are matches, each far cheaper to read: where their costs meet, the walk takes over.
    return static_cast<int64_t>(
        std::ceil(std::sqrt(candidateCostRatio * static_cast<double>(limit) * static_cast<double>(noteDates_.count()))));
}

std::vector<SQLValue> SearchIndex::newestPassing(SQLiteConnection& db, std::vector<int64_t> candidates,
                                                 const std::string& filters,
                                                 const std::vector<SQLValue>& filterArguments,
                                                 SearchQuery::DateField field, int64_t limit) {
    noteDates_.refresh(db);
    auto walk = noteDates_.newestFirst(std::move(candidates), field);
    std::string check = "SELECT note_record.rowid FROM (SELECT value AS candidate FROM json_each(?))\n"
                        "CROSS JOIN note_record ON note_record.rowid = candidate\nWHERE 1 = 1" + filters;
    std::vector<SQLValue> passing;
    for (size_t chunk = std::max(firstCheckedChunk, static_cast<size_t>(limit)); std::ssize(passing) < limit;
         chunk *= 2) {
        auto next = walk.next(chunk);
        if (next.empty()) break;
        std::vector<SQLValue> arguments = {rowidList(next)};
        arguments.insert(arguments.end(), filterArguments.begin(), filterArguments.end());
        std::unordered_set<int64_t> passed;
        db.eachRow(check, arguments, [&](sqlite3_stmt* row) { passed.insert(sqlite3_column_int64(row, 0)); });
        for (int64_t rowid : next)
            if (passed.contains(rowid) && std::ssize(passing) < limit) passing.emplace_back(rowid);
    }
    return passing;
}

std::vector<SQLValue> SearchIndex::bestMatches(SQLiteConnection& db, const std::string& text,
                                               const std::string& trigrams, const std::string& filters,
                                               const std::vector<SQLValue>& filterArguments, int64_t limit,
                                               bool windowsFilled) {
    rankFigures_.refresh(db);
    // The notes that hold the text's trigrams, when fewer than are read whole. A rare text's few are
    // checked at once: the common trigram lists would read as many notes only to find that few of them
    // hold it, and the full pass would find them again. More are narrowed by its windows first.
    std::vector<int64_t> candidates;
    db.eachRow("SELECT rowid FROM notes_fts WHERE notes_fts MATCH ? ORDER BY rowid LIMIT ?", {trigrams, checkedWhole},
               [&](sqlite3_stmt* row) { candidates.push_back(sqlite3_column_int64(row, 0)); });
    bool few = std::ssize(candidates) < fewCandidates;
    // The candidates in hand are all there are, and only they need be read.
    bool inHand = std::ssize(candidates) < checkedWhole;
    std::vector<SQLValue> best;
    if (!few) {
        TrigramPhrase::Phrase phrase(text);
        if (auto listed = CommonTrigrams::best(db, rankFigures_, phrase, filters, filterArguments, limit)) {
            for (int64_t rowid : *listed) best.emplace_back(rowid);
            return best;
        }
        bool narrowed = false;
        if (inHand) {
            // A window table rules some out when reading it costs less than the notes it could rule out.
            auto most = static_cast<int64_t>(candidateCostRatio) * std::ssize(candidates);
            if (auto windows = windowCandidates(db, text, most, windowsFilled)) {
                candidates = intersection(candidates, *windows);
                narrowed = true;
            }
        } else {
            auto found = fullTextCandidates(db, text, trigrams, std::nullopt, CommonTrigrams::allCommon(db, phrase),
                                            windowsFilled)
                             .value();
            candidates = std::move(found.rowids);
            inHand = narrowed = found.narrowed;
        }
        // Taken best bound first, most candidates need not be read at all.
        if (!narrowed || std::ssize(candidates) >= checkedWhole) {
            if (auto bounded = RepeatedTrigrams::best(db, rankFigures_, phrase, candidates, filters, filterArguments,
                                                      limit)) {
                for (int64_t rowid : *bounded) best.emplace_back(rowid);
                return best;
            }
        }
    }
    // Every match counts for the phrase's weight; only those that pass the filters are ranked.
    std::string sql = "SELECT note_record.rowid, " + phraseInstances + ", 1 = 1" + filters + " FROM " +
                      (inHand ? "(SELECT value AS candidate FROM json_each(?)) CROSS JOIN note_record ON "
                                "note_record.rowid = candidate"
                              : "note_record WHERE rowid IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?)");
    std::vector<SQLValue> arguments = {text};
    arguments.insert(arguments.end(), filterArguments.begin(), filterArguments.end());
    arguments.emplace_back(inHand ? rowidList(candidates) : trigrams);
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
