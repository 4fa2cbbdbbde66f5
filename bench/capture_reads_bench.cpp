// The accessibility reads of one capture of the focused Notes body (trust, focused element, role, window,
// value, selection, identifier, window title, marked range, and the re-read of focus, value and
// selection) on a 20,000-character note, against the desktop session over its Unix socket and in-process
// through the loopback channel. Goals: a median under 1.5 ms over the socket, under 0.3 ms in-process.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "LongNoteText.h"
#include "NotesSim/LibraryWriter.h"
#include "NotesSim/Session/SessionCore.h"
#include "NotesSim/Session/SessionLoopback.h"
#include "NotesSim/Session/SessionServer.h"
#include "Platform/Desktop/DesktopServices.h"
#include "Platform/Desktop/SessionSocketChannel.h"
#include "Platform/MainLoop.h"
#include "Platform/Unicode.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

constexpr int32_t notesPID = 4100;
constexpr size_t noteLength = 20'000;

SessionOptions sessionIn(const ScratchFolder& folder) {
    auto database = folder.path() / "NoteStore.sqlite";
    {
        LibraryWriter library(database, LibraryOptions{.storeUUID = "STORE"});
        auto account = library.addAccount("iCloud");
        auto notes = library.addFolder({.title = "Notes", .account = account});
        library.addNote({.title = "周报", .folder = notes, .created = 100, .modified = 100, .body = ParsedNote{longNoteText(noteLength), {}}});
    }
    return {.database = database, .grants = SessionGrants::parse("all"), .notesPID = notesPID};
}

const SessionConnection::Identity application{SessionRole::app, "com.velloran.Velloran", static_cast<int32_t>(getpid())};

void require(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(what);
}

// One capture's reads, as the editor makes them; the body's value is checked once so that a session
// without the note does not pass as fast.
void captureReads(Accessibility& ax, Permissions& permissions) {
    require(permissions.accessibilityTrusted(), "not trusted");
    auto app = AXElement::application(notesPID);
    auto focused = ax.attribute(app, "AXFocusedUIElement");
    require(focused.ok() && focused.value().as<AXElement>(), "no focused element");
    auto body = *focused.value().as<AXElement>();
    benchmark::DoNotOptimize(ax.attribute(body, "AXRole"));
    auto window = ax.attribute(body, "AXWindow");
    auto value = ax.attribute(body, "AXValue");
    require(value.ok() && value.value().text(), "no value");
    benchmark::DoNotOptimize(ax.attribute(body, "AXSelectedTextRange"));
    benchmark::DoNotOptimize(ax.attribute(body, "AXIdentifier"));
    if (window.ok() && window.value().as<AXElement>())
        benchmark::DoNotOptimize(ax.attribute(*window.value().as<AXElement>(), "AXTitle"));
    benchmark::DoNotOptimize(ax.attribute(body, "AXTextInputMarkedRange"));
    benchmark::DoNotOptimize(ax.attribute(app, "AXFocusedUIElement"));
    benchmark::DoNotOptimize(ax.attribute(body, "AXValue"));
    benchmark::DoNotOptimize(ax.attribute(body, "AXSelectedTextRange"));
}

// The session as `notes-sim desktop` runs it: its own main loop on a thread of its own, behind the socket.
class SocketSession {
public:
    SocketSession() {
        std::promise<void> listening;
        auto ready = listening.get_future();
        thread_ = std::thread([this, &listening] {
            SessionCore core(loop_, sessionIn(folder_));
            SessionServer server(core, loop_, folder_.path() / "session.sock");
            listening.set_value();
            loop_.run();
        });
        ready.get();
        auto connection = SessionConnection::open(SessionSocketChannel::connect(folder_.path() / "session.sock"),
                                                  clientLoop_, application);
        require(connection != nullptr, "the session did not greet");
        desktop_ = DesktopServices::served(std::move(connection));
    }
    ~SocketSession() {
        desktop_ = {};
        loop_.stop();
        thread_.join();
    }
    DesktopServices& desktop() { return desktop_; }

private:
    ScratchFolder folder_{"capture-bench"};
    MainLoop loop_;
    MainLoop clientLoop_;  // notifications wait here; the benchmark asks for none
    std::thread thread_;
    DesktopServices desktop_;
};

// The session on the caller's own loop behind the loopback channel, as the scenario tests run it.
class InProcessSession {
public:
    InProcessSession() : core_(loop_, sessionIn(folder_)) {
        auto connection = SessionConnection::open(std::make_unique<SessionLoopback>(core_, loop_), loop_, application);
        require(connection != nullptr, "the session did not greet");
        desktop_ = DesktopServices::served(std::move(connection));
        loop_.runUntilIdle();
    }
    ~InProcessSession() { desktop_ = {}; }
    DesktopServices& desktop() { return desktop_; }

private:
    ScratchFolder folder_{"capture-bench"};
    MainLoop loop_;
    SessionCore core_;
    DesktopServices desktop_;
};

// The focused body holds the whole note, so that each read of its value carries 20,000 characters.
void requireLongNote(Accessibility& ax) {
    auto focused = ax.attribute(AXElement::application(notesPID), "AXFocusedUIElement");
    require(focused.ok() && focused.value().as<AXElement>(), "no focused element");
    auto value = ax.attribute(*focused.value().as<AXElement>(), "AXValue");
    require(value.ok() && value.value().text() && Unicode::utf16Length(*value.value().text()) == noteLength, "not the long note");
}

template <typename Session>
void BM_CaptureReads(benchmark::State& state) {
    Session session;
    auto& desktop = session.desktop();
    requireLongNote(*desktop.accessibility);
    for (auto _ : state) captureReads(*desktop.accessibility, *desktop.permissions);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_CaptureReads<SocketSession>)->Name("CaptureReads/socket")->UseRealTime()->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_CaptureReads<InProcessSession>)->Name("CaptureReads/in-process")->UseRealTime()->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
