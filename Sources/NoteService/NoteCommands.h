/*
 * The interface through which the note service writes to notes, whatever carries the writes out.
 * NoteService changes the implementation while it runs: opening the database may bring in another,
 * and a replaced database puts back the one given at construction, so a pointer fetched earlier
 * may be to the former one.
 */
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "NoteKitCore/Document/NoteDocument.h"
#include "NoteKitCore/Scripting/WriteResult.h"
#include "Platform/Date.h"

namespace velloran {

// The writes the note service makes to notes. An id is a note UUID or a scripting id.
class NoteCommands {
public:
    // Lets an implementation be destroyed through a pointer to this interface.
    virtual ~NoteCommands() = default;

    virtual WriteResult create(const std::string& folder, const std::string& markdown,
                               const std::optional<std::string>& title, bool createFolder) = 0;
    virtual WriteResult append(const std::string& id, const std::string& markdown,
                               const std::optional<Date>& expectedModified) = 0;
    virtual WriteResult upsertSection(const std::string& id, const std::string& heading, const std::string& markdown,
                                      const std::optional<Date>& expectedModified) = 0;
    virtual WriteResult move(const std::string& id, const std::string& folder) = 0;
    virtual void open(const std::string& id) = 0;
    virtual WriteResult replaceHTML(const std::string& id, const std::string& html,
                                    const std::optional<Date>& expectedModified) = 0;
};

}  // namespace velloran
