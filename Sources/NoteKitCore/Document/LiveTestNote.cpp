/*
 * Tells live-test notes from others by title prefix and folder name together.
 */
#include "NoteKitCore/Document/LiveTestNote.h"

#include <algorithm>

namespace velloran::LiveTestNote {

bool inFolder(const std::vector<std::string>& folderPath) {
    // An empty path gives false, so matches() then refuses the note whatever its title.
    return std::find(folderPath.begin(), folderPath.end(), folder) != folderPath.end();
}

bool matches(std::string_view title, const std::vector<std::string>& folderPath) {
    return title.starts_with(titlePrefix) && inFolder(folderPath);
}

}  // namespace velloran::LiveTestNote
