// The slash menu of the editor runtime: when it opens under the caret, what it lists, and the keys it
// takes while it shows.
#include <algorithm>

#include "EditorKit/MenuCatalog.h"
#include "EditorKit/EditorRuntime.h"
#include "EditorLogic/SlashQuery.h"
#include "Platform/Desktop/SystemInformation.h"
#include "Platform/Desktop/USKeyboard.h"

namespace velloran {

std::vector<SlashCommand> EditorRuntime::slashCommands() const {
    std::vector<SlashCommand> commands = SlashCommand::builtins();
    if (settings_->isEnabled("templates"))
        for (const auto& item : templateItems_) commands.push_back(item.command());
    if (surroundings_.desktop.systemInformation->operatingSystemVersion().major < MenuCatalog::dividerSystem)
        std::erase_if(commands, [](const SlashCommand& command) { return command.id == "divider"; });
    return commands;
}

void EditorRuntime::updateSlash(const EditorSnapshot& snapshot) {
    bool composing = snapshot.isComposing();
    std::optional<SlashQuery> query;
    int64_t lineStart = 0;
    if (settings_->isEnabled("slash") && !composing && snapshot.selection.length == 0 && !snapshot.inTable) {
        lineStart = snapshot.lineRange().location;
        query = SlashQuery::match(snapshot.currentLine(), snapshot.selection.location - lineStart);
        // Whether the caret is in a link is asked of Notes only for a query.
        if (query && snapshot.sessionInLink()) query.reset();
    }
    if (!query) {
        // Moving away from a dismissed query re-arms it; an input method's composition does not.
        if (!composing) dismissedSlash_.reset();
        closeSlash();
        return;
    }
    UTF16Range range{lineStart + query->range.location, query->range.length};
    if (dismissedSlash_ && dismissedSlash_->uuid == snapshot.uuid && dismissedSlash_->offset == range.location) {
        closeSlash();
        return;
    }

    auto hidden = SlashCommand::hiddenIDs(settings_->hiddenCommands());
    auto recent = settings_->recentSlashCommands();
    auto items = SlashCommand::matching(slashCommands(), query->filter, hidden, recent);

    std::optional<std::string> previous;
    if (slashSelected_ >= 0 && slashSelected_ < static_cast<int64_t>(slashItems_.size()))
        previous = slashItems_[static_cast<size_t>(slashSelected_)].id;
    bool newQuery = !slashSnapshot_ || slashSnapshot_->uuid != snapshot.uuid || !slashRange_ ||
                    slashRange_->location != range.location;
    if (newQuery) refreshTemplates();
    auto kept = previous ? std::ranges::find(items, *previous, &SlashCommand::id) : items.end();

    slashSelected_ = kept == items.end() ? 0 : static_cast<int64_t>(kept - items.begin());
    slashItems_ = std::move(items);
    slashRange_ = range;
    slashSnapshot_ = snapshot;
    try {
        slashPanel_.show(slashItems_, slashSelected_, snapshot, actions_.notesAX());
    } catch (const std::exception&) {
        closeSlash();
        return;
    }
    keys_.slashMenuVisible = true;
    keys_.slashMenuEmpty = slashItems_.empty();
}

void EditorRuntime::closeSlash() {
    keys_.slashMenuVisible = false;
    keys_.slashMenuEmpty = false;
    slashPanel_.panel()->orderOut();
    slashSnapshot_.reset();
    slashRange_.reset();
    slashItems_.clear();
}

void EditorRuntime::routeSlash(uint16_t keyCode) {
    if (insertionBusy_ || !keys_.slashMenuVisible || !slashSnapshot_ || !slashRange_) {
        closeSlash();
        return;
    }
    std::optional<EditorSnapshot> fresh;
    try {
        fresh = actions_.notesAX().checked(*slashSnapshot_, true);
    } catch (const std::exception&) {
        closeSlash();
        return;
    }
    auto count = static_cast<int64_t>(slashItems_.size());
    switch (keyCode) {
        case USKeyboard::escape:
            dismissedSlash_ = DismissedSlash{fresh->uuid, slashRange_->location};
            closeSlash();
            return;
        case USKeyboard::downArrow:
        case USKeyboard::upArrow: {
            if (count == 0) return;
            slashSelected_ = (slashSelected_ + (keyCode == USKeyboard::downArrow ? 1 : count - 1)) % count;
            try {
                slashPanel_.show(slashItems_, slashSelected_, *fresh, actions_.notesAX());
            } catch (const std::exception&) {
                // The panel is hidden or stale now: keys must not stay swallowed for it.
                closeSlash();
            }
            return;
        }
        case USKeyboard::returnKey: {
            if (slashSelected_ < 0 || slashSelected_ >= count) return;
            const auto& command = slashItems_[static_cast<size_t>(slashSelected_)];
            if (!command.available) {
                status_ = laterStatus;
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
