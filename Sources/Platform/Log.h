#pragma once

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.h"

namespace velloran {

enum class LogLevel { info, error };

struct LogEntry {
    Date date;
    LogLevel level = LogLevel::info;
    std::string category;  // "read", "write", "service", "editor", "tasks"
    std::string message;
};

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogEntry& entry) = 0;
};

// Keeps entries in memory; tests attach one to see what was logged.
class MemoryLogSink : public LogSink {
public:
    void write(const LogEntry& entry) override;
    std::vector<LogEntry> entries() const;
    bool contains(std::string_view fragment) const;

private:
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
};

// The log of the subsystem "com.velloran". Messages use {} placeholders; every argument is public.
class Log {
public:
    static constexpr const char* subsystem = "com.velloran";

    static void addSink(std::shared_ptr<LogSink> sink);
    static void removeSink(const std::shared_ptr<LogSink>& sink);

    template <typename... Args>
    static void info(std::string_view category, fmt::format_string<Args...> format, Args&&... args) {
        emit(LogLevel::info, category, fmt::format(format, std::forward<Args>(args)...));
    }
    template <typename... Args>
    static void error(std::string_view category, fmt::format_string<Args...> format, Args&&... args) {
        emit(LogLevel::error, category, fmt::format(format, std::forward<Args>(args)...));
    }

    static void emit(LogLevel level, std::string_view category, std::string message);
};

std::string_view toString(LogLevel level);

}  // namespace velloran
