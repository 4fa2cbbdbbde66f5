/*
 * Renames a file and then its companions to one numbered name, looking for a number whose
 * companion names are free before moving anything. The renames are separate steps, and none of
 * them overwrites a name taken meanwhile.
 */
#include "Platform/SetAside.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace velloran {

namespace {

std::filesystem::path withEnding(const std::filesystem::path& file, const char* ending) {
    auto named = file;
    named += ending;
    return named;
}

[[noreturn]] void fail(const std::filesystem::path& from, const std::filesystem::path& to) {
    throw std::filesystem::filesystem_error("set aside", from, to, std::error_code(errno, std::generic_category()));
}

}  // namespace

std::filesystem::path setAside(const std::filesystem::path& file, std::span<const char* const> companions) {
    for (int number = 1;; ++number) {
        auto aside = withEnding(file, number == 1 ? ".unreadable" : (".unreadable-" + std::to_string(number)).c_str());
        bool free = true;
        for (const char* ending : companions) {
            std::error_code unknown;
            // symlink_status doesn't follow links, so a dangling link also counts as taken.
            if (std::filesystem::exists(std::filesystem::symlink_status(withEnding(aside, ending), unknown))) free = false;
        }
        if (!free) continue;
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
            // The main name is not checked beforehand: the rename itself finds it taken, and the
            // next number is tried.
            if (errno == EEXIST) continue;
            fail(file, aside);
        }
        for (const char* ending : companions) {
            auto from = withEnding(file, ending), to = withEnding(aside, ending);
            // A companion that doesn't exist is skipped.
            if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0 && errno != ENOENT)
                fail(from, to);
        }
        return aside;
    }
}

}  // namespace velloran
