// Quick open over a library of 10,000 notes (VELLORAN_BENCH_NOTES sets another count), against the
// desktop session in-process with the application's presenter: the global shortcut pressed at the
// session until the panel with its recent rows is in the scene the page draws, warm, with Notes in
// front and with another application in front (goal: under 30 ms); ⌘O the same way, but through the runtime's key tap as a real key press goes, with the key
// monitor's delivery delay (goal: under 30 ms); and a typed query until its rows from the note
// service's index are in the panel (goal: under 50 ms).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "App/ServiceAdapters.h"
#include "EditorKit/EditorLibrary.h"
#include "EditorKit/EditorRuntime.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NoteService/NoteService.h"
#include "NotesSim/LibraryWriter.h"
#include "NotesSim/Session/SessionCore.h"
#include "NotesSim/Session/SessionHands.h"
#include "NotesSim/Session/SessionLoopback.h"
#include "Platform/Desktop/EventPosting.h"
#include "Platform/MainLoop.h"
#include "Platform/Tasks/TaskRuntime.h"
#include "Platform/UI/WindowPresenter.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

const int noteCount = [] {
    const char* value = std::getenv("VELLORAN_BENCH_NOTES");
    return value ? std::atoi(value) : 10'000;
}();
constexpr int32_t notesPID = 4100;

const std::vector<std::string> words = {"项目", "会议", "预算", "旅行", "菜谱", "花园", "发票", "图书馆", "周末",
                                        "设计", "评审", "市场", "家庭", "报告", "学校", "医生", "航班", "酒店",
                                        "咖啡", "夏天", "budget", "travel", "weekend", "design", "review"};
const std::vector<std::string> queries = {"周末", "会议", "咖啡", "旅行", "weekend", "报告"};

void require(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(what);
}

std::string noteText(int i) {
    std::string title = words[static_cast<size_t>(i) % words.size()] + words[static_cast<size_t>(i * 7 + 3) % words.size()] +
                        " " + std::to_string(i);
    std::string body = title + "\n";
    for (int line = 0; line < 6; ++line) {
        for (int w = 0; w < 8; ++w) body += words[static_cast<size_t>(i * 31 + line * 11 + w * 5) % words.size()] + " ";
        body += "\n";
    }
    return body;
}

// Whether the session's scene holds a panel whose content has that text.
bool sceneHas(const SessionValue& value, std::string_view text) {
    if (const auto* dict = value.as<SessionDict>()) {
        for (const auto& [key, member] : *dict) {
            if (key == "title" && member.text() && member.text()->find(text) != std::string::npos) return true;
            if (sceneHas(member, text)) return true;
        }
    }
    if (const auto* array = value.as<SessionArray>())
        for (const auto& item : *array)
            if (sceneHas(item, text)) return true;
    return false;
}

// A home with the library and its index; the session, the note service, the running editor runtime
// with its navigator and the presenter, all on one loop that only the benchmark turns.
class QuickOpenSession {
public:
    QuickOpenSession() {
        {
            LibraryWriter library(StoreReader::defaultDatabaseURL(), LibraryOptions{.storeUUID = "STORE"});
            auto account = library.addAccount("iCloud");
            auto notes = library.addFolder({.title = "Notes", .account = account});
            for (int i = 0; i < noteCount; ++i) {
                auto text = noteText(i);
                library.addNote({.title = text.substr(0, text.find('\n')), .folder = notes, .created = 100 + i,
                                 .modified = 100 + i, .body = ParsedNote{text, {}}});
            }
        }
        service_ = std::make_shared<NoteService>(NoteService::Files{.indexURL = folder_.path() / "index.sqlite"},
                                                 NoteService::Setup{});
        service_->syncIndex();
        require(service_->indexCount() == noteCount, "the index is incomplete");

        core_ = std::make_unique<SessionCore>(
            loop_, SessionOptions{.database = StoreReader::defaultDatabaseURL(), .grants = SessionGrants::parse("all"),
                                  .notesPID = notesPID});
        auto connection = SessionConnection::open(std::make_unique<SessionLoopback>(*core_, loop_), loop_,
                                                  {SessionRole::app, "com.velloran.Velloran", static_cast<int32_t>(getpid())});
        require(connection != nullptr, "the session did not greet");
        desktop_ = DesktopServices::served(std::move(connection));
        auto control = SessionConnection::open(std::make_unique<SessionLoopback>(*core_, loop_), loop_,
                                               {SessionRole::control, "", 0});
        require(control != nullptr, "the hands did not greet");
        hands_ = std::make_unique<SessionHands>(control);
        presenter_ = std::make_unique<WindowPresenter>(ui_, loop_, desktop_.connection, desktop_.screens);

        auto settings = std::make_shared<EditorSettings>(std::make_shared<UserDefaults>(folder_.path() / "defaults.json"),
                                                         desktop_.permissions);
        settings->setEnabled(true);
        auto library = std::make_shared<EditorLibrary>(std::make_shared<StoreReader>(), folder_.path() / "backups", true,
                                                       [] { return false; }, desktop_.appleEvents, loop_.clock());
        environment_ = std::make_shared<EditorEnvironment>(loop_, desktop_.pasteboards);
        runtime_ = std::make_unique<EditorRuntime>(settings, std::move(library), std::make_shared<FocusedNoteBox>(),
                                                   EditorRuntime::Surroundings{desktop_, environment_, ui_, tasks_});
        runtime_->navigator = std::make_shared<ServiceNavigator>(service_);
        runtime_->reload();
        tasks_.settle();
        require(runtime_->monitoringActive(), "the runtime did not start");
        for (const auto& note : service_->quickOpen("", {}, 5).notes) runtime_->quickOpener().recordRecent(note.uuid);
        // The runtime registers the global shortcut itself as it starts.
        require(environment_->hotKeyHandlers()->contains(GlobalHotKey::quickOpenID), "the hot key was refused");
        runtime_->quickOpener().prewarmQuickOpen();
        tasks_.settle();
        require(!runtime_->quickOpener().quickOpenRecentCache().empty(), "no recent rows");
    }

