#include "Platform/LogFile.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <string_view>
#include <system_error>
#include <utility>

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

// One line as the sink writes it, with its process id; none for anything else.
std::optional<std::pair<long long, LogEntry>> parsed(std::string_view line) {
    std::string_view fields[5];
    size_t count = 0;
    for (; count < 4; ++count) {
        auto tab = line.find('\t');
        if (tab == std::string_view::npos) return std::nullopt;
        fields[count] = line.substr(0, tab);
        line.remove_prefix(tab + 1);
    }
    fields[4] = line;
    long long pid = 0;
    auto [end, failure] = std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), pid);
    auto date = Date::parseISO8601(fields[0]);
    auto level = parseLevel(fields[3]);
    if (failure != std::errc() || end != fields[1].data() + fields[1].size() || !date || !level) return std::nullopt;
    return std::pair{pid, LogEntry{*date, *level, std::string(fields[2]), unescaped(fields[4])}};
}

bool readAt(int fd, std::string& bytes, off_t at) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The pieces of one line read back to front, joined in the file's order after `start`.
std::string joined(std::string_view start, const std::vector<std::string>& laterFirst) {
    std::string line(start);
    for (auto piece = laterFirst.rbegin(); piece != laterFirst.rend(); ++piece) line += *piece;
    return line;
}

// How far back from a file's end a reader looks. A file grows past its rotation size only while one run
// writes on, and the lines a reader wants are the newest: what lies further back, or a file of gigabytes
// put in the log's place, is not read.
constexpr off_t readBackLimit = 2 * LogFile::rotationSize;

// Hands each complete line of the file to `visit`, the last first, until it answers false: a reader wants
// the newest lines, and the file may hold megabytes of older ones. A last line without its line feed is
// still being written and is left out, and so is the first line found when the walk stops at its limit.
// False when the file is there and cannot be read.
bool eachLineBackwards(const std::filesystem::path& file, const std::function<bool(std::string_view)>& visit) {
    // Without waiting: a pipe in its place is refused, not read.
    auto opened = FileContents::open(file);
    if (!opened.file) return opened.refused.unread == FileContents::Unread::missing;
    const int fd = opened.file.get();
    constexpr off_t blockSize = 64 * 1024;
    off_t end = static_cast<off_t>(opened.size);
    const off_t stop = std::max<off_t>(0, end - readBackLimit);
    // Whether a line feed was seen after `end`, and the pieces after `end` of the line it ends.
    bool lineEnded = false;
    std::vector<std::string> later;
    std::string bytes;
    while (end > stop) {
        off_t start = std::max<off_t>(stop, end - blockSize);
        bytes.resize(static_cast<size_t>(end - start));
        if (!readAt(fd, bytes, start)) return false;
        end = start;
        size_t stop = bytes.size();
        for (size_t feed = bytes.rfind('\n'); feed != std::string::npos;
             feed = feed == 0 ? std::string::npos : bytes.rfind('\n', feed - 1)) {
            if (lineEnded && !visit(joined(std::string_view(bytes).substr(feed + 1, stop - feed - 1), later))) return true;
            later.clear();
            lineEnded = true;
            stop = feed;
        }
        if (lineEnded) later.emplace_back(bytes, 0, stop);
    }
    // The file's first line; a walk cut short may have found the end of one only.
    if (lineEnded && stop == 0) visit(joined({}, later));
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
    fd_ = FileContents::openOwn(file).file;
}

std::string LogFile::line(const LogEntry& entry) {
    return fmt::format("{}\t{}\t{}\t{}\t{}\n", entry.date.iso8601(true), ::getpid(), escaped(entry.category),
                       toString(entry.level), escaped(entry.message));
}

void LogFile::write(const LogEntry& entry) {
    std::string text = line(entry);
    std::lock_guard lock(mutex_);
    // One write per line: appends of several processes do not interleave inside a line.
    if (fd_) writeAll(fd_.get(), text);
}

std::optional<std::vector<LogEntry>> LogFile::read(const std::filesystem::path& file, pid_t process, Date since,
                                                     size_t limit) {
    std::vector<LogEntry> newestFirst;
    bool older = false;
    // Lines are appended as they are dated: the first one older than `since` ends the walk.
    auto visit = [&](std::string_view line) {
        auto entry = parsed(line);
        if (!entry) return true;
        if (entry->second.date < since) {
            older = true;
            return false;
        }
        if (entry->first == process) newestFirst.push_back(std::move(entry->second));
        return newestFirst.size() < limit;
    };
    if (!eachLineBackwards(file, visit)) return std::nullopt;
    if (!older && newestFirst.size() < limit && !eachLineBackwards(rotated(file), visit)) return std::nullopt;
    return std::vector<LogEntry>(newestFirst.rbegin(), newestFirst.rend());
}

}  // namespace velloran
