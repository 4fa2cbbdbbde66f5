// A section written in place by the safe inserter into a note of 1,000 lines with a heading every 100,
// in-process against the session's Notes, measured as safe_insert_bench measures an append: the main
// thread's CPU time (an upper bound, the simulated Notes runs on that thread too) and the end-to-end
// wall time. Beside them, what reading the note's headings alone costs the main thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "InsertingRuntime.h"
#include "Platform/Tasks/TaskScope.h"
#include "Platform/Text/StoredStyle.h"
#include "Platform/Unicode.h"

using namespace velloran;

namespace {

constexpr int lineCount = 1000;
constexpr int linesPerSection = 100;

// Lines of text, every hundredth a heading "节 n", each line under its own run as Notes stores it.
ParsedNote longNote() {
    ParsedNote note;
    for (int line = 0; line < lineCount; ++line) {
        bool heading = line % linesPerSection == 0;
        std::string text = heading ? "节 " + std::to_string(line / linesPerSection)
                                   : "第" + std::to_string(line) + "行：记录一些日常的文字。";
        text += line + 1 < lineCount ? "\n" : "";
        note.text += text;
        note.runs.push_back({.length = static_cast<int64_t>(Unicode::utf16Length(text)),
                             .styleType = heading ? std::optional(StoredStyle::heading) : std::nullopt});
    }
    return note;
}

Task<void> writeSection(SafeInserter& inserter, std::string uuid, bool* done) {
    InsertPosition position = ReplaceSectionPosition{"节 5"};
    co_await inserter.insert(std::move(uuid), std::move(position), "新的内容。\n\n- 一\n- 二", std::nullopt, false);
    *done = true;
}

void BM_SectionWrite(benchmark::State& state) {
    for (auto _ : state) {
        InsertingRuntime bed(longNote());
        auto& session = bed.session;
        auto& inserter = bed.inserter;

        auto snapshot = bed.runtime.actions().notesAX().capture();
        double headingsStarted = threadCPUMilliseconds();
        if (snapshot.sessionHeadings().size() != lineCount / linesPerSection)
            throw std::runtime_error("the headings were not found");
        state.counters["headings_ms"] = threadCPUMilliseconds() - headingsStarted;

        auto startedWall = std::chrono::steady_clock::now();
        double startedCPU = threadCPUMilliseconds();
        bool done = false;
        TaskScope scope(session.tasks());
        scope.spawn(writeSection(inserter, session.noteUUID(), &done));
        turnUntil(session, [&] { return done; }, std::chrono::seconds(60));
        double real = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - startedWall).count();
        if (!done || !inserter.lastReport()) throw std::runtime_error("the section write did not succeed");
        state.counters["main_thread_ms"] = threadCPUMilliseconds() - startedCPU;
        state.counters["end_to_end_ms"] = real;
    }
}

}  // namespace

BENCHMARK(BM_SectionWrite)->Name("SafeInsert/section1000lines")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
