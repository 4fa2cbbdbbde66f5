#include "Platform/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <charconv>
#include <system_error>

#include "Platform/FileContents.h"
#include "Platform/HomeFolder.h"
#include "Platform/PrivateFolder.h"

namespace velloran {

namespace {

std::filesystem::path rotated(const std::filesystem::path& file) {
    auto older = file;
    older += ".1";
    return older;
}

std::string escaped(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (char c : message) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::string unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char next = text[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

std::optional<LogLevel> parseLevel(std::string_view text) {
    for (auto level : {LogLevel::info, LogLevel::error})
        if (toString(level) == text) return level;
    return std::nullopt;
}

// Appends the matching entries of one file; false when it exists and cannot be read.
bool collect(const std::filesystem::path& file, pid_t process, Date since, std::vector<LogEntry>& entries) {
    auto text = FileContents::read(file);
    if (!text) {
        std::error_code error;
        return !std::filesystem::exists(file, error) && !error;
    }
    std::string_view rest(*text);
    while (!rest.empty()) {
        auto end = rest.find('\n');
        if (end == std::string_view::npos) break;  // a line still being written
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        std::string_view fields[5];
        size_t count = 0;
        for (; count < 4; ++count) {
            auto tab = line.find('\t');
            if (tab == std::string_view::npos) break;
            fields[count] = line.substr(0, tab);
            line.remove_prefix(tab + 1);
        }
        if (count < 4) continue;
        fields[4] = line;
        long long pid = 0;
        auto [end2, failure] = std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), pid);
        auto date = Date::parseISO8601(fields[0]);
        auto level = parseLevel(fields[3]);
        if (failure != std::errc() || end2 != fields[1].data() + fields[1].size() || !date || !level) continue;
        if (pid != process || *date < since) continue;
        entries.push_back({*date, *level, std::string(fields[2]), unescaped(fields[4])});
    }
    return true;
}

}  // namespace

std::filesystem::path LogFile::standardFile() { return HomeFolder::supportFolder() / "velloran.log"; }

LogFile::LogFile(std::filesystem::path file) {
    try {
        PrivateFolder::make(file.parent_path());
    } catch (const std::filesystem::filesystem_error&) {
        return;
    }
    std::error_code error;
    if (std::filesystem::file_size(file, error) >= rotationSize && !error)
        std::filesystem::rename(file, rotated(file), error);
    // Not waiting for a reader of a pipe of that name: the log is a file, or there is none.
    fd_.reset(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat info {};
    if (fd_ && (::fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode))) fd_.reset();
}

void LogFile::write(const LogEntry& entry) {
    std::string line = fmt::format("{}\t{}\t{}\t{}\t{}\n", entry.date.iso8601(true), ::getpid(), escaped(entry.category),
                                   toString(entry.level), escaped(entry.message));
    std::lock_guard lock(mutex_);
    // One write per line: appends of several processes do not interleave inside a line.
    if (fd_) writeAll(fd_.get(), line);
}

std::optional<std::vector<LogEntry>> LogFile::read(const std::filesystem::path& file, pid_t process, Date since) {
    std::vector<LogEntry> entries;
    if (!collect(rotated(file), process, since, entries) || !collect(file, process, since, entries))
        return std::nullopt;
    return entries;
}

}  // namespace velloran
