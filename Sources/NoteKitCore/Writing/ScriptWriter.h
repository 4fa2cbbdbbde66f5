#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NoteKitCore/Document/NoteDocument.h"
#include "NoteKitCore/Document/WriteSafety.h"
#include "NoteKitCore/Scripting/NoteScriptBridge.h"
#include "NoteKitCore/Scripting/WriteResult.h"
#include "Platform/Clock.h"
#include "Platform/Date.h"

namespace velloran {

class StoreReader;

// Every background change to notes, through the write script. Before a change it reads the note
// through Notes and refuses a locked note, a shared one (unless allowed), one that changed since the
// caller read it and one whose body a rewrite would damage, then backs up the body Notes holds; the
// script itself refuses when the note changed after that read. After a change it waits up to 8 s for
// the Notes database to show it. Every failure is logged once and thrown as a VelloranError.
//
// An id is a note UUID or an "x-coredata://" scripting id; a folder is a "/"-separated path whose first
// name may be an account. Fields never change, so one writer may serve several threads; each call
// blocks for its scripts and the read-back.
class ScriptWriter {
public:
    using Sleep = std::function<void(double seconds)>;

    // How long the read-back waits for the database, and how often it looks.
    static constexpr double settleTimeout = 8;
    static constexpr double settlePollInterval = 0.25;

    static std::filesystem::path supportDirectory();
    static std::filesystem::path defaultBackupRoot();
    static std::filesystem::path defaultStateDatabaseURL();
    // The title that the Markdown's first line gives a new note when it is a "# " title line.
    static std::optional<std::string> titleLine(std::string_view markdown);
    // The Markdown of a new note: with a "# " title line in front unless its first line is one.
    static std::string markdownForCreate(std::string_view markdown, const std::optional<std::string>& title);
    // The blocks that `create` gives Notes for that Markdown and title.
    static Blocks blocksForCreate(std::string_view markdown, const std::optional<std::string>& title);
    // The title's words when the Markdown's own title line stands in their place; none when the title is
    // used, blank or the same.
    static std::optional<std::string> unusedTitle(std::string_view markdown, const std::optional<std::string>& title);
    // Notes' scripts make no checklists: their items are written as list items that begin with ☐ or ☑,
    // which cannot be ticked.
    static constexpr std::string_view checklistLoss = "待办事项按以 ☐ 或 ☑ 开头的普通列表写入，不能勾选";
    // Nor dividers: Notes drops the rule that the script writes.
    static constexpr std::string_view dividerLoss = "分隔线（---）没有写入：后台写入放不进分隔线";
    // What a note written by script cannot keep of these blocks, in the words above; empty when nothing.
    static std::vector<std::string> losses(const Blocks& blocks);
    // Refusals of text no append or section could be made of, for every channel before it reads the note.
    static void requireAppendText(std::string_view markdown);
    static void requireHeading(std::string_view heading);
    // A blank section would leave its heading alone: what the section held would go without a word, and a
    // section the note does not have yet would be a heading with nothing under it. `found`: whether the
    // note has the section, when that is known.
    static void requireSectionText(std::string_view markdown, std::string_view heading, std::optional<bool> found);

    // Writes through the write script. Without a safety reader the store serves as one; without a
    // backup root backups go to defaultBackupRoot().
    ScriptWriter(std::shared_ptr<StoreReader> store, std::optional<std::filesystem::path> backupRoot = std::nullopt,
                 std::shared_ptr<WriteSafetyReader> safetyReader = nullptr);
    // Writes through the given bridge; the clock stamps backups and bounds the read-back, which pauses
    // with `sleep`.
    ScriptWriter(std::shared_ptr<const NoteScriptBridge> bridge, std::shared_ptr<StoreReader> store,
                 std::filesystem::path backupRoot, std::shared_ptr<WriteSafetyReader> safetyReader,
                 Clock& clock = Clock::system(), Sleep sleep = blockingSleep);

    WriteResult create(const std::string& folder, const std::string& markdown, const std::optional<std::string>& title,
                       bool createFolder) const;
    WriteResult append(const std::string& id, const std::string& markdown, const std::optional<Date>& expectedModified,
                       bool allowShared) const;
    // Replaces the section under the heading, or adds it at the end when the note has none.
    WriteResult upsertSection(const std::string& id, const std::string& heading, const std::string& markdown,
                              const std::optional<Date>& expectedModified, bool allowShared) const;
    WriteResult replaceHTML(const std::string& id, const std::string& html,
                            const std::optional<Date>& expectedModified, bool allowShared) const;
    WriteResult move(const std::string& id, const std::string& folder, const std::optional<Date>& expectedModified,
                     bool allowShared, bool createFolder) const;
    void open(const std::string& id) const;
    void showFolder(const std::string& folder) const;

    static void blockingSleep(double seconds);

private:
    struct Resolved {
        std::string scriptID;
        std::optional<NoteMeta> meta;  // the store's, when it knows the note
    };
    // A target read, checked and backed up, ready to change.
    struct Prepared {
        Resolved target;
        ScriptReply current;
        std::filesystem::path backup;
    };
    enum class BodyRewrite { yes, no };

    Resolved resolve(const std::string& id) const;
    Prepared prepare(const std::string& id, const std::optional<Date>& expectedModified, bool allowShared,
                     BodyRewrite rewrite) const;
    void checkWriteSafety(const Resolved& target, const ScriptReply& current) const;
    // WRITE_FAILED naming the backup root when the backup cannot be written; the change is then not made.
    std::filesystem::path backup(const ScriptReply& current, const std::string& uuid) const;
    WriteResult setBody(const Prepared& prepared, std::string html, bool allowShared) const;
    // Has Notes change the prepared note with the command, its reply read back. When the application's
    // quit ends the script: the result when the store shows the change made, else what became of it,
    // naming the note (WriteAtQuit).
    WriteResult change(const Prepared& prepared, const ScriptCommand& command) const;
    NoteMeta settled(const ScriptReply& reply, const std::optional<std::string>& uuidHint) const;
    Blocks currentBlocks(const ScriptReply& current, const std::optional<NoteMeta>& meta) const;

    std::shared_ptr<const NoteScriptBridge> bridge_;
    std::shared_ptr<StoreReader> store_;
    std::shared_ptr<WriteSafetyReader> safetyReader_;
    std::filesystem::path backupRoot_;
    Clock& clock_;
    Sleep sleep_;
};

}  // namespace velloran
