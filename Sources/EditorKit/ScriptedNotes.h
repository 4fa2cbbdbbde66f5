#pragma once

#include <memory>
#include <optional>
#include <string>

#include "NoteKitCore/Scripting/WriteResult.h"
#include "Platform/Date.h"

namespace velloran {

class StoreReader;

// The background writes the editor makes itself (template notes) or falls back on (a note's body when
// the editor could not write it): the script writer's creation and append. Calls block while the
// script runs; any thread may make them.
class ScriptedNotes {
public:
    virtual ~ScriptedNotes() = default;
    virtual WriteResult create(const std::string& folder, const std::string& markdown,
                               const std::optional<std::string>& title, bool createFolder) const = 0;
    virtual WriteResult append(const std::string& id, const std::string& markdown,
                               const std::optional<Date>& expectedModified, bool allowShared) const = 0;

    // The script writer over the store, with its default backup folder and safety reader.
    static std::shared_ptr<const ScriptedNotes> scriptWriter(std::shared_ptr<StoreReader> store);
};

}  // namespace velloran
