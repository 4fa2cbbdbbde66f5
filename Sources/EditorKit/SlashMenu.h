#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "EditorKit/EditorShared.h"
#include "EditorKit/EditorSnapshot.h"
#include "EditorKit/EditorTemplates.h"
#include "EditorKit/ProgramEdit.h"
#include "EditorKit/SlashPanel.h"
#include "EditorLogic/SlashCommand.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Tasks/Task.h"
#include "Platform/Tasks/TaskScope.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Text/UTF16Range.h"

namespace velloran {

// The slash menu under the caret: opened, narrowed or closed for the query typed before the caret, the
// keys it takes while it shows, and the chosen command carried out as the one program-made edit, its
// templates among the commands. Main thread only.
class SlashMenu {
public:
    static constexpr std::string_view laterStatus = "此功能将在后续里程碑开放。";
    static constexpr std::string_view stoppedWriteStatus = InsertStop::stoppedMessage;
    static constexpr std::string_view unfinishedCommandStatus = "命令没有完成，请重新选择正文。";

    SlashMenu(EditorShared& shared, EditorTemplates& templates);
    SlashMenu(const SlashMenu&) = delete;
    SlashMenu& operator=(const SlashMenu&) = delete;

    // The "ai" command, its query gone: opens the assistant, given the note as read just now when that
    // reading could be taken.
    std::function<void(std::optional<EditorSnapshot>)> openAssistant;

    // In SlashMenu.cpp: after each pass the menu opens, narrows or closes for the query typed before
    // the caret.
    void update(const EditorSnapshot& snapshot);
    // A menu key routed while the menu shows: Up and Down move the selection, Return runs the selected
    // command, Escape closes the query for as long as it is edited.
    void route(uint16_t keyCode);
    void close();
    // Whether the menu shows now.
    bool shows() const { return shown_; }
    // The keys the menu takes now.
    bool takesKey(uint16_t code, uint64_t flags) const { return takesKey(code, flags, shown_, !slashItems_.empty()); }
    // The menu took a Return, routed to it a moment later.
    void returnTaken() { returnOwed_ = true; }
    // The keys a menu takes while it shows; one that lists nothing has nothing to choose, so its Return
    // is the user's line break and goes to Notes.
    static bool takesKey(uint16_t code, uint64_t flags, bool shown, bool listsAny) {
        return shown && isMenuKey(code, flags) && (listsAny || code != USKeyboard::returnKey);
    }
    // The keys of an open menu: choose, close, move, without modifiers.
    static bool isMenuKey(uint16_t code, uint64_t flags);
    // Asked of every key before the menu's verdict on it. A Return on a menu that lists nothing while its
    // templates load (the first query after a launch) is not decided yet: the user's keys in this note are
    // held, the Return first, until the list names something or the load ends, then decided again in
    // their order.
    void holdReturnForList(uint16_t code, uint64_t flags);
    // A query closed with Escape opens the menu again: at a stop.
    void forgetDismissed() { dismissedSlash_.reset(); }
    // In SlashCommands.cpp: turns a command chosen in the menu into an edit of the note: `range` is the
    // typed query, in the body of `snapshot`, the reading taken when it was chosen.
    // `countedAhead`: the note's attachments as counted while the query was typed, for the inserter.
    Task<void> executeSlash(SlashCommand command, UTF16Range range, EditorSnapshot snapshot,
                            std::shared_ptr<const AttachmentCountAhead> countedAhead = nullptr);

    SlashPanel& slashPanel() { return slashPanel_; }
    const std::vector<SlashCommand>& slashItems() const { return slashItems_; }
    int64_t slashSelected() const { return slashSelected_; }
    const std::optional<UTF16Range>& slashRange() const { return slashRange_; }

private:
    // A query closed with Escape, or whose command failed: the note and the offset of its slash.
    struct DismissedSlash {
        std::string uuid;
        UTF16Offset offset;
    };

    // In SlashMenu.cpp: loads what the first query's matching needs, on a worker.
    static Task<void> prepareMatching();
    // In SlashMenu.cpp: the commands the menu may list now, before the filter and the hidden ones.
    std::vector<SlashCommand> slashCommands() const;
    // The templates were read again: a Return held for them is let go once the menu names something or
    // nothing more can come.
    void listChanged();
    // In SlashCommands.cpp: closes the menu and runs the command as the one program-made edit,
    // reporting how it went.
    void runSlash(SlashCommand command, UTF16Range range, EditorSnapshot snapshot);
    Task<void> slashTask(std::string id, uint64_t run, SlashCommand command, UTF16Range range, EditorSnapshot snapshot,
                         std::shared_ptr<const AttachmentCountAhead> countedAhead, HeldKeys::Hold held);
    // In SlashCommands.cpp: counts the attachments of the query's note as a query opens the menu, for a
    // template chosen in it: while the menu shows, only the query's letters change the note.
    void countAhead(const std::string& uuid);
    Task<void> countAttachments(std::shared_ptr<AttachmentCountAhead> ahead);
    void dismissFailed(const std::string& uuid, UTF16Range range);
    // A Return the menu took once the user had left its note: what it would have run is told there. With
    // `failure`, why the note could not be read for it, told when the user is still in the note.
    void tellReturnLeftBehind(const VelloranError* failure = nullptr);
    // What the user is told of a command's failure: the error itself, unless it failed because the user
    // left the note; then what leftWhileWriting() says.
    VelloranError failureTold(const SlashCommand& command, UTF16Range range, const EditorSnapshot& snapshot,
                              const VelloranError& error, bool untouched);
    // A command that stopped because the user left its note: what went in, what did not, and whether the
    // query is still there. `untouched`: no edit was sent to Notes for it.
    VelloranError leftWhileWriting(const SlashCommand& command, UTF16Range range, const EditorSnapshot& snapshot,
                                   bool untouched);

    EditorShared& shared_;
    EditorTemplates& templates_;
    // The list shown, and the reading and query it was shown for (none while closed).
    SlashPanel slashPanel_;
    std::optional<EditorSnapshot> slashSnapshot_;
    std::optional<UTF16Range> slashRange_;
    std::vector<SlashCommand> slashItems_;
    int64_t slashSelected_ = 0;
    bool shown_ = false;
    std::optional<DismissedSlash> dismissedSlash_;
    // Holds the keys behind a Return that waits for the list; the wait was given up for the query shown.
    std::optional<HeldKeys::Hold> listHold_;
    bool listWaitGivenUp_ = false;
    bool returnOwed_ = false;
    std::shared_ptr<AttachmentCountAhead> countedAhead_;
    // Callbacks handed out hold this weakly and do nothing once the menu has gone.
    std::shared_ptr<SlashMenu*> self_ = std::make_shared<SlashMenu*>(this);
    // The commands carried out; they go first.
    TaskScope slashTasks_;
    TaskScope countTasks_;
};

}  // namespace velloran
