#pragma once

#include <filesystem>
#include <span>

namespace velloran {

// Moves what stands at `file` out of the way, beside itself, under the first free name of
// "<file>.unreadable", "<file>.unreadable-2", ...: one set aside before stays as it is. The files named
// `file` plus one of `companions` (a database's "-wal", say) go with it, to the new name plus the same
// ending, so that they stay together and none is left to be taken for the next file's. Returns the new
// name. Throws std::filesystem::filesystem_error when a move fails; what moved before it stays moved.
std::filesystem::path setAside(const std::filesystem::path& file, std::span<const char* const> companions = {});

}  // namespace velloran
