// Search index over a NotesSim library of 10,000 notes (VELLORAN_BENCH_NOTES sets another count;
// VELLORAN_BENCH_LIBRARY names a folder that keeps the library and its index for later runs): the
// full rebuild (read, decode, index, note by note) with its peak memory, and the latency of 1,000 fixed
// queries by text length, each beside its bare anchor on the same tables: for texts of one or two
// characters the gram lookup alone, for longer ones the FTS5 MATCH ranked.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <sys/resource.h>

#include "NoteKitCore/Store/NoteGrams.h"
#include "NoteKitCore/Store/SearchIndex.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NotesSim/LibraryWriter.h"
#include "Platform/Unicode.h"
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

// Note i was last modified an hour after note i - 1; its date finds it again in the index.
double modifiedOf(size_t note) { return 700'000'000.0 + static_cast<double>(note) * 3600.0; }

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

const std::vector<std::string> latinWords = {
    "project", "meeting", "budget", "travel", "recipe", "garden", "invoice", "library", "weekend", "design",
    "review", "market", "family", "report", "school", "doctor", "flight", "hotel", "coffee", "summer",
    "winter", "camera", "window", "planet", "music", "ticket", "server", "update", "release", "contract"};
const std::vector<std::string> chineseWords = {
    "项目", "会议", "预算", "旅行", "菜谱", "花园", "发票", "图书馆", "周末", "设计", "评审", "市场", "家庭",
    "报告", "学校", "医生", "航班", "酒店", "咖啡", "夏天", "冬天", "相机", "窗户", "星球", "音乐", "门票",
    "服务器", "更新", "发布", "合同"};
const std::vector<std::string> folders = {"Work", "Home", "Travel", "Recipes", "Ideas", "Reading", "工作", "生活",
                                          "学习", "旅行"};
const std::vector<std::string> tags = {"todo", "idea", "重要", "待办", "review", "家"};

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
        if (written) return;

        std::mt19937 random(42);
        auto pick = [&](const std::vector<std::string>& words) { return words[random() % words.size()]; };
        LibraryWriter writer(StoreReader::defaultDatabaseURL());
        auto account = writer.addAccount("iCloud");
        std::vector<int64_t> folderKeys;
        for (const auto& name : folders) folderKeys.push_back(writer.addFolder({.title = name, .account = account}));
        for (int i = 0; i < noteCount; ++i) {
            bool chinese = i % 2 == 1;
            const auto& words = chinese ? chineseWords : latinWords;
            std::string title = pick(words) + (chinese ? "" : " ") + pick(words) + " " + std::to_string(i);
            std::string text = title;
            int paragraphs = 3 + static_cast<int>(random() % 8);
            for (int p = 0; p < paragraphs; ++p) {
                text += "\n";
                int length = 8 + static_cast<int>(random() % 25);
                for (int w = 0; w < length; ++w) {
                    if (w > 0 && !chinese) text += " ";
                    text += pick(random() % 5 == 0 ? (chinese ? latinWords : chineseWords) : words);
                }
                if (random() % 3 == 0) text += " #" + pick(tags);
            }
            ParsedRun run;
            run.length = static_cast<int64_t>(Unicode::utf16Length(text));
            double modified = modifiedOf(static_cast<size_t>(i));
            writer.addNote({.title = title,
                            .folder = folderKeys[static_cast<size_t>(i) % folderKeys.size()],
                            .account = account,
                            .created = modified - 86'400.0,
                            .modified = modified,
                            .body = ParsedNote{text, {run}}});
        }
        std::ofstream(root / "written") << noteCount << "\n";
    }

    std::filesystem::path indexPath() const { return root / "state.sqlite"; }
};

Library& library() {
    static Library instance;
    return instance;
}

