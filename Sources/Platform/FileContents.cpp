/*
 * Opens files by name and reads them within a byte bound. The open functions pass a raw descriptor
 * through retried() and regularOnly(), which yield either a regular file or the reason for having
 * none. readFile() chains the bounded open() to readRest(), and read() drops the reason. The
 * remaining functions put sizes and refusals into words, and look at the path again to name what
 * stands there.
 */
#include "Platform/FileContents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <utility>

#include "Platform/ShownPath.h"

namespace velloran::FileContents {

namespace {

Unread unreadAfterOpen(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return Unread::missing;
        // A link refused, a socket, which cannot be opened at all, and a folder opened to write.
        case ELOOP:
        case ENXIO:
        case EISDIR: return Unread::notAFile;
        case EACCES:
        case EPERM: return Unread::denied;
        case ENAMETOOLONG: return Unread::tooLong;
        default: return Unread::failed;
    }
}

// Not waiting: a FIFO opens at once this way, and is then refused for what it is.
constexpr int notWaiting = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Takes the result of an open call directly, because errno is read here when `fd` is negative. The
// type is checked on the open descriptor, not on the path, so it describes the file that will be
// read. A refusal closes the descriptor as `file` goes.
Opened regularOnly(int fd) {
    if (fd < 0) return {FileDescriptor(), 0, {unreadAfterOpen(errno)}};
    FileDescriptor file(fd);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return {FileDescriptor(), 0, {Unread::failed}};
    if (!S_ISREG(info.st_mode)) return {FileDescriptor(), 0, {Unread::notAFile}};
    return {std::move(file), static_cast<uintmax_t>(info.st_size), {}};
}

// Repeats a call that a signal interrupted; any other error leaves errno as regularOnly() needs
// it.
template <typename Call>
int retried(Call call) {
    int fd;
    do {
        fd = call();
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// O_NOFOLLOW concerns the last part of the path only: a link there fails with ELOOP, which becomes
// notAFile, while links among the folders before it are still followed.
int readFlags(Links links) { return O_RDONLY | notWaiting | (links == Links::refuse ? O_NOFOLLOW : 0); }

}  // namespace

Opened open(const std::filesystem::path& path, Links links) {
    return regularOnly(retried([&] { return ::open(path.c_str(), readFlags(links)); }));
}

Opened open(const std::filesystem::path& path, uintmax_t limit, Links links) {
    auto opened = open(path, links);
    // A file of exactly `limit` bytes passes. The refusal carries both numbers for the message.
    if (opened.file && opened.size > limit) return {FileDescriptor(), opened.size, {Unread::tooLarge, opened.size, limit}};
    return opened;
}

Opened openIn(int folder, const std::string& name, Links links) {
    return regularOnly(retried([&] { return ::openat(folder, name.c_str(), readFlags(links)); }));
}

Opened openOwn(const std::filesystem::path& path) {
    // O_APPEND puts each write at the end of the file, wherever reading has got to. An existing
    // file keeps its contents and its mode; 0600 applies only when the file is made.
    return regularOnly(
        retried([&] { return ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | notWaiting, 0600); }));
}

// Reads on from the descriptor's current offset, while the first check compares the size of the
// whole file.
Read readRest(int file, uintmax_t limit) {
    struct stat info {};
    if (::fstat(file, &info) != 0) return {std::nullopt, {Unread::failed}};
    auto size = static_cast<uintmax_t>(info.st_size);
    if (size > limit) return {std::nullopt, {Unread::tooLarge, size, limit}};
    // A file that says less than it holds (those of /proc say 0) is bounded as it is read.
    std::string bytes;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(file, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {std::nullopt, {Unread::failed}};
        if (n == 0) break;
        // Tested before the append, so `bytes` never grows past the limit. With a limit of 100 and
        // 90 bytes held, a read of 20 is refused with size 110, a lower bound since more may
        // follow.
        if (bytes.size() + static_cast<size_t>(n) > limit)
            return {std::nullopt, {Unread::tooLarge, bytes.size() + static_cast<size_t>(n), limit}};
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return {std::move(bytes), {}};
}

Read readFile(const std::filesystem::path& path, uintmax_t limit, Links links) {
    auto opened = open(path, limit, links);
    if (!opened.file) return {std::nullopt, opened.refused};
    return readRest(opened.file.get(), limit);
}

std::optional<std::string> read(const std::filesystem::path& path, uintmax_t limit, Links links) {
    return readFile(path, limit, links).bytes;
}

std::string reason(const std::filesystem::path& path, const Refused& refused) {
    switch (refused.unread) {
        case Unread::missing: return "找不到这个文件";
        case Unread::notAFile: {
            // Looks at the path as it is now, which may have changed since the open; an empty
            // answer leaves the bracketed part out.
            auto kind = standsAt(path);
            return "不是普通文件" + (kind.empty() ? "" : "（是" + kind + "）");
        }
        case Unread::denied: return "没有权限读取";
        case Unread::tooLong: return "名字太长，文件系统不接受";
        case Unread::tooLarge:
            return fmt::format("有 {}，超过 {} 的上限", shownSize(refused.size), shownSize(refused.limit));
        case Unread::failed: return "读不出来";
    }
    return "读不出来";
}

std::string refusal(const std::filesystem::path& path, const Refused& refused) {
    auto shown = "“" + shownPath(path) + "”";
    switch (refused.unread) {
        case Unread::missing: return shown + "不存在。";
        case Unread::notAFile:
        case Unread::tooLarge: return shown + reason(path, refused) + "，没有读取。";
        case Unread::denied: return "没有权限读取" + shown + "。";
        case Unread::tooLong: return shown + "的名字太长，文件系统不接受。";
        case Unread::failed: return shown + "读不出来。";
    }
    return shown + "读不出来。";
}

std::string standsAt(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "";
    // The stat() overwrites `info` with the target, so a link to a folder falls through and is
    // named as a folder. A dangling link, or one to a regular file, is named as the link itself.
    if (S_ISLNK(info.st_mode) && (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode))) return "一个链接";
    if (S_ISDIR(info.st_mode)) return "一个文件夹";
    if (S_ISFIFO(info.st_mode)) return "一个管道";
    if (S_ISSOCK(info.st_mode)) return "一个套接字";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "一个设备";
    return "";
}

std::optional<Refused> otherKind(const std::filesystem::path& path) {
    struct stat info {};
    // A path that cannot be examined, such as a dangling link, also gives none.
    if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return std::nullopt;
    return Refused{Unread::notAFile};
}

std::string shownSize(uintmax_t bytes) {
    constexpr std::pair<uintmax_t, const char*> units[] = {{uintmax_t{1} << 30, "GB"}, {1 << 20, "MB"}, {1 << 10, "KB"}};
    // Largest unit first, so the first one that fits is taken. 65536 is a whole number of KB and
    // gives "64 KB"; 1572864 is not a whole number of MB and gives "1.5 MB".
    for (auto [unit, name] : units) {
        if (bytes < unit) continue;
        if (bytes % unit == 0) return fmt::format("{} {}", bytes / unit, name);
        return fmt::format("{:.1f} {}", static_cast<double>(bytes) / static_cast<double>(unit), name);
    }
    return fmt::format("{} 字节", bytes);
}

}  // namespace velloran::FileContents
