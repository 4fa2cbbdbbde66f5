#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "EditorKit/EditorSnapshot.h"
#include "EditorKit/PanelPlacement.h"
#include "NoteKitCore/Document/VelloranError.h"

namespace velloran {

class KeyMonitor;
class NotesAX;
class PanelHost;
class ProgramEdit;
class StatusLine;

// The message beside the caret, shared by every feature that edits the note: a failure's, or another told
// to the user, shown at the note as it stands now, goes once the user moves on (another note or selection,
// another panel of ours, a key, Escape); the one saying keys are held, or wait for the permission to post,
// stays while they do. A user away from the Notes body (another application in front, the focus out of the
// body) is told a failure or a message of tell() once back, at the first body the focus check reads; no
// other is told again. It knows its messages by their kind and by the show of the panel that put each up:
// the safe inserter shows its own in the same panel. Main loop only.
class CaretMessage {
public:
    CaretMessage(PanelHost& panels, NotesAX& notesAX, KeyMonitor& keys, const ProgramEdit& edits, StatusLine& status);
    CaretMessage(const CaretMessage&) = delete;
    CaretMessage& operator=(const CaretMessage&) = delete;

    static constexpr std::string_view keysHeldMessage = "按键已暂存，写入完成后依次输入";
    // Keys wait for another note than the one in front: the note's title, or empty when they wait for
    // several or its title is not known.
    static std::string keysWaitingMessage(const std::string& title);

    // Says how many held keys were dropped because their note could not be told.
    static std::string keysDroppedMessage(size_t count);
    // Says how many held keys wait for the permission to post keys.
    static std::string keysNotPostedMessage(size_t count);
    // Says that held keys were dropped, this many, because the note they waited for was deleted.
    static std::string keysOfDeletedNoteDroppedMessage(size_t count);
    // Says that held keys were dropped, this many, having waited for the permission to post keys past its
    // bounds, and what they typed; keys typed from now on go to Notes as typed.
    static std::string keysWithoutPermissionDroppedMessage(size_t count, const std::string& typed);
    // Says that held keys, this many, were not typed because where they were typed is no longer in their
    // note (its title; empty when not known), and what they typed.
    static std::string keysPlaceGoneMessage(size_t count, const std::string& typed, const std::string& title);
    // Says that held keys, this many, were not typed because Notes took none of them when posted, and what
    // they typed.
    static std::string keysNotTakenMessage(size_t count, const std::string& typed);
    // Says that the editor stopped with held keys it could not give to Notes, this many, what they typed and
    // the title of the note they were typed in (empty: several, or not known).
    static std::string keysDroppedAtStopMessage(size_t count, const std::string& typed, const std::string& title);
    // Told at the launch after a quit that dropped them.
    static std::string keysDroppedAtQuitMessage(size_t count, const std::string& typed, const std::string& title);
    // Tells `message`, about held keys that were dropped, as tell() does: the user away meanwhile is told
    // once back.
    void showKeysDropped(const std::string& message);

    void showMessage(const std::string& message, const std::string& uuid);
    // Says beside the caret of the note in front (`now` when just read), first that applies: that keys are
    // held for an edit, unless every kept key waits for another note; that kept keys wait for the
    // permission to post; that they wait for another note (keysWaitingMessage()), unless another message
    // stands there. Once no key is kept, takes its message about them away (and no other message).
    void showKeysHeld(std::optional<EditorSnapshot> now = std::nullopt);
    // Whether showKeysHeld() could not put its message up, Notes changing under it: the focus check asks
    // again with its next reading.
    bool keysMessageOwed() const { return keysMessageOwed_; }
    void hideMessage();
    // The user went on from the message (another note, a key, another selection, Escape): it goes, and
    // the status the message stood for gives way to the running one.
    void wentOn();
    // Another note is shown: the message goes, as wentOn() says, unless it stands at that note already.
    void hideMessageNotAt(const std::string& uuid);
    // Goes on from the message (wentOn()) once the reading shows the user gone on from where it was
    // shown: in another note, after a key, or at another selection of the same text. A change the
    // user's keys did not make (the undo of a failed edit landing late, a script) only moves the place.
    void hideMessageMovedFrom(const EditorSnapshot& snapshot);
    // A command's failure, from work started in the run `run`: logged, then in the status and beside the
    // caret while that run lasts; beside the caret of the note the user has gone on to, when that is
    // another, with the name of the note it is about; once the user is back, when away now.
    void reportFailure(uint64_t run, const EditorSnapshot& snapshot, const std::string& command,
                       const VelloranError& error);
    // A message about no note in particular, from work started in the run `run`: in the status and beside
    // the caret of the note in front while that run lasts (above it when a panel of ours stands below);
    // once the user is back, when away from the body.
    void tell(uint64_t run, const std::string& message, PanelPlacement::Side side = PanelPlacement::Side::below);
    // The body read once more, the user back in it: a failure they were away for is told now, beside
    // the caret, unless a stop came since.
    void tellOnReturn(const EditorSnapshot& now);
    // A write that stopped because the user left its note, saying `what` was not `done`, or may have been
    // (`untouched`: nothing was sent to Notes).
    static VelloranError leftWhileWriting(const std::string& what, const std::string& done, bool untouched);
    // The log line of a command that did not complete.
    static void logCommandFailure(std::string_view command, std::string_view code, std::string_view message);

private:
    // What a message of ours says: a failure or another message told, or something of the held keys.
    enum class Kind { told, keysHeld, keysWaiting, keysNotPosted };
    struct KeysMessage {
        Kind kind;
        std::string text;
    };
    // What to say of the keys kept while the note `shown` is in front (empty: none known); none when no
    // key waits for an edit, the permission or another note.
    std::optional<KeysMessage> keysKeptMessage(const std::string& shown) const;
    void showAt(const std::string& message, const EditorSnapshot& now, Kind kind,
                PanelPlacement::Side side = PanelPlacement::Side::below);
    // The kind of our message standing in the panel; none when it is hidden or shows another's.
    std::optional<Kind> standing() const;
    // Whether the message goes once the user goes on from where it was shown: not while keys wait.
    static bool goesWhenLeft(Kind kind) { return kind == Kind::told || kind == Kind::keysWaiting; }
    // The message as told where the note `shown` shows (none: away from Notes): with the name of the
    // note it is about, when that is another.
    static std::string toldIn(std::string_view shown, const std::string& uuid, const std::string& title,
                              const std::string& message);

    // Our message last put up: its kind and text, the panel's show that did, where it was shown, the
    // count of the user's keys typed by then, and the status it stands for (none for the keys' messages).
    struct Shown {
        Kind kind = Kind::told;
        std::string text;
        uint64_t show = 0;
        NotePlace place;
        int64_t keys = 0;
        std::optional<std::string> status;
    };

    PanelHost& panels_;
    NotesAX& notesAX_;
    KeyMonitor& keys_;
    const ProgramEdit& edits_;
    StatusLine& status_;
    std::optional<Shown> shown_;
    // A failure not yet told, the user away when it came: its run, message and note (none for a message
    // about no note).
    struct Untold {
        uint64_t run = 0;
        std::string message;
        std::string uuid;
        std::string title;
    };
    std::optional<Untold> untold_;
    bool keysMessageOwed_ = false;
};

}  // namespace velloran
