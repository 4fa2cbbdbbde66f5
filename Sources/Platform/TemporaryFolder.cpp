#include "Platform/TemporaryFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "Platform/FileDescriptor.h"

namespace velloran::TemporaryFolder {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& where, int error) {
    throw std::filesystem::filesystem_error(what, where, std::error_code(error, std::generic_category()));
}

}  // namespace

std::filesystem::path path() {
    const char* base = std::getenv("TMPDIR");
    std::filesystem::path parent = base && *base ? base : "/tmp";
    // $TMPDIR may name a folder that does not exist yet; it is the user's own, so it is made as usual.
    std::filesystem::create_directories(parent);
    auto folder = parent / ("velloran-" + std::to_string(::getuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot make temporary folder", folder, errno);
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) fail("temporary folder is not a folder of its own", folder, errno);
    struct stat info {};
    int rc = ::fstat(fd.get(), &info);
    int error = errno;
    if (rc == 0 && info.st_uid == ::getuid() && (info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
        rc = -1;
        error = errno;
    }
    if (rc != 0) fail("cannot inspect temporary folder", folder, error);
    if (info.st_uid != ::getuid()) fail("temporary folder belongs to another user", folder, EPERM);
    return folder;
}

RunFolder makeRunFolder(std::string_view prefix) { return RunFolder(path(), prefix); }

size_t removeAbandoned() {
    try {
        // A run folder is told by its lock file, whatever its prefix.
        return RunFolder::removeAbandoned(path(), "");
    } catch (const std::filesystem::filesystem_error&) {
        // A folder that cannot be made safe is looked at again at the next start.
        return 0;
    }
}

}  // namespace velloran::TemporaryFolder
