#include "Platform/RunFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "Platform/FileContents.h"
#include "Platform/UUID.h"

namespace velloran {

namespace fs = std::filesystem;

namespace {

FileDescriptor openFolder(const fs::path& path) {
    return FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool isRunName(std::string_view name, std::string_view prefix) {
    return name.starts_with(prefix) && name.size() >= prefix.size() + uuidStringLength &&
           isUUIDString(name.substr(name.size() - uuidStringLength));
}

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// The folders this process holds, for removeHeld().
struct HeldFolders {
    std::mutex lock;
    std::multiset<fs::path> paths;
};
HeldFolders& heldFolders() {
    static HeldFolders folders;
    return folders;
}

// Far more than a mark takes: a longer file is no mark.
constexpr size_t markBytes = 256;

// Whether the file holds exactly the mark of the folder of that name.
bool holdsMark(int file, const fs::path& folderPath) {
    std::string expected = RunFolder::lockMark(folderPath.filename().string());
    char bytes[markBytes];
    ssize_t got;
    do {
        got = ::pread(file, bytes, sizeof bytes, 0);
    } while (got < 0 && errno == EINTR);
    return got >= 0 && std::string_view(bytes, static_cast<size_t>(got)) == expected;
}

// The folder's lock file when it is a file of this user's, with the folder's mark, in a folder of this
// user's; none otherwise.
FileDescriptor ownLockFile(const fs::path& folderPath) {
    FileDescriptor folder = openFolder(folderPath);
    struct stat folderInfo {};
    if (!folder || ::fstat(folder.get(), &folderInfo) != 0 || folderInfo.st_uid != ::geteuid()) return {};
    auto lockFile = FileContents::openIn(folder.get(), std::string(RunFolder::lockFileName), FileContents::Links::refuse);
    struct stat fileInfo {};
    if (!lockFile.file || ::fstat(lockFile.file.get(), &fileInfo) != 0 || fileInfo.st_uid != ::geteuid() ||
        !holdsMark(lockFile.file.get(), folderPath))
        return {};
    return std::move(lockFile.file);
}

}  // namespace

std::string RunFolder::lockMark(std::string_view folderName) {
    return "Quorvel run folder " + std::string(folderName) + "\n";
}

RunFolder::RunFolder(const fs::path& parent, std::string_view prefix, mode_t mode) {
    auto path = parent / (std::string(prefix) + newUUIDString());
    if (::mkdir(path.c_str(), 0700) != 0) fail("cannot make folder", path, errno);
    try {
        FileDescriptor folder = openFolder(path);
        if (!folder || ::fchmod(folder.get(), mode) != 0) fail("cannot hold folder", path, errno);
        // The lock file takes its name only once it is held, so that a sweep never finds it free while
        // the run goes on. A file system without locks leaves it unheld; a sweep cannot hold it either
        // and leaves the folder.
        constexpr const char* unheld = ".velloran-run.new";
        std::string held(lockFileName);
        FileDescriptor lockFile(
            ::openat(folder.get(), unheld, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!lockFile) fail("cannot hold folder", path, errno);
        auto mark = lockMark(path.filename().string());
        if (::write(lockFile.get(), mark.data(), mark.size()) != static_cast<ssize_t>(mark.size()))
            fail("cannot hold folder", path, errno == 0 ? EIO : errno);
        lockWhole(lockFile.get(), LOCK_EX);
        if (::renameat(folder.get(), unheld, folder.get(), held.c_str()) != 0) fail("cannot hold folder", path, errno);
        hold_ = std::move(lockFile);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
        throw;
    }
    path_ = std::move(path);
    auto& held = heldFolders();
    std::lock_guard guard(held.lock);
    held.paths.insert(path_);
}

RunFolder::~RunFolder() {
    if (!hold_) return;
    {
        auto& held = heldFolders();
        std::lock_guard guard(held.lock);
        auto found = held.paths.find(path_);
        // Taken away already by removeHeld().
        if (found == held.paths.end()) return;
        held.paths.erase(found);
    }
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

size_t RunFolder::removeHeld() {
    auto& held = heldFolders();
    std::lock_guard guard(held.lock);
    size_t removed = 0;
    for (const auto& path : held.paths) {
        std::error_code ignored;
        if (fs::remove_all(path, ignored) > 0) ++removed;
    }
    held.paths.clear();
    return removed;
}

size_t RunFolder::removeAbandoned(const fs::path& parent, std::string_view prefix,
                                  const std::function<void(const fs::path&)>& beforeRemoving) {
    size_t removed = 0;
    std::error_code error;
    for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
        if (!isRunName(it->path().filename().string(), prefix)) continue;
        FileDescriptor lockFile = ownLockFile(it->path());
        if (!lockFile || !lockWhole(lockFile.get(), LOCK_EX | LOCK_NB)) continue;
        if (beforeRemoving) beforeRemoving(it->path());
        std::error_code removal;
        if (fs::remove_all(it->path(), removal) > 0 && !removal) ++removed;
    }
    return removed;
}

}  // namespace velloran
