// Memory a long-running process keeps after rebuilding the index: a note service over a synthetic
// NotesSim library of 10,000 notes (VELLORAN_BENCH_NOTES sets another count), its index built once as at
// launch, then rebuilt several times (VELLORAN_BENCH_REBUILDS, 3) as the menu's "rebuild" does. After
// the launch build and after each rebuild: the resident memory, split into what the process allocated
// (anonymous) and the pages of the index file it maps; the heap in use and what the allocator holds
// beyond it; and what SQLite has allocated. A leak shows as heap in use that climbs rebuild after
// rebuild; caches as SQLite's figure; the allocator keeping freed memory as held minus in use.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "LLMKit/LLMState.h"
#include "NoteKitCore/Store/SearchIndex.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NoteService/NoteService.h"
#include "NotesSim/DemoLibrary.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

int fromEnvironment(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

// One of the process's memory figures ("VmRSS", "RssAnon", "RssFile"), in megabytes.
double memoryMB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024;
    return 0;
}

void record(benchmark::State& state, const std::string& step) {
    auto heap = mallinfo2();
    constexpr double mb = 1024.0 * 1024.0;
    state.counters[step + "_rss_mb"] = memoryMB("VmRSS");
    state.counters[step + "_anon_mb"] = memoryMB("RssAnon");
    state.counters[step + "_mapped_file_mb"] = memoryMB("RssFile");
    state.counters[step + "_heap_in_use_mb"] = static_cast<double>(heap.uordblks + heap.hblkhd) / mb;
    state.counters[step + "_heap_held_mb"] = static_cast<double>(heap.arena + heap.hblkhd) / mb;
    state.counters[step + "_sqlite_mb"] = static_cast<double>(sqlite3_memory_used()) / mb;
}

void BM_RebuildMemory(benchmark::State& state) {
    ScratchFolder scratch{"rebuild-memory"};
    auto root = scratch.path();
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "tmp");
    ScopedEnv homeVariable{"HOME", (root / "home").string()};
    ScopedEnv temporaryVariable{"TMPDIR", (root / "tmp").string()};
    DemoLibrary::writeSynthetic(StoreReader::defaultDatabaseURL(), fromEnvironment("VELLORAN_BENCH_NOTES", 10'000));

    NoteService::Setup parts;
    parts.library = std::make_shared<StoreNoteLibrary>(std::make_shared<StoreReader>());
    parts.search = std::make_shared<SearchIndexStore>(std::make_shared<SearchIndex>(root / "state.sqlite"));
    parts.llm = std::make_shared<LLMState>(root / "state.sqlite");
    NoteService service(std::move(parts));
    service.syncIndex();
    record(state, "launch");
    int rebuilds = fromEnvironment("VELLORAN_BENCH_REBUILDS", 3);
    for (auto _ : state)
        for (int i = 1; i <= rebuilds; ++i) {
            service.rebuildIndex();
            record(state, "rebuild" + std::to_string(i));
        }
    state.counters["notes"] = static_cast<double>(service.indexCount());
}
BENCHMARK(BM_RebuildMemory)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
