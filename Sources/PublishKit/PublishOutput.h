#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "NoteKitCore/Document/VelloranError.h"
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

// What a run that was cancelled ends with: nobody waits for it, and it leaves nothing.
inline VelloranError cancelledRun() { return {"WRITE_FAILED", "发布已取消，什么也没有写入。"}; }

}  // namespace velloran
