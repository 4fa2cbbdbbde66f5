// Search index over a realistic NotesSim library of 10,000 notes (VELLORAN_BENCH_NOTES sets another
// count; VELLORAN_BENCH_WORDS names the folder of its word lists, which scripts/bench prepares;
// VELLORAN_BENCH_LIBRARY names a folder that keeps the library and its index for later runs): the full
// rebuild (read, decode, index, note by note) with its peak memory, and the latency of queries sampled
// by how many notes they match (under 0.1%, 0.1-1%, 1-10%, over 10%) for texts of one, two and three or
// more characters and for pairs of words, each beside the bare FTS5 `count(*) ... MATCH` and bm25 query
// of the same text on the same tables. VELLORAN_BENCH_RESULTS names a file that receives every query's
// hits, so that two builds' answers can be compared. VELLORAN_BENCH_ONLY names one kind and band (such as
// c3_lt0.1pct) whose queries alone are timed, each query's times printed, for a profile of them. Our
// search, the bare count and the bare bm25 query each run over all the queries in a pass of their own.
// VELLORAN_BENCH_WARM=1 runs every query once, ours and the bare count, before any is timed: each
// query's first run otherwise pays for the pages it reads first. VELLORAN_BENCH_POSITIONAL=1 also times
// the bare count of each text of three or more characters as one phrase of a trigram table with
// positions, as a table that answers phrases from its index alone would: the index keeps no positions,
// so its own bare count only finds a phrase's candidates. VELLORAN_BENCH_TEXTS names texts (separated by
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
#include "NoteKitCore/Store/SearchIndex.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NoteKitCore/Store/TrigramPhrase.h"
#include "NotesSim/DemoLibrary.h"
#include "NotesSim/WeightedWords.h"
#include "Platform/Unicode.h"
#include "Tests/Support/PositionalReference.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

