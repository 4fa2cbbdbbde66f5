// The outline panel's runtime: the focused note's headings read from its paragraph styles, its
// backlinks asked in the background and kept per note, redraws once the note holds still, and the
// panel's clicks.
#include <functional>

#include "EditorKit/OutlineRuntime.h"
#include "Platform/Tasks/CurrentCancellation.h"
#include "Platform/Tasks/Detached.h"
#include "Platform/Tasks/Sleep.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

constexpr std::string_view attachmentCharacter = "\uFFFC";

// The note state an outline shows: its text and which note it is. The selection is left out, so
// moving the caret redraws nothing.
size_t outlineStateOf(const EditorSnapshot& snapshot) {
    return std::hash<std::string>{}(snapshot.text.utf8()) ^ std::hash<std::string>{}(snapshot.uuid);
}

// A heading's title as its row shows it: without attachment characters.
std::string withoutAttachments(std::string title) {
    for (auto at = title.find(attachmentCharacter); at != std::string::npos; at = title.find(attachmentCharacter))
        title.erase(at, attachmentCharacter.size());
    return title;
}

}  // namespace

OutlineRuntime::OutlineRuntime(EditorShared& shared)
    : actions_(shared.actions),
      settings_(shared.settings),
      navigator_(shared.navigator),
      outline_(shared.placement),
      outlineTasks_(shared.tasks) {}

void OutlineRuntime::toggleOutline() {
    if (outline_.isVisible()) {
        hideOutline();
        return;
    }
    std::optional<EditorSnapshot> snapshot;
    try {
        snapshot = actions_.notesAX().capture();
    } catch (const std::exception&) {
        return;  // no Notes body has the focus
    }
    std::weak_ptr<OutlineRuntime*> weak = self_;
    outline_.onJump = [weak](UTF16Offset location) {
        if (auto self = weak.lock()) (*self)->jumpToHeading(location);
    };
    outline_.onOpen = [weak](const std::string& uuid) {
        auto self = weak.lock();
        if (self && (*self)->openNote) (*self)->openNote(uuid);
    };
    if (makeWay) makeWay();
    renderOutline(*snapshot);
    refreshBacklinks(snapshot->uuid);
}

void OutlineRuntime::hideOutline() {
    outline_.hide();
    if (outlineTask_) outlineTask_->cancel();
    outlineTask_.reset();
    outlinePendingSignature_.reset();
}

void OutlineRuntime::jumpToHeading(UTF16Offset location) {
    try {
        auto fresh = actions_.notesAX().capture();
        // The note may have shrunk since the panel was drawn.
        if (location > fresh.text.length()) return;
        actions_.select({location, 0_u16}, fresh);
    } catch (const std::exception&) {
        // Notes moved on: the click does nothing.
    }
}

void OutlineRuntime::renderOutline(const EditorSnapshot& snapshot) {
    outlineSignature_ = outlineStateOf(snapshot);
    std::vector<OutlineHeading> found;
    try {
        found = headings(snapshot);
    } catch (const std::exception&) {
        // Shown as a note without headings.
    }
    auto cached = backlinkCache_.find(Unicode::asciiLowercased(snapshot.uuid));
    auto backlinks = cached != backlinkCache_.end() ? cached->second : std::vector<NavigatorItem>{};
    outline_.show(std::move(found), std::move(backlinks), actions_.notesAX().windowFrame(snapshot).value_or(SessionRect{}));
}

void OutlineRuntime::scheduleOutlineRefresh(const EditorSnapshot& snapshot) {
    size_t state = outlineStateOf(snapshot);
    if (state == outlineSignature_ || state == outlinePendingSignature_) return;
    if (outlineTask_) outlineTask_->cancel();
    outlinePendingSignature_ = state;
    outlineTask_ = outlineTasks_.spawn(redrawOutlineLater(snapshot.uuid).ownedBy(self_));
}

Task<void> OutlineRuntime::redrawOutlineLater(std::string uuid) {
    try {
        co_await sleepFor(outlineDelay);
    } catch (const Cancelled&) {
        // Replaced by a newer change, or the panel hidden: the check below ends it.
    }
    if ((co_await currentCancellation()).isCancelled()) co_return;
    outlinePendingSignature_.reset();
    outlineTask_.reset();
    // Hidden meanwhile, by its shortcut or another panel: it stays hidden.
    if (!outline_.isVisible()) co_return;
    std::optional<EditorSnapshot> fresh;
    try {
        fresh = actions_.notesAX().capture(uuid);
    } catch (const std::exception&) {
        co_return;  // another note has the focus now, and its own redraw is on its way
    }
    renderOutline(*fresh);
}

void OutlineRuntime::refreshBacklinks(const std::string& uuid) {
    if (!navigator_) return;
    if (backlinkTask_) backlinkTask_->cancel();
    backlinkTask_ = outlineTasks_.spawn(loadBacklinks(navigator_, uuid).ownedBy(self_));
}

Task<void> OutlineRuntime::loadBacklinks(std::shared_ptr<NoteNavigator> source, std::string uuid) {
    auto query = [source, uuid] { return source->backlinks(uuid); };
    std::vector<NavigatorItem> rows;
    try {
        rows = co_await detached(query);
    } catch (const Cancelled&) {
        co_return;
    } catch (const std::exception&) {
        // A failed query counts as no backlinks.
    }
    if ((co_await currentCancellation()).isCancelled()) co_return;
    backlinkTask_.reset();
    auto count = static_cast<int>(rows.size());
    backlinkCache_[Unicode::asciiLowercased(uuid)] = std::move(rows);
    if (onBacklinkCount) onBacklinkCount(settings_->backlinkBadge() ? count : 0);
    if (!outline_.isVisible()) co_return;
    std::optional<EditorSnapshot> fresh;
    try {
        fresh = actions_.notesAX().capture(uuid);
    } catch (const std::exception&) {
        co_return;
    }
    renderOutline(*fresh);
}

std::vector<OutlineHeading> OutlineRuntime::headings(const EditorSnapshot& snapshot) {
    std::vector<OutlineHeading> found;
    for (auto& heading : snapshot.sessionHeadings()) {
        auto title = withoutAttachments(std::move(heading.title));
        if (!title.empty()) found.push_back({std::move(title), static_cast<int>(heading.level), heading.range.location});
    }
    return found;
}

}  // namespace velloran
