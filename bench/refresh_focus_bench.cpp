// One focus check of the running editor runtime (refreshFocus(): the capture of the focused body, the
// focused-note box, the kept observer) on a 50,000-character note, against the desktop session over its
// Unix socket. Goal: a median under 3 ms, so that five checks a second stay under 2% of a core.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "EditorKit/EditorLibrary.h"
#include "EditorKit/EditorRuntime.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "LongNoteText.h"
#include "NotesSim/LibraryWriter.h"
#include "NotesSim/Session/SessionCore.h"
#include "NotesSim/Session/SessionServer.h"
#include "Platform/Desktop/SessionSocketChannel.h"
#include "Platform/MainLoop.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

constexpr size_t noteLength = 50'000;

void require(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(what);
}

// A home of its own with the Notes library at its default place, the session on a thread of its own
// behind the socket, and the runtime running on a client loop that the benchmark never turns, so that
// only the checks it calls run.
class RunningRuntime {
public:
    RunningRuntime() {
        {
            LibraryWriter library(StoreReader::defaultDatabaseURL(), LibraryOptions{.storeUUID = "STORE"});
            auto account = library.addAccount("iCloud");
            auto notes = library.addFolder({.title = "Notes", .account = account});
            library.addNote({.title = "周报", .folder = notes, .created = 100, .modified = 100, .body = ParsedNote{longNoteText(noteLength), {}}});
        }
        std::promise<void> listening;
        auto ready = listening.get_future();
        sessionThread_ = std::thread([this, &listening] {
            SessionCore core(sessionLoop_, {.database = StoreReader::defaultDatabaseURL(), .grants = SessionGrants::parse("all")});
            SessionServer server(core, sessionLoop_, folder_.path() / "session.sock");
            listening.set_value();
            sessionLoop_.run();
        });
        ready.get();
        auto connection = SessionConnection::open(SessionSocketChannel::connect(folder_.path() / "session.sock"), clientLoop_,
                                                  {SessionRole::app, "com.velloran.Velloran", static_cast<int32_t>(getpid())});
        require(connection != nullptr, "the session did not greet");
        auto desktop = DesktopServices::served(std::move(connection));
        auto settings = std::make_shared<EditorSettings>(std::make_shared<UserDefaults>(folder_.path() / "defaults.json"),
                                                         desktop.permissions);
        settings->setEnabled(true);
        auto library = std::make_shared<EditorLibrary>(std::make_shared<StoreReader>(), folder_.path() / "backups", true,
                                                       [] { return false; }, desktop.appleEvents, clientLoop_.clock());
        runtime_ = std::make_unique<EditorRuntime>(
            settings, std::move(library), box_,
            EditorRuntime::Surroundings{desktop, std::make_shared<EditorEnvironment>(clientLoop_, desktop.pasteboards), ui_, tasks_});
        runtime_->reload();
        require(runtime_->monitoringActive(), "the runtime did not start");
        require(box_->current().has_value() &&
                    runtime_->actions().notesAX().capture().text.units().size() == noteLength,
                "not the long note");
    }
    ~RunningRuntime() {
        runtime_.reset();
        sessionLoop_.stop();
        sessionThread_.join();
    }
    EditorRuntime& runtime() { return *runtime_; }
    const FocusedNoteBox& box() const { return *box_; }

private:
    ScratchFolder folder_{"refresh-bench"};
    ScopedEnv home_{"HOME", folder_.path().string()};
    MainLoop sessionLoop_;
    std::thread sessionThread_;
    MainLoop clientLoop_;
    TaskRuntime tasks_{clientLoop_};
    UIApplication ui_;
    std::shared_ptr<FocusedNoteBox> box_ = std::make_shared<FocusedNoteBox>();
    std::unique_ptr<EditorRuntime> runtime_;
};

void BM_RefreshFocus(benchmark::State& state) {
    RunningRuntime running;
    for (auto _ : state) running.runtime().refreshFocus();
    require(running.box().current().has_value(), "no focused note");
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_RefreshFocus)->Name("RefreshFocus/socket")->UseRealTime()->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