const int noteCount = [] {
    const char* value = std::getenv("VELLORAN_BENCH_NOTES");
    return value ? std::atoi(value) : 10'000;
}();
constexpr int queryCount = 1'000;
constexpr int64_t hitLimit = 20;

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The word lists, or nothing when they were not named.
struct WordLists {
    WeightedWords english, chinese;
};
const std::optional<WordLists>& wordLists() {
    static const std::optional<WordLists> lists = []() -> std::optional<WordLists> {
        const char* folder = std::getenv("VELLORAN_BENCH_WORDS");
        if (!folder) return std::nullopt;
        std::filesystem::path root(folder);
        return WordLists{WeightedWords::read(root / "english.tsv"), WeightedWords::read(root / "chinese.tsv")};
    }();
    return lists;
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

// The bare FTS5 rebuild of the index's full-text tables from its note rows, each table on its own, in
// seconds; and the index file's size, and what of it is in use (the rest is the pages of the copy the
// last rebuild replaced, free for the next), beside the UTF-8 bytes of the notes' titles and texts.
void bareFigures(benchmark::State& state) {
    SQLiteDatabase bare(library().indexPath().string());
    auto figures = bare.read([](SQLiteConnection& db) {
        return db.row("SELECT (SELECT sum(length(CAST(title AS BLOB)) + length(CAST(body_text AS BLOB))) FROM "
                      "note_record), (SELECT page_count FROM pragma_page_count), (SELECT freelist_count FROM "
                      "pragma_freelist_count), (SELECT page_size FROM pragma_page_size)").value();
    });
    double text = static_cast<double>(figures.int64(0));
    double pageSize = static_cast<double>(figures.int64(3));
    // The database's own size, pages still in the write-ahead log included.
    double file = static_cast<double>(figures.int64(1)) * pageSize;
    double used = static_cast<double>(figures.int64(1) - figures.int64(2)) * pageSize;
    state.counters["text_mb"] = text / 1e6;
    state.counters["file_mb"] = file / 1e6;
    state.counters["used_mb"] = used / 1e6;
    state.counters["file_over_text"] = file / text;
    state.counters["used_over_text"] = used / text;
    bare.write([&](SQLiteConnection& db) {
        NoteGrams::registerTokenizer(db.handle());
        TrigramPhrase::registerFunction(db.handle());
        WindowGrams::registerTokenizers(db.handle());
        for (const char* table : {"notes_fts", "notes_grams", "notes_junctions", "notes_words"}) {
            auto start = Clock::now();
            db.execute(std::string("INSERT INTO ") + table + "(" + table + ") VALUES ('rebuild')");
            state.counters[std::string("bare_rebuild_") + table + "_s"] = seconds(Clock::now() - start);
        }
    });
}

void BM_Rebuild(benchmark::State& state) {
    if (!library().written) return state.SkipWithError("VELLORAN_BENCH_WORDS names no word lists");
    SearchIndex index(library().indexPath());
    state.counters["load_before"] = loadAverage();
    for (auto _ : state) {
        auto start = Clock::now();
        rebuild(index, state);
        state.SetIterationTime(seconds(Clock::now() - start));
    }
    state.counters["load_after"] = loadAverage();
    bareFigures(state);
}
// VELLORAN_BENCH_REBUILDS sets how many rebuilds are timed (3).
const int rebuildRuns = [] {
    const char* value = std::getenv("VELLORAN_BENCH_REBUILDS");
    return value ? std::atoi(value) : 3;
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
const char* name(Kind kind) {
    switch (kind) {
        case Kind::one: return "c1";
        case Kind::two: return "c2";
        case Kind::more: return "c3";
        case Kind::pair: return "pair";
    }
    return "";
}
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
    std::map<std::pair<Kind, size_t>, size_t> filled;
    std::vector<Sampled> out;
    std::set<std::string> seen;
    for (Kind kind : kinds) {
        for (size_t attempt = 0; attempt < perBand * 200; ++attempt) {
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
            size_t band = bandOf(matched);
            if (filled[{kind, band}] >= perBand) continue;
            ++filled[{kind, band}];
            out.push_back({kind, band, text});
        }
    }
    return out;
}

// The bare queries read through connections set up as the index's own reader is.
const SQLiteOptions bareReader{.readOnly = true, .statementsAtOpen = SearchIndex::readerSettings()};

// The trigram table with positions over the library's note rows, in positional.sqlite beside the index
// (the index file stays as the index made it), made again when the note rows have changed; nothing
// unless VELLORAN_BENCH_POSITIONAL is set.
std::unique_ptr<SQLiteDatabase> positionalReference() {
    if (!std::getenv("VELLORAN_BENCH_POSITIONAL")) return nullptr;
    auto file = (library().root / "positional.sqlite").string();
    std::string quoted = "'";
    for (char c : file) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    SQLiteDatabase index(library().indexPath().string());
    index.executeOutsideTransaction("ATTACH " + quoted + "' AS positional");
    index.write([](SQLiteConnection& db) {
        auto rows = db.value("SELECT count(*) || ' ' || total(length(CAST(body_text AS BLOB))) || ' ' || max(modified) "
                             "FROM main.note_record").value();
        bool made = db.value("SELECT 1 FROM positional.sqlite_schema WHERE name = 'made_from'").has_value();
        if (made && db.value("SELECT rows FROM positional.made_from") == rows) return;
        PositionalReference::buildApart(db);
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

// Latencies of one kind and band: ours, the bare count, the bare bm25 query, the bare count of the
// phrase with positions.
struct Timings {
    std::vector<double> ours, count, ranked, positional;

    void report(benchmark::State& state, const std::string& name) const {
        if (ours.empty()) return;
        state.counters[name + "_n"] = static_cast<double>(ours.size());
        state.counters[name + "_p50_ms"] = percentile(ours, 0.5);
        state.counters[name + "_p99_ms"] = percentile(ours, 0.99);
        state.counters[name + "_count_p50_ms"] = percentile(count, 0.5);
        state.counters[name + "_count_p99_ms"] = percentile(count, 0.99);
        state.counters[name + "_p50_over_count"] = percentile(ours, 0.5) / percentile(count, 0.5);
        state.counters[name + "_p99_over_count"] = percentile(ours, 0.99) / percentile(count, 0.99);
        if (!ranked.empty()) {
            state.counters[name + "_bm25_p50_ms"] = percentile(ranked, 0.5);
            state.counters[name + "_bm25_p99_ms"] = percentile(ranked, 0.99);
        }
        if (!positional.empty()) {
            state.counters[name + "_positional_p50_ms"] = percentile(positional, 0.5);
            state.counters[name + "_positional_p99_ms"] = percentile(positional, 0.99);
            state.counters[name + "_p50_over_positional"] = percentile(ours, 0.5) / percentile(positional, 0.5);
            state.counters[name + "_p99_over_positional"] = percentile(ours, 0.99) / percentile(positional, 0.99);
        }
    }
};

void BM_Queries(benchmark::State& state) {
    if (!library().written) return state.SkipWithError("VELLORAN_BENCH_WORDS names no word lists");
    SearchIndex index(library().indexPath());
    if (index.count() != noteCount) rebuild(index, state);
    SQLiteDatabase bare(library().indexPath().string(), bareReader);
    bare.read([](SQLiteConnection& db) { NoteGrams::registerTokenizer(db.handle()); });
    auto queries = bare.read([](SQLiteConnection& db) { return sampledQueries(db); });
    auto positional = positionalReference();
    const char* only = std::getenv("VELLORAN_BENCH_ONLY");
    auto key = [](const Sampled& sampled) { return std::string(name(sampled.kind)) + "_" + bandNames[sampled.band]; };
    if (only) std::erase_if(queries, [&](const Sampled& sampled) { return key(sampled) != only; });

    std::map<std::string, Timings> timings;  // by kind and band
    std::ofstream results;
    if (const char* file = std::getenv("VELLORAN_BENCH_RESULTS")) results.open(file);
    double loadBefore = loadAverage();
    auto timed = [](auto&& run) {
        auto start = Clock::now();
        run();
        return seconds(Clock::now() - start) * 1000;
    };
    auto isShort = [](const Sampled& sampled) { return sampled.kind == Kind::one || sampled.kind == Kind::two; };
    auto queryOf = [](const Sampled& sampled) {
        SearchQuery query;
        query.query = sampled.text;
        query.limit = hitLimit;
        return query;
    };
    if (std::getenv("VELLORAN_BENCH_WARM"))
        for (const auto& sampled : queries) {
            benchmark::DoNotOptimize(index.search(queryOf(sampled)));
            benchmark::DoNotOptimize(bare.read([&](SQLiteConnection& db) { return bareCount(db, sampled.text, isShort(sampled)); }));
            if (positional && !isShort(sampled)) benchmark::DoNotOptimize(positionalCount(*positional, sampled.text));
        }
    for (auto _ : state) {
        // Each way runs over every query in a pass of its own: run one after another, the bare count
        // would find ready what our search of the same text had just read, and our search would follow a
        // bm25 query that had swept the caches.
        std::vector<double> ours, counts, ranks, positionals;
        for (const auto& sampled : queries) {
            auto query = queryOf(sampled);
            std::vector<SearchHit> hits;
            ours.push_back(timed([&] { hits = index.search(query); }));
            if (results.is_open()) {
                results << name(sampled.kind) << "\t" << sampled.text << "\t";
                for (const auto& hit : hits) results << hit.meta.ref.uuid << " ";
                results << "\n";
            }
        }
        if (results.is_open()) results.close();  // one pass is enough to compare
        for (const auto& sampled : queries)
            counts.push_back(timed([&] {
                benchmark::DoNotOptimize(bare.read([&](SQLiteConnection& db) { return bareCount(db, sampled.text, isShort(sampled)); }));
            }));
        if (positional)
            for (const auto& sampled : queries)
                positionals.push_back(isShort(sampled) ? 0 : timed([&] {
                    benchmark::DoNotOptimize(positionalCount(*positional, sampled.text));
                }));
        for (const auto& sampled : queries)
            ranks.push_back(isShort(sampled) ? 0 : timed([&] {
                benchmark::DoNotOptimize(bare.read([&](SQLiteConnection& db) {
                    return db.column("SELECT rowid FROM notes_fts WHERE notes_fts MATCH ? ORDER BY bm25(notes_fts) LIMIT ?",
                                     {trigrams(sampled.text), hitLimit});
                }));
            }));
        for (size_t i = 0; i < queries.size(); ++i) {
            Timings& t = timings[key(queries[i])];
            t.ours.push_back(ours[i]);
            t.count.push_back(counts[i]);
            if (!isShort(queries[i])) t.ranked.push_back(ranks[i]);
            if (positional && !isShort(queries[i])) t.positional.push_back(positionals[i]);
            if (only) std::fprintf(stderr, "%8.3f ms, count %8.3f ms: %s\n", ours[i], counts[i], queries[i].text.c_str());
        }
    }
    for (const auto& [key, t] : timings) t.report(state, key);
    state.counters["queries"] = static_cast<double>(queries.size());
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = loadAverage();
}
BENCHMARK(BM_Queries)->Unit(benchmark::kMillisecond)->Iterations(3);

// The CPU time of the calling thread, in milliseconds.
double threadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The texts VELLORAN_BENCH_TEXTS names (separated by "|"), each searched as the socket's search does
// (relevance, 20 hits) a number of times after one warming run: the median CPU time of ours, and of
// the exact answer, the count of the phrase over the trigram table with positions (VELLORAN_BENCH_POSITIONAL),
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
