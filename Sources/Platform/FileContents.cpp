#include "Platform/FileContents.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/FileDescriptor.h"

namespace velloran::FileContents {

std::optional<std::string> read(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    bool ok = true;
    while (true) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    if (!ok) return std::nullopt;
    return bytes;
}

}  // namespace velloran::FileContents
