// Searches a hostile client may send, over a realistic library of 10,000 notes (VELLORAN_BENCH_NOTES,
// VELLORAN_BENCH_WORDS and VELLORAN_BENCH_LIBRARY as in search_index_bench), each made through the note
// service as the socket's handler makes it: random ideographs of growing length (past 10,000 refused),
// common words run together, and apart in Chinese and in English (past 32 the words are not looked for one
// by one). Each must be answered or refused within 1 s. BM_StopAfterClientLeft gives up a search of the
// longest text taken 1 ms after it started, as a client that hung up, and reports how long the search went
// on after that (`afterStop_ms`): at most 0.2 s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <thread>

#include "IPC/IPCFailure.h"
#include "IPC/RequestStop.h"
#include "NoteKitCore/Store/SearchIndex.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NoteService/NoteService.h"
#include "NotesSim/DemoLibrary.h"
#include "NotesSim/WeightedWords.h"
#include "Platform/Unicode.h"
#include "RealisticLibrary.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

const int noteCount = realisticNoteCount();

// The realistic library at its default place in a home of its own, kept when a folder is named, and a
// service over it with its index built.
struct HostileService {
    ScratchFolder scratch{"hostile-search"};
    std::filesystem::path root = [&] {
        const char* kept = std::getenv("VELLORAN_BENCH_LIBRARY");
        return kept ? std::filesystem::path(kept) / std::to_string(noteCount) : scratch.path();
    }();
    ScopedEnv home{"HOME", (root / "home").string()};
    std::shared_ptr<NoteService> service;

    HostileService() {
        std::filesystem::create_directories(root / "home");
        if (!std::filesystem::exists(root / "written")) {
            DemoLibrary::writeRealistic(StoreReader::defaultDatabaseURL(), noteCount, wordLists()->english,
                                        wordLists()->chinese, 42);
            std::ofstream(root / "written") << noteCount << "\n";
        }
        NoteService::Setup setup;
        setup.library = std::make_shared<StoreNoteLibrary>(std::make_shared<StoreReader>());
        setup.search = std::make_shared<SearchIndexStore>(
            std::make_shared<SearchIndex>(root / "hostile-state.sqlite", false));
        service = std::make_shared<NoteService>(std::move(setup));
        service->syncIndex();
    }

    // The answer's note count, or -1 for a refusal.
    int64_t search(const std::string& text) const {
        IPCParams params;
        params.query = text;
        try {
            return static_cast<int64_t>(service->handle(IPCMethod::search, params).notes->size());
        } catch (const IPCFailure&) {
            return -1;
        }
    }
};

HostileService* hostile(benchmark::State& state) {
    if (!wordLists()) {
        state.SkipWithError("VELLORAN_BENCH_WORDS names no word lists (scripts/bench prepares them)");
        return nullptr;
    }
    static HostileService made;
    return &made;
}

std::string randomIdeographs(size_t count) {
    std::mt19937 random(7);
    std::u32string text;
    for (size_t i = 0; i < count; ++i) text += static_cast<char32_t>(0x4E00 + random() % 0x5000);
    return Unicode::fromCodePoints(text);
}

// Words picked by how common they are, `count` of them, joined by `separator`.
std::string commonWords(const WeightedWords& list, size_t count, const std::string& separator) {
    std::mt19937_64 random(11);
    std::string text;
    for (size_t i = 0; i < count; ++i) text += (i ? separator : "") + list.pick(random());
    return text;
}

void report(benchmark::State& state, int64_t answer) {
    state.counters["notes"] = static_cast<double>(answer);
    state.SetLabel(answer < 0 ? "refused" : "answered");
}

void BM_RandomIdeographs(benchmark::State& state) {
    auto* service = hostile(state);
    if (!service) return;
    auto text = randomIdeographs(static_cast<size_t>(state.range(0)));
    int64_t answer = 0;
    for (auto _ : state) answer = service->search(text);
    report(state, answer);
}
BENCHMARK(BM_RandomIdeographs)->Arg(1'000)->Arg(10'000)->Arg(20'000)->Arg(60'000)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Iterations(1);

void BM_CommonWordsRunTogether(benchmark::State& state) {
    auto* service = hostile(state);
    if (!service) return;
    auto text = commonWords(wordLists()->chinese, static_cast<size_t>(state.range(0)), "");
    int64_t answer = 0;
    for (auto _ : state) answer = service->search(text);
    report(state, answer);
}
BENCHMARK(BM_CommonWordsRunTogether)->Arg(30)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Chinese words (range 1 = 0) or English ones (1), apart: no note holds them in that order, so the notes
// holding each word are looked for.
void BM_CommonWordsApart(benchmark::State& state) {
    auto* service = hostile(state);
    if (!service) return;
    const auto& list = state.range(1) == 0 ? wordLists()->chinese : wordLists()->english;
    auto text = commonWords(list, static_cast<size_t>(state.range(0)), " ");
    int64_t answer = 0;
    for (auto _ : state) answer = service->search(text);
    report(state, answer);
}
BENCHMARK(BM_CommonWordsApart)->ArgsProduct({{8, 32, 300, 1'000}, {0, 1}})->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Iterations(1);

// The search runs on a thread of its own, as the socket's would, and its client leaves 1 ms in.
void BM_StopAfterClientLeft(benchmark::State& state) {
    auto* service = hostile(state);
    if (!service) return;
    auto text = randomIdeographs(static_cast<size_t>(state.range(0)));
    double afterStop = 0;
    for (auto _ : state) {
        std::stop_source client;
        std::chrono::steady_clock::time_point ended;
        std::thread search([&] {
            RequestStop::Scope scope(client.get_token());
            service->search(text);
            ended = std::chrono::steady_clock::now();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto left = std::chrono::steady_clock::now();
        client.request_stop();
        search.join();
        afterStop = std::max(0.0, std::chrono::duration<double, std::milli>(ended - left).count());
    }
    state.counters["afterStop_ms"] = afterStop;
}
BENCHMARK(BM_StopAfterClientLeft)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
