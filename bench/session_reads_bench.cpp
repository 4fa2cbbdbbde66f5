// What the running editor asks of the desktop session: the calls it makes for one typed key (the tap's
// verdict, the delivery and the pass that follows), for one idle focus tick and for one look at whether
// it can write, and the main loop's time per key when every call takes 5 ms to answer, as a busy session
// does. Goal: one round trip per key and per tick.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "EditorKit/EditorRuntime.h"
#include "InsertingRuntime.h"
#include "SlowChannel.h"
#include "Tests/Support/SessionTestbed.h"

using namespace velloran;

namespace {

// A running editor over the session's Notes showing one note.
struct RunningEditor : EditorBed {
    explicit RunningEditor(std::chrono::microseconds delay,
                           std::shared_ptr<std::atomic<int64_t>> counted = std::make_shared<std::atomic<int64_t>>(0))
        : EditorBed({.body = ParsedNote{"Plan\n", {}},
                     .appChannel = [counted, delay](std::unique_ptr<SessionChannel> inner) -> std::unique_ptr<SessionChannel> {
                         return std::make_unique<SlowChannel>(std::move(inner), delay, counted);
                     }}),
          sent(std::move(counted)) {
        settings->setEnabled(true);
        runtime.reload();
        session.settle();
        if (!runtime.keys().isStarted()) throw std::runtime_error("the editor did not start");
        session.advance(1);
    }

    // Types one letter, lets its delivery and pass run, and counts the calls that took.
    int64_t typeOne() {
        auto before = sent->load();
        session.hands().type("a");
        session.settle();
        session.advance(KeyMonitor::deliveryDelay.count() / 1e9 + 0.01);
        return sent->load() - before;
    }
    // One idle focus tick; the timers due meanwhile (the write check, say) count too.
    int64_t tickOnce() {
        auto before = sent->load();
        session.advance(std::chrono::duration<double>(EditorRuntime::focusInterval).count());
        return sent->load() - before;
    }

    // One look at whether a write could go through the editor now.
    int64_t checkWrites() {
        auto before = sent->load();
        benchmark::DoNotOptimize(runtime.nativeWrites().canWriteNatively());
        return sent->load() - before;
    }

    std::shared_ptr<std::atomic<int64_t>> sent;
};

// Runs the step once per iteration, against a session that answers at once, and reports the calls per
// step as the counter.
void countCalls(benchmark::State& state, const char* counter, int64_t (RunningEditor::*step)()) {
    RunningEditor editor(std::chrono::microseconds(0));
    int64_t calls = 0;
    for (auto _ : state) calls += (editor.*step)();
    state.counters[counter] = static_cast<double>(calls) / static_cast<double>(state.iterations());
}

void BM_CallsPerKey(benchmark::State& state) { countCalls(state, "calls_per_key", &RunningEditor::typeOne); }
void BM_CallsPerTick(benchmark::State& state) { countCalls(state, "calls_per_tick", &RunningEditor::tickOnce); }
void BM_CallsPerWriteCheck(benchmark::State& state) { countCalls(state, "calls_per_check", &RunningEditor::checkWrites); }

// The time the loop spends on one key when each call waits 5 ms for its answer.
void BM_LoopTimePerKey(benchmark::State& state) {
    RunningEditor editor(std::chrono::milliseconds(5));
    for (auto _ : state) editor.typeOne();
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_CallsPerKey)->Name("SessionReads/calls-per-key")->Iterations(50)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallsPerTick)->Name("SessionReads/calls-per-tick")->Iterations(50)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallsPerWriteCheck)->Name("SessionReads/calls-per-write-check")->Iterations(50)->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoopTimePerKey)->Name("SessionReads/loop-time-per-key-5ms")->Iterations(20)->UseRealTime()
    ->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
