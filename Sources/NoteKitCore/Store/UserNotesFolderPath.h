#pragma once

#include <string>
#include <vector>

#include "NoteKitCore/Store/FolderInfo.h"

// Where the program keeps its own folders among the user's Notes folders.
namespace velloran::UserNotesFolderPath {

// "Velloran/<child>" when a folder "Velloran" stands at the top of the tree or one level below it,
// else "Quorvel/<child>".
std::string path(const std::vector<FolderInfo>& tree, const std::string& child);

}  // namespace velloran::UserNotesFolderPath
