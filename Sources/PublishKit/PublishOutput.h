#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/SharedFields.h"

namespace velloran {

// The result of one publishing run; which fields a platform fills is its writer's business.
struct PublishOutput {
    // Every file the run wrote, the main file first.
    std::vector<std::filesystem::path> files;
    // The run's texts, as the socket's publish record carries them.
    VELLORAN_PUBLISH_OUTPUT_FIELDS(VELLORAN_DECLARE_FIELD)

    bool operator==(const PublishOutput&) const = default;
};

}  // namespace velloran
