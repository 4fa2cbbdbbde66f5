// Reads of a note with a table beside a plain note, through the NotesSim script host as `velloran get`
// does (its socket exchange is the same for both and left out); and an append to a note of a large
// generated library beside the same append in the demo library.
//
//   table_note_bench [--library-notes=N] [benchmark flags]   (N: the large library's size, 10000 default)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <sys/resource.h>

#include "NoteKitCore/Scripting/ScriptReader.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NoteKitCore/Writing/ScriptWriter.h"
#include "NotesSim/DemoLibrary.h"
#include "NotesSim/LibraryWriter.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

namespace {

int64_t largeLibraryNotes = 10000;

// A home whose Notes library the script host works on: the demo library or `generated` notes, with a
// plain note and a note with a table added.
struct Home {
    ScratchFolder folder{"table-bench"};
    ScopedEnv home{"HOME", folder.path().string()};
    ScopedEnv host{"VELLORAN_OSASCRIPT", std::string(VELLORAN_BINARY_DIR "/NotesSim/osascript")};
    WrittenNote plain, table;

    explicit Home(int64_t generated) {
        auto path = StoreReader::defaultDatabaseURL();
        fs::create_directories(path.parent_path());
        if (generated > 0)
            DemoLibrary::writeSynthetic(path, generated);
        else
            DemoLibrary::write(path);
        LibraryWriter lib(path, OpenExisting{});
        plain = lib.addNote({.title = "Plain", .modified = 5, .body = ParsedNote{"Plain\nbody", {{.length = 6}, {.length = 4}}}});
        table = lib.addNote({.title = "Budget", .modified = 5,
                             .body = ParsedNote{"Budget\n\uFFFC",
                                                {{.length = 7},
                                                 {.length = 1, .attachmentID = "T1",
                                                  .attachmentUTI = "com.apple.notes.table"}}}});
        lib.addAttachment(table, {.identifier = "T1", .typeUTI = "com.apple.notes.table",
                                  .tableCells = {{"Item", "Yen"}, {"Hotel", "600"}}});
    }

    std::shared_ptr<StoreReader> reader() const {
        return std::make_shared<StoreReader>(std::nullopt, std::make_shared<ScriptReader>());
    }
};

void BM_PlainNoteGet(benchmark::State& state) {
    Home home(0);
    auto reader = home.reader();
    for (auto _ : state) benchmark::DoNotOptimize(reader->note(home.plain.uuid));
}
BENCHMARK(BM_PlainNoteGet)->Unit(benchmark::kMillisecond);

// A fresh reader each time: the table's HTML comes from a script run.
void BM_TableNoteFirstGet(benchmark::State& state) {
    Home home(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto reader = home.reader();
        state.ResumeTiming();
        benchmark::DoNotOptimize(reader->note(home.table.uuid));
    }
}
BENCHMARK(BM_TableNoteFirstGet)->Unit(benchmark::kMillisecond);

// The same reader again with the note unchanged.
void BM_TableNoteAgainGet(benchmark::State& state) {
    Home home(0);
    auto reader = home.reader();
    reader->note(home.table.uuid);
    for (auto _ : state) benchmark::DoNotOptimize(reader->note(home.table.uuid));
}
BENCHMARK(BM_TableNoteAgainGet)->Unit(benchmark::kMillisecond);

// CPU seconds of the child processes that have ended, the script host and its notes-sim runs included.
double childrenCPUSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Arg: notes generated (0: the 30-note demo library). The script runs' CPU time is reported beside the
// real time, which on a busy machine is mostly waiting for the processes to be scheduled.
void BM_Append(benchmark::State& state) {
    Home home(state.range(0));
    auto reader = home.reader();
    ScriptWriter writer(reader, home.folder.path() / "backups");
    double childrenBefore = childrenCPUSeconds();
    for (auto _ : state) benchmark::DoNotOptimize(writer.append(home.plain.uuid, "added", std::nullopt, false));
    state.counters["script_cpu_ms"] = benchmark::Counter((childrenCPUSeconds() - childrenBefore) * 1000 /
                                                         static_cast<double>(state.iterations()));
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--library-notes=", 16) == 0) largeLibraryNotes = std::atoll(argv[i] + 16);
    benchmark::RegisterBenchmark("BM_Append", BM_Append)->Arg(0)->Arg(largeLibraryNotes)->Unit(benchmark::kMillisecond)->Iterations(20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
