// A Markdown append of about 2,000 characters in 10 blocks, a table among them, put into the open note by
// the safe inserter, in-process against the session's Notes. The main thread's work is the CPU time of the
// thread that runs the loop; the fixed waits take none of it, but the simulated Notes runs on that thread
// too and the bench turns the loop itself, so it is an upper bound (what turning an idle loop for as long
// costs is reported beside it). Goal: under 150 ms. Beside it, the end-to-end wall time,
// waits, reads and scripts included.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "EditorKit/EditorEnvironment.h"
#include "EditorKit/EditorLibrary.h"
#include "EditorKit/EditorRuntime.h"
#include "EditorKit/SafeInserter.h"
#include "NoteKitCore/Document/MarkdownParser.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "Platform/ResourceFolder.h"
#include "Platform/Tasks/TaskScope.h"
#include "Platform/UI/UIApplication.h"
#include "Platform/Unicode.h"
#include "Platform/UserDefaults.h"
#include "Tests/Support/SessionTestbed.h"

using namespace velloran;

namespace {

double threadCPUMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Ten blocks: a heading, five paragraphs, a dashed list, a checklist, a quote and a table.
std::string appendMarkdown() {
    std::string sentence = "本周完成了检索索引的重建与编辑增强的插入校验，下一步整理发布流程。";
    auto paragraph = [&](int sentences) {
        std::string text;
        for (int i = 0; i < sentences; ++i) text += sentence;
        return text + "\n\n";
    };
    std::string markdown = "## 周报\n\n";
    for (int i = 0; i < 5; ++i) markdown += paragraph(12);
    markdown += "- 索引\n- 插入\n- 发布\n\n";
    markdown += "- [x] 备份\n- [ ] 校验\n\n";
    markdown += "> 记得在周五之前提交。\n\n";
    markdown += "| 项目 | 状态 |\n|---|---|\n| 索引 | 完成 |\n| 插入 | 进行中 |\n";
    return markdown;
}

// Turns the loop until `done` or the time is up. The library reads the note through the session's Apple
// Events from the pool, which the loop serves: the loop turns while that work runs, instead of waiting for
// it as settle() does. The virtual clock follows the real one, so the waits take their real time.
void turnUntil(SessionTestbed& session, const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto started = std::chrono::steady_clock::now();
    auto last = started;
    while (!done() && std::chrono::steady_clock::now() - started < limit) {
        session.loop().runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto now = std::chrono::steady_clock::now();
        session.clock().advance(std::chrono::duration<double>(now - last).count());
        last = now;
    }
}

// The main thread's CPU milliseconds per real millisecond of turning an idle loop: the bench's own cost.
double idleTurning(SessionTestbed& session) {
    constexpr std::chrono::milliseconds span(500);
    double started = threadCPUMilliseconds();
    turnUntil(session, [] { return false; }, span);
    return (threadCPUMilliseconds() - started) / static_cast<double>(span.count());
}

Task<void> insertAndRecord(SafeInserter& inserter, EditorSnapshot snapshot, NativePastePlan plan, bool* done) {
    auto length = static_cast<int64_t>(Unicode::utf16Length(snapshot.text));
    co_await inserter.insert(std::move(snapshot), UTF16Range{length, 0}, std::move(plan), true, false);
    *done = true;
}

void BM_SafeInsertAppend(benchmark::State& state) {
    auto scriptHost = ResourceFolder::executableFolder().parent_path() / "NotesSim" / "osascript";
    setenv("VELLORAN_OSASCRIPT", scriptHost.c_str(), 1);
    auto markdown = appendMarkdown();
    for (auto _ : state) {
        SessionTestbed session({.body = ParsedNote{"Plan\n", {ParsedRun{.length = 5}}}});
        auto desktop = session.desktop();
        auto environment = std::make_shared<EditorEnvironment>(session.loop(), desktop.pasteboards);
        auto home = session.database().parent_path();
        auto settings = std::make_shared<EditorSettings>(std::make_shared<UserDefaults>(home / "defaults.json"),
                                                         desktop.permissions);
        auto library = std::make_shared<EditorLibrary>(std::make_shared<StoreReader>(), home / "backups", true,
                                                       [] { return false; }, desktop.appleEvents, session.clock());
        UIApplication ui;
        EditorRuntime runtime(settings, library, std::make_shared<FocusedNoteBox>(),
                              EditorRuntime::Surroundings{desktop, environment, ui, session.tasks()});
        SafeInserter inserter(runtime.actions(), runtime.panels(), [] { return int64_t{0}; }, [] { return true; });
        auto plan = NativePastePlan::renderAsWritten(MarkdownParser::blocks(markdown), true);

        auto startedWall = std::chrono::steady_clock::now();
        double startedCPU = threadCPUMilliseconds();
        bool done = false;
        TaskScope scope(session.tasks());
        scope.spawn(insertAndRecord(inserter, runtime.actions().notesAX().capture(), std::move(plan), &done));
        turnUntil(session, [&] { return done; }, std::chrono::seconds(60));
        double real = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - startedWall).count();
        double work = threadCPUMilliseconds() - startedCPU;
        if (!done || !inserter.lastReport()) throw std::runtime_error("the insertion did not succeed");
        state.counters["main_thread_ms"] = work;
        state.counters["end_to_end_ms"] = real;
        state.counters["idle_turning_ms"] = idleTurning(session) * real;
        state.counters["characters"] = static_cast<double>(Unicode::utf16Length(markdown));
    }
}

}  // namespace

BENCHMARK(BM_SafeInsertAppend)->Name("SafeInsert/append2000")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
