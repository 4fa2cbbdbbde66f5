#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "NoteKitCore/Document/VelloranError.h"

namespace velloran {

// A row of quick open or of the backlinks list, and what a pick hands back.
struct NavigatorItem {
    struct Note {
        std::string uuid;  // as the note service gives it, in either letter case
        bool operator==(const Note&) const = default;
    };
    struct Folder {
        std::vector<std::string> path;  // from the top-level folder down
        bool operator==(const Folder&) const = default;
    };

    std::variant<Note, Folder> kind;
    std::string title;
    std::string detail;   // shown after the title: a note's folder, a folder's path and count
    std::string snippet;  // an excerpt on a second line; empty for none

    bool operator==(const NavigatorItem&) const = default;
};

// How the editor asks the note service for rows, the newest note of a folder and backlinks, and has a
// folder shown in Notes. Calls block and may come from any thread, several at once; failures are
// VelloranError.
class NoteNavigator {
public:
    virtual ~NoteNavigator() = default;
    // Rows in display order, rows of one kind next to each other: the recent notes for an empty query.
    virtual std::vector<NavigatorItem> search(const std::string& query, const std::vector<std::string>& recent) = 0;
    virtual std::optional<std::string> latestNote(const std::vector<std::string>& inFolder) = 0;
    virtual std::vector<NavigatorItem> backlinks(const std::string& of) = 0;
    // A navigator that cannot show folders leaves this out; the editor then opens the folder's newest note.
    virtual void showFolder(const std::vector<std::string>&) {
        throw VelloranError::invalidArgument("不支持打开文件夹。");
    }
};

}  // namespace velloran
