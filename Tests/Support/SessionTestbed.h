#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NoteKitCore/Document/ParsedNote.h"
#include "NotesSim/Session/SessionCore.h"
#include "NotesSim/Session/SessionHands.h"
#include "NotesSim/Session/SessionScripts.h"
#include "Platform/Desktop/DesktopServices.h"
#include "Platform/Desktop/SessionChannel.h"
#include "Platform/MainLoop.h"
#include "Platform/Tasks/TaskRuntime.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

namespace velloran {

// The desktop session in-process for a scenario test: a temporary home with a NotesSim library of one
// note, a main loop on a manual clock that the test's own thread serves, the session core on that loop
// behind the loopback channel, the application's desktop services over it, a task runtime on that loop,
// and a control client for the user's hands. Nothing runs until the test settles or advances the clock.
class SessionTestbed {
public:
    struct Options {
        ParsedNote body;  // of the one note, which the Notes window opens
        std::string grants = "all";
        Clock::Duration saveLag = std::chrono::milliseconds(300);
        NotesGuesses guesses;
        NotesFaults faults;
        OperatingSystem::Version systemVersion{26, 0, 0};
        MenuLanguage language = MenuLanguage::chinese;
        Clock::Duration tapWait = std::chrono::seconds(1);
        // Further notes of the library, older than the one the window opens, in the same folder.
        std::vector<ParsedNote> otherNotes;
        Clock::Duration appleEventDelay{};
        // Stands between the application and the session, e.g. to count or slow its calls.
        using AppChannel = std::function<std::unique_ptr<SessionChannel>(std::unique_ptr<SessionChannel>)>;
        AppChannel appChannel;
    };
    static constexpr int32_t notesPID = 4100;

    explicit SessionTestbed(const Options& options);
    ~SessionTestbed();
    SessionTestbed(const SessionTestbed&) = delete;
    SessionTestbed& operator=(const SessionTestbed&) = delete;

    std::filesystem::path database() const;
    const std::string& noteUUID() const { return noteUUID_; }
    // Of Options::otherNotes, in their order.
    const std::vector<std::string>& otherUUIDs() const { return otherUUIDs_; }
    // The scripting id of the note the window opens.
    const std::string& noteScriptID() const { return noteScriptID_; }
    ManualClock& clock() { return clock_; }
    MainLoop& loop() { return loop_; }
    TaskRuntime& tasks() { return tasks_; }
    SessionCore& core() { return *core_; }
    DesktopServices& desktop() { return desktop_; }
    SessionHands& hands() { return *hands_; }
    // The script host's calls, through the same control client.
    SessionScripts scripts() { return SessionScripts(control_); }
    NotesApp::Observation observe() { return hands_->note(); }
    // The attributes of the open note's run at a UTF-16 offset, as Notes holds them (none past the end).
    ParsedRun runAt(int64_t offset) {
        auto body = observe().body;
        for (const auto& run : body.runs) {
            if (offset < run.length) return run;
            offset -= run.length;
        }
        return {};
    }
    // Notes' focused element, asked through the application's accessibility service.
    AXElement body();

    // Runs what is due on the main loop, and what that queues, and waits for detached work in flight,
    // until none is left.
    void settle();
    // Moves the clock and settles.
    void advance(double seconds);
    // Advances `step` seconds at a time until `condition` holds, at most `limit` seconds; whether it came
    // to hold. A condition that holds already moves nothing.
    bool advanceUntil(const std::function<bool()>& condition, double limit, double step);

private:
    ScratchFolder scratch_{"session"};
    ScopedEnv home_{"HOME", scratch_.path().string()};
    std::string noteUUID_;
    std::string noteScriptID_;
    std::vector<std::string> otherUUIDs_;
    ManualClock clock_;
    MainLoop loop_{clock_};
    TaskRuntime tasks_{loop_};
    std::unique_ptr<SessionCore> core_;
    DesktopServices desktop_;
    std::shared_ptr<SessionConnection> control_;
    std::unique_ptr<SessionHands> hands_;
};

}  // namespace velloran
