/*
 * Puts a file in place by way of a hidden sibling. write() opens the folder once and does the rest
 * relative to that descriptor, so the check, the creation, the rename and the clean-up act on one
 * and the same directory even if its path is changed meanwhile. Contents and mode are settled
 * before the rename gives them the final name. removeLeftovers() knows the siblings by the shape
 * of name that write() builds, so the two must change together.
 */
#include "Platform/AtomicFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Platform/FileDescriptor.h"
#include "Platform/Unicode.h"
#include "Platform/UUID.h"

namespace velloran::AtomicFile {

namespace {

[[noreturn]] void fail(int error, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), path.string());
}

// The start of the name that the temporary name repeats: with the dots, the UUID and ".tmp" around it
// the temporary name stays within the 255 bytes a file name may take.
std::string_view temporaryStem(std::string_view name) { return Unicode::charactersWithin(name, 255 - 1 - 1 - 36 - 4); }

}  // namespace

void write(const std::filesystem::path& path, std::string_view bytes, Existing existing, mode_t mode) {
    auto folderPath = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    std::string name = path.filename().string();
    FileDescriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) fail(errno, folderPath);
    struct stat info {};
    // Spares the writing when the file is there already; one that appears after this check is
    // still caught by the rename. A symbolic link counts as a file here, even a dangling one.
    if (existing == Existing::keep && ::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return;

    std::string temporary = "." + std::string(temporaryStem(name)) + "." + newUUIDString() + ".tmp";
    FileDescriptor file(
        ::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) fail(errno, folderPath / temporary);
    // fchmod sets the mode exactly, whereas the umask narrows a mode passed to openat.
    bool written = ::fchmod(file.get(), mode) == 0 && writeAll(file.get(), bytes) && ::fsync(file.get()) == 0;
    // close() stands first so that it runs after a failed write too.
    written = file.close() && written;
    int error = errno;
    if (written) {
        // Without replacing, a writer that got there first wins.
        unsigned flags = existing == Existing::replace ? 0 : RENAME_NOREPLACE;
        if (::renameat2(folder.get(), temporary.c_str(), folder.get(), name.c_str(), flags) == 0) {
            ::fsync(folder.get());
            return;
        }
        error = errno;
        if (error == EEXIST && existing == Existing::keep) {
            ::unlinkat(folder.get(), temporary.c_str(), 0);
            return;
        }
    }
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    fail(error, path);
}

size_t removeLeftovers(const std::filesystem::path& folder) {
    size_t removed = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        const std::string_view ending = ".tmp";
        // The length test keeps the subtractions below from wrapping around: even an empty stem
        // leaves two dots, the UUID and the ending.
        if (!name.starts_with('.') || !name.ends_with(ending) || name.size() < 1 + 1 + uuidStringLength + ending.size())
            continue;
        auto uuid = std::string_view(name).substr(name.size() - ending.size() - uuidStringLength, uuidStringLength);
        if (!isUUIDString(uuid) || name[name.size() - ending.size() - uuidStringLength - 1] != '.') continue;
        struct stat info {};
        // lstat judges a link itself, not its target.
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        std::error_code removing;
        if (std::filesystem::remove(it->path(), removing)) ++removed;
    }
    return removed;
}

}  // namespace velloran::AtomicFile
