#include "NoteKitCore/Store/CommonTrigrams.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <set>

#include "NoteKitCore/Store/PhraseWalk.h"
#include "NoteKitCore/Store/RowidList.h"
#include "NoteKitCore/Store/TrigramPhrase.h"

namespace velloran::CommonTrigrams {

namespace {

// Notes whose trigrams are counted to find the common ones, and the share of them a common one is in.
constexpr int64_t sampledNotes = 1000;
constexpr double commonShare = 0.1;
// Notes named by each list: enough that the best matches of most common texts are among them.
constexpr size_t listedNotes = 200;
// Bytes of listed notes' text counted before a longer phrase is left to the full pass.
constexpr size_t countedTextLimit = 16 << 10;
// ... or once fewer than one in this many of the listed notes read hold it.
constexpr size_t sparse = 8;

// The entries of a note, for the trigger that takes out a removed note's.
const char* const createEntryIndex = "CREATE INDEX IF NOT EXISTS note_common_entry_id ON note_common_entry (id)";

const char* const commonColumns = "SELECT note_record.rowid, title, folder, body_text, tags FROM ";

// A note's columns in the full-text table's order (title, folder, body text, tags) as TrigramPhrase
// reads them, its buffers kept from note to note.
struct NoteKeys {
    std::array<std::vector<uint32_t>, 4> columns;

    void read(sqlite3_stmt* row) {
        for (int i = 0; i < 4; ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, i + 1));
            auto size = static_cast<size_t>(sqlite3_column_bytes(row, i + 1));
            TrigramPhrase::keys(text ? std::string_view(text, size) : std::string_view(),
                                columns[static_cast<size_t>(i)]);
        }
    }
    // The note's size as the trigram table counts it.
    int64_t tokens() const {
        int64_t total = 0;
        for (const auto& column : columns) total += TrigramPhrase::tokenCount(column);
        return total;
    }
    template <typename Each>
    void eachTrigram(Each&& each) const {
        for (const auto& column : columns)
            for (size_t i = 0; i + 3 <= column.size(); ++i) each(TrigramPhrase::trigram(&column[i]));
    }
};

// Counts the listed trigrams in one note at a time. Every trigram of every note is looked up, so the
// slots are an open-addressed table of their own rather than a node per trigram.
class TrigramCounter {
public:
    explicit TrigramCounter(const std::vector<uint64_t>& trigrams) : counts_(trigrams.size(), 0) {
        size_t capacity = 16;
        while (capacity < trigrams.size() * 4) capacity *= 2;
        table_.assign(capacity, {unused, 0});
        for (size_t i = 0; i < trigrams.size(); ++i) {
            size_t at = start(trigrams[i]);
            while (table_[at].trigram != unused) at = (at + 1) & (capacity - 1);
            table_[at] = {trigrams[i], i};
        }
    }
    // Calls each(slot, count) for every listed trigram the note holds.
    template <typename Each>
    void count(const NoteKeys& note, Each&& each) {
        note.eachTrigram([&](uint64_t trigram) {
            for (size_t at = start(trigram);; at = (at + 1) & (table_.size() - 1)) {
                const auto& entry = table_[at];
                if (entry.trigram == unused) return;
                if (entry.trigram != trigram) continue;
                if (counts_[entry.slot]++ == 0) held_.push_back(entry.slot);
                return;
            }
        });
        for (size_t slot : held_) {
            each(slot, counts_[slot]);
            counts_[slot] = 0;
        }
        held_.clear();
    }

private:
    // No trigram: three keys take 63 bits.
    static constexpr uint64_t unused = ~uint64_t{0};
    struct Entry {
        uint64_t trigram;
        size_t slot;
    };
    size_t start(uint64_t trigram) const {
        return static_cast<size_t>((trigram * 0x9E3779B97F4A7C15u) >> 32) & (table_.size() - 1);
    }

    std::vector<Entry> table_;
    std::vector<int> counts_;
    std::vector<size_t> held_;
};

// The record table's entry in the schema, which stays with the table while its first page moves (as
// other tables are dropped from a file that gives pages back): another table in its place has another.
SQLValue recordEntry(SQLiteConnection& db) {
    return db.value("SELECT rowid FROM sqlite_schema WHERE name = 'note_record'").value_or(nullptr);
}

// The tokens of the phrase's trigrams, each once.
std::set<std::string> trigramTokens(const std::vector<uint32_t>& phrase) {
    std::set<std::string> tokens;
    for (size_t i = 0; i + 3 <= phrase.size(); ++i) tokens.insert(TrigramPhrase::trigramToken(TrigramPhrase::trigram(&phrase[i])));
    return tokens;
}

struct TrigramList {
    std::string trigram;
    double meanSize;
    double threshold;
};

}  // namespace

