#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "EditorKit/EditorShared.h"
#include "EditorKit/EditorSnapshot.h"
#include "EditorKit/ProgramEdit.h"
#include "EditorKit/SelectionSkill.h"
#include "EditorKit/SelectionToolbar.h"
#include "EditorKit/SkillResultPanel.h"
#include "EditorKit/ToolbarAction.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Clock.h"
#include "Platform/Tasks/Task.h"
#include "Platform/Tasks/TaskScope.h"

namespace velloran {

// The selection toolbar and its skills. updateToolbar() shows the toolbar once a selection has held
// still for `toolbarDelay` and a fresh capture still shows it; a format's click is carried out as one
// write, a skill's starts the skill.
// A skill runs on the selection away from the main thread, its result shown beside the selection and
// written back through the safe inserter. Main thread only.
class ToolbarRuntime {
public:
    static constexpr Clock::Duration toolbarDelay = std::chrono::milliseconds(300);
    static constexpr std::string_view toolbarFailure = "格式没有完成，请重新选择文字。";
    // How long a loaded skill list is kept before the provider is asked again.
    static constexpr Clock::Duration skillListInterval = std::chrono::seconds(30);

    explicit ToolbarRuntime(EditorShared& shared);
    ToolbarRuntime(const ToolbarRuntime&) = delete;
    ToolbarRuntime& operator=(const ToolbarRuntime&) = delete;

    // Whether a panel of ours has the keys (the slash menu, quick open, the assistant): the user works
    // there, not in the note, and the toolbar waits.
    std::function<bool()> panelHasKeys;
    // How the skills reach the note service: set by the application, none without a service.
    std::shared_ptr<SelectionSkillProvider> skillProvider;

    // In ToolbarRuntime.cpp: the toolbar for the reading of each pass.
    void updateToolbar(const EditorSnapshot& snapshot);
    void hideToolbar();
    // Escape: hidden, and kept away from this selection until the user selects something else.
    void dismissToolbar();
    void showToolbar(const EditorSnapshot& snapshot);
    void runToolbar(const ToolbarAction& action);
    // The side of the selection where a panel `reach` points high (its gap included), the toolbar or the
    // skill's progress, covers the lines that matter least: above when the lines it reaches there are
    // blank or there are none; never over the note's title; below when the lines it reaches there are
    // blank or there are none; else above, as editors do.
    static PanelPlacement::Side toolbarSide(const EditorSnapshot& snapshot, double reach);
    // In InlineStyleToggle.cpp: adds a style to the whole selection of `snapshot` unless all of it has the
    // style, else removes it: the Notes command, a second press by its key when the first left the
    // selection unfinished, pasted styles where the commands cannot finish, then a check. READ_FAILED when
    // the selection ends mixed; CONFLICT when the note changed.
    Task<void> toggleInline(std::string style, EditorSnapshot snapshot, bool labOnly);
    // In SelectionSkills.cpp: the toolbar's skills.
    //
    // Runs a skill on the selection of `snapshot` off the main thread and shows its progress, then its
    // result or failure, beside the selection; a new start drops the result of the one before.
    void startSkill(const std::string& name, const EditorSnapshot& snapshot);
    // Asks the provider for the skills again when it was last asked more than `skillListInterval` ago:
    // the one list of skills, offered by the toolbar's menu and the assistant's "#".
    void refreshSkillList();
    // The last result replaces the selection or goes below it through the safe inserter, or goes onto
    // the clipboard; a write waits for no other (it is ignored while one runs), a copy is always taken.
    void applySkill(SkillApply apply);
    // Whether a result keeps at least half of the longer of it and the selected text unchanged.
    static bool looksLikeRewrite(std::string_view selected, std::string_view result);
    void closeSkill();

    SkillResultPanel& skillPanel() { return skillPanel_; }
    SelectionToolbar& toolbar() { return toolbar_; }
    const std::optional<EditorSnapshot>& toolbarShown() const { return toolbarShown_; }

private:
    // In ToolbarRuntime.cpp: the delayed show of the toolbar for a selection of a note.
    Task<void> showToolbarLater(std::string uuid, UTF16Range range);
    Task<void> runToolbarWrite(std::string id, uint64_t run, ToolbarAction action, EditorSnapshot shown,
                               HeldKeys::Hold held);
    // In InlineStyleToggle.cpp: style repair by pasting, run by run over a range of the reference
    // snapshot: underline taken off every underlined run that is not a link, and a character style of
    // each run's own pasted on it.
    Task<void> clearUnderline(UTF16Range range, EditorSnapshot snapshot);
    Task<void> pasteStylePerRun(UTF16Range range, EditorSnapshot snapshot,
                                std::function<std::string(const SessionDict&)> style);
    // In SelectionSkills.cpp.
    Task<void> loadSkillList(std::shared_ptr<SelectionSkillProvider> provider);
    Task<void> runSkill(std::shared_ptr<SelectionSkillProvider> provider, std::string name, std::string selected,
                        EditorSnapshot snapshot, SessionRect near);
    Task<void> writeSkill(std::string id, uint64_t run, EditorSnapshot snapshot, std::string skill, std::string text,
                          SkillApply apply, HeldKeys::Hold held);

    EditorShared& shared_;
    SelectionToolbar toolbar_;
    std::optional<EditorSnapshot> toolbarShown_;
    std::optional<TaskHandle> toolbarPending_;
    struct ToolbarTarget {
        std::string uuid;
        UTF16Range range;
    };
    std::optional<ToolbarTarget> toolbarPendingTarget_;
    std::optional<ToolbarTarget> dismissed_;
    // The skill run on the selection and the last result shown: the reading it ran on, its text, the
    // skill's name.
    struct SkillResult {
        EditorSnapshot snapshot;
        std::string text;
        std::string skill;
    };
    SkillResultPanel skillPanel_;
    std::optional<Clock::TimePoint> skillListLoaded_;
    std::optional<TaskHandle> skillTask_;
    std::optional<SkillResult> skillResult_;
    // Callbacks handed out hold this weakly and do nothing once the toolbar has gone.
    std::shared_ptr<ToolbarRuntime*> self_ = std::make_shared<ToolbarRuntime*>(this);
    // The delayed shows, the writes, the skill runs and the skill list's loads; they go first.
    TaskScope toolbarTasks_;
};

}  // namespace velloran
