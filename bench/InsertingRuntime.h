#pragma once

// What the inserter benches share: an editor runtime and a safe inserter over a session showing one
// note, the main thread's CPU clock, and a loop turned in real time.
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "EditorKit/EditorEnvironment.h"
#include "EditorKit/EditorLibrary.h"
#include "EditorKit/EditorRuntime.h"
#include "EditorKit/SafeInserter.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "Platform/ResourceFolder.h"
#include "Platform/UI/UIApplication.h"
#include "Platform/UserDefaults.h"
#include "Tests/Support/SessionTestbed.h"

namespace velloran {

inline double threadCPUMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Turns the loop until `done` or the time is up. The library reads the note through the session's Apple
// Events from the pool, which the loop serves: the loop turns while that work runs, instead of waiting for
// it as settle() does. The virtual clock follows the real one, so the waits take their real time.
inline void turnUntil(SessionTestbed& session, const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto started = std::chrono::steady_clock::now();
    auto last = started;
    while (!done() && std::chrono::steady_clock::now() - started < limit) {
        session.loop().runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto now = std::chrono::steady_clock::now();
        session.clock().advance(std::chrono::duration<double>(now - last).count());
        last = now;
    }
}

// An editor runtime over the session's Notes, built as the application builds it.
struct EditorBed {
    explicit EditorBed(const SessionTestbed::Options& options) : session(options) {}

    SessionTestbed session;
    DesktopServices desktop = session.desktop();
    std::shared_ptr<EditorEnvironment> environment = std::make_shared<EditorEnvironment>(session.loop(), desktop.pasteboards);
    std::filesystem::path home = session.database().parent_path();
    std::shared_ptr<EditorSettings> settings =
        std::make_shared<EditorSettings>(std::make_shared<UserDefaults>(home / "defaults.json"), desktop.permissions);
    std::shared_ptr<EditorLibrary> library = std::make_shared<EditorLibrary>(
        std::make_shared<StoreReader>(), home / "backups", true, [] { return false; }, desktop.appleEvents, session.clock());
    UIApplication ui;
    EditorRuntime runtime{settings, library, std::make_shared<FocusedNoteBox>(),
                          EditorRuntime::Surroundings{desktop, environment, ui, session.tasks()}};
};

// Notes counts attachments by script: the script host built beside the benches.
inline void useBuiltScriptHost() {
    auto scriptHost = ResourceFolder::executableFolder().parent_path() / "NotesSim" / "osascript";
    setenv("VELLORAN_OSASCRIPT", scriptHost.c_str(), 1);
}

// The session's Notes showing `body`, an editor runtime over it and the inserter the runtime would make,
// with nobody typing.
struct InsertingRuntime : EditorBed {
    explicit InsertingRuntime(ParsedNote body) : EditorBed({.body = std::move(body)}) { useBuiltScriptHost(); }

    SafeInserter inserter{runtime.actions(), runtime.panels(), [] { return int64_t{0}; }, [] { return true; }};
};

}  // namespace velloran
