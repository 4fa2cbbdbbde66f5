#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "EditorKit/EditorShared.h"
#include "EditorKit/NotesAX.h"
#include "EditorKit/SafeInserter.h"
#include "EditorKit/ScriptedNotes.h"
#include "EditorLogic/InsertionPlan.h"
#include "NoteKitCore/Document/NoteDocument.h"
#include "Platform/Date.h"
#include "Platform/Tasks/Task.h"
#include "Platform/Workspace.h"

namespace velloran {

// Writes through the open Notes editor, for socket clients, each with the safe inserter as the one
// program-made edit. An append, a section write and a new note's body first show the note, and afterwards
// give the keyboard focus back to the application that had it, and the user's note back to Notes when keys
// typed there wait for it and the written note is still shown; an interactive write goes into the note in
// front as it is. An append or a section write into the note the user types in first waits for a pause in
// their typing (at most 5 s, then CONFLICT), so that it holds none of their keys. A write holds the user's
// keys from before it brings its note on screen, binding a key typed while Notes shows the written note, or
// no note known, to the note the user typed in as it began (HeldKeys). When the user's note comes back, its
// keys stay held until Notes shows it (at most 2 s), so that none lands in the written note meanwhile; a
// user then in another application is waited for first (at most 15 s). `stop` lets a waiting caller give
// up: no first edit starts once it is stopped, and a run already editing takes its edits back. Main loop
// only; the script writes run detached on the task pool.
class NativeWrites {
public:
    struct NativeCreation {
        NoteMeta meta;
        std::optional<std::string> notice;  // the body went by script after all
    };

    // CONFLICT's message for a write into the note the user kept typing in.
    static constexpr std::string_view typingMessage = "这条笔记正在输入，写入没有进行。请在停止输入后再写入。";

    explicit NativeWrites(EditorShared& shared);
    NativeWrites(const NativeWrites&) = delete;
    NativeWrites& operator=(const NativeWrites&) = delete;

    // Run as a write takes the note, for the slash menu to close.
    std::function<void()> makeWay;
    // A UUID, an "x-coredata://" scripting id or an exact title to the note's UUID, as the note service
    // resolves them; set by the runtime.
    std::function<std::string(const std::string& id)> resolveNote;
    // The background writer of new notes and of the fallback; given by the runtime.
    void useScriptedNotes(std::shared_ptr<const ScriptedNotes> writer) { scriptedNotes_ = std::move(writer); }