    // Turns the loop until the condition holds.
    template <typename Condition>
    void until(Condition condition) {
        for (int turn = 0; !condition(); ++turn) {
            require(turn < 10'000'000, "the condition never held");
            loop_.runUntilIdle();
        }
    }
    bool panelInScene(std::string_view text) {
        for (const auto& [client, scene] : core_->presented().scenes())
            if (sceneHas(scene, text)) return true;
        return false;
    }
    void hideQuickOpen() {
        runtime_->quickOpener().panel().hide();
        tasks_.settle();
        require(!panelInScene("⌘1"), "the panel stayed in the scene");
    }

    EditorRuntime& runtime() { return *runtime_; }
    SessionHands& hands() { return *hands_; }
    TaskRuntime& tasks() { return tasks_; }

private:
    ScratchFolder folder_{"quick-open-bench"};
    ScopedEnv home_{"HOME", folder_.path().string()};
    MainLoop loop_;
    TaskRuntime tasks_{loop_};
    UIApplication ui_;
    std::shared_ptr<NoteService> service_;
    // The session goes last: what holds a connection to it goes first.
    std::unique_ptr<SessionCore> core_;
    DesktopServices desktop_;
    std::unique_ptr<SessionHands> hands_;
    std::shared_ptr<EditorEnvironment> environment_;
    std::unique_ptr<WindowPresenter> presenter_;
    std::unique_ptr<EditorRuntime> runtime_;
};

QuickOpenSession& session() {
    static QuickOpenSession shared;
    return shared;
}

using Timing = std::chrono::steady_clock;

// O with the modifiers pressed at the session, until the panel with its recent rows is in the scene;
// with `front` given, that application is switched to first, untimed, as the user switches to it.
void timeKeyToRecentRows(benchmark::State& state, uint64_t modifiers, std::string_view front = {}) {
    auto& bed = session();
    constexpr uint16_t keyO = 31;
    for (auto _ : state) {
        bed.hideQuickOpen();
        if (!front.empty()) {
            // Notes first, so that every switch is an activation the application hears of.
            bed.hands().activate(std::string(NotesApp::bundleID));
            bed.tasks().settle();
            bed.hands().activate(std::string(front));
            bed.tasks().settle();
        }
        auto start = Timing::now();
        bed.hands().key(keyO, modifiers);
        bed.until([&] { return bed.panelInScene("最近") && bed.panelInScene("⌘1"); });
        state.SetIterationTime(std::chrono::duration<double>(Timing::now() - start).count());
    }
    if (!front.empty()) {
        // The cases after this one start in Notes, as the session was found.
        bed.hideQuickOpen();
        bed.hands().activate(std::string(NotesApp::bundleID));
        bed.tasks().settle();
    }
}

void BM_HotKeyToRecentRowsDrawn(benchmark::State& state) {
    timeKeyToRecentRows(state, EventFlags::option | EventFlags::command);
}

// The global shortcut pressed in another application, the case it is there for.
void BM_HotKeyInAnotherApplicationToRecentRowsDrawn(benchmark::State& state) {
    timeKeyToRecentRows(state, EventFlags::option | EventFlags::command, SessionCore::otherBundleID);
}

// ⌘O passes the session's taps: the key monitor swallows it and routes it after its delivery delay.
void BM_CommandKeyThroughTheTapToRecentRowsDrawn(benchmark::State& state) {
    timeKeyToRecentRows(state, EventFlags::command);
}

void BM_TypingToRows(benchmark::State& state) {
    auto& bed = session();
    bed.runtime().quickOpener().showQuickOpen();
    bed.tasks().settle();
    size_t next = 0;
    for (auto _ : state) {
        const auto& query = queries[next++ % queries.size()];
        auto& panel = bed.runtime().quickOpener().panel();
        panel.queryChanged("");
        bed.tasks().settle();
        auto start = Timing::now();
        panel.queryChanged(query);
        bed.until([&] { return panel.itemsQuery == query; });
        state.SetIterationTime(std::chrono::duration<double>(Timing::now() - start).count());
        require(!panel.items().empty(), "a query found nothing");
    }
}

}  // namespace

BENCHMARK(BM_HotKeyToRecentRowsDrawn)->Name("QuickOpen/HotKeyToRecentRowsDrawn")->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(30)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_HotKeyInAnotherApplicationToRecentRowsDrawn)->Name("QuickOpen/HotKeyInAnotherApplicationToRecentRowsDrawn")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CommandKeyThroughTheTapToRecentRowsDrawn)->Name("QuickOpen/CommandKeyThroughTheTapToRecentRowsDrawn")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TypingToRows)->Name("QuickOpen/TypingToRows")->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(30)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
