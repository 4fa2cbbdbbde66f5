#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Log.h"

// The log lines of the diagnostics report: this run's entries read back from the log file, and an
// archive of the lines of earlier runs ("diagnostics-log.txt" in the support folder, rewritten at
// shut-down). A line shows the message's fixed words and its codes and counts only: names, titles,
// paths and error texts stay out, so a report never carries what the user wrote.
namespace velloran::DiagnosticsLog {

inline constexpr std::string_view readFailure = "日志读取失败";
inline constexpr size_t archiveLimit = 200;

// "05-02 14:03:11 [write] 错误 method=notes.append code=CONFLICT", the date in the local time zone.
std::string line(const LogEntry& entry);

// The message as a report shows it. Words before the first key=value field are kept up to a colon;
// a field keeps its value when that is a whole number, or an error code, a method, a phase or a setting
// key; any other value becomes "…", and a "message=" field ends the line.
std::string redacted(std::string_view message);

// The last `limit` lines of this process from the last 24 hours in the log file, and none dated before
// `since`, oldest first; [readFailure] when the file cannot be read.
std::vector<std::string> recent(const std::filesystem::path& logFile, size_t limit, Date since = {});

std::filesystem::path archiveFile();
// The archive's lines; empty when it is missing or unreadable.
std::vector<std::string> archived();
// Appends this run's lines to the archive, keeping the last 200; failures are ignored. Only the end of the
// log the run wrote since it was launched is read: quitting does not wait for megabytes of earlier runs.
void archiveCurrentRun(const std::filesystem::path& logFile, Date launched);

}  // namespace velloran::DiagnosticsLog
