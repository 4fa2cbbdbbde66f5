#include "Platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

#include "Platform/FileContents.h"
#include "Platform/PrivateFolder.h"

namespace velloran {

std::optional<InstanceLock> InstanceLock::acquire(const std::filesystem::path& file) {
    PrivateFolder::make(file.parent_path());
    FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) throw std::system_error(errno, std::generic_category(), file.string());
    int result;
    do {
        result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        // Only a process that cannot take the lock reads it, to tell which one runs.
        std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), pid.data(), pid.size(), 0) < 0)
            throw std::system_error(errno, std::generic_category(), file.string());
        return InstanceLock(std::move(fd));
    }
    if (errno == EWOULDBLOCK) return std::nullopt;
    throw std::system_error(errno, std::generic_category(), file.string());
}

std::optional<int64_t> InstanceLock::holder(const std::filesystem::path& file) {
    auto text = FileContents::read(file);
    if (!text) return std::nullopt;
    int64_t pid = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), pid);
    if (error != std::errc() || end == text->data() || pid <= 0) return std::nullopt;
    return pid;
}

}  // namespace velloran
