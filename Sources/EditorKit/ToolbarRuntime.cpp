// When the selection toolbar shows, and what its clicks do.
#include <algorithm>
#include <array>
#include <map>

#include "EditorKit/ToolbarRuntime.h"

#include "EditorKit/CaretMessage.h"
#include "EditorKit/EditorActions.h"
#include "EditorKit/EditorSettings.h"
#include "EditorKit/PanelHost.h"
#include "EditorKit/ProgramEdit.h"
#include "EditorKit/StatusLine.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Tasks/CurrentCancellation.h"
#include "Platform/Tasks/Sleep.h"
#include "Platform/UUID.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

constexpr std::array<std::string_view, 4> inlineStyles{"bold", "italic", "underline", "strike"};

// What stands on a line next to the selection.
enum class Neighbour { none, blank, title, text };

bool blank(std::u16string_view line) { return line.find_first_not_of(u" \t\u3000") == std::u16string_view::npos; }

// The start of the line that holds the offset.
size_t lineStart(std::u16string_view units, size_t at) {
    // Without this, at - 1 would wrap round to the largest size_t and rfind would search from the
    // end of the text.
    if (at == 0) return 0;
    // Searching from at - 1 leaves a line feed at `at` with the line it ends.
    size_t feed = units.rfind(u'\n', at - 1);
    return feed == std::u16string_view::npos ? 0 : feed + 1;
}

size_t lineEnd(std::u16string_view units, size_t at) { return std::min(units.find(u'\n', at), units.size()); }

}  // namespace

ToolbarRuntime::ToolbarRuntime(EditorShared& shared)
    : shared_(shared),
      toolbar_(shared.placement),
      skillPanel_(shared.placement),
      toolbarTasks_(shared.tasks) {}

// Looks at what stands within `reach` of the selection, nearest lines first, so that the toolbar
// covers as little as it can. Above is taken when no words stand there; a title above, or text
// above with none below, sends it below; between two texts it stays above.
PanelPlacement::Side ToolbarRuntime::toolbarSide(const EditorSnapshot& snapshot, double reach) {
    auto units = snapshot.text.units();
    auto size = UTF16Offset(units.size());
    auto start = std::clamp(snapshot.selection.location, 0_u16, size).index();
    auto end = std::clamp(snapshot.selection.end(), 0_u16, size).index();
    // A selection that takes its line feed in ends on that line.
    if (end > start && units[end - 1] == u'\n') --end;
    // In "ab", line feed, "cd" with 0 to 3 selected, `end` is now 2 and so is `last`; from 3 it
    // would be 5, the end of the next line.
    size_t first = lineStart(units, start);
    size_t last = lineEnd(units, end);
    auto bounds = [&](size_t from, size_t to) {
        return snapshot.sessionBounds({UTF16Offset(from), UTF16Offset(to - from)});
    };
    // A blank line is measured by its line feed.
    auto line = [&](size_t from, size_t to, bool isBlank) { return isBlank ? bounds(to, to + 1) : bounds(from, to); };
    auto above = Neighbour::none;
    auto below = Neighbour::none;
    try {
        auto selected = bounds(start, end);
        double top = selected.y;
        double bottom = selected.y + selected.height;
        // The paragraph's own lines, where it wraps around the selection, then the lines in reach.
        if (start > first && !blank(units.substr(first, start - first)) && bounds(first, start).y < top - 1)
            above = first == 0 ? Neighbour::title : Neighbour::text;
        // Goes up past blank lines and stops at text, at the title or out of reach: with a top of
        // 200 and a reach of 40, a line whose bottom is at 161 or less is out. Skipped when a
        // wrapped line of the paragraph has already set `above`.
        for (size_t from = first; above == Neighbour::none || above == Neighbour::blank;) {
            if (from == 0) break;
            size_t feed = from - 1;
            from = lineStart(units, feed);
            bool isBlank = blank(units.substr(from, feed - from));
            auto shown = line(from, feed, isBlank);
            if (shown.y + shown.height <= top - reach + 1) break;
            above = isBlank ? Neighbour::blank : from == 0 ? Neighbour::title : Neighbour::text;
        }
        // Words after the selection on its own last row do not count: their bottom must lie lower
        // by more than 1, which shows that the line wraps.
        if (last > end && !blank(units.substr(end, last - end)) && bounds(end, last).y + bounds(end, last).height > bottom + 1)
            below = Neighbour::text;
        for (size_t to = last; (below == Neighbour::none || below == Neighbour::blank) && to < units.size();) {
            size_t from = to + 1;
            to = lineEnd(units, from);
            bool isBlank = blank(units.substr(from, to - from));
            if (isBlank && to == units.size()) break;  // the empty end of the note
            auto shown = line(from, to, isBlank);
            if (shown.y >= bottom + reach - 1) break;
            below = isBlank ? Neighbour::blank : Neighbour::text;
        }
    } catch (const std::exception&) {
        // Without measurements there is nothing to weigh, so the default side is taken.
        return PanelPlacement::Side::above;
    }
    if (above == Neighbour::none || above == Neighbour::blank) return PanelPlacement::Side::above;
    if (above == Neighbour::title || below != Neighbour::text) return PanelPlacement::Side::below;
    return PanelPlacement::Side::above;
}

