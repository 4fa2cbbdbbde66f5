// Search index over a realistic NotesSim library of 10,000 notes (VELLORAN_BENCH_NOTES sets another
// count; VELLORAN_BENCH_WORDS names the folder of its word lists, which scripts/bench prepares;
// VELLORAN_BENCH_LIBRARY names a folder that keeps the library and its index for later runs): the full
// rebuild (read, decode, index, note by note) with its peak memory and CPU time, each rebuild between
// two runs of the bare FTS5 rebuilds of the same tables, the size of each table, and the latency of queries sampled by how many
// notes they match (under 0.1%, 0.1-1%, 1-10%, over 10%) for English and Chinese texts of one, two and
// three or more characters and for pairs of words, each beside the exact answer of the same text: the
// LIKE check walking the notes newest first until the limit for texts of one or two characters, bm25()
// over a trigram table with positions for longer ones. Every answer of ours is compared with the exact
// one; the mismatches are counted and the first ones named. VELLORAN_BENCH_PER_BAND sets how many texts
// each band samples (40), VELLORAN_BENCH_PASSES how many passes time them all (10): a p99 of a few
// hundred samples moves by a third between runs on a shared machine. VELLORAN_BENCH_RESULTS names a file
// that receives every query's hits, so that two builds' answers can be compared. VELLORAN_BENCH_ONLY names
// one band (such as zh3_lt0.1pct) whose queries alone are timed, each query's times printed, for a
// profile of them. Our search and the exact answer each run over all the queries in a pass of their own,
// taking turns to go first.
// VELLORAN_BENCH_WARM=1 runs every query once, ours and the exact one, before any is timed: each query's
// first run otherwise pays for the pages it reads first. BM_WindowFill opens a copy of the index without
// its window tables, as an index made before them: how long it takes to fill them, and the searches
// meanwhile. VELLORAN_BENCH_TEXTS names texts (separated by
// "|") whose CPU time is taken one by one beside the exact answer's, for texts of common trigrams that
// few notes hold; a text of words of three or more characters is also looked for word by word.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <random>

#include <sys/resource.h>
#include <time.h>

#include "NoteKitCore/Store/WindowGrams.h"
#include "NoteKitCore/Store/NoteGrams.h"
#include "NoteKitCore/Store/RepeatedTrigrams.h"
#include "NoteKitCore/Store/SearchIndex.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NoteKitCore/Store/TrigramPhrase.h"
#include "NotesSim/DemoLibrary.h"
#include "NotesSim/WeightedWords.h"
#include "Platform/Unicode.h"
#include "RealisticLibrary.h"
#include "Tests/Support/PositionalReference.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

const int noteCount = realisticNoteCount();
constexpr int queryCount = 1'000;
constexpr int64_t hitLimit = 20;

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The CPU time of the calling thread, in milliseconds.
double threadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The CPU time of the whole process, every thread of it, in seconds: the rebuild reads on one thread and
// writes on another, and the machine may be shared.
double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A home with the library at its default location, and the index beside it: temporary, or kept in a
// folder of its own per note count when one is named.
struct Library {
    ScratchFolder scratch{"search-bench"};
    std::filesystem::path root = [&] {
        const char* kept = std::getenv("VELLORAN_BENCH_LIBRARY");
        return kept ? std::filesystem::path(kept) / std::to_string(noteCount) : scratch.path();
    }();
    bool written = std::filesystem::exists(root / "written");
    ScopedEnv homeVariable{"HOME", (root / "home").string()};
    ScopedEnv temporaryVariable{"TMPDIR", (root / "tmp").string()};

    Library() {
        std::filesystem::create_directories(root / "home");
        std::filesystem::create_directories(root / "tmp");
        if (written || !wordLists()) return;
        DemoLibrary::writeRealistic(StoreReader::defaultDatabaseURL(), noteCount, wordLists()->english,
                                    wordLists()->chinese, 42);
        std::ofstream(root / "written") << noteCount << "\n";
        written = true;
    }

    std::filesystem::path indexPath() const { return root / "state.sqlite"; }
};

Library& library() {
    static Library instance;
    return instance;
}

// One of the process's memory figures ("VmRSS", "VmHWM"), in megabytes.
double memoryMB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024;
    return 0;
}

