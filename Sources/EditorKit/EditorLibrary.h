#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "NoteKitCore/Document/NoteDocument.h"
#include "NoteKitCore/Scripting/ScriptReader.h"

namespace velloran {

class AppleEvents;
class Clock;
class StoreReader;

// The editor's access to what lies outside the Notes window: its own connection to the Notes database,
// the folder backups go to, the application's read-only switch, how a note is read for its backup, and
// how Notes counts a note's attachments. Nothing of it changes after construction; prepare() and
// attachmentCount() may be called from any thread.
class EditorLibrary {
public:
    // How many attachments Notes counts in the note of a scripting id; blocks while Notes answers.
    using AttachmentCounter = std::function<int64_t(const std::string& scriptID)>;

    // `useNativeReader`: read a note for its backup through Notes itself (Apple Events), else through
    // its scripts. `readOnly` is asked afresh at every check, from any thread. Backups are dated by
    // `clock`. `countAttachments`: none asks Notes' attachment-count script.
    EditorLibrary(std::shared_ptr<StoreReader> store, std::filesystem::path backupRoot, bool useNativeReader,
                  std::function<bool()> readOnly, std::shared_ptr<AppleEvents> appleEvents, Clock& clock,
                  AttachmentCounter countAttachments = nullptr);
    EditorLibrary(const EditorLibrary&) = delete;
    EditorLibrary& operator=(const EditorLibrary&) = delete;

    StoreReader& store() const { return *store_; }
    const std::shared_ptr<StoreReader>& sharedStore() const { return store_; }
    const std::filesystem::path& backupRoot() const { return backupRoot_; }
    bool useNativeReader() const { return useNativeReader_; }
    bool readOnly() const { return readOnly_(); }
    Clock& clock() const { return clock_; }
    AppleEvents& appleEvents() const { return *appleEvents_; }

    // Refuses a note the editor must not change (read-only mode, locked, shared, a note outside the live
    // tests when `labOnly`, a note without a scripting id) and backs it up unless this process did so
    // less than 600 s ago. `nativeReader` overrides how the note is read; none: the library's choice.
    // Blocks while Notes or its scripts answer. The note's metadata as the database holds it.
    NoteMeta prepare(const std::string& uuid, bool labOnly, std::optional<bool> nativeReader = std::nullopt) const;
    int64_t attachmentCount(const std::string& scriptID) const { return countAttachments_(scriptID); }

private:
    // The body to back up, as Notes gives it; refuses a note that became locked, shared or (when
    // `labOnly`) left the live tests since the database said otherwise.
    std::string readThroughNotes(const std::string& uuid, const std::string& scriptID, bool labOnly) const;
    std::string readThroughScripts(const std::string& scriptID, bool labOnly) const;

    std::shared_ptr<StoreReader> store_;
    std::filesystem::path backupRoot_;
    bool useNativeReader_;
    std::function<bool()> readOnly_;
    std::shared_ptr<AppleEvents> appleEvents_;
    Clock& clock_;
    ScriptReader scripts_;
    AttachmentCounter countAttachments_;
};

}  // namespace velloran
