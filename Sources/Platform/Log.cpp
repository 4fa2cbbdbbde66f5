/*
 * Hands each log entry to the registered sinks in turn, on the thread that logs. One mutex guards
 * the list of sinks, and the memory sink guards its entries with its own.
 */
#include "Platform/Log.h"

#include <algorithm>

namespace velloran {

namespace {

std::mutex& sinksMutex() {
    // Made on first use, so a static initializer in another source file can already log.
    static std::mutex mutex;
    return mutex;
}

std::vector<std::shared_ptr<LogSink>>& sinks() {
    static std::vector<std::shared_ptr<LogSink>> list;
    return list;
}

}  // namespace

std::string_view toString(LogLevel level) { return level == LogLevel::error ? "error" : "info"; }

void MemoryLogSink::write(const LogEntry& entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
}

std::vector<LogEntry> MemoryLogSink::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

bool MemoryLogSink::contains(std::string_view fragment) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const LogEntry& e) { return e.message.find(fragment) != std::string::npos; });
}

void Log::addSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(sinksMutex());
    sinks().push_back(std::move(sink));
}

void Log::removeSink(const std::shared_ptr<LogSink>& sink) {
    std::lock_guard lock(sinksMutex());
    auto& list = sinks();
    // Drops every registration of the sink; one that was never added changes nothing.
    list.erase(std::remove(list.begin(), list.end(), sink), list.end());
}

void Log::emit(LogLevel level, std::string_view category, std::string message) {
    LogEntry entry{Date::now(), level, std::string(category), std::move(message)};
    std::vector<std::shared_ptr<LogSink>> targets;
    {
        std::lock_guard lock(sinksMutex());
        // Writing happens on a copy, outside the lock, so a sink may itself log or change the
        // list. The copy shares ownership: a sink removed meanwhile stays alive and may still
        // receive this entry.
        targets = sinks();
    }
    for (const auto& sink : targets) sink->write(entry);
}

}  // namespace velloran
