// Inputs that once took quadratic time or worse, at growing sizes: the time per byte should stay flat.
// Markdown import of lists nested past the cap, of a table with rows of many cells, and Markdown
// export of a wide list at the deepest nesting the model allows.
#include <benchmark/benchmark.h>

#include "NoteKitCore/Document/MarkdownExporter.h"
#include "NoteKitCore/Document/MarkdownParser.h"

using namespace velloran;

namespace {

void NestedListsPastTheCap(benchmark::State& state) {
    std::string text;
    while (text.size() < static_cast<size_t>(state.range(0))) text += "- ";
    text += "x\n";
    for (auto _ : state) benchmark::DoNotOptimize(MarkdownParser::blocks(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(NestedListsPastTheCap)->Arg(20'000)->Arg(80'000)->Arg(160'000)->Unit(benchmark::kMillisecond);

// Four rows as wide as the size allows: wider than any note's table, so read as text.
void WideTable(benchmark::State& state) {
    std::string text;
    size_t cells = static_cast<size_t>(state.range(0)) / 8;
    for (int row = 0; row < 4; ++row) {
        for (size_t cell = 0; cell < cells; ++cell) text += row == 1 ? "-|" : "a|";
        text += "\n";
    }
    for (auto _ : state) benchmark::DoNotOptimize(MarkdownParser::blocks(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(WideTable)->Arg(40'000)->Arg(400'000)->Unit(benchmark::kMillisecond);

// Rows of 100 cells, the widest still read as a table, as many as the size allows.
void WidestTables(benchmark::State& state) {
    std::string row = "|", delimiter = "|";
    for (int cell = 0; cell < 99; ++cell) row += "a|", delimiter += "-|";
    std::string text = row + "\n" + delimiter + "\n";
    while (text.size() < static_cast<size_t>(state.range(0))) text += row + "\n";
    for (auto _ : state) benchmark::DoNotOptimize(MarkdownParser::blocks(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(WidestTables)->Arg(40'000)->Arg(400'000)->Unit(benchmark::kMillisecond);

// A hundred levels deep, the rest of the items at the deepest level.
void DeepListExport(benchmark::State& state) {
    std::vector<ListItem> level(static_cast<size_t>(state.range(0)), ListItem{{TextInline{"item", {}}}, {}});
    for (int depth = 0; depth < maximumIndent - 1; ++depth) level = {ListItem{{TextInline{"x", {}}}, std::move(level)}};
    Blocks blocks{ListBlock{ListKind::numbered, std::move(level)}};
    size_t bytes = 0;
    for (auto _ : state) bytes = MarkdownExporter::exportBlocks(blocks).markdown.size();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["items"] = static_cast<double>(state.range(0));
}
BENCHMARK(DeepListExport)->Arg(20'000)->Arg(50'000)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
