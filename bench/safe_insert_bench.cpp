// A Markdown append of about 2,000 characters in 10 blocks, a table among them, put into the open note by
// the safe inserter, in-process against the session's Notes. The main thread's work is the CPU time of the
// thread that runs the loop; the fixed waits take none of it, but the simulated Notes runs on that thread
// too and the bench turns the loop itself, so it is an upper bound (what turning an idle loop for as long
// costs is reported beside it). Goal: under 150 ms. Beside it, the end-to-end wall time,
// waits, reads and scripts included.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "InsertingRuntime.h"
#include "NoteKitCore/Document/MarkdownParser.h"
#include "Platform/Tasks/TaskScope.h"
#include "Platform/Unicode.h"

using namespace velloran;

namespace {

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

// The main thread's CPU milliseconds per real millisecond of turning an idle loop: the bench's own cost.
double idleTurning(SessionTestbed& session) {
    constexpr std::chrono::milliseconds span(500);
    double started = threadCPUMilliseconds();
    turnUntil(session, [] { return false; }, span);
    return (threadCPUMilliseconds() - started) / static_cast<double>(span.count());
}

Task<void> insertAndRecord(SafeInserter& inserter, EditorSnapshot snapshot, NativePastePlan plan, bool* done) {
    UTF16Range end{snapshot.text.length(), 0_u16};
    co_await inserter.insert(std::move(snapshot), end, std::move(plan), true, false);
    *done = true;
}

void BM_SafeInsertAppend(benchmark::State& state) {
    auto markdown = appendMarkdown();
    for (auto _ : state) {
        InsertingRuntime bed(ParsedNote{"Plan\n", {ParsedRun{.length = 5}}});
        auto& session = bed.session;
        auto& inserter = bed.inserter;
        auto plan = NativePastePlan::renderAsWritten(MarkdownParser::blocks(markdown), true);

        auto startedWall = std::chrono::steady_clock::now();
        double startedCPU = threadCPUMilliseconds();
        bool done = false;
        TaskScope scope(session.tasks());
        scope.spawn(insertAndRecord(inserter, bed.runtime.actions().notesAX().capture(), std::move(plan), &done));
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
