// When the selection toolbar shows, and what its clicks do.
#include <array>

#include "EditorKit/EditorRuntime.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Tasks/CurrentCancellation.h"
#include "Platform/Tasks/Sleep.h"
#include "Platform/UUID.h"

namespace velloran {

namespace {

// The same strings serve as button ids in the toolbar's state map and as style names for the
// coverage query.
constexpr std::array<std::string_view, 4> inlineStyles{"bold", "italic", "underline", "strike"};

}  // namespace

// Ends in one of three ways: the toolbar is hidden, left as it is, or taken down and scheduled
// anew for the snapshot's selection.
void EditorRuntime::updateToolbar(const EditorSnapshot& snapshot) {
    // Notes still reports its selection while a panel of ours has the keys; the toolbar waits until
    // the user is back in the note.
    if (!settings_->isEnabled("toolbar") || snapshot.selection.length < 1 || snapshot.isComposing() ||
        keys_.slashMenuVisible || panelHasKeys()) {
        hideToolbar();
        return;
    }
    // The panel's visibility is asked too, because `toolbarShown_` is also set when the toolbar
    // found no screen to show on.
    if (toolbarShown_ && toolbarShown_->uuid == snapshot.uuid && toolbarShown_->selection == snapshot.selection &&
        toolbar_.panel().isVisible())
        return;
    // Repeated updates for the same selection must not restart the delay, or frequent ones would
    // keep the toolbar from appearing.
    if (toolbarPendingTarget_ && toolbarPendingTarget_->uuid == snapshot.uuid &&
        toolbarPendingTarget_->range == snapshot.selection && toolbarPending_)
        return;
    toolbar_.panel().orderOut();
    toolbarShown_.reset();
    if (toolbarPending_) toolbarPending_->cancel();
    toolbarPendingTarget_ = ToolbarTarget{snapshot.uuid, snapshot.selection};
    toolbarPending_ = toolbarTasks_.spawn(showToolbarLater(snapshot.uuid, snapshot.selection).ownedBy(self_));
}

// Waits, then captures the note again, because text and selection may have changed during the
// delay; the toolbar shows only if the range is still the same.
Task<void> EditorRuntime::showToolbarLater(std::string uuid, UTF16Range range) {
    try {
        co_await sleepFor(toolbarDelay);
    } catch (const Cancelled&) {
        // Replaced or hidden: the checks below find it so and show nothing.
    }
    // The catch above swallows the cancellation, so it has to be asked for here before anything is
    // shown.
    bool cancelled = (co_await currentCancellation()).isCancelled();
    if (!cancelled && !insertionBusy_) {
        try {
            auto fresh = actions_.notesAX().capture(uuid);
            if (fresh.selection == range && !fresh.isComposing()) showToolbar(fresh);
        } catch (const std::exception&) {
            // Unreadable now: the next update decides again.
        }
    }
    // A later selection's show stays, also one for the same range of another note.
    if (toolbarPendingTarget_ && toolbarPendingTarget_->uuid == uuid && toolbarPendingTarget_->range == range) {
        // Clearing both lets a later update schedule this same range again if nothing was shown
        // this time.
        toolbarPending_.reset();
        toolbarPendingTarget_.reset();
    }
}

void EditorRuntime::showToolbar(const EditorSnapshot& snapshot) {
    SessionRect rect;
    try {
        rect = snapshot.sessionBounds(snapshot.selection);
    } catch (const std::exception&) {
        // Without a rectangle there is no place for the panel; `toolbarShown_` is left unset, so
        // the next update tries again.
        return;
    }
    std::map<std::string, bool> states;
    for (auto style : inlineStyles) {
        // A style whose coverage can't be read counts as off, and the other buttons still get
        // their state.
        bool all = false;
        try {
            all = snapshot.sessionCoverage(style, snapshot.selection).all;
        } catch (const std::exception&) {
        }
        states.emplace(style, all);
    }
    std::weak_ptr<EditorRuntime*> weak = self_;
    toolbar_.onAction = [weak](const ToolbarAction& action) {
        if (auto self = weak.lock()) (*self)->runToolbar(action);
    };
    toolbar_.show(rect, states);
    // `runToolbar` takes its target from this snapshot and does nothing without it.
    toolbarShown_ = snapshot;
    refreshSkillList();
}

// Dropping the pending target as well as cancelling means a task that still resumes finds nothing
// of its own to clear.
void EditorRuntime::hideToolbar() {
    if (toolbarPending_) toolbarPending_->cancel();
    toolbarPending_.reset();
    toolbarPendingTarget_.reset();
    toolbar_.panel().orderOut();
    toolbarShown_.reset();
}

void EditorRuntime::runToolbar(const ToolbarAction& action) {
    if (insertionBusy_ || processing_ || !toolbarShown_) return;
    // Copied first, since `hideToolbar` resets `toolbarShown_`.
    auto shown = *toolbarShown_;
    hideToolbar();
    // A skill leaves before the busy state below is set; only direct writes go through
    // `runToolbarWrite`.
    if (action.kind == ToolbarAction::Kind::skill) {
        startSkill(action.value, shown);
        return;
    }
    // Set before the task is spawned, so a second click is turned away by the check at the top.
    insertionBusy_ = true;
    processingID_ = newUUIDString();
    // The key hold is passed by value into the coroutine, whose frame keeps the otherwise unused
    // parameter until the write is over.
    processing_ = toolbarTasks_.spawn(
        runToolbarWrite(*processingID_, run_, action, std::move(shown), keys_.hold()).ownedBy(self_));
}

Task<void> EditorRuntime::runToolbarWrite(std::string id, uint64_t run, ToolbarAction action, EditorSnapshot shown,
                                          KeyMonitor::Hold) {
    auto& notesAX = actions_.notesAX();
    std::optional<std::string> failure;
    try {
        // The write works on the snapshot returned here, not on the one taken when the toolbar
        // appeared.
        auto fresh = notesAX.checked(shown, true);
        switch (action.kind) {
            case ToolbarAction::Kind::inlineStyle: co_await toggleInline(action.value, fresh, false); break;
            case ToolbarAction::Kind::paragraph: co_await actions_.format(action.value, fresh, false); break;
            case ToolbarAction::Kind::checklist: co_await actions_.format("checklist", fresh, false); break;
            case ToolbarAction::Kind::link: co_await actions_.format("link", fresh, false); break;
            // `runToolbar` has already sent skills elsewhere; the case is here to cover the enum.
            case ToolbarAction::Kind::skill: break;
        }
        reportStatus(run, runningStatus);
    } catch (const Cancelled&) {
        // Stopped by an undo or the runtime stopping: nothing to say.
    } catch (const VelloranError& error) {
        // This error brings its own message for the user; other exceptions get the general text.
        failure = error.message;
    } catch (const std::exception&) {
        failure = std::string(toolbarFailure);
    }
    // A failure from an earlier run stays silent, so it can't overwrite the status of the present
    // one.
    if (failure && run == run_) {
        status_ = *failure;
        showMessage(*failure, shown.uuid);
    }
    // Reached after success, cancellation and failure alike, since each handler above falls
    // through to here.
    finishInsertion(id);
}

}  // namespace velloran
