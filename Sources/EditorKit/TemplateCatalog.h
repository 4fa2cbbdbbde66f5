#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "EditorLogic/SlashCommand.h"
#include "NoteKitCore/Document/NoteDocument.h"
#include "NoteKitCore/Store/FolderInfo.h"
#include "NoteKitCore/Store/FolderDocuments.h"

namespace velloran {

class AppleEvents;
class ScriptedNotes;
class StoreReader;

// One note of the templates folder, ready to insert or to copy into a new note.
struct EditorTemplate {
    std::string uuid;
    std::string title;
    Blocks blocks;

    // Its row in the slash menu.
    SlashCommand command() const;
    bool operator==(const EditorTemplate&) const = default;
};

// The templates of a folder, sorted, and the notes there whose body cannot be read, left out.
struct TemplateList {
    std::vector<EditorTemplate> templates;
    std::vector<UnreadableNote> unreadable;
};

// A note made from a template, and how many of the template's images and attachments it carries as
// the placeholder text instead.
struct TemplateCreateResult {
    NoteMeta meta;
    int64_t omittedAttachments = 0;
    // What the note, written by script, could not keep of the template, as the caller is told.
    std::vector<std::string> lossy;
};

// Which Notes folder holds the templates: a fixed path when given, else "模板" in the program's own
// folder of the tree that `folderTree` reads.
struct TemplateFolderResolver {
    std::optional<std::string> forcedPath;
    std::function<std::vector<FolderInfo>()> folderTree;

    // Throws what reading the tree throws.
    std::string folder() const;
};

// The note templates: read from the templates folder of the Notes store, and the built-in ones created
// there by script when missing. Reads the store afresh on every call. Calls block; run them off the main
// thread. Any thread may call it.
class TemplateCatalog {
public:
    struct Builtin {
        std::string_view name;
        std::string_view markdown;
    };
    static const std::array<Builtin, 3> builtins;
    static constexpr std::string_view folderName = "模板";
    // A live-test template titled with this and a built-in's name counts as that built-in.
    static constexpr std::string_view labTitlePrefix = "VLLAB-TPL-";

    // Tables that came back without rows are filled from the note as Notes gives it, over `appleEvents`.
    TemplateCatalog(std::shared_ptr<StoreReader> store, std::shared_ptr<AppleEvents> appleEvents,
                    std::shared_ptr<const ScriptedNotes> writer);

    // The unlocked notes of the folder (none: the program's templates folder), sorted by title in the
    // file browser's order.
    TemplateList load(const std::optional<std::string>& folder) const;
    // Creates, in the program's templates folder, each built-in whose title no template has. A built-in
    // is created at most once for the life of the catalog: the store may not show a note just made, and
    // a second copy would only clutter the folder. READ_ONLY_MODE when `readOnly` answers true, asked
    // again before each creation; the first failure of a creation ends it.
    void ensureBuiltins(const std::function<bool()>& readOnly);
    // The same in steps, for a caller that offers each built-in as soon as it is made: the built-ins
    // whose title no template has and this catalog has not made, READ_ONLY_MODE when `readOnly` answers
    // true; then each one created as ensureBuiltins() creates it.
    std::vector<Builtin> missingBuiltins(const std::function<bool()>& readOnly) const;
    void createBuiltin(const Builtin& builtin, const std::function<bool()>& readOnly);

    // Whether a title names a built-in template, plain or as a live-test template.
    static bool isBuiltin(std::string_view title);

private:
    EditorTemplate templateOf(const NoteDoc& note) const;
    // Marks a built-in as made (or being made) by this catalog; false when it already was. A claim is
    // held without a lock while its script runs, and released when the creation fails.
    bool claim(std::string_view name);
    void release(std::string_view name);
    bool made(std::string_view name) const;

    std::shared_ptr<StoreReader> store_;
    std::shared_ptr<AppleEvents> appleEvents_;
    std::shared_ptr<const ScriptedNotes> writer_;
    mutable std::mutex createdLock_;
    std::set<std::string, std::less<>> created_;  // built-in names made, or being made, by this catalog
};

}  // namespace velloran
