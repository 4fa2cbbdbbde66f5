#include "Platform/InstanceLock.h"

#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "Platform/FileContents.h"
#include "Platform/PrivateFolder.h"
#include "Platform/ShownPath.h"

namespace velloran {

namespace {

// A process id and a line feed.
constexpr uintmax_t largestRecord = 64;

[[noreturn]] void refuse(const std::filesystem::path& file, const std::string& why, const char* advice = "") {
    throw InstanceLock::Refused(
        fmt::format("“{}”{}。quorvel 靠这个文件确认只有一个在运行{}。", shownPath(file), why, advice));
}

std::string systemWords(int error) { return std::strerror(error); }

// Whether the file holds what a run of the program leaves there: its process id, or nothing yet (a run
// that ended between making the file and writing it).
bool holdsRecord(int file) {
    char bytes[largestRecord + 1];
    ssize_t got;
    do {
        got = ::pread(file, bytes, sizeof bytes, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0 || static_cast<uintmax_t>(got) > largestRecord) return false;
    std::string_view text(bytes, static_cast<size_t>(got));
    if (text.ends_with('\n')) text.remove_suffix(1);
    return text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::optional<InstanceLock> InstanceLock::acquire(const std::filesystem::path& file) {
    try {
        PrivateFolder::make(file.parent_path());
    } catch (const std::filesystem::filesystem_error& error) {
        refuse(file, fmt::format("所在的文件夹建不起来（{}）", systemWords(error.code().value())));
    }
    auto opened = FileContents::openOwn(file);
    const int openError = errno;
    // A folder made read-only since an earlier run: the file that run made still takes the lock, without
    // this process's id.
    bool writable = true;
    if (!opened.file && (openError == EROFS || openError == EACCES)) {
        if (auto existing = FileContents::open(file, FileContents::Links::refuse); existing.file) {
            opened = std::move(existing);
            writable = false;
        }
    }
    if (!opened.file) {
        if (opened.refused.unread == FileContents::Unread::notAFile)
            refuse(file, FileContents::reason(file, opened.refused), "，请把它移走再启动");
        refuse(file, fmt::format("打不开（{}）", systemWords(openError)));
    }
    int result;
    do {
        result = ::flock(opened.file.get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno == EWOULDBLOCK) return std::nullopt;
    if (result != 0) refuse(file, fmt::format("锁不上（{}）", systemWords(errno)));
    // A file of someone else's at the name is theirs: it is neither written over nor taken for the lock.
    if (!holdsRecord(opened.file.get())) refuse(file, "不是 Quorvel 写的，这个文件也没有动", "，请把它移走再启动");
    // Only a process that cannot take the lock reads it, to tell which one runs.
    std::string pid = std::to_string(::getpid()) + "\n";
    if (writable && (::ftruncate(opened.file.get(), 0) != 0 || !writeAll(opened.file.get(), pid)))
        refuse(file, fmt::format("写不进去（{}）", systemWords(errno)));
    return InstanceLock(std::move(opened.file));
}

std::optional<int64_t> InstanceLock::holder(const std::filesystem::path& file) {
    auto text = FileContents::read(file, largestRecord, FileContents::Links::refuse);
    if (!text) return std::nullopt;
    int64_t pid = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), pid);
    if (error != std::errc() || end == text->data() || pid <= 0) return std::nullopt;
    return pid;
}

}  // namespace velloran