// Called again with the same selection, it leaves a visible toolbar or a running wait alone;
// restarting the wait at each call could keep the toolbar from showing. A dismissal lasts until
// the note or the selection changes.
void ToolbarRuntime::updateToolbar(const EditorSnapshot& snapshot) {
    if (dismissed_ && (dismissed_->uuid != snapshot.uuid || dismissed_->range != snapshot.selection)) dismissed_.reset();
    // Notes still reports its selection while a panel of ours has the keys; the toolbar waits until
    // the user is back in the note.
    if (!shared_.settings->isEnabled("toolbar") || snapshot.selection.length < 1_u16 || snapshot.isComposing() ||
        (panelHasKeys && panelHasKeys()) || dismissed_) {
        hideToolbar();
        return;
    }
    if (toolbarShown_ && toolbarShown_->uuid == snapshot.uuid && toolbarShown_->selection == snapshot.selection &&
        toolbar_.panel().isVisible())
        return;
    if (toolbarPendingTarget_ && toolbarPendingTarget_->uuid == snapshot.uuid &&
        toolbarPendingTarget_->range == snapshot.selection && toolbarPending_)
        return;
    toolbar_.panel().orderOut();
    toolbarShown_.reset();
    if (toolbarPending_) toolbarPending_->cancel();
    // The cancelled task compares its own target with this one before it clears toolbarPending_;
    // finding another here, it leaves the new task in place.
    toolbarPendingTarget_ = ToolbarTarget{snapshot.uuid, snapshot.selection};
    toolbarPending_ = toolbarTasks_.spawn(showToolbarLater(snapshot.uuid, snapshot.selection).ownedBy(self_));
}

Task<void> ToolbarRuntime::showToolbarLater(std::string uuid, UTF16Range range) {
    try {
        co_await sleepFor(toolbarDelay);
    } catch (const Cancelled&) {
        // Replaced or hidden: the checks below find it so and show nothing.
    }
    bool cancelled = (co_await currentCancellation()).isCancelled();
    if (!cancelled && !shared_.edits.insertionBusy()) {
        try {
            // The selection may have changed during the delay, so the note is read again and the
            // toolbar shown from that reading, provided the range is still the one waited for.
            auto fresh = shared_.actions.notesAX().capture(uuid);
            if (fresh.selection == range && !fresh.isComposing()) showToolbar(fresh);
        } catch (const std::exception&) {
            // Unreadable now: the next update decides again.
        }
    }
    // A later selection's show stays, also one for the same range of another note.
    if (toolbarPendingTarget_ && toolbarPendingTarget_->uuid == uuid && toolbarPendingTarget_->range == range) {
        // Cleared even when nothing was shown: otherwise updateToolbar() would take this selection
        // for still waiting and not start again.
        toolbarPending_.reset();
        toolbarPendingTarget_.reset();
    }
}

void ToolbarRuntime::showToolbar(const EditorSnapshot& snapshot) {
    SessionRect rect;
    try {
        rect = snapshot.sessionBounds(snapshot.selection);
    } catch (const std::exception&) {
        return;
    }
    std::map<std::string, bool> states;
    for (auto style : inlineStyles) {
        // A style that cannot be read counts as off and does not hold up the toolbar.
        bool all = false;
        try {
            all = snapshot.sessionCoverage(style, snapshot.selection).all;
        } catch (const std::exception&) {
        }
        states.emplace(style, all);
    }
    // The click handler holds a weak reference, so a click once the runtime is gone does nothing.
    std::weak_ptr<ToolbarRuntime*> weak = self_;
    toolbar_.onAction = [weak](const ToolbarAction& action) {
        if (auto self = weak.lock()) (*self)->runToolbar(action);
    };
    constexpr double reach = SelectionToolbar::height + SelectionToolbar::gap;
    toolbar_.show(rect, states, toolbarSide(snapshot, reach), PanelHost::textAround(snapshot, reach, 0));
    toolbarShown_ = snapshot;
    refreshSkillList();
}

