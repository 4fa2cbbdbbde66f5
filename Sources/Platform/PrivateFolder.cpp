/*
 * Creates folders only their owner can enter, refuses symbolic links below the support folder, and
 * strips group and other rights from existing trees. Creation runs the link check first, before
 * anything is made.
 */
#include "Platform/PrivateFolder.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "Platform/HomeFolder.h"

namespace velloran::PrivateFolder {

void make(const std::filesystem::path& folder) {
    refuseLinksBelowSupportFolder(folder);
    std::vector<std::filesystem::path> missing;
    // Climbs from the folder to its nearest existing ancestor, noting what is missing on the way.
    for (auto path = folder; !path.empty(); path = path.parent_path()) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            // A file where a folder goes would let whatever is kept there fail later, with a vaguer cause.
            if (!S_ISDIR(info.st_mode))
                throw std::filesystem::filesystem_error("mkdir", path, std::make_error_code(std::errc::not_a_directory));
            break;
        }
        missing.push_back(path);
        // The root is its own parent; without this the climb would not end there.
        if (path == path.parent_path()) break;
    }
    // Noted deepest first, so made in reverse: a parent has to exist before its child.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // The umask can take bits from mkdir's mode, hence the chmod. EEXIST means someone else
        // made the folder since the climb, and its mode is left alone.
        if (::mkdir(it->c_str(), 0700) == 0)
            ::chmod(it->c_str(), 0700);
        else if (errno != EEXIST)
            throw std::filesystem::filesystem_error("mkdir", *it, std::error_code(errno, std::generic_category()));
    }
}

namespace {

// Called by nftw for each entry; returning 0 keeps the walk going even when a chmod fails. A file
// of mode 0644 becomes 0600, one of 0755 becomes 0700.
int closeEntry(const char* path, const struct stat* info, int kind, FTW*) {
    bool isFolder = kind == FTW_D;
    // A file with another name elsewhere (a hard link) is not the folder's alone to change.
    bool isFile = kind == FTW_F && !S_ISLNK(info->st_mode) && info->st_nlink == 1;
    if ((isFolder || isFile) && info->st_uid == ::getuid() && (info->st_mode & 077) != 0)
        ::chmod(path, isFolder ? 0700 : info->st_mode & 0700);
    return 0;
}

}  // namespace

void refuseLinksBelowSupportFolder(const std::filesystem::path& path) {
    auto support = HomeFolder::supportFolder().lexically_normal();
    auto below = path.lexically_normal().lexically_relative(support);
    // A relative path that is empty, "." or begins with ".." is not below the support folder.
    if (below.empty() || below == "." || *below.begin() == "..") return;
    auto at = support;
    for (const auto& part : below) {
        if (part.empty()) continue;
        at /= part;
        struct stat info {};
        // Past a missing part nothing can exist yet, so no link can follow.
        if (::lstat(at.c_str(), &info) != 0) return;
        if (S_ISLNK(info.st_mode))
            throw std::filesystem::filesystem_error(
                "a link below the support folder", at,
                std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
}

void closeToOthers(const std::filesystem::path& folder) {
    constexpr int openFolders = 16;
    ::nftw(folder.c_str(), closeEntry, openFolders, FTW_PHYS);
}

}  // namespace velloran::PrivateFolder