void create(SQLiteConnection& db) {
    db.executeScript(R"(CREATE TABLE IF NOT EXISTS note_common_trigram (
    trigram TEXT PRIMARY KEY,
    mean_size REAL NOT NULL,
    threshold REAL NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS note_common_entry (
    trigram TEXT NOT NULL,
    id INTEGER NOT NULL,
    count INTEGER NOT NULL,
    size INTEGER NOT NULL,
    PRIMARY KEY (trigram, id)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS note_common_pending (id INTEGER PRIMARY KEY);
CREATE TABLE IF NOT EXISTS note_common_made_for (record_entry INTEGER NOT NULL);)");
    db.execute(createEntryIndex);
    // Lists of an earlier build name the record table by its first page, which can move now.
    if (db.value("SELECT 1 FROM sqlite_schema WHERE name = 'note_common_state'")) {
        db.execute("DROP TABLE note_common_state");
        clear(db);
    }
    auto madeFor = db.value("SELECT record_entry FROM note_common_made_for");
    if (madeFor && *madeFor != recordEntry(db)) clear(db);
}

void clear(SQLiteConnection& db) {
    db.executeScript(R"(DELETE FROM note_common_trigram;
DELETE FROM note_common_entry;
DELETE FROM note_common_pending;
DELETE FROM note_common_made_for;)");
}

void build(SQLiteConnection& db) {
    clear(db);
    db.execute("INSERT INTO note_common_made_for (record_entry) VALUES (?)", {recordEntry(db)});
    FullTextRank::TableFigures figures("notes_fts");
    figures.refresh(db);
    if (figures.rows() == 0) return;
    double meanSize = figures.meanSize();

    // The trigrams of notes spread evenly over the table, each counted once per note.
    auto range = db.row("SELECT min(rowid), max(rowid) FROM note_record").value();
    int64_t first = range.int64(0), last = range.int64(1);
    int64_t step = std::max<int64_t>(1, (last - first + 1) / sampledNotes);
    std::vector<int64_t> sample;
    for (int64_t rowid = first; rowid <= last; rowid += step) sample.push_back(rowid);
    // Each sampled note's trigrams once, all in one list: sorted, a trigram's run is the notes that hold it.
    std::vector<uint64_t> held;
    int sampled = 0;
    NoteKeys note;
    db.eachRow(std::string(commonColumns) + "(SELECT value AS sampled FROM json_each(?)) CROSS JOIN note_record ON "
                                            "note_record.rowid = sampled",
               {rowidList(sample)}, [&](sqlite3_stmt* row) {
                   ++sampled;
                   note.read(row);
                   auto first = held.size();
                   note.eachTrigram([&](uint64_t trigram) { held.push_back(trigram); });
                   std::sort(held.begin() + static_cast<ptrdiff_t>(first), held.end());
                   held.erase(std::unique(held.begin() + static_cast<ptrdiff_t>(first), held.end()), held.end());
               });
    std::sort(held.begin(), held.end());
    std::vector<uint64_t> common;
    for (auto run = held.begin(); run != held.end();) {
        auto end = std::upper_bound(run, held.end(), *run);
        if (static_cast<double>(end - run) >= commonShare * sampled) common.push_back(*run);
        run = end;
    }
    if (common.empty()) return;

    // One pass over every note counts all the common trigrams; each list keeps the heaviest notes seen
    // so far, and the heaviest it let go bounds every note it leaves out.
    struct Weighed {
        double weight;
        int64_t rowid;
        int count;
        int64_t size;
    };
    auto heavier = [](const Weighed& a, const Weighed& b) { return a.weight > b.weight; };
    struct Heaviest {
        std::vector<Weighed> notes;  // a heap, lightest on top
        double threshold = 0;
    };
    std::vector<Heaviest> lists(common.size());
    TrigramCounter counter(common);
    db.eachRow(std::string(commonColumns) + "note_record", {}, [&](sqlite3_stmt* row) {
        note.read(row);
        int64_t rowid = sqlite3_column_int64(row, 0);
        int64_t size = note.tokens();
        counter.count(note, [&](size_t slot, int count) {
            auto& list = lists[slot];
            double weight = FullTextRank::rowWeight(count, static_cast<double>(size), meanSize);
            // Lighter than every note of a full list: it would be the one let go.
            if (list.notes.size() == listedNotes && weight < list.notes.front().weight) {
                list.threshold = std::max(list.threshold, weight);
                return;
            }
            list.notes.push_back({weight, rowid, count, size});
            std::push_heap(list.notes.begin(), list.notes.end(), heavier);
            if (list.notes.size() <= listedNotes) return;
            std::pop_heap(list.notes.begin(), list.notes.end(), heavier);
            list.threshold = std::max(list.threshold, list.notes.back().weight);
            list.notes.pop_back();
        });
    });
    // The index of the entries by note is made once they are in, from all of them in order, rather than
    // entry by entry.
    db.execute("DROP INDEX note_common_entry_id");
    for (size_t slot = 0; slot < common.size(); ++slot) {
        std::string trigram = TrigramPhrase::trigramToken(common[slot]);
        db.execute("INSERT INTO note_common_trigram (trigram, mean_size, threshold) VALUES (?, ?, ?)",
                   {trigram, meanSize, lists[slot].threshold});
        // Entries go in in the order of the table's key (the lists come in their trigrams' order), each
        // beside the last: a statement per entry costs less than one per list whose entries are parsed
        // back out of a text.
        auto& notes = lists[slot].notes;
        std::sort(notes.begin(), notes.end(), [](const Weighed& a, const Weighed& b) { return a.rowid < b.rowid; });
        for (const auto& weighed : notes)
            db.execute("INSERT INTO note_common_entry (trigram, id, count, size) VALUES (?, ?, ?, ?)",
                       {trigram, weighed.rowid, int64_t{weighed.count}, weighed.size});
    }
    db.execute(createEntryIndex);
}

void enterPending(SQLiteConnection& db) {
    std::vector<TrigramList> lists;
    std::vector<uint64_t> trigrams;
    db.eachRow("SELECT trigram, mean_size, threshold FROM note_common_trigram", {}, [&](sqlite3_stmt* row) {
        std::string token = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
        auto trigram = TrigramPhrase::trigramOfToken(token);
        if (!trigram) throw SQLiteError(SQLITE_CORRUPT, "a common trigram list names no trigram");
        lists.push_back({std::move(token), sqlite3_column_double(row, 1), sqlite3_column_double(row, 2)});
        trigrams.push_back(*trigram);
    });
    struct Entry {
        std::string trigram;
        int64_t rowid;
        int64_t count;
        int64_t size;
    };
    std::vector<Entry> entries;
    if (!lists.empty()) {
        TrigramCounter counter(trigrams);
        NoteKeys note;
        db.eachRow(std::string(commonColumns) + "note_common_pending CROSS JOIN note_record ON note_record.rowid = "
                                                "note_common_pending.id",
                   {}, [&](sqlite3_stmt* row) {
                       note.read(row);
                       int64_t size = note.tokens();
                       counter.count(note, [&](size_t slot, int count) {
                           const auto& list = lists[slot];
                           double weight = FullTextRank::rowWeight(count, static_cast<double>(size), list.meanSize);
                           if (weight >= list.threshold)
                               entries.push_back({list.trigram, sqlite3_column_int64(row, 0), count, size});
                       });
                   });
    }
    for (const auto& entry : entries)
        db.execute("INSERT OR REPLACE INTO note_common_entry (trigram, id, count, size) VALUES (?, ?, ?, ?)",
                   {entry.trigram, entry.rowid, entry.count, entry.size});
    db.execute("DELETE FROM note_common_pending");
}

bool allCommon(SQLiteConnection& db, const TrigramPhrase::Phrase& phrase) {
    auto trigrams = trigramTokens(phrase.keys());
    return !trigrams.empty() && std::all_of(trigrams.begin(), trigrams.end(), [&](const std::string& trigram) {
        return db.value("SELECT 1 FROM note_common_trigram WHERE trigram = ?", {trigram}).has_value();
    });
}

std::optional<std::vector<int64_t>> best(SQLiteConnection& db, const FullTextRank::TableFigures& figures,
                                         const TrigramPhrase::Phrase& counted,
                                         const std::string& filters, const std::vector<SQLValue>& filterArguments,
                                         int64_t limit) {
    const auto& phrase = counted.keys();
    if (phrase.size() < 3 || figures.rows() == 0) return std::nullopt;
    if (db.value("SELECT 1 FROM note_common_pending LIMIT 1")) return std::nullopt;
    double meanSize = figures.meanSize();
    // The list whose bound of the notes it leaves out is lowest; where the table's mean size has grown
    // since the list was made, that bound grows with it.
    // A phrase with a trigram that has no list is seldom common: the full pass reads few matches then.
    std::optional<TrigramList> chosen;
    double drift = 1;
    for (const auto& trigram : trigramTokens(phrase)) {
        auto row = db.row("SELECT mean_size, threshold FROM note_common_trigram WHERE trigram = ?", {trigram});
        if (!row) return std::nullopt;
        double grown = std::max(1.0, meanSize / row->real(0));
        if (!chosen || row->real(1) * grown < chosen->threshold * drift) {
            chosen = TrigramList{trigram, row->real(0), row->real(1)};
            drift = grown;
        }
    }
    if (!chosen) return std::nullopt;

    // Each listed note's weight for the trigram alone, now: what the phrase can weigh there at most.
    PhraseWalk::Walk walk;
    db.eachRow("SELECT count, size, id FROM note_common_entry WHERE trigram = ?", {chosen->trigram},
               [&](sqlite3_stmt* row) {
                   walk.entries.push_back({FullTextRank::rowWeight(sqlite3_column_int(row, 0),
                                                                   sqlite3_column_int(row, 1), meanSize),
                                           sqlite3_column_int64(row, 2)});
               });
    walk.rest = chosen->threshold * drift;
    // A phrase of the trigram alone weighs its bound; a longer one is counted in the note's text.
    walk.exact = phrase.size() == 3;
    // A phrase that few of the listed notes hold is read faster by another way.
    walk.giveUp = [](const PhraseWalk::Progress& progress) {
        return progress.bytes > countedTextLimit || progress.found * sparse < progress.taken;
    };
    return PhraseWalk::best(db, figures, counted, std::move(walk), filters, filterArguments, limit);
}

}  // namespace velloran::CommonTrigrams
