#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Date.h"

namespace velloran::PublishKit {

// The folder a run writes into. An override that is not blank names it exactly as given (nothing
// trimmed, expanded or appended) and must be an absolute path: this process's working folder is not
// the caller's, so a relative one throws INVALID_ARGUMENT. Otherwise "Quorvel/<day>-<safe title>" in
// the user's Pictures folder. Nothing is created.
std::filesystem::path outputDirectory(std::string_view title, const std::optional<std::string>& override, Date now);

}  // namespace velloran::PublishKit
