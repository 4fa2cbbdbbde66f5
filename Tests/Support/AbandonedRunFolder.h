#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/RunFolder.h"
#include "Platform/UUID.h"

namespace velloran {

// What a run of this program leaves when its process is killed: its folder "<prefix><UUID>" in
// `parent`, with the lock file that nobody holds any more.
inline std::filesystem::path abandonedRunFolder(const std::filesystem::path& parent, const std::string& prefix) {
    auto folder = parent / (prefix + newUUIDString());
    std::filesystem::create_directories(folder);
    std::ofstream(folder / RunFolder::lockFileName) << RunFolder::lockMark(folder.filename().string());
    return folder;
}

}  // namespace velloran
