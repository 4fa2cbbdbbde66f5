/*
 * Keeps the current set of services in step with whether a session answers. On the main loop a
 * timer runs look(), which drops a closed connection or starts a greeting on a background queue;
 * greeted() takes the result back on the main loop, and change() swaps the set and reports it. The
 * mutex guards current_, which other threads may read.
 */
#include "Platform/Desktop/DesktopSessionWatcher.h"

#include <unistd.h>

#include "Platform/Desktop/SessionAddress.h"
#include "Platform/Desktop/SessionSocketChannel.h"
#include "Platform/Log.h"

namespace velloran {

namespace {

// None when nothing answers at the socket or what answers is no session of our protocol.
std::shared_ptr<SessionConnection> greet(TaskQueue& mainLoop, const std::string& bundleID) {
    auto channel = SessionSocketChannel::connect(SessionAddress::socketPath());
    if (!channel) return nullptr;
    return SessionConnection::open(std::move(channel), mainLoop,
                                   {SessionRole::app, bundleID, static_cast<int32_t>(getpid())});
}

}  // namespace

DesktopSessionWatcher::DesktopSessionWatcher(TaskQueue& mainLoop, std::string bundleID)
    : mainLoop_(mainLoop), bundleID_(std::move(bundleID)), current_(unserved_) {
    if (auto connection = greet(mainLoop_, bundleID_)) current_ = DesktopServices::served(std::move(connection));
}

// The greetings queue goes first and finishes a greeting in hand; its answer finds no watcher.
DesktopSessionWatcher::~DesktopSessionWatcher() = default;

void DesktopSessionWatcher::watch(Changed changed) {
    changed_ = std::move(changed);
    // A shared pointer must already own the watcher here, or the weak one is empty and no look
    // happens. Held weakly, the watcher is not kept alive by its own timer.
    looking_ = Timer::repeating(mainLoop_, lookInterval, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->look();
    });
}

DesktopServices DesktopSessionWatcher::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void DesktopSessionWatcher::look() {
    auto connection = current().connection;
    if (connection) {
        if (!connection->isOpen()) {
            Log::info("editor", "桌面会话已结束");
            change(unserved_);
        }
        return;
    }
    // One greeting at a time: one that takes two seconds is passed over by about four looks
    // instead of being queued again.
    if (greeting_) return;
    std::error_code error;
    // With the error argument, a failed check counts as no socket instead of throwing.
    if (!std::filesystem::exists(SessionAddress::socketPath(), error)) return;
    greeting_ = true;
    // The job carries copies and the main loop's reference, so it never touches the watcher from
    // the queue's thread.
    greetings_.async([weak = weak_from_this(), &mainLoop = mainLoop_, bundleID = bundleID_] {
        auto connection = greet(mainLoop, bundleID);
        mainLoop.async([weak, connection] {
            if (auto self = weak.lock()) self->greeted(connection);
        });
    });
}

void DesktopSessionWatcher::greeted(std::shared_ptr<SessionConnection> connection) {
    // Cleared before the check, so that a failed greeting is tried again at the next look.
    greeting_ = false;
    if (!connection || !connection->isOpen()) return;
    Log::info("editor", "已连接桌面会话");
    change(DesktopServices::served(std::move(connection)));
}

void DesktopSessionWatcher::change(DesktopServices now) {
    {
        // Released before the handler runs, since a handler that calls current() would otherwise
        // lock the same mutex twice.
        std::lock_guard lock(mutex_);
        current_ = now;
    }
    if (changed_) changed_(now);
}

}  // namespace velloran
