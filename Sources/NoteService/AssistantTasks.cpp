/*
 * Keeps running tasks in a map by ticket under one mutex: begin() adds an entry, end() erases it
 * and stop() sleeps until the map is empty, so a ticket without its end() blocks stop() for good.
 */
#include "NoteService/AssistantTasks.h"

namespace velloran {

std::optional<AssistantTasks::Ticket> AssistantTasks::begin() {
    std::lock_guard guard(mutex_);
    if (stopping_) return std::nullopt;
    Ticket ticket = next_++;
    running_.emplace(ticket, nullptr);
    return ticket;
}

void AssistantTasks::onStop(Ticket ticket, std::function<void()> hook) {
    std::lock_guard guard(mutex_);
    auto found = running_.find(ticket);
    if (found == running_.end()) return;
    found->second = std::move(hook);
    // Runs with mutex_ held, as in stop(): a hook calling back into this object would deadlock.
    if (stopping_ && found->second) found->second();
}

void AssistantTasks::end(Ticket ticket) {
    std::lock_guard guard(mutex_);
    running_.erase(ticket);
    ended_.notify_all();
}

bool AssistantTasks::stopping() const {
    std::lock_guard guard(mutex_);
    return stopping_;
}

void AssistantTasks::stop() {
    std::unique_lock guard(mutex_);
    stopping_ = true;
    for (auto& [ticket, hook] : running_)
        if (hook) hook();
    ended_.wait(guard, [&] { return running_.empty(); });
}

}  // namespace velloran