    // What keeps an editor write from running now, in a few words for the user; none when it may run: the
    // enhancement enabled and not paused, Accessibility trusted, keys may be listened to and posted, no
    // other edit running, and the user active within the last 300 s.
    std::optional<std::string> writeBlock() const;
    bool canWriteNatively() const { return !writeBlock(); }
    // Markdown appended at the end of the note's body, as written (no template handling).
    // EDITOR_UNAVAILABLE when no editor write can run or the note cannot be shown.
    Task<NoteMeta> appendNatively(std::string id, std::string markdown, std::optional<Date> expectedModified,
                                  std::shared_ptr<const InsertStop> stop = nullptr);
    // The section under the heading replaced, or added at the end.
    Task<NoteMeta> upsertNatively(std::string id, std::string heading, std::string markdown,
                                  std::optional<Date> expectedModified, std::shared_ptr<const InsertStop> stop = nullptr);
    // The note created by script with its title line, its body then written in the editor; when that
    // fails with the note untouched, the body is appended by script with a notice.
    Task<NativeCreation> createNatively(std::string folder, std::string markdown, std::optional<std::string> title,
                                        bool createFolder, std::shared_ptr<const InsertStop> stop = nullptr);
    // Brings the note on screen with its body focused; PERMISSION_AX when that takes over 6 s.
    Task<void> presentForWriting(std::string uuid, std::shared_ptr<const InsertStop> stop = nullptr);
    // Until the user has paused typing in the note `uuid`, when Notes' keys go to it (and the edits their
    // keys started are over); CONFLICT saying so when they type on for some seconds. Every write into
    // that note waits for it, a script's too: keys typed while a script rewrites the note would make it
    // refuse the write.
    Task<void> untilTypingPausesIn(std::string uuid);
    // Markdown written at a position of the focused note `uuid` through the inserter, as written.
    Task<NoteMeta> insertInteractively(std::string uuid, InsertPosition position, std::string content,
                                       std::optional<Date> expectedModified,
                                       std::shared_ptr<const InsertStop> stop = nullptr);

private:
    // An editor write from its busy check, before its note is brought on screen, to its end: the note
    // held, the user's keys held for the note they were typed in, the slash menu closed, the key tap
    // running (EDITOR_UNAVAILABLE when it cannot: no write runs without the keystroke guard). The write's
    // end frees the note, which takes the written body as already seen unless the user typed on since its
    // text was placed; the user's keys wait for their note until the scope goes, which stops a tap it
    // started.
    class EditorWriteScope;
    // The write's text inserted at the position, within a scope its caller took before the note was
    // brought on screen: the user's keys are held from then on, so none lands in the note shown for it.
    // Failed because the user left the note, it says so (leftWhileWriting).
    Task<NoteMeta> insertInScope(std::string uuid, InsertPosition position, std::string content,
                                 std::optional<Date> expectedModified, std::shared_ptr<const InsertStop> stop);
    // An interactive write goes in at Notes' caret: CONFLICT when that is not in the note `uuid`, naming the
    // note it is in, or that there is none, and how to go on.
    Task<void> refuseUnlessAtItsCaret(std::string uuid);
    // CONFLICT for a write the user left the note during, saying so, and whether the note is as it was:
    // `before` and `last` are its readings as the write began and as last seen; `untouched`, whether no
    // edit was sent to Notes meanwhile.
    static VelloranError leftWhileWriting(const std::optional<NotePlace>& before,
                                          const std::optional<NotePlace>& last, bool untouched);
    // The write's failure as it came, or as leftWhileWriting() says when the user left the note.
    [[noreturn]] void rethrowSayingWhetherLeft(std::exception_ptr failure, const std::string& uuid,
                                               const std::optional<NotePlace>& before, bool untouched);
    // The native append of a resolved note, within the caller's scope.
    Task<NoteMeta> nativeAppend(std::string uuid, std::string markdown, std::optional<Date> expectedModified,
                                std::shared_ptr<const InsertStop> stop);
    Task<NoteMeta> nativeUpsert(std::string uuid, std::string heading, std::string markdown,
                                std::optional<Date> expectedModified, std::shared_ptr<const InsertStop> stop);
    // The note shown for an append or section write; any failure to show it is EDITOR_UNAVAILABLE.
    Task<void> presentOrUnavailable(std::string uuid, std::shared_ptr<const InsertStop> stop);
    Task<NoteMeta> presentAndAppend(std::string uuid, std::string markdown, std::optional<Date> expectedModified,
                                    std::shared_ptr<const InsertStop> stop);
    Task<NoteMeta> presentAndUpsert(std::string uuid, std::string heading, std::string markdown,
                                    std::optional<Date> expectedModified, std::shared_ptr<const InsertStop> stop);
    // The outcome of the operation on the note `uuid`, run within a write's scope, after the focus went
    // back to the application frontmost before it and the user's note, when keys wait for it and the
    // written note is still shown, is back on screen (once the user is back in Notes, when they went to
    // another application meanwhile, at most 15 s).
    template <typename T>
    Task<T> returningFocus(std::string uuid, Task<T> operation);
    // Whether Notes shows the note now, as read now.
    bool stillShown(const std::string& uuid) const;
    // Where Notes' keys go, read now, not as the last focus check left it.
    std::optional<KeysTarget> keysGoNow();
    // Until the user has paused typing (and the edits their keys started are over); CONFLICT saying so
    // when they type on for some seconds.
    Task<void> untilTypingPauses();
    Task<void> untilNotesInFront();
    // Until Notes shows the note, at most 2 s, its caret then put back where the user left it.
    Task<void> untilShown(std::string uuid);
    // The native body write of a new note, then, when it fails before touching the note, its fallback.
    Task<NativeCreation> writeCreatedBody(NoteMeta created, std::string body, std::shared_ptr<const InsertStop> stop);
    Task<NoteMeta> writeBodyInEditor(std::string uuid, std::string body, std::shared_ptr<std::optional<std::string>> before,
                                     std::shared_ptr<const InsertStop> stop);
    // The application frontmost before an editor write, and giving it the focus back afterwards.
    std::optional<RunningApplication> frontmostBeforeWrite() const;
    void returnFocus(const std::optional<RunningApplication>& before) const;

    EditorShared& shared_;
    std::shared_ptr<const ScriptedNotes> scriptedNotes_;
    // A write's scope, kept by its caller's task, holds this weakly and leaves the shared pieces alone once
    // the writes have gone.
    std::shared_ptr<NativeWrites*> self_ = std::make_shared<NativeWrites*>(this);
};

}  // namespace velloran