// 1,000 fixed queries: texts of 1 to 6 characters cut from the notes (as the index holds them, so that
// the library's texts need not stay in memory), Chinese and Latin, a quarter each with a folder, a tag or
// a date filter and a quarter without one.
std::vector<SearchQuery> fixedQueries() {
    std::mt19937 random(7);
    std::vector<SearchQuery> queries;
    SQLiteDatabase index(library().indexPath().string(), {.readOnly = true});
    auto bodyOf = [&](size_t note) {
        return index.read([&](SQLiteConnection& db) {
            return sqlText(db.value("SELECT body_text FROM note_record WHERE modified = ?", {modifiedOf(note)}).value());
        });
    };
    for (int i = 0; i < queryCount; ++i) {
        size_t length = 1 + static_cast<size_t>(i % 6);
        // Odd notes are the Chinese ones.
        size_t note = (random() % (noteCount / 2)) * 2 + static_cast<size_t>(i % 2);
        auto characters = Unicode::graphemes(bodyOf(note));
        std::string text;
        for (int attempt = 0; attempt < 50 && text.empty(); ++attempt) {
            size_t start = random() % (characters.size() - length);
            std::string candidate;
            for (size_t k = start; k < start + length; ++k) candidate += characters[k];
            if (!Unicode::trimSpaceAndLines(candidate).empty() && candidate.find('\n') == std::string::npos)
                text = candidate;
        }
        SearchQuery query;
        query.query = text;
        query.limit = hitLimit;
        query.sort = i % 3 == 0 ? SearchQuery::Sort::time : SearchQuery::Sort::relevance;
        switch (i % 4) {
            case 0: query.folder = folders[random() % folders.size()]; break;
            case 1: query.tag = tags[random() % tags.size()]; break;
            case 2: query.since = Date{modifiedOf(random() % noteCount)}; break;
            default: break;
        }
        queries.push_back(std::move(query));
    }
    return queries;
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

void BM_Rebuild(benchmark::State& state) {
    library();
    SearchIndex index(library().indexPath());
    for (auto _ : state) {
        auto start = Clock::now();
        rebuild(index, state);
        state.SetIterationTime(seconds(Clock::now() - start));
    }
}
BENCHMARK(BM_Rebuild)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

std::string phrase(const std::string& text) {
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Latencies of our search and of its anchor, for one class of text lengths.
struct Timings {
    std::vector<double> ours, anchor;

    void report(benchmark::State& state, const std::string& name) const {
        if (ours.empty()) return;
        state.counters[name + "_p50_ms"] = percentile(ours, 0.5);
        state.counters[name + "_p99_ms"] = percentile(ours, 0.99);
        state.counters[name + "_anchor_p50_ms"] = percentile(anchor, 0.5);
        state.counters[name + "_p50_over_anchor"] = percentile(ours, 0.5) / percentile(anchor, 0.5);
    }
};

void BM_Queries(benchmark::State& state) {
    SearchIndex index(library().indexPath());
    if (index.count() != noteCount) rebuild(index, state);
    auto queries = fixedQueries();
    SQLiteDatabase bare(library().indexPath().string(), {.readOnly = true});
    bare.read([](SQLiteConnection& db) { NoteGrams::registerTokenizer(db.handle()); });
    auto anchor = [&](const SearchQuery& query, bool shortText) {
        return bare.read([&](SQLiteConnection& db) {
            if (shortText)
                return db.column("SELECT rowid FROM notes_grams WHERE notes_grams MATCH ?",
                                 {*NoteGrams::match({*query.query})});
            return db.column("SELECT rowid FROM notes_fts WHERE notes_fts MATCH ? ORDER BY rank LIMIT ?",
                             {phrase(*query.query), hitLimit});
        });
    };
    std::array<Timings, 7> byLength;  // by characters in the text, 1 to 6
    Timings all;
    size_t hits = 0;
    for (auto _ : state) {
        for (const auto& query : queries) {
            size_t length = std::min<size_t>(Unicode::graphemes(*query.query).size(), 6);
            bool shortText = length < 3;
            auto start = Clock::now();
            auto result = index.search(query);
            auto middle = Clock::now();
            benchmark::DoNotOptimize(anchor(query, shortText));
            auto end = Clock::now();
            hits += result.size();
            Timings& timings = byLength[length];
            for (Timings* t : {&timings, &all}) {
                t->ours.push_back(seconds(middle - start) * 1000);
                t->anchor.push_back(seconds(end - middle) * 1000);
            }
        }
    }
    for (size_t length = 1; length < byLength.size(); ++length)
        byLength[length].report(state, "len" + std::to_string(length));
    state.counters["all_p50_ms"] = percentile(all.ours, 0.5);
    state.counters["all_p99_ms"] = percentile(all.ours, 0.99);
    state.counters["hits_per_query"] =
        static_cast<double>(hits) / static_cast<double>(all.ours.size());
}
BENCHMARK(BM_Queries)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
