/*
 * Turns bursts of file events into one delayed callback, or into periodic callbacks while the file
 * cannot be opened. The public methods reach Core only through the serial queue, so its state
 * needs no lock. A file event restarts a one-shot timer; a failed open starts a repeating one,
 * whose ticks retry the open and call onQuiet whatever the outcome.
 */
#include "NoteKitCore/Store/ChangeWatcher.h"

#include <system_error>

#include "Platform/FileEventSource.h"
#include "Platform/Timer.h"

namespace velloran {

// The watcher's state, touched only on its queue. Handlers hold it weakly.
struct ChangeWatcher::Core : std::enable_shared_from_this<Core> {
    Core(const ChangeWatcher& owner, SerialQueue& queue, double silence, double pollInterval)
        : owner(owner), queue(queue), quiet(silence, pollInterval) {}

    const ChangeWatcher& owner;
    SerialQueue& queue;
    ChangeQuiet quiet;
    std::unique_ptr<FileEventSource> source;
    std::unique_ptr<Timer> silenceTimer;
    std::unique_ptr<Timer> pollTimer;
    bool started = false;

    // Core owns the timers, so a strong pointer in their handlers would form a cycle and keep it
    // alive.
    template <typename F>
    std::function<void()> weakly(F action) {
        return [weak = weak_from_this(), action] {
            if (auto core = weak.lock()) action(*core);
        };
    }

    void start() {
        // A repeated start leaves the running source and timers alone; stop clears the flag, so
        // the watcher can be started again.
        if (started) return;
        started = true;
        if (!openSource()) fallBackToPolling();
    }

    void stop() {
        source.reset();
        silenceTimer.reset();
        pollTimer.reset();
        started = false;
    }

    bool openSource() {
        try {
            source = std::make_unique<FileEventSource>(
                owner.walURL, queue, [weak = weak_from_this()](FileEvent event) {
                    if (auto core = weak.lock()) core->fileEvent(event);
                });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    void fileEvent(FileEvent event) {
        if (event == FileEvent::replaced) {
            // The old file is gone; what was written to the new one before it is watched counts as a change.
            source.reset();
            // Without a file to watch, the next poll reports the change, so no quiet period is
            // armed here.
            if (!openSource()) {
                fallBackToPolling();
                return;
            }
        }
        arm();
    }

    void arm() {
        quiet.fileEvent(queue.clock().now());
        // Replacing the timer restarts the wait: with a silence of 2 seconds, events at 0 and 1
        // lead to one call at 3.
        silenceTimer = Timer::oneShot(queue, Clock::seconds(quiet.silence), weakly([](Core& core) { core.owner.onQuiet(); }));
    }

    void fallBackToPolling() {
        quiet.markFallback();
        pollTimer = Timer::repeating(queue, Clock::seconds(quiet.pollInterval), weakly([](Core& core) { core.poll(); }));
    }

    void poll() {
        // Watch the file again as soon as it exists; the callback below covers what happened before.
        if (openSource()) {
            quiet.markWatching();
            pollTimer.reset();
        }
        owner.onQuiet();
    }
};

ChangeWatcher::ChangeWatcher(std::filesystem::path walURL, double silence, double pollInterval,
                             std::function<void()> onQuiet, Clock& clock)
    : walURL(std::move(walURL)), onQuiet(std::move(onQuiet)), queue_("com.velloran.watch", clock) {
    core_ = std::make_shared<Core>(*this, queue_, silence, pollInterval);
}

ChangeWatcher::~ChangeWatcher() {
    // Waits until the stop has run on the queue, while the members Core refers to still exist.
    queue_.sync([this] { core_->stop(); });
}

void ChangeWatcher::start() {
    queue_.async([core = core_] { core->start(); });
}

void ChangeWatcher::stop() {
    queue_.async([core = core_] { core->stop(); });
}

ChangeQuiet ChangeWatcher::quiet() {
    return queue_.sync([this] { return core_->quiet; });
}

}  // namespace velloran
