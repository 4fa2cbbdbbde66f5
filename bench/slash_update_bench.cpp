// One slash menu update on a keystroke (SlashMenu::update(): the query before the caret, the matching over the
// 17 built-in commands and 300 templates, the panel drawn between its two captures of the body) of the
// running editor runtime, against the desktop session in-process. Goal: a median under 2 ms, so that
// typing in the menu never waits for it.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "EditorKit/EditorLibrary.h"
#include "EditorKit/EditorRuntime.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NotesSim/LibraryWriter.h"
#include "NotesSim/Session/SessionCore.h"
#include "NotesSim/Session/SessionLoopback.h"
#include "Platform/MainLoop.h"
#include "Platform/Tasks/TaskRuntime.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

constexpr int templateCount = 300;
constexpr int32_t notesPID = 4100;

void require(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(what);
}

// A home of its own with a note that ends in a slash query and the live-test templates folder holding
// 300 templates; the session in-process on the runtime's own loop, which only the benchmark turns.
class SlashSession {
public:
    SlashSession() {
        {
            LibraryWriter library(StoreReader::defaultDatabaseURL(), LibraryOptions{.storeUUID = "STORE"});
            auto account = library.addAccount("iCloud");
            auto notes = library.addFolder({.title = "Notes", .account = account});
            library.addNote({.title = "周报", .folder = notes, .created = 100, .modified = 100,
                             .body = ParsedNote{"周报\n本周进展 /hy", {}}});
            auto lab = library.addFolder({.title = "Velloran测试", .account = account});
            auto templates = library.addFolder({.title = "模板", .account = account, .parent = lab});
            for (int i = 0; i < templateCount; ++i) {
                std::string title = "会议记录 " + std::to_string(i);
                library.addNote({.title = title, .folder = templates, .created = 50, .modified = 50,
                                 .body = ParsedNote{title + "\n时间：{{date}}\n", {}}});
            }
        }
        core_ = std::make_unique<SessionCore>(
            loop_, SessionOptions{.database = StoreReader::defaultDatabaseURL(), .grants = SessionGrants::parse("all"),
                                  .notesPID = notesPID});
        auto connection = SessionConnection::open(std::make_unique<SessionLoopback>(*core_, loop_), loop_,
                                                  {SessionRole::app, "com.velloran.Velloran", static_cast<int32_t>(getpid())});
        require(connection != nullptr, "the session did not greet");
        desktop_ = DesktopServices::served(std::move(connection));
        auto& desktop = desktop_;
        auto settings = std::make_shared<EditorSettings>(std::make_shared<UserDefaults>(folder_.path() / "defaults.json"),
                                                         desktop.permissions);
        settings->setEnabled(true);
        auto library = std::make_shared<EditorLibrary>(std::make_shared<StoreReader>(), folder_.path() / "backups", true,
                                                       [] { return false; }, desktop.appleEvents, loop_.clock());
        runtime_ = std::make_unique<EditorRuntime>(
            settings, std::move(library), std::make_shared<FocusedNoteBox>(),
            EditorRuntime::Surroundings{desktop, std::make_shared<EditorEnvironment>(loop_, desktop.pasteboards), ui_, tasks_});
        runtime_->reload();
        tasks_.settle();
        require(runtime_->monitoringActive(), "the runtime did not start");
        require(runtime_->editorTemplates().templateItems().size() == templateCount, "the templates did not load");
        // The loop is not turned from here on: only the benchmark's updates run.
        snapshot_ = runtime_->actions().notesAX().capture();
        runtime_->slashMenu().update(*snapshot_);
        require(runtime_->slashMenu().slashItems().size() > 1, "the query lists no templates");
    }
    EditorRuntime& runtime() { return *runtime_; }
    const EditorSnapshot& snapshot() const { return *snapshot_; }

private:
    ScratchFolder folder_{"slash-bench"};
    ScopedEnv home_{"HOME", folder_.path().string()};
    // The live-test templates folder, and no built-in templates to create.
    ScopedEnv noIndex_{"VELLORAN_NO_INDEX", "1"};
    MainLoop loop_;
    TaskRuntime tasks_{loop_};
    UIApplication ui_;
    // The session goes last: what holds a connection to it goes first.
    std::unique_ptr<SessionCore> core_;
    DesktopServices desktop_;
    std::unique_ptr<EditorRuntime> runtime_;
    std::optional<EditorSnapshot> snapshot_;
};

void BM_SlashUpdate(benchmark::State& state) {
    SlashSession session;
    auto& runtime = session.runtime();
    for (auto _ : state) {
        runtime.slashMenu().update(session.snapshot());
        benchmark::DoNotOptimize(runtime.slashMenu().slashItems().size());
    }
    require(runtime.slashMenu().slashPanel().panel()->isVisible(), "the menu did not show");
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_SlashUpdate)->Name("SlashUpdate/17+300")->UseRealTime()->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
