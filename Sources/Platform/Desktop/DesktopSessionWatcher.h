#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Desktop/DesktopServices.h"
#include "Platform/SerialQueue.h"
#include "Platform/Timer.h"

namespace velloran {

// The desktop as it stands now: the services of the NotesSim desktop session while one answers at
// SessionAddress::socketPath(), the unserved ones while none does. A session may start after the
// application and end before it, any number of times: the watcher looks for one every `lookInterval`,
// greets it off the main loop (a session slow to answer holds nothing up), and notices when the one
// it has ends. Main loop only, except current().
class DesktopSessionWatcher : public std::enable_shared_from_this<DesktopSessionWatcher> {
public:
    static constexpr Clock::Duration lookInterval = std::chrono::milliseconds(500);
    // Runs on the main loop after each change, with the services as they are now.
    using Changed = std::function<void(const DesktopServices& now)>;

    // Greets a session that runs now on the calling thread, so that a launch beside one finds it at once.
    DesktopSessionWatcher(TaskQueue& mainLoop, std::string bundleID);
    ~DesktopSessionWatcher();
    DesktopSessionWatcher(const DesktopSessionWatcher&) = delete;
    DesktopSessionWatcher& operator=(const DesktopSessionWatcher&) = delete;

    // Starts looking; the state at this point is not reported.
    void watch(Changed changed);
    // Any thread.
    DesktopServices current() const;

private:
    void look();
    void greeted(std::shared_ptr<SessionConnection> connection);
    void change(DesktopServices now);

    TaskQueue& mainLoop_;
    std::string bundleID_;
    // The application's own pasteboards stay the same from one time without a session to the next.
    DesktopServices unserved_ = DesktopServices::unserved();
    mutable std::mutex mutex_;
    DesktopServices current_;
    Changed changed_;
    bool greeting_ = false;
    std::unique_ptr<Timer> looking_;
    SerialQueue greetings_{"com.velloran.desktop-session"};
};

}  // namespace velloran
