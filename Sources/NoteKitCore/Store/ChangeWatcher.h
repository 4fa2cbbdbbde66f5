#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "NoteKitCore/Store/ChangeQuiet.h"
#include "Platform/SerialQueue.h"

namespace velloran {

class FileEventSource;
class Timer;

// Tells its owner when the Notes database's write-ahead log has been written and then stayed quiet for
// `silence` seconds. When the log cannot be watched it calls `onQuiet` every `pollInterval` seconds
// instead, and goes back to watching as soon as the file can be opened again (SQLite deletes and
// recreates the log when Notes closes and reopens the database). Every state change and every callback
// runs on the serial queue "com.velloran.watch". Quiet periods and polls are timed on `clock`.
class ChangeWatcher {
public:
    ChangeWatcher(std::filesystem::path walURL, double silence, double pollInterval, std::function<void()> onQuiet,
                  Clock& clock = Clock::system());
    // Stops the watcher: sources and timers are cancelled and the descriptors closed.
    ~ChangeWatcher();
    ChangeWatcher(const ChangeWatcher&) = delete;
    ChangeWatcher& operator=(const ChangeWatcher&) = delete;

    const std::filesystem::path walURL;
    const std::function<void()> onQuiet;

    // Both queue their work and return at once.
    void start();
    void stop();

    // The policy record as it stands once the work queued so far has run.
    ChangeQuiet quiet();

private:
    struct Core;

    std::shared_ptr<Core> core_;
    // Declared last so that it is joined before the state its tasks touch goes away.
    SerialQueue queue_;
};

}  // namespace velloran
