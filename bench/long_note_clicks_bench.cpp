// What the session's Notes takes for a user's click in a long note, with the bounds queries the editor
// makes around it (the toolbar and the messages beside the caret read a dozen of them) and the scene the
// page draws. Goal, for a note of 700,000 characters: a click and its reads within 50 ms, where every one
// of them laid the whole note out again and a click took seconds.
#include <benchmark/benchmark.h>

#include "LongNoteText.h"
#include "NotesSim/Editor/EditorLayout.h"
#include "Tests/Support/SessionTestbed.h"

using namespace velloran;

namespace {

void BM_ClickAndReadsInALongNote(benchmark::State& state) {
    const auto length = static_cast<size_t>(state.range(0));
    SessionTestbed bed({.body = ParsedNote{longNoteText(length), {}}});
    auto layout = bed.core().notes().layout();
    // Two places on the first lines, clicked in turn so that every click moves the caret.
    const auto first = layout->cell(3);
    const auto second = layout->cell(70);
    bool atFirst = false;
    for (auto _ : state) {
        const auto& cell = atFirst ? second : first;
        atFirst = !atFirst;
        bed.hands().click({cell.x + 1, cell.y + cell.height / 2});
        for (int64_t line = 0; line < 12; ++line)
            benchmark::DoNotOptimize(bed.core().notes().layout()->bounds({UTF16Offset(line * 40), 20_u16}));
        bed.settle();
    }
    state.counters["units"] = static_cast<double>(length);
}
BENCHMARK(BM_ClickAndReadsInALongNote)->Arg(20'000)->Arg(700'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