// Leaves dismissed_ alone, so the same selection may bring the toolbar back; dismissToolbar() is
// what prevents that.
void ToolbarRuntime::hideToolbar() {
    if (toolbarPending_) toolbarPending_->cancel();
    toolbarPending_.reset();
    toolbarPendingTarget_.reset();
    toolbar_.panel().orderOut();
    toolbarShown_.reset();
}

void ToolbarRuntime::dismissToolbar() {
    // The target is taken before hideToolbar() clears both places it can come from.
    if (toolbarShown_)
        dismissed_ = ToolbarTarget{toolbarShown_->uuid, toolbarShown_->selection};
    else if (toolbarPendingTarget_)
        dismissed_ = toolbarPendingTarget_;
    hideToolbar();
}

void ToolbarRuntime::runToolbar(const ToolbarAction& action) {
    if (!shared_.edits.idle() || !toolbarShown_) return;
    // Copied, since hideToolbar() empties toolbarShown_.
    auto shown = *toolbarShown_;
    hideToolbar();
    if (action.kind == ToolbarAction::Kind::skill) {
        startSkill(action.value, shown);
        return;
    }
    // The lambda borrows `action` and `shown`, so startWrite() must call it before this method
    // returns; runToolbarWrite() then owns its copies.
    shared_.edits.startWrite(toolbarTasks_, shown.uuid, [&](std::string id, HeldKeys::Hold held) {
        return runToolbarWrite(std::move(id), shared_.status.run(), action, std::move(shown), std::move(held))
            .ownedBy(self_);
    });
}

// The unnamed Hold is kept in the coroutine's frame, so it lasts as long as the write does.
Task<void> ToolbarRuntime::runToolbarWrite(std::string id, uint64_t run, ToolbarAction action, EditorSnapshot shown,
                                           HeldKeys::Hold) {
    auto& notesAX = shared_.actions.notesAX();
    // Compared again after a failure by leaving: an equal count means no edit was sent since here,
    // and the message says so.
    const auto sentBefore = shared_.actions.editsSent();
    std::optional<std::string> failure;
    bool left = false;
    std::string command = action.value;
    try {
        auto fresh = notesAX.checked(shown, true);
        switch (action.kind) {
            case ToolbarAction::Kind::inlineStyle: co_await toggleInline(action.value, fresh, false); break;
            case ToolbarAction::Kind::paragraph: co_await shared_.actions.format(action.value, fresh, false); break;
            case ToolbarAction::Kind::checklist:
                // This kind carries no value, so the command is named here, for the format and for
                // a failure message alike.
                command = "checklist";
                co_await shared_.actions.format(command, fresh, false);
                break;
            case ToolbarAction::Kind::link:
                command = "link";
                co_await shared_.actions.format(command, fresh, false);
                break;
            case ToolbarAction::Kind::skill: break;
        }
        shared_.status.report(run, StatusLine::running);
    } catch (const Cancelled&) {
        // Stopped by an undo or the runtime stopping: nothing to say. Stopped because the user left the
        // note: they are told where they are, or once back.
        left = notesAX.leftNote(shown.uuid);
    } catch (const VelloranError& error) {
        left = notesAX.failedByLeaving(shown.uuid, error);
        failure = error.message;
    } catch (const std::exception&) {
        failure = std::string(toolbarFailure);
    }
    // Leaving comes first: a VelloranError caused by it sets `failure` as well, and the user is
    // then told about the leaving instead of the error.
    if (left) {
        bool untouched = shared_.actions.editsSent() == sentBefore;
        shared_.message.reportFailure(run, shown, command, CaretMessage::leftWhileWriting("所选文字的格式", "更改", untouched));
    } else if (failure && run == shared_.status.run()) {
        // Neither call is given the run, hence the test of it above: after a stop, this would
        // overwrite a newer status.
        shared_.status.set(*failure);
        shared_.message.showMessage(*failure, shown.uuid);
    }
    // Each catch falls through to here, so the edit is finished after success, cancellation and
    // failure alike.
    shared_.edits.finishWrite(id);
}

}  // namespace velloran
