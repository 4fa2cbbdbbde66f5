// The selection toolbar's four style states (bold, italic, underline, strike) of a fresh reading of a
// 2,000-character selection with 400 attribute runs, read through the desktop session in-process as the
// toolbar reads them: one attributed text of the selection, then the coverage of each style. Goal: a
// median under 5 ms.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "EditorKit/EditorSnapshot.h"
#include "LongNoteText.h"
#include "NotesSim/LibraryWriter.h"
#include "NotesSim/Session/SessionCore.h"
#include "NotesSim/Session/SessionLoopback.h"
#include "Platform/Desktop/DesktopServices.h"
#include "Platform/MainLoop.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

constexpr int32_t notesPID = 4100;
constexpr int64_t selectionLength = 2'000;
// At 2,000 units this gives 400 runs, the number the benchmark checks for before it starts timing.
constexpr int64_t runLength = 5;

void require(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(what);
}

// Runs of five units that take turns: plain, bold, italic, underlined, struck, a link.
std::vector<ParsedRun> mixedRuns(int64_t length) {
    // The last run is cut to what remains, so the lengths add up to exactly the requested length:
    // 12 would give runs of 5, 5 and 2. For 2,000 units the turns go 0 to 399, which is 66 full
    // rounds and then one more plain, bold, italic and underlined run.
    std::vector<ParsedRun> runs;
    for (int64_t at = 0, turn = 0; at < length; at += runLength, ++turn) {
        ParsedRun run{.length = std::min(runLength, length - at)};
        switch (turn % 6) {
            case 1: run.fontWeight = 1; break;
            case 2: run.fontWeight = 2; break;
            case 3: run.underlined = true; break;
            case 4: run.strikethrough = true; break;
            case 5: run.link = "https://example.org"; break;
            default: break;
        }
        runs.push_back(run);
    }
    return runs;
}

// Holds a one-note database, the session over it and an app connection to that session, all on a
// single loop. The order of the members matters: the folder and the loop must exist before the
// core is built from options().
class InProcessSession {
public:
    InProcessSession() : core_(loop_, options()) {
        const SessionConnection::Identity application{SessionRole::app, "com.velloran.Velloran", static_cast<int32_t>(getpid())};
        auto connection = SessionConnection::open(std::make_unique<SessionLoopback>(core_, loop_), loop_, application);
        require(connection != nullptr, "the session did not greet");
        desktop_ = DesktopServices::served(std::move(connection));
        loop_.runUntilIdle();
    }
    // Lets go of the desktop services while the core and the loop their connection was opened on
    // still exist.
    ~InProcessSession() { desktop_ = {}; }
    DesktopServices& desktop() { return desktop_; }

private:
    // Runs while core_ is being initialised, so it may use folder_ but not core_ or desktop_.
    SessionOptions options() {
        auto database = folder_.path() / "NoteStore.sqlite";
        {
            // The inner block destroys the writer before the core is given the database path.
            LibraryWriter library(database, LibraryOptions{.storeUUID = "STORE"});
            auto account = library.addAccount("iCloud");
            auto notes = library.addFolder({.title = "Notes", .account = account});
            library.addNote({.title = "周报", .folder = notes, .created = 100, .modified = 100,
                             .body = ParsedNote{longNoteText(selectionLength), mixedRuns(selectionLength)}});
        }
        return {.database = database, .grants = SessionGrants::parse("all"), .notesPID = notesPID};
    }

    ScratchFolder folder_{"toolbar-bench"};
    MainLoop loop_;
    SessionCore core_;
    DesktopServices desktop_;
};

void BM_ToolbarCoverage(benchmark::State& state) {
    InProcessSession session;
    auto& ax = session.desktop().accessibility;
    auto focused = ax->attribute(AXElement::application(notesPID), "AXFocusedUIElement");
    require(focused.ok() && focused.value().as<AXElement>(), "no focused element");
    // The text comes from the same call that made the note's body, so offsets in the selection
    // mean the same in both.
    EditorSnapshot snapshot{.element = *focused.value().as<AXElement>(),
                            .pid = notesPID,
                            .uuid = "BENCH",
                            .text = UTF16Text(longNoteText(selectionLength)),
                            .selection = {0_u16, UTF16Offset(selectionLength)},
                            .markedRange = UTF16Range{0_u16, 0_u16},
                            .accessibility = ax};
    require(snapshot.sessionRuns(snapshot.selection).size() >= 400, "not the mixed note");
    constexpr std::array<std::string_view, 4> styles{"bold", "italic", "underline", "strike"};
    for (auto _ : state) {
        auto fresh = snapshot;
        // Copying the snapshot copies its pointer to the styles too. Without a new SnapshotStyles
        // here, later iterations would share the first one's state; within one iteration the four
        // styles share it on purpose.
        fresh.styles = std::make_shared<SnapshotStyles>();
        for (auto style : styles) benchmark::DoNotOptimize(fresh.sessionCoverage(style, fresh.selection));
    }
    // One item is a whole reading of four styles, not a single style.
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Each repetition calls the function again and builds a new session outside the timed loop; the
// reported median is taken over the nine.
BENCHMARK(BM_ToolbarCoverage)->Name("ToolbarCoverage/2000")->UseRealTime()->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
