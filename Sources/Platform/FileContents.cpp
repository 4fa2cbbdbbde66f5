#include "Platform/FileContents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/ShownPath.h"

namespace velloran::FileContents {

namespace {

Unread unreadAfterOpen(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return Unread::missing;
        // A link refused, and a socket, which cannot be opened at all.
        case ELOOP:
        case ENXIO: return Unread::notAFile;
        case EACCES:
        case EPERM: return Unread::denied;
        case ENAMETOOLONG: return Unread::tooLong;
        default: return Unread::failed;
    }
}

}  // namespace

Opened open(const std::filesystem::path& path, Links links) {
    // Not waiting: a FIFO opens at once this way, and is then refused for what it is.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return {FileDescriptor(), unreadAfterOpen(errno)};
    FileDescriptor file(fd);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return {FileDescriptor(), Unread::failed};
    if (!S_ISREG(info.st_mode)) return {FileDescriptor(), Unread::notAFile};
    return {std::move(file), Unread::failed};
}

Read readFile(const std::filesystem::path& path, Links links) {
    auto opened = open(path, links);
    if (!opened.file) return {std::nullopt, opened.unread};
    std::string bytes;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(opened.file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {std::nullopt, Unread::failed};
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return {std::move(bytes), Unread::failed};
}

std::optional<std::string> read(const std::filesystem::path& path, Links links) {
    return readFile(path, links).bytes;
}

std::string refusal(const std::filesystem::path& path, Unread unread) {
    auto shown = "“" + shownPath(path) + "”";
    switch (unread) {
        case Unread::missing: return shown + "不存在。";
        case Unread::notAFile: {
            auto kind = standsAt(path);
            return shown + "不是普通文件" + (kind.empty() ? "" : "（是" + kind + "）") + "，没有读取。";
        }
        case Unread::denied: return "没有权限读取" + shown + "。";
        case Unread::tooLong: return shown + "的名字太长，文件系统不接受。";
        case Unread::failed: return shown + "读不出来。";
    }
    return shown + "读不出来。";
}

std::string standsAt(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "";
    if (S_ISLNK(info.st_mode) && (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode))) return "一个链接";
    if (S_ISDIR(info.st_mode)) return "一个文件夹";
    if (S_ISFIFO(info.st_mode)) return "一个管道";
    if (S_ISSOCK(info.st_mode)) return "一个套接字";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "一个设备";
    return "";
}

}  // namespace velloran::FileContents
