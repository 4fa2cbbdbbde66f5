/*
 * Builds the path of a child folder under one of two parent names, picked by searching the top two
 * levels of the folder tree for an exact name.
 */
#include "NoteKitCore/Store/UserNotesFolderPath.h"

#include <algorithm>

namespace velloran::UserNotesFolderPath {

std::string path(const std::vector<FolderInfo>& tree, const std::string& child) {
    auto named = [](const FolderInfo& node) { return node.name == "Velloran"; };
    bool found = std::any_of(tree.begin(), tree.end(), [&](const FolderInfo& top) {
        return named(top) || std::any_of(top.children.begin(), top.children.end(), named);
    });
    return std::string(found ? "Velloran" : "Quorvel") + "/" + child;
}

}  // namespace velloran::UserNotesFolderPath
