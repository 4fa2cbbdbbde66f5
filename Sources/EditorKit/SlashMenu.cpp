// The slash menu: when it opens under the caret, what it lists, and the keys it takes while it shows.
#include "EditorKit/SlashMenu.h"

#include <algorithm>
#include <utility>

#include "EditorKit/CaretMessage.h"
#include "EditorKit/EditorActions.h"
#include "EditorKit/EditorSettings.h"
#include "EditorKit/KeyMonitor.h"
#include "EditorKit/MenuCatalog.h"
#include "EditorKit/ProgramEdit.h"
#include "EditorKit/StatusLine.h"
#include "EditorLogic/SlashQuery.h"
#include "Platform/Desktop/SystemInformation.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Tasks/Detached.h"

namespace velloran {

SlashMenu::SlashMenu(EditorShared& shared, EditorTemplates& templates)
    : shared_(shared),
      templates_(templates),
      slashPanel_(shared.placement),
      slashTasks_(shared.tasks),
      countTasks_(shared.tasks) {
    templates_.onListChanged = [weak = std::weak_ptr(self_)] {
        if (auto self = weak.lock()) (*self)->listChanged();
    };
    slashTasks_.spawn(prepareMatching());
}

Task<void> SlashMenu::prepareMatching() {
    auto prepare = [] { SlashCommand::prepareInitials(); };
    co_await detached(prepare);
}

std::vector<SlashCommand> SlashMenu::slashCommands() const {
    std::vector<SlashCommand> commands = SlashCommand::builtins();
    if (shared_.settings->isEnabled("templates"))
        for (const auto& item : templates_.templateItems()) commands.push_back(item.command());
    if (shared_.desktop.systemInformation->operatingSystemVersion().major < MenuCatalog::dividerSystem)
        std::erase_if(commands, [](const SlashCommand& command) { return command.id == "divider"; });
    return commands;
}

void SlashMenu::update(const EditorSnapshot& snapshot) {
    bool composing = snapshot.isComposing();
    std::optional<SlashQuery> query;
    UTF16Offset lineStart;
    if (shared_.settings->isEnabled("slash") && !composing && snapshot.selection.isEmpty() && !snapshot.inTable) {
        lineStart = snapshot.lineRange().location;
        query = SlashQuery::match(snapshot.currentLine(), (snapshot.selection.location - lineStart).value());
        // Whether the caret is in a link is asked of Notes only for a query.
        if (query && snapshot.sessionInLink()) query.reset();
    }
    if (!query) {
        // Moving away from a dismissed query re-arms it; an input method's composition does not, nor does
        // another note shown meanwhile: back in the note, the query is still the one closed.
        if (!composing && dismissedSlash_ && dismissedSlash_->uuid == snapshot.uuid) dismissedSlash_.reset();
        close();
        return;
    }
    UTF16Range range{lineStart + query->range.location, query->range.length};
    if (dismissedSlash_ && dismissedSlash_->uuid == snapshot.uuid && dismissedSlash_->offset == range.location) {
        close();
        return;
    }

    auto hidden = SlashCommand::hiddenIDs(shared_.settings->hiddenCommands());
    auto recent = shared_.settings->recentSlashCommands();
    auto items = SlashCommand::matching(slashCommands(), query->filter, hidden, recent);

    std::optional<std::string> previous;
    if (slashSelected_ >= 0 && slashSelected_ < static_cast<int64_t>(slashItems_.size()))
        previous = slashItems_[static_cast<size_t>(slashSelected_)].id;
    bool newQuery = !slashSnapshot_ || slashSnapshot_->uuid != snapshot.uuid || !slashRange_ ||
                    slashRange_->location != range.location;
    if (newQuery) {
        templates_.refreshTemplates();
        countAhead(snapshot.uuid);
    }
    auto kept = previous ? std::ranges::find(items, *previous, &SlashCommand::id) : items.end();

    slashSelected_ = kept == items.end() ? 0 : static_cast<int64_t>(kept - items.begin());
    slashItems_ = std::move(items);
    slashRange_ = range;
    slashSnapshot_ = snapshot;
    auto empty = templates_.creatingBuiltins() ? SlashPanel::templatesComingText : SlashPanel::emptyText;
    try {
        slashPanel_.show(slashItems_, slashSelected_, snapshot, shared_.actions.notesAX(), empty);
    } catch (const std::exception&) {
        close();
        return;
    }
    shown_ = true;
}

bool SlashMenu::isMenuKey(uint16_t code, uint64_t flags) {
    if (flags != 0) return false;
    return code == USKeyboard::returnKey || code == USKeyboard::escape || code == USKeyboard::leftArrow ||
           code == USKeyboard::rightArrow || code == USKeyboard::downArrow || code == USKeyboard::upArrow;
}

void SlashMenu::holdReturnForList(uint16_t code, uint64_t flags) {
    if (!shown_ || code != USKeyboard::returnKey || flags != 0 || !slashItems_.empty() || !templates_.loading() ||
        listHold_ || listWaitGivenUp_ || !slashSnapshot_)
        return;
    auto givenUp = [weak = std::weak_ptr(self_)](HeldKeys::GiveUp) {
        auto self = weak.lock();
        if (!self) return;
        (*self)->listWaitGivenUp_ = true;
        (*self)->listHold_.reset();
    };
    listHold_ = shared_.keys.held().hold({.givenUp = std::move(givenUp), .note = slashSnapshot_->uuid});
}

void SlashMenu::listChanged() {
    if (!listHold_ || !slashSnapshot_) return;
    try {
        // The keys are held: Notes shows the query as the Return found it.
        update(shared_.actions.notesAX().checked(*slashSnapshot_, true));
    } catch (const std::exception&) {
        close();
        return;
    }
    if (shown_ && slashItems_.empty() && templates_.loading()) return;
    listHold_.reset();
}

void SlashMenu::tellReturnLeftBehind(const VelloranError* failure) {
    auto count = static_cast<int64_t>(slashItems_.size());
    if (slashSelected_ < 0 || slashSelected_ >= count) return;
    bool left = shared_.actions.notesAX().leftNote(slashSnapshot_->uuid);
    if (!left && !failure) return;
    // The menu took the Return, which ran nothing: the user had gone on to another note, or the note could
    // not be read for it. The query stays, and why is told in its note.
    const auto& command = slashItems_[static_cast<size_t>(slashSelected_)];
    dismissFailed(slashSnapshot_->uuid, *slashRange_);
    shared_.message.reportFailure(shared_.status.run(), *slashSnapshot_, command.id,
                                  left ? leftWhileWriting(command, *slashRange_, *slashSnapshot_, true) : *failure);
}

void SlashMenu::close() {
    // A Return the menu took and did not get to: the note it was typed in was left meanwhile.
    if (std::exchange(returnOwed_, false)) tellReturnLeftBehind();
    listHold_.reset();
    listWaitGivenUp_ = false;
    countedAhead_.reset();
    shown_ = false;
    slashPanel_.panel()->orderOut();
    slashSnapshot_.reset();
    slashRange_.reset();
    slashItems_.clear();
}

void SlashMenu::route(uint16_t keyCode) {
    returnOwed_ = false;
    if (shared_.edits.insertionBusy() || !shown_ || !slashSnapshot_ || !slashRange_) {
        close();
        return;
    }
    std::optional<EditorSnapshot> fresh;
    try {
        fresh = shared_.actions.notesAX().checked(*slashSnapshot_, true);
    } catch (const VelloranError& error) {
        if (keyCode == USKeyboard::returnKey) tellReturnLeftBehind(&error);
        close();
        return;
    } catch (const std::exception&) {
        if (keyCode == USKeyboard::returnKey) tellReturnLeftBehind();
        close();
        return;
    }
    auto count = static_cast<int64_t>(slashItems_.size());
    switch (keyCode) {
        case USKeyboard::escape:
            dismissedSlash_ = DismissedSlash{fresh->uuid, slashRange_->location};
            close();
            return;
        case USKeyboard::downArrow:
        case USKeyboard::upArrow: {
            if (count == 0) return;
            slashSelected_ = (slashSelected_ + (keyCode == USKeyboard::downArrow ? 1 : count - 1)) % count;
            try {
                slashPanel_.show(slashItems_, slashSelected_, *fresh, shared_.actions.notesAX());
            } catch (const std::exception&) {
                // The panel is hidden or stale now: keys must not stay swallowed for it.
                close();
            }
            return;
        }
        case USKeyboard::returnKey: {
            if (slashSelected_ < 0 || slashSelected_ >= count) return;
            const auto& command = slashItems_[static_cast<size_t>(slashSelected_)];
            if (!command.available) {
                // Above the caret: the menu, which stays, takes the room below it.
                shared_.message.tell(shared_.status.run(), std::string(laterStatus), PanelPlacement::Side::above);
                return;
            }
            // Copies: closing the menu forgets the query the command replaces.
            runSlash(command, *slashRange_, *fresh);
            return;
        }
        default:
            // Left, Right: swallowed, so that the caret stays at the query.
            return;
    }
}

}  // namespace velloran
