// A bold trigger typed into Notes, end to end over the desktop session's Unix socket: from the session
// receiving the closing "*" of "**b**" to the bold run in the note, less the key monitor's fixed 20 ms
// delivery. The editor runtime runs on its own main loop, as in quorvel; the user's hands and the look at
// the note come from another connection. Goals, with the note already backed up: p50 under 25 ms, p99
// under 60 ms. The first trigger in the note, which makes the backup, is reported beside them.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "EditorKit/EditorEnvironment.h"
#include "EditorKit/EditorLibrary.h"
#include "EditorKit/EditorRuntime.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NotesSim/LibraryWriter.h"
#include "NotesSim/Session/SessionCore.h"
#include "NotesSim/Session/SessionHands.h"
#include "NotesSim/Session/SessionServer.h"
#include "Platform/Desktop/DesktopServices.h"
#include "Platform/Desktop/SessionSocketChannel.h"
#include "Platform/MainLoop.h"
#include "Platform/Tasks/TaskRuntime.h"
#include "Platform/UI/UIApplication.h"
#include "Platform/Unicode.h"
#include "Platform/UserDefaults.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

using Wall = std::chrono::steady_clock;

constexpr int32_t notesPID = 4100;
constexpr int samples = 100;
constexpr auto delivery = std::chrono::milliseconds(20);
// Longer than the font pasteboard's give-back, so that each conversion may borrow it again.
constexpr auto betweenTriggers = std::chrono::milliseconds(600);

void require(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(what);
}

// The session as `notes-sim desktop` runs it, on a thread of its own behind the socket.
class SocketSession {
public:
    explicit SocketSession(const ScratchFolder& folder) : socket_(folder.path() / "session.sock") {
        database_ = folder.path() / "NoteStore.sqlite";
        {
            LibraryWriter library(database_, LibraryOptions{.storeUUID = "STORE"});
            auto account = library.addAccount("iCloud");
            auto notes = library.addFolder({.title = "Notes", .account = account});
            library.addNote({.title = "Plan", .folder = notes, .created = 100, .modified = 100, .body = ParsedNote{"Plan\n", {}}});
        }
        std::promise<void> listening;
        auto ready = listening.get_future();
        thread_ = std::thread([this, &listening] {
            SessionCore core(loop_, {.database = database_, .grants = SessionGrants::parse("all"), .notesPID = notesPID});
            SessionServer server(core, loop_, socket_);
            listening.set_value();
            loop_.run();
        });
        ready.get();
    }
    ~SocketSession() {
        loop_.stop();
        thread_.join();
    }
    const std::filesystem::path& socket() const { return socket_; }
    const std::filesystem::path& database() const { return database_; }

private:
    std::filesystem::path socket_;
    std::filesystem::path database_;
    MainLoop loop_;
    std::thread thread_;
};

// quorvel's side: the editor runtime, enabled, on its own main loop over the socket.
class Editor {
public:
    Editor(const SocketSession& session, const ScratchFolder& folder) {
        std::promise<void> running;
        auto ready = running.get_future();
        thread_ = std::thread([&] {
            TaskRuntime tasks(loop_);
            auto desktop = DesktopServices::served(SessionConnection::open(
                SessionSocketChannel::connect(session.socket()), loop_,
                {SessionRole::app, "com.velloran.Velloran", static_cast<int32_t>(getpid())}));
            auto environment = std::make_shared<EditorEnvironment>(loop_, desktop.pasteboards);
            auto settings = std::make_shared<EditorSettings>(std::make_shared<UserDefaults>(folder.path() / "defaults.json"),
                                                             desktop.permissions);
            settings->setEnabled(true);
            auto library = std::make_shared<EditorLibrary>(std::make_shared<StoreReader>(session.database()),
                                                           folder.path() / "backups", true, [] { return false; },
                                                           desktop.appleEvents, loop_.clock());
            UIApplication ui;
            EditorRuntime runtime(settings, library, std::make_shared<FocusedNoteBox>(),
                                  EditorRuntime::Surroundings{desktop, environment, ui, tasks});
            runtime.reload();
            running.set_value();
            loop_.run();
            runtime.stop();
        });
        ready.get();
    }
    ~Editor() {
        loop_.stop();
        thread_.join();
    }

private:
    MainLoop loop_;
    std::thread thread_;
};

// The note ends with a bold "b", its stars gone.
bool endsBold(const NotesApp::Observation& note) {
    const auto& text = note.body.text;
    if (text.size() < 2 || text.substr(text.size() - 2) != " b") return false;
    int64_t offset = static_cast<int64_t>(Unicode::utf16Length(text)) - 1;
    for (const auto& run : note.body.runs) {
        if (offset < run.length) return run.fontWeight.value_or(0) & 1;
        offset -= run.length;
    }
    return false;
}

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())))];
}

void BM_BoldTrigger(benchmark::State& state) {
    ScratchFolder folder("trigger-bench");
    SocketSession session(folder);
    Editor editor(session, folder);
    MainLoop handsLoop;  // the hands ask for no notifications
    SessionHands hands(SessionConnection::open(SessionSocketChannel::connect(session.socket()), handsLoop,
                                               {SessionRole::control, "", 0}));
    std::vector<double> milliseconds;
    for (auto _ : state) {
        for (int sample = 0; sample <= samples; ++sample) {
            hands.type(" **b*");
            // The passes over the typed keys end before the closing star comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            auto sent = Wall::now();
            hands.type("*");
            while (!endsBold(hands.note())) {
                require(Wall::now() - sent < std::chrono::seconds(5), "the bold run did not come");
                // Each look reads the whole note from the session: often enough to time, not so often
                // that the session's loop serves the looks before the editor.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            milliseconds.push_back(std::chrono::duration<double, std::milli>(Wall::now() - sent).count());
            std::this_thread::sleep_for(betweenTriggers);
        }
    }
    double first = milliseconds.front();
    milliseconds.erase(milliseconds.begin());
    double deliveryMS = std::chrono::duration<double, std::milli>(delivery).count();
    state.counters["first_with_backup_ms"] = first - deliveryMS;
    state.counters["p50_ms"] = percentile(milliseconds, 0.5) - deliveryMS;
    state.counters["p99_ms"] = percentile(milliseconds, 0.99) - deliveryMS;
    // The runtime's pass for Notes' notification of the key usually starts the conversion before the
    // key's own delivery: the whole time is shown beside.
    state.counters["first_whole_ms"] = first;
    state.counters["p50_whole_ms"] = percentile(milliseconds, 0.5);
    state.counters["p99_whole_ms"] = percentile(milliseconds, 0.99);
}

}  // namespace

BENCHMARK(BM_BoldTrigger)->Name("BoldTrigger/socket")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
