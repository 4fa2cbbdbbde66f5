#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "NoteKitCore/Document/NoteDocument.h"
#include "NoteKitCore/Store/FullTextRank.h"
#include "NoteKitCore/Store/NoteDates.h"
#include "NoteKitCore/Store/SearchQuery.h"
#include "Platform/Date.h"
#include "Platform/SQLiteDatabase.h"

namespace velloran {

// Thrown by a search given up because its caller said to stop.
struct SearchStopped : std::exception {
    const char* what() const noexcept override { return "search stopped"; }
};

// Hands the notes of a rebuild one at a time to the function it is given, so that no more than one need
// be held at once.
using DocumentSource = std::function<void(const std::function<void(const NoteDoc&)>& add)>;

// The system's own full-text index of the notes, kept in the state database: one row per note with
// its metadata and plain text, an FTS5 trigram table over title, folder, body text and tags, a gram
// table over the same columns for texts too short for trigrams, a table of the trigrams each note holds
// more than once, which bounds a phrase's weight in a note before its text is read, two tables of the
// windows of four characters each note holds, across a space and within a word, which rule out most
// candidates of a rare phrase or word of common trigrams, and the links between notes. Every
// operation but a rebuild is one block on a connection of the index's own: write operations are one
// IMMEDIATE transaction each on the writing connection, so they change all or nothing; reads go through
// a second connection to the file, which its write-ahead log lets read the last committed index while a
// write runs. Database errors are thrown unchanged.
class SearchIndex {
public:
    // Opens or creates the file (its folder must exist) and creates or upgrades the schema. The window
    // tables a file made before them gets are filled on a thread of the index's own, or, without
    // `fillInBackground`, when the owner calls fillWindows; searches meanwhile go without them. Closing
    // the index cuts a fill short, to be done again at the next opening.
    explicit SearchIndex(const std::filesystem::path& databaseURL, bool fillInBackground = true);
    ~SearchIndex();
    // The settings its reading connection opens with, for a tool that reads the file as the index does.
    static const std::vector<std::string>& readerSettings();
    SearchIndex(const SearchIndex&) = delete;
    SearchIndex& operator=(const SearchIndex&) = delete;

    // Replaces the whole index by the notes the source hands over. They are written beside the index in
    // short transactions, between which other writes go ahead, and take its place in one more; notes
    // written meanwhile keep what was written for them last. Readers see the old index until then and the
    // new one after. What the source throws leaves the index as it was. A note without a UUID, and a
    // second note with a UUID already seen, are skipped with a log line. Rebuilds run one at a time.
    void rebuild(const DocumentSource& source);
    void rebuild(const std::vector<NoteDoc>& documents);
    // Replaces the note's row and its links.
    void upsert(const NoteDoc& document);
    // Replaces the note's row by one made from its metadata alone (no text, no links), for a note whose
    // body could not be read: it is findable by title, and its date counts as not indexed.
    void upsertMetadata(const NoteMeta& meta);
    void remove(const std::string& uuid);

    // Lower-case UUIDs of the notes that link to the target (any case), ascending.
    std::vector<std::string> linkSources(const std::string& target);
    // Each stored UUID, with the letter case it was written with, and its modification date; no date for
    // an entry made from metadata alone, so that the next synchronisation reads its body again.
    std::map<std::string, std::optional<Date>> indexedModified();
    int64_t count();
    // Whether the index holds the note, its body read, with this metadata to the last bit: its text and tags
    // change only with its modification date.
    bool holds(const NoteMeta& meta);

    // Fills the window tables that are still to be filled, in one write; nothing when they are filled.
    void fillWindows();
    // Whether the window tables are still to be filled.
    bool fillingWindows() const { return !windowsFilled_; }

    // Copies the notes written so far from the write-ahead log into the file and empties the log.
    void checkpoint();

    // Asked while a search runs; once it answers true the search gives up with SearchStopped. Called on
    // the searching thread.
    using StopAsked = std::function<bool()>;

    // Best match first for relevance with a text of three or more characters, else newest first.
    std::vector<SearchHit> search(const SearchQuery& query, const StopAsked& stopAsked = {});
    // The most words searchEveryWord takes: each is looked for in every note that may hold it, so a text of
    // hundreds of common words read the library hundreds of times over.
    static constexpr size_t mostWords = 32;
    // The words of a text, each once, in order: its runs between white space.
    static std::vector<std::string> words(const std::string& text);
    // The notes that hold every word of the text, each found as a text alone would be: for relevance
    // ranked as bm25() ranks the words of three or more characters together, else (and when every word
    // is shorter) newest first. Nothing for a text of fewer than two words or more than mostWords.
    std::vector<SearchHit> searchEveryWord(const SearchQuery& query, const StopAsked& stopAsked = {});
    // By count descending, then by name in code-point order.
    std::vector<TagCount> tagCounts();

private:
    void migrate();
    void replace(const NoteDoc& document, bool bodyRead);
    // Called in the block of every write of one note, so that a rebuild's swap sees it.
    void noteWritten(const std::string& uuid);
    void swapInRebuilt();
    // Lets go of what the connections keep of the file: their caches and the pages they mapped.
    void releaseMemory() noexcept;
    void discardRebuilt() noexcept;

    // The number of candidates from which on walking the date index costs less than checking them.
    int64_t candidateCap(SQLiteConnection& db, int64_t limit);
    // The row ids of the candidates that pass the filters, newest first by the date.
    std::vector<SQLValue> newestPassing(SQLiteConnection& db, std::vector<int64_t> candidates,
                                        const std::string& filters, const std::vector<SQLValue>& filterArguments,
                                        SearchQuery::DateField field, int64_t limit);
    // The row ids of a text's best matches that pass the filters, best first; `trigrams` is the query
    // for its candidates.
    std::vector<SQLValue> bestMatches(SQLiteConnection& db, const std::string& text, const std::string& trigrams,
                                      const std::string& filters, const std::vector<SQLValue>& filterArguments,
                                      int64_t limit, bool windowsFilled);

    // The row ids of the notes that hold every word and pass the filters, best first.
    std::vector<SQLValue> rankedByWords(SQLiteConnection& db, const std::vector<std::string>& words,
                                        const std::vector<std::string>& trigrams, const std::string& allTrigrams,
                                        const std::string& filters, const std::vector<SQLValue>& filterArguments,
                                        int64_t limit);

    SQLiteDatabase writer_;
    SQLiteDatabase reader_;
    std::mutex rebuildLock_;
    std::mutex writtenLock_;
    // The UUIDs of the notes written while a rebuild runs; absent when none does.
    std::optional<std::set<std::string>> writtenDuringRebuild_;
    // Used in the reader's blocks only, one at a time.
    FullTextRank::TableFigures rankFigures_{"notes_fts"};
    NoteDates noteDates_;
    std::atomic<bool> windowsFilled_{true};
    // The fill on a thread of the index's own, and what its closing needs to cut it short.
    std::atomic<bool> closing_{false};
    sqlite3* writerHandle_ = nullptr;
    std::mutex fillLock_;
    std::condition_variable fillChanged_;
    bool fillEnded_ = false;
    std::thread windowFill_;  // last: it starts on the members above
};

}  // namespace velloran