// The rebuild as the note service runs it: the library streamed into the index note by note. Its peak
// memory is its own: the process's high-water mark is set back to what is resident before it starts,
// since writing the library may have taken more.
void rebuild(SearchIndex& index, benchmark::State& state) {
    std::ofstream("/proc/self/clear_refs") << "5";
    double residentBefore = memoryMB("VmRSS");
    double cpuBefore = processSeconds();
    auto start = Clock::now();
    Clock::duration adding{};
    Clock::time_point fed;
    size_t notes = 0;
    StoreReader reader;
    index.rebuild([&](const auto& add) {
        reader.eachDocument([&](const NoteDoc& document) {
            auto before = Clock::now();
            add(document);
            adding += Clock::now() - before;
            ++notes;
        });
        fed = Clock::now();
    });
    auto done = Clock::now();
    state.counters["rebuild_cpu_s"] = processSeconds() - cpuBefore;
    state.counters["read_decode_s"] = seconds(fed - start - adding);
    state.counters["index_s"] = seconds(done - fed + adding);
    state.counters["notes"] = static_cast<double>(notes);
    state.counters["rss_before_mb"] = residentBefore;
    state.counters["rebuild_peak_rss_mb"] = memoryMB("VmHWM");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["process_peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

double loadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// The tables of the index and what each takes of the file, in bytes: a full-text table with its own
// tables, a table with its indexes.
std::vector<std::pair<std::string, double>> tableSizes(SQLiteConnection& db) {
    std::vector<std::pair<std::string, double>> sizes;
    for (const char* table : {"note_record", "notes_fts", "notes_grams", "notes_repeats", "notes_junctions",
                              "notes_words", "note_filter", "note_link", "note_common"}) {
        auto bytes = db.value("SELECT total(pgsize) FROM dbstat WHERE name = ?1 OR name LIKE ?1 || '\\_%' ESCAPE '\\' "
                              "OR name IN (SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = ?1)",
                              {std::string(table)});
        sizes.emplace_back(table, bytes ? sqlReal(*bytes) : 0);
    }
    return sizes;
}

// The index file's size, and what of it is in use (the rest is the pages of the copy the last rebuild
// replaced, free for the next), beside the UTF-8 bytes of the notes' titles and texts; and the share of
// each table.
void sizeFigures(benchmark::State& state) {
    SQLiteDatabase file(library().indexPath().string());
    auto figures = file.read([](SQLiteConnection& db) {
        return db.row("SELECT (SELECT sum(length(CAST(title AS BLOB)) + length(CAST(body_text AS BLOB))) FROM "
                      "note_record), (SELECT page_count FROM pragma_page_count), (SELECT freelist_count FROM "
                      "pragma_freelist_count), (SELECT page_size FROM pragma_page_size)").value();
    });
    double text = static_cast<double>(figures.int64(0));
    double pageSize = static_cast<double>(figures.int64(3));
    // The database's own size, pages still in the write-ahead log included.
    double size = static_cast<double>(figures.int64(1)) * pageSize;
    double used = static_cast<double>(figures.int64(1) - figures.int64(2)) * pageSize;
    state.counters["text_mb"] = text / 1e6;
    state.counters["file_mb"] = size / 1e6;
    state.counters["used_mb"] = used / 1e6;
    state.counters["file_over_text"] = size / text;
    state.counters["used_over_text"] = used / text;
    std::fprintf(stderr, "%-16s %10s %8s\n", "table", "MB", "x text");
    for (const auto& [table, bytes] : file.read(tableSizes)) {
        state.counters["size_" + table + "_mb"] = bytes / 1e6;
        std::fprintf(stderr, "%-16s %10.2f %8.2f\n", table.c_str(), bytes / 1e6, bytes / text);
    }
    std::fprintf(stderr, "%-16s %10.2f %8.2f\n", "file in use", used / 1e6, used / text);
}

const std::array bareTables = {"notes_fts", "notes_grams", "notes_junctions", "notes_words", "notes_repeats"};

// The bare FTS5 rebuild of the index's full-text tables from its note rows, each table on its own: their
// CPU time in seconds, all together. They leave the tables in many segments. Each runs at the engine's
// own size of pending entries (1 MiB), whatever an index of an earlier build set: tables built with 4 MiB
// keep it, and their bare rebuild took half as long again.
constexpr int64_t engineHashSize = 1 << 20;
double bareRebuilds(benchmark::State& state) {
    SQLiteDatabase bare(library().indexPath().string());
    double total = 0;
    bare.write([&](SQLiteConnection& db) {
        NoteGrams::registerTokenizer(db.handle());
        TrigramPhrase::registerFunction(db.handle());
        WindowGrams::registerTokenizers(db.handle());
        RepeatedTrigrams::registerFunctions(db.handle());
        for (const char* table : bareTables) {
            db.execute(std::string("INSERT INTO ") + table + "(" + table + ", rank) VALUES ('hashsize', ?)",
                       {engineHashSize});
            double start = processSeconds();
            db.execute(std::string("INSERT INTO ") + table + "(" + table + ") VALUES ('rebuild')");
            double spent = processSeconds() - start;
            state.counters[std::string("bare_rebuild_") + table + "_cpu_s"] = spent;
            std::fprintf(stderr, "bare rebuild of %-16s %6.2f s CPU\n", table, spent);
            total += spent;
        }
    });
    return total;
}

// Each rebuild runs between two runs of the bare rebuilds of the same tables, and is set against their
// mean: the load of a shared machine drifts over the minutes a pair takes, and a drift between the bare
// runs before and after cancels out. The ratio of each rebuild, and their lowest, middle and highest.
// The sizes are those the last rebuild left, and the tables are merged again (untimed) for the
// benchmarks that follow.
void BM_Rebuild(benchmark::State& state) {
    if (!library().written) return state.SkipWithError("VELLORAN_BENCH_WORDS names no word lists");
    SearchIndex index(library().indexPath());
    state.counters["load_before"] = loadAverage();
    std::vector<double> ratios;
    double bareBefore = bareRebuilds(state);
    for (auto _ : state) {
        auto start = Clock::now();
        rebuild(index, state);
        state.SetIterationTime(seconds(Clock::now() - start));
        double ours = state.counters["rebuild_cpu_s"];
        if (ratios.size() + 1 == static_cast<size_t>(state.max_iterations)) sizeFigures(state);
        double bareAfter = bareRebuilds(state);
        double bare = (bareBefore + bareAfter) / 2;
        state.counters["bare_rebuilds_cpu_s"] = bare;
        ratios.push_back(ours / bare);
        std::fprintf(stderr, "rebuild %.2f s CPU, the bare rebuilds of its full-text tables %.2f s before and %.2f s "
                             "after: %.2fx (load %.1f)\n",
                     ours, bareBefore, bareAfter, ratios.back(), loadAverage());
        bareBefore = bareAfter;
    }
    state.counters["load_after"] = loadAverage();
    std::sort(ratios.begin(), ratios.end());
    state.counters["rebuild_over_bare_min"] = ratios.front();
    state.counters["rebuild_over_bare"] = ratios[ratios.size() / 2];
    state.counters["rebuild_over_bare_max"] = ratios.back();
    std::fprintf(stderr, "rebuild / bare rebuilds: %.2fx (%.2f-%.2f over %zu pairs)\n", ratios[ratios.size() / 2],
                 ratios.front(), ratios.back(), ratios.size());
    SQLiteDatabase(library().indexPath().string()).write([](SQLiteConnection& db) {
        NoteGrams::registerTokenizer(db.handle());
        WindowGrams::registerTokenizers(db.handle());
        RepeatedTrigrams::registerFunctions(db.handle());
        for (const char* table : bareTables)
            db.execute(std::string("INSERT INTO ") + table + "(" + table + ") VALUES ('optimize')");
    });
}
// VELLORAN_BENCH_REBUILDS sets how many rebuilds are timed (5): on a shared machine one ratio alone
// moves by a third from run to run, their middle one much less.
const int rebuildRuns = [] {
    const char* value = std::getenv("VELLORAN_BENCH_REBUILDS");
    return value ? std::atoi(value) : 5;
}();
BENCHMARK(BM_Rebuild)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(rebuildRuns);

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

// The bare trigram query of a text: the notes that hold all its trigrams.
std::string trigrams(const std::string& text) { return TrigramPhrase::candidates(text).value_or("\"\""); }

// The kinds of text, and the bands of how many notes a text matches.
enum class Kind { one, two, more, pair };
constexpr std::array kinds = {Kind::one, Kind::two, Kind::more, Kind::pair};
constexpr std::array<double, 3> bandEdges = {0.001, 0.01, 0.1};
constexpr std::array<const char*, 4> bandNames = {"lt0.1pct", "0.1-1pct", "1-10pct", "gt10pct"};
size_t bandOf(int64_t matched) {
    double share = static_cast<double>(matched) / noteCount;
    size_t band = 0;
    while (band < bandEdges.size() && share >= bandEdges[band]) ++band;
    return band;
}
const size_t perBand = [] {
    const char* value = std::getenv("VELLORAN_BENCH_PER_BAND");
    return value ? static_cast<size_t>(std::atoi(value)) : size_t{40};
}();

struct Sampled {
    Kind kind;
    size_t band;
    std::string text;
};

// Whether a text holds a character of the CJK blocks.
bool isChinese(const std::string& text) {
    auto scalars = Unicode::codePoints(text);
    return std::any_of(scalars.begin(), scalars.end(), [](auto scalar) { return scalar >= 0x2E80; });
}

// The kind and language of a text, as the bands are named: en1, zh1, en2, zh2, en3, zh3 and pair.
std::string kindName(Kind kind, const std::string& text) {
    if (kind == Kind::pair) return "pair";
    std::string language = isChinese(text) ? "zh" : "en";
    switch (kind) {
        case Kind::one: return language + "1";
        case Kind::two: return language + "2";
        default: return language + "3";
    }
}
std::string bandName(const Sampled& sampled) {
    return kindName(sampled.kind, sampled.text) + "_" + bandNames[sampled.band];
}

// How many notes the bare index matches: the gram table for texts too short for trigrams (it matches a
// few more than the check passes), the trigram table otherwise.
int64_t bareCount(SQLiteConnection& db, const std::string& text, bool shortText) {
    if (shortText)
        return sqlInt64(db.value("SELECT count(*) FROM notes_grams WHERE notes_grams MATCH ?",
                                 {*NoteGrams::match({text})}).value());
    return sqlInt64(db.value("SELECT count(*) FROM notes_fts WHERE notes_fts MATCH ?", {trigrams(text)}).value());
}

// Texts cut from the notes (common ones, mostly) and from words picked evenly from the lists (rare ones,
// mostly), until every band of every kind has its share or the attempts run out; each matches a note.
std::vector<Sampled> sampledQueries(SQLiteConnection& db) {
    std::mt19937_64 random(7);
    auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
    auto bodyOf = [&](size_t rowid) {
        auto value = db.value("SELECT body_text FROM note_record WHERE rowid = ?", {static_cast<int64_t>(rowid)});
        return value ? sqlText(*value) : std::string();
    };
    auto listed = [&](const WeightedWords& words) { return words.pick(random()); };
    auto clean = [](const std::string& text) {
        return !text.empty() && Unicode::trimSpaceAndLines(text) == text &&
               text.find_first_of("\n\"\xef") == std::string::npos;
    };
    auto cut = [&](const std::string& from, size_t length) {
        auto characters = Unicode::graphemes(from);
        if (characters.size() < length) return std::string();
        size_t start = below(characters.size() - length + 1);
        std::string text;
        for (size_t k = start; k < start + length; ++k) text += characters[k];
        return text;
    };
    // A word of the lists drawn evenly rather than by weight: rare words, mostly.
    auto evenly = [&](const WeightedWords& words) { return words.word(below(words.size())); };
    std::map<std::string, size_t> filled;  // by band
    std::vector<Sampled> out;
    std::set<std::string> seen;
    for (Kind kind : kinds) {
        for (size_t attempt = 0; attempt < perBand * 400; ++attempt) {
            bool fromNote = attempt % 2 == 0;
            std::string text;
            std::string source = fromNote ? bodyOf(1 + below(static_cast<size_t>(noteCount)))
                                          : evenly(below(2) == 0 ? wordLists()->chinese : wordLists()->english);
            switch (kind) {
                case Kind::one: text = cut(source, 1); break;
                case Kind::two: text = cut(source, 2); break;
                case Kind::more: text = cut(source, 3 + below(6)); break;
                case Kind::pair: {
                    if (!fromNote) {
                        // Common words, rarely side by side.
                        text = listed(wordLists()->english) + " " + listed(wordLists()->english);
                        break;
                    }
                    std::vector<std::string> words;
                    for (size_t at = 0, end; at < source.size(); at = end + 1) {
                        end = std::min(source.find_first_of(" \n", at), source.size());
                        words.push_back(source.substr(at, end - at));
                    }
                    size_t first = below(words.size());
                    if (first + 1 < words.size()) text = words[first] + " " + words[first + 1];
                    bool letters = std::all_of(text.begin(), text.end(), [](char c) {
                        return c == ' ' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                    });
                    if (!letters) text.clear();
                    break;
                }
            }
            if (!clean(text) || !seen.insert(text).second) continue;
            int64_t matched = bareCount(db, text, kind == Kind::one || kind == Kind::two);
            if (matched == 0) continue;
            Sampled sampled{kind, bandOf(matched), text};
            if (filled[bandName(sampled)] >= perBand) continue;
            ++filled[bandName(sampled)];
            out.push_back(std::move(sampled));
        }
    }
    return out;
}

// The bare queries read through connections set up as the index's own reader is.
const SQLiteOptions bareReader{.readOnly = true, .statementsAtOpen = SearchIndex::readerSettings()};

// A file's path as an SQL string, for the statements that take no parameter for it.
std::string quotedPath(const std::filesystem::path& path) {
    std::string quoted = "'";
    for (char c : path.string()) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

// The trigram table with positions over the library's note rows, with the UUID of each row, in
// positional.sqlite beside the index (the index file stays as the index made it), made again when the
// note rows have changed.
std::unique_ptr<SQLiteDatabase> positionalReference() {
    auto file = (library().root / "positional.sqlite").string();
    SQLiteDatabase index(library().indexPath().string());
    index.executeOutsideTransaction("ATTACH " + quotedPath(file) + " AS positional");
    index.write([](SQLiteConnection& db) {
        auto rows = db.value("SELECT count(*) || ' ' || total(length(CAST(body_text AS BLOB))) || ' ' || max(modified) "
                             "FROM main.note_record").value();
        bool made = db.value("SELECT 1 FROM positional.sqlite_schema WHERE name = 'uuids'").has_value();
        if (made && db.value("SELECT rows FROM positional.made_from") == rows) return;
        PositionalReference::buildApart(db);
        db.execute("DROP TABLE IF EXISTS positional.uuids");
        db.execute("CREATE TABLE positional.uuids (id INTEGER PRIMARY KEY, uuid TEXT NOT NULL)");
        db.execute("INSERT INTO positional.uuids (id, uuid) SELECT rowid, uuid FROM main.note_record");
        db.execute("CREATE TABLE IF NOT EXISTS positional.made_from (rows TEXT)");
        db.execute("DELETE FROM positional.made_from");
        db.execute("INSERT INTO positional.made_from (rows) VALUES (?)", {rows});
    });
    index.executeOutsideTransaction("DETACH positional");
    return std::make_unique<SQLiteDatabase>(file, bareReader);
}

// The notes of the table with positions that hold the text as one phrase, or that match the query as
// it is.
int64_t positionalCount(SQLiteDatabase& positional, const std::string& text, bool phrase = true) {
    return positional.read([&](SQLiteConnection& db) {
        return sqlInt64(db.value("SELECT count(*) FROM reference_fts WHERE reference_fts MATCH ?",
                                 {phrase ? PositionalReference::phrase(text) : text}).value());
    });
}

// The query of the table with positions for every word of a text of three or more characters each,
// when it has several; words between blanks.
std::optional<std::string> wordsMatch(const std::string& text) {
    std::string match;
    size_t count = 0;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = std::min(text.find(' ', at), text.size());
        if (end == at) continue;
        auto word = text.substr(at, end - at);
        if (Unicode::graphemes(word).size() < 3) return std::nullopt;
        match += (match.empty() ? "" : " AND ") + PositionalReference::phrase(word);
        ++count;
    }
    if (count < 2) return std::nullopt;
    return match;
}

// The exact answer to a text, as UUIDs: for a text of one or two characters the LIKE check walking the
// notes newest first until the limit, on the index's own record table; for a longer one bm25() over the
// trigram table with positions, ties by row. Each reads its hits' rows whole, as a search that shows them
// must.
std::vector<std::string> exactAnswer(SQLiteDatabase& index, SQLiteDatabase& positional, const Sampled& sampled) {
    std::vector<SQLValue> values;
    if (sampled.kind == Kind::one || sampled.kind == Kind::two) {
        std::string pattern = "%";
        for (char c : sampled.text) pattern += c == '\\' || c == '%' || c == '_' ? std::string{'\\', c} : std::string(1, c);
        pattern += "%";
        values = index.read([&](SQLiteConnection& db) {
            return db.column("SELECT uuid, pk, script_id, title, folder, account, tags, body_text, created, modified, "
                             "locked, shared, url FROM note_record INDEXED BY note_record_modified WHERE (title LIKE ?1 "
                             "ESCAPE '\\' OR body_text LIKE ?1 ESCAPE '\\' OR tags LIKE ?1 ESCAPE '\\') ORDER BY "
                             "modified DESC, rowid DESC LIMIT ?2",
                             {pattern, hitLimit});
        });
    } else {
        values = positional.read([&](SQLiteConnection& db) {
            return db.column("SELECT uuid, title, folder, body_text, tags FROM (SELECT rowid AS r, bm25(reference_fts) "
                             "AS s FROM reference_fts WHERE reference_fts MATCH ? ORDER BY s, r LIMIT ?) JOIN uuids ON "
                             "id = r JOIN reference_fts ON reference_fts.rowid = r ORDER BY s, r",
                             {PositionalReference::phrase(sampled.text), hitLimit});
        });
    }
    std::vector<std::string> uuids;
    for (const auto& value : values) uuids.push_back(sqlText(value));
    return uuids;
}

// Latencies of one band, in milliseconds of CPU time: ours and the exact answer's.
struct Timings {
    std::vector<double> ours, exact;

    double ratio() const { return percentile(ours, 0.99) / percentile(exact, 0.99); }

    void report(benchmark::State& state, const std::string& name) const {
        if (ours.empty()) return;
        state.counters[name + "_n"] = static_cast<double>(ours.size());
        state.counters[name + "_p50_ms"] = percentile(ours, 0.5);
        state.counters[name + "_p99_ms"] = percentile(ours, 0.99);
        state.counters[name + "_exact_p50_ms"] = percentile(exact, 0.5);
        state.counters[name + "_exact_p99_ms"] = percentile(exact, 0.99);
        state.counters[name + "_p99_over_exact"] = ratio();
        std::fprintf(stderr, "%-16s %4zu %9.3f %9.3f %9.3f %9.3f %7.2f%s\n", name.c_str(), ours.size(),
                     percentile(ours, 0.5), percentile(ours, 0.99), percentile(exact, 0.5), percentile(exact, 0.99),
                     ratio(), ratio() > 1.2 ? "  over 1.2" : "");
    }
};

void BM_Queries(benchmark::State& state) {
    // A kept library needs no word lists, but the rare texts are drawn from them.
    if (!library().written || !wordLists()) return state.SkipWithError("VELLORAN_BENCH_WORDS names no word lists");
    SearchIndex index(library().indexPath());
    if (index.count() != noteCount) rebuild(index, state);
    SQLiteDatabase bare(library().indexPath().string(), bareReader);
    bare.read([](SQLiteConnection& db) { NoteGrams::registerTokenizer(db.handle()); });
    auto queries = bare.read([](SQLiteConnection& db) { return sampledQueries(db); });
    auto positional = positionalReference();
    const char* only = std::getenv("VELLORAN_BENCH_ONLY");
    if (only) std::erase_if(queries, [&](const Sampled& sampled) { return bandName(sampled) != only; });

    std::map<std::string, Timings> timings;  // by band
    std::ofstream results;
    if (const char* file = std::getenv("VELLORAN_BENCH_RESULTS")) results.open(file);
    double loadBefore = loadAverage();
    // CPU time, as the machine may be shared: every way runs on this thread.
    auto timed = [](auto&& run) {
        double start = threadMilliseconds();
        run();
        return threadMilliseconds() - start;
    };
    auto queryOf = [](const Sampled& sampled) {
        SearchQuery query;
        query.query = sampled.text;
        query.limit = hitLimit;
        return query;
    };
    if (std::getenv("VELLORAN_BENCH_WARM"))
        for (const auto& sampled : queries) {
            benchmark::DoNotOptimize(index.search(queryOf(sampled)));
            benchmark::DoNotOptimize(exactAnswer(bare, *positional, sampled));
        }
    size_t mismatches = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        // Each way runs over every query in a pass of its own: run one after another, the exact answer
        // would find ready what our search of the same text had just read. The first queries of a pass
        // find the caches full of what the pass before it read, and take several times as long (one text
        // of a few hundred samples is enough to set a band's p99): the ways take turns going first, so
        // that each follows the other as often.
        std::vector<double> ours, exact;
        std::vector<std::vector<std::string>> answers, exactAnswers;
        auto oursPass = [&] {
            for (const auto& sampled : queries) {
                auto query = queryOf(sampled);
                std::vector<SearchHit> hits;
                ours.push_back(timed([&] { hits = index.search(query); }));
                std::vector<std::string> uuids;
                for (const auto& hit : hits) uuids.push_back(hit.meta.ref.uuid);
                answers.push_back(std::move(uuids));
            }
        };
        auto exactPass = [&] {
            for (const auto& sampled : queries) {
                std::vector<std::string> uuids;
                exact.push_back(timed([&] { uuids = exactAnswer(bare, *positional, sampled); }));
                exactAnswers.push_back(std::move(uuids));
            }
        };
        if (oursFirst) {
            oursPass();
            exactPass();
        } else {
            exactPass();
            oursPass();
        }
        oursFirst = !oursFirst;
        for (size_t i = 0; i < queries.size(); ++i) {
            Timings& t = timings[bandName(queries[i])];
            t.ours.push_back(ours[i]);
            t.exact.push_back(exact[i]);
            if (only) std::fprintf(stderr, "%8.3f ms, exact %8.3f ms: %s\n", ours[i], exact[i], queries[i].text.c_str());
            if (answers[i] == exactAnswers[i]) continue;
            if (++mismatches <= 10)
                std::fprintf(stderr, "mismatch: \"%s\" gives %zu notes, the exact answer %zu\n",
                             queries[i].text.c_str(), answers[i].size(), exactAnswers[i].size());
        }
        if (results.is_open()) {
            for (size_t i = 0; i < queries.size(); ++i) {
                results << bandName(queries[i]) << "\t" << queries[i].text << "\t";
                for (const auto& uuid : answers[i]) results << uuid << " ";
                results << "\n";
            }
            results.close();  // one pass is enough to compare
        }
    }
    std::fprintf(stderr, "up to %zu texts per band, %lld passes; CPU time of the calling thread\n", perBand,
                 static_cast<long long>(state.iterations()));
    std::fprintf(stderr, "%-16s %4s %9s %9s %9s %9s %7s\n", "band", "n", "p50 ms", "p99 ms", "exact p50",
                 "exact p99", "p99/ex");
    for (const auto& [key, t] : timings) t.report(state, key);
    std::fprintf(stderr, "%zu mismatches in %zu answers\n", mismatches, queries.size() * static_cast<size_t>(state.iterations()));
    state.counters["mismatches"] = static_cast<double>(mismatches);
    state.counters["queries"] = static_cast<double>(queries.size());
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = loadAverage();
}
const int queryPasses = [] {
    const char* value = std::getenv("VELLORAN_BENCH_PASSES");
    return value ? std::atoi(value) : 10;
}();
BENCHMARK(BM_Queries)->Unit(benchmark::kMillisecond)->Iterations(queryPasses);

// An index made before the window tables, as the library's index is without them, opened: the wall and
// CPU time until its own thread has filled them, and the searches that answer meanwhile (a few texts in
// turn, ranked and short), which must not wait for the fill. Its copy is older.sqlite beside the index.
void BM_WindowFill(benchmark::State& state) {
    if (!library().written) return state.SkipWithError("VELLORAN_BENCH_WORDS names no word lists");
    auto older = library().root / "older.sqlite";
    {
        SearchIndex index(library().indexPath());
        if (index.count() != noteCount) rebuild(index, state);
    }
    const std::vector<std::string> texts = {"the", "的", "plan", "我们", "e", "of the"};
    for (auto _ : state) {
        std::filesystem::remove(older);
        SQLiteDatabase(library().indexPath().string()).executeOutsideTransaction("VACUUM INTO " + quotedPath(older));
        SQLiteDatabase(older.string()).write([](SQLiteConnection& db) {
            NoteGrams::registerTokenizer(db.handle());
            TrigramPhrase::registerFunction(db.handle());
            WindowGrams::registerTokenizers(db.handle());
            RepeatedTrigrams::registerFunctions(db.handle());
            db.executeScript("DROP TRIGGER note_record_ai; DROP TRIGGER note_record_ad; DROP TRIGGER note_record_au; "
                             "DROP TABLE notes_junctions; DROP TABLE notes_words;");
        });
        double cpuBefore = processSeconds();
        auto start = Clock::now();
        SearchIndex index(older);
        double opened = seconds(Clock::now() - start);
        std::vector<double> during;
        double searching = 0;
        for (size_t i = 0; index.fillingWindows(); ++i) {
            SearchQuery query;
            query.query = texts[i % texts.size()];
            query.limit = hitLimit;
            double before = threadMilliseconds();
            benchmark::DoNotOptimize(index.search(query));
            during.push_back(threadMilliseconds() - before);
            searching += during.back() / 1000;
        }
        double wall = seconds(Clock::now() - start);
        state.SetIterationTime(wall);
        state.counters["open_s"] = opened;
        state.counters["fill_wall_s"] = wall;
        state.counters["fill_cpu_s"] = processSeconds() - cpuBefore - searching;
        state.counters["searches_during_fill"] = static_cast<double>(during.size());
        if (!during.empty()) {
            state.counters["search_during_fill_p50_ms"] = percentile(during, 0.5);
            state.counters["search_during_fill_p99_ms"] = percentile(during, 0.99);
        }
        std::fprintf(stderr, "window fill: opened in %.3f s, filled after %.1f s wall, %.1f s CPU; %zu searches "
                             "meanwhile, p50 %.2f ms, p99 %.2f ms CPU\n",
                     opened, wall, static_cast<double>(state.counters["fill_cpu_s"]), during.size(),
                     during.empty() ? 0 : percentile(during, 0.5), during.empty() ? 0 : percentile(during, 0.99));
    }
    std::filesystem::remove(older);
}
BENCHMARK(BM_WindowFill)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The texts VELLORAN_BENCH_TEXTS names (separated by "|"), each searched as the socket's search does
// (relevance, 20 hits) a number of times after one warming run: the median CPU time of ours, and of
// the exact answer, the count of the phrase over the trigram table with positions,
// beside the notes that hold all its trigrams and those that hold it.
void BM_Texts(benchmark::State& state) {
    const char* listed = std::getenv("VELLORAN_BENCH_TEXTS");
    if (!listed) return state.SkipWithError("VELLORAN_BENCH_TEXTS names no texts");
    if (!library().written) return state.SkipWithError("VELLORAN_BENCH_WORDS names no word lists");
    SearchIndex index(library().indexPath());
    if (index.count() != noteCount) rebuild(index, state);
    SQLiteDatabase bare(library().indexPath().string(), bareReader);
    auto positional = positionalReference();
    std::vector<std::string> texts;
    for (std::string_view rest = listed; !rest.empty();) {
        auto end = std::min(rest.find('|'), rest.size());
        texts.emplace_back(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    constexpr int runs = 21;
    auto median = [](auto&& run) {
        run();
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            double start = threadMilliseconds();
            run();
            times.push_back(threadMilliseconds() - start);
        }
        return percentile(times, 0.5);
    };
    for (auto _ : state) {
        for (size_t i = 0; i < texts.size(); ++i) {
            const auto& text = texts[i];
            SearchQuery query;
            query.query = text;
            query.limit = hitLimit;
            double ours = median([&] { benchmark::DoNotOptimize(index.search(query)); });
            int64_t candidates = bare.read([&](SQLiteConnection& db) { return bareCount(db, text, false); });
            std::string label = "t" + std::to_string(i);
            state.counters[label + "_ms"] = ours;
            state.counters[label + "_candidates"] = static_cast<double>(candidates);
            double exact = 0;
            int64_t matches = -1;
            if (positional) {
                matches = positionalCount(*positional, text);
                exact = median([&] { benchmark::DoNotOptimize(positionalCount(*positional, text)); });
                state.counters[label + "_exact_ms"] = exact;
                state.counters[label + "_matches"] = static_cast<double>(matches);
            }
            std::fprintf(stderr, "%-12s ours %7.2f ms CPU, exact %7.2f ms; %lld notes hold its trigrams, %lld the text\n",
                         text.c_str(), ours, exact, static_cast<long long>(candidates), static_cast<long long>(matches));
            // A text of words is also looked for word by word, as a search that finds it nowhere whole does.
            auto words = wordsMatch(text);
            if (!words) continue;
            double oursWords = median([&] { benchmark::DoNotOptimize(index.searchEveryWord(query)); });
            state.counters[label + "_words_ms"] = oursWords;
            double exactWords = 0;
            int64_t wordMatches = -1;
            if (positional) {
                wordMatches = positionalCount(*positional, *words, false);
                exactWords = median([&] { benchmark::DoNotOptimize(positionalCount(*positional, *words, false)); });
                state.counters[label + "_words_exact_ms"] = exactWords;
                state.counters[label + "_words_matches"] = static_cast<double>(wordMatches);
            }
            std::fprintf(stderr, "%-12s every word: ours %7.2f ms CPU, exact %7.2f ms; %lld notes hold every word\n",
                         text.c_str(), oursWords, exactWords, static_cast<long long>(wordMatches));
        }
    }
}
BENCHMARK(BM_Texts)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
