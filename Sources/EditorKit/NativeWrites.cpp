// Writes for socket clients through the open Notes editor, and their fallback to a script write.
#include <algorithm>
#include <chrono>

#include "EditorKit/EditorActions.h"
#include "EditorKit/EditorLibrary.h"
#include "EditorKit/EditorSettings.h"
#include "EditorKit/KeyMonitor.h"
#include "EditorKit/NativeWrites.h"
#include "EditorKit/NotesAX.h"
#include "EditorKit/ProgramEdit.h"
#include "EditorLogic/NotesAXIdentity.h"
#include "NoteKitCore/Writing/ScriptWriter.h"
#include "Platform/Log.h"
#include "Platform/Tasks/Detached.h"
#include "Platform/Tasks/PollUntil.h"
#include "Platform/Tasks/Sleep.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// How long Notes may take to show a note opened by its link with the body focused, how often we look,
// and when and how often the body is clicked meanwhile.
constexpr auto presentTimeout = std::chrono::seconds(6);
constexpr auto presentPoll = std::chrono::milliseconds(150);
constexpr auto firstClickAfter = std::chrono::milliseconds(600);
constexpr auto clickInterval = std::chrono::milliseconds(1500);
constexpr auto userActivity = std::chrono::seconds(300);
// How often we look while the user's note comes back, while the user types on, and while Notes is not in
// front.
constexpr auto waitPoll = std::chrono::milliseconds(50);
// How long the user's keys wait for their note to come back after a write.
constexpr auto returnTimeout = std::chrono::seconds(2);
// How long they wait for a user who went to another application during the write: well within the
// deadline of the hold taken as the write ends.
constexpr auto awayTimeout = std::chrono::seconds(15);
// A write into the note the user types in waits for a pause this long in their typing, at most
// `typingTimeout`: none of their keys then waits for it.
constexpr auto typingPause = std::chrono::milliseconds(500);
constexpr auto typingTimeout = std::chrono::seconds(5);

const VelloranError notPresented = VelloranError::accessibilityFailed("没能在备忘录里打开并聚焦这条笔记。");

void throwIfGivenUp(const std::shared_ptr<const InsertStop>& stop) {
    if (stop) stop->throwIfStopped();
}

// The write's note, for a caller that gives up on it to name.
std::string writingTo(const std::shared_ptr<const InsertStop>& stop, std::string uuid) {
    if (stop) stop->writesTo(uuid);
    return uuid;
}

// A link with blanks or control characters in it names no address.
bool formsURL(std::string_view link) {
    return std::none_of(link.begin(), link.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// The title line of a new note's Markdown (its first "# " line, else its first line) and the rest.
std::pair<std::string, std::string> splitTitleLine(const std::string& markdown) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        auto end = markdown.find('\n', start);
        lines.push_back(markdown.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    auto title = std::find_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("# "); });
    if (title == lines.end()) title = lines.begin();
    std::string titleLine = *title;
    lines.erase(title);
    std::string body;
    for (size_t i = 0; i < lines.size(); ++i) body += (i ? "\n" : "") + lines[i];
    return {titleLine, Unicode::trimWhiteSpace(body)};
}

std::string fallbackNotice(const std::string& reason) {
    return "没能在备忘录里原位插入（" + reason + "），已改用后台写入，部分格式在 iPhone 上可能显示不正常。";
}

}  // namespace

class NativeWrites::EditorWriteScope {
public:
    // `typedIn`: where the user's keys went as it began; `programNote`: the note the write brings on screen.
    EditorWriteScope(NativeWrites& writes, const std::optional<KeysTarget>& typedIn, const std::string& programNote)
        : shared_(writes.shared_), alive_(writes.self_) {
        if (!shared_.edits.idle()) throw VelloranError::conflict;
        if (writes.makeWay) writes.makeWay();
        if (!shared_.keys.isStarted()) {
            // Without the tap the inserter cannot tell the user's typing from its own.
            if (!shared_.keys.start()) throw VelloranError::editorUnavailable;
            startedTap_ = true;
        }
        shared_.edits.occupy();
        // The note brought on screen is not the one the user typed in: keys typed while it shows wait for
        // theirs until the scope goes, also once the write's text is placed and after its end.
        if (typedIn) binding_ = HeldKeys::Binding{*typedIn, programNote};
        holdOn();
        held_ = shared_.edits.holdKeys();
    }
    ~EditorWriteScope() {
        endWrite();
        bound_.release();
        if (startedTap_ && !alive_.expired()) shared_.keys.stop();
    }
    EditorWriteScope(const EditorWriteScope&) = delete;
    EditorWriteScope& operator=(const EditorWriteScope&) = delete;

    // The write is over: the note is freed and taken as seen. Keys typed in the user's note still wait
    // for it until the scope goes, and the tap stays to see them.
    void endWrite() {
        if (ended_ || alive_.expired()) return;
        ended_ = true;
        held_.release();
        shared_.edits.release();
    }
    // Binds the keys typed while the written note shows to the user's note from now until the scope goes,
    // on a deadline counted from now: the write may have used most of the last one's.
    void holdOn() {
        if (binding_ && !alive_.expired()) bound_ = shared_.keys.held().hold({.bound = binding_});
    }

private:
    EditorShared& shared_;
    std::weak_ptr<NativeWrites*> alive_;
    bool startedTap_ = false;
    bool ended_ = false;
    std::optional<HeldKeys::Binding> binding_;
    HeldKeys::Hold bound_;
    HeldKeys::Hold held_;
};

NativeWrites::NativeWrites(EditorShared& shared) : shared_(shared) {}

std::optional<std::string> NativeWrites::writeBlock() const {
    if (!shared_.settings->enabled()) return "设置中已关闭";
    if (shared_.settings->paused()) return "设置中已暂停";
    if (!shared_.edits.idle()) return "另一次编辑还没有结束";
    auto granted = shared_.desktop.permissions->states();
    if (!granted.accessibilityTrusted) return "缺少辅助功能授权";
    if (!granted.canListenToEvents) return "缺少输入监控授权";
    if (!granted.canPostEvents) return "缺少发送按键授权";
    if (std::chrono::duration<double>(granted.secondsSinceLastInputEvent) >= userActivity)
        return "最近 5 分钟未检测到真实键鼠操作（HID 硬件事件）";
    return std::nullopt;
}

std::optional<RunningApplication> NativeWrites::frontmostBeforeWrite() const {
    return shared_.desktop.workspace->frontmostApplication();
}

void NativeWrites::returnFocus(const std::optional<RunningApplication>& before) const {
    // An application that has quit cannot be activated; the workspace says so and nothing happens.
    if (before && before->bundleIdentifier != NotesFocus::bundleID) shared_.desktop.workspace->activate(*before);
}

template <typename T>
Task<T> NativeWrites::returningFocus(std::string uuid, Task<T> operation) {
    auto before = frontmostBeforeWrite();
    auto& notesAX = shared_.actions.notesAX();
    co_await untilTypingPausesIn(uuid);
    // The write's hold binds the user's keys to this note.
    auto typedIn = keysGoNow();
    EditorWriteScope scope(*this, typedIn, uuid);
    std::optional<T> value;
    std::exception_ptr failure;
    try {
        value.emplace(co_await std::move(operation));
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    scope.endWrite();
    scope.holdOn();
    returnFocus(before);
    // Keys the user typed in their note wait for it: it comes back, unless the user went to another note
    // meanwhile, and they land where they were typed. Notes shows it some time after it is asked to:
    // until then the keys typed on wait with them.
    std::string link = typedIn ? NoteRef{.uuid = typedIn->note}.notesURL() : std::string();
    const bool keysWait = typedIn && !typedIn->note.empty() && shared_.keys.held().keepsKeysFor(typedIn->note);
    // A user who went to another application meanwhile would come back to the written note, Notes'
    // focus kept on it, and type on there: the keys wait until they are back and their note is.
    if (keysWait && !NotesFocus::pid(*shared_.desktop.workspace) && notesAX.keysGoTo() &&
        notesAX.keysGoTo()->note == uuid)
        co_await untilNotesInFront();
    if (keysWait && stillShown(uuid) && formsURL(link) && shared_.desktop.workspace->open(link))
        co_await untilShown(typedIn->note);
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*value);
}

bool NativeWrites::stillShown(const std::string& uuid) const {
    try {
        return shared_.actions.notesAX().capture().uuid == uuid;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<KeysTarget> NativeWrites::keysGoNow() {
    auto& notesAX = shared_.actions.notesAX();
    try {
        notesAX.capture();
    } catch (const std::exception&) {
        // Notes' keys go to no body now.
    }
    return notesAX.keysGoTo();
}

Task<void> NativeWrites::untilTypingPausesIn(std::string uuid) {
    auto typedIn = keysGoNow();
    if (typedIn && typedIn->note == uuid) co_await untilTypingPauses();
}

Task<void> NativeWrites::untilTypingPauses() {
    auto& keys = shared_.keys;
    auto paused = [&keys, &edits = shared_.edits] {
        auto since = keys.sinceLastKey();
        return (!since || *since >= typingPause) && edits.idle();
    };
    if (!co_await pollUntil(typingTimeout, waitPoll, paused))
        throw VelloranError(VelloranError::conflict.code, std::string(typingMessage));
}

Task<void> NativeWrites::untilNotesInFront() {
    co_await pollUntil(awayTimeout, waitPoll, [&workspace = *shared_.desktop.workspace] {
        return NotesFocus::pid(workspace).has_value();
    });
}

Task<void> NativeWrites::untilShown(std::string uuid) {
    auto shown = [this, &uuid] {
        try {
            auto now = shared_.actions.notesAX().capture();
            if (now.uuid != uuid) return false;
            shared_.actions.backWhereLeft(std::move(now), shared_.actions.notesAX().placeWhenLeft());
            return true;
        } catch (const std::exception&) {
            // Not in front yet, or the body unreadable: look again.
            return false;
        }
    };
    co_await pollUntil(returnTimeout, waitPoll, shown);
}

Task<void> NativeWrites::presentForWriting(std::string uuid, std::shared_ptr<const InsertStop> stop) {
    // Why the note is not shown yet, and whether the last try clicked into its body: said when we give up.
    std::string unshown;
    bool clicked = false;
    auto shown = [this, &uuid, &unshown] {
        try {
            shared_.actions.notesAX().capture(uuid);
            return true;
        } catch (const std::exception& error) {
            unshown = error.what();
            return false;
        }
    };
    if (shown()) co_return;
    std::string link = NoteRef{.uuid = uuid}.notesURL();
    if (!formsURL(link)) throw VelloranError::conflict;
    auto& workspace = *shared_.desktop.workspace;
    workspace.open(link);
    auto& clock = shared_.tasks.clock();
    const auto start = clock.monotonicNow();
    std::optional<Clock::TimePoint> lastClick;
    auto presented = [&] {
        throwIfGivenUp(stop);
        if (shown()) return true;
        const auto now = clock.monotonicNow();
        if (NotesFocus::pid(workspace) && now - start > firstClickAfter && (!lastClick || now - *lastClick > clickInterval)) {
            clicked = shared_.actions.notesAX().focusBody(uuid);
            lastClick = now;
        }
        return false;
    };
    // Notes shows the note a moment after it is asked to: the first look comes a poll later.
    co_await sleepFor(presentPoll);
    if (co_await pollUntil(presentTimeout - presentPoll, presentPoll, presented)) co_return;
    Log::error("editor", "笔记没能打开以写入 clicked={} reason={}", clicked, unshown);
    throw notPresented;
}

Task<NoteMeta> NativeWrites::nativeAppend(std::string uuid, std::string markdown,
                                          std::optional<Date> expectedModified,
                                          std::shared_ptr<const InsertStop> stop) {
    // Named before the co_await: GCC 12 destroys an aggregate made inside one twice.
    InsertPosition position = EndPosition{};
    co_return co_await insertInScope(uuid, std::move(position), markdown, expectedModified, stop);
}

Task<NoteMeta> NativeWrites::nativeUpsert(std::string uuid, std::string heading, std::string markdown,
                                          std::optional<Date> expectedModified,
                                          std::shared_ptr<const InsertStop> stop) {
    // Named before the co_await: GCC 12 destroys an aggregate made inside one twice.
    InsertPosition position = ReplaceSectionPosition{heading};
    co_return co_await insertInScope(uuid, std::move(position), markdown, expectedModified, stop);
}

Task<void> NativeWrites::presentOrUnavailable(std::string uuid, std::shared_ptr<const InsertStop> stop) {
    try {
        co_await presentForWriting(uuid, stop);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& error) {
        // The caller may write by another way; the reason stays in the log.
        Log::error("editor", "原生写入不可用 reason={}", error.what());
        throw VelloranError::editorUnavailable;
    }
}

Task<NoteMeta> NativeWrites::presentAndAppend(std::string uuid, std::string markdown,
                                              std::optional<Date> expectedModified,
                                              std::shared_ptr<const InsertStop> stop) {
    co_await presentOrUnavailable(uuid, stop);
    co_return co_await nativeAppend(uuid, markdown, expectedModified, stop);
}

Task<NoteMeta> NativeWrites::presentAndUpsert(std::string uuid, std::string heading, std::string markdown,
                                              std::optional<Date> expectedModified,
                                              std::shared_ptr<const InsertStop> stop) {
    co_await presentOrUnavailable(uuid, stop);
    co_return co_await nativeUpsert(uuid, heading, markdown, expectedModified, stop);
}

Task<NoteMeta> NativeWrites::appendNatively(std::string id, std::string markdown,
                                            std::optional<Date> expectedModified,
                                            std::shared_ptr<const InsertStop> stop) {
    if (!canWriteNatively()) throw VelloranError::editorUnavailable;
    std::string uuid = writingTo(stop, resolveNote(id));
    co_return co_await returningFocus(uuid, presentAndAppend(uuid, markdown, expectedModified, stop));
}

Task<NoteMeta> NativeWrites::upsertNatively(std::string id, std::string heading, std::string markdown,
                                            std::optional<Date> expectedModified,
                                            std::shared_ptr<const InsertStop> stop) {
    if (!canWriteNatively()) throw VelloranError::editorUnavailable;
    std::string uuid = writingTo(stop, resolveNote(id));
    co_return co_await returningFocus(uuid, presentAndUpsert(uuid, heading, markdown, expectedModified, stop));
}

Task<NativeWrites::NativeCreation> NativeWrites::createNatively(std::string folder, std::string markdown,
                                                                std::optional<std::string> title, bool createFolder,
                                                                std::shared_ptr<const InsertStop> stop) {
    if (shared_.actions.library().readOnly()) throw VelloranError::readOnlyMode;
    if (!canWriteNatively()) throw VelloranError::editorUnavailable;
    auto [titleLine, body] = splitTitleLine(ScriptWriter::markdownForCreate(markdown, title));
    auto create = [writer = scriptedNotes_, folder, titleMarkdown = titleLine + "\n", createFolder] {
        return writer->create(folder, titleMarkdown, std::nullopt, createFolder);
    };
    throwIfGivenUp(stop);
    if (stop) stop->reach(InsertStop::Progress::edited);
    WriteResult created = co_await detached(create);
    writingTo(stop, created.meta.ref.uuid);
    if (body.empty()) co_return NativeCreation{created.meta, std::nullopt};
    co_return co_await writeCreatedBody(created.meta, body, stop);
}

Task<NoteMeta> NativeWrites::writeBodyInEditor(std::string uuid, std::string body,
                                               std::shared_ptr<std::optional<std::string>> before,
                                               std::shared_ptr<const InsertStop> stop) {
    co_await presentForWriting(uuid, stop);
    *before = shared_.actions.notesAX().capture(uuid).text.utf8();
    co_return co_await nativeAppend(uuid, body, std::nullopt, stop);
}

Task<NativeWrites::NativeCreation> NativeWrites::writeCreatedBody(NoteMeta created, std::string body,
                                                                  std::shared_ptr<const InsertStop> stop) {
    const std::string uuid = created.ref.uuid;
    auto before = std::make_shared<std::optional<std::string>>();
    std::exception_ptr failure;
    try {
        NoteMeta written = co_await returningFocus(uuid, writeBodyInEditor(uuid, body, before, stop));
        co_return NativeCreation{written, std::nullopt};
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // A write its caller gave up on must not land later by another way.
    if (stop && stop->reason()) std::rethrow_exception(failure);
    if (*before) {
        std::optional<std::string> now;
        try {
            now = shared_.actions.notesAX().capture(uuid).text.utf8();
        } catch (const std::exception&) {
        }
        // The note may already hold part of the body: a second copy by script would only add to it.
        if (now != **before) std::rethrow_exception(failure);
    }
    std::string code = "OTHER";
    std::string reason;
    try {
        std::rethrow_exception(failure);
    } catch (const VelloranError& error) {
        code = error.code;
        reason = error.message;
    } catch (const std::exception& error) {
        reason = error.what();
    } catch (...) {
        reason = "未知错误";
    }
    auto append = [writer = scriptedNotes_, uuid, body] { return writer->append(uuid, body, std::nullopt, false); };
    std::optional<VelloranError> appendFailure;
    std::optional<WriteResult> appended;
    try {
        appended = co_await detached(append);
    } catch (const VelloranError& error) {
        appendFailure = error;
    } catch (const std::exception& error) {
        appendFailure = VelloranError::writeFailed(error.what());
    }
    // The note stands with its title alone: the caller hears that it does, and why the body is not in it.
    if (appendFailure)
        throw VelloranError(appendFailure->code, "笔记「" + created.title + "」已新建，只有标题：正文没能在备忘录里原位插入（" +
                                                     reason + "），改用后台写入也没有成功（" + appendFailure->message + "）。");
    Log::error("editor", "原生写入改走后台 code={}", code);
    co_return NativeCreation{appended->meta, fallbackNotice(reason)};
}

Task<NoteMeta> NativeWrites::insertInteractively(std::string uuid, InsertPosition position, std::string content,
                                                 std::optional<Date> expectedModified,
                                                 std::shared_ptr<const InsertStop> stop) {
    writingTo(stop, uuid);
    co_await refuseUnlessAtItsCaret(uuid);
    EditorWriteScope scope(*this, shared_.actions.notesAX().keysGoTo(), uuid);
    co_return co_await insertInScope(uuid, std::move(position), std::move(content), expectedModified, stop);
}

Task<NoteMeta> NativeWrites::insertInScope(std::string uuid, InsertPosition position, std::string content,
                                           std::optional<Date> expectedModified,
                                           std::shared_ptr<const InsertStop> stop) {
    throwIfGivenUp(stop);
    std::optional<NotePlace> before = shared_.actions.notesAX().lastReading(uuid);
    const auto sentBefore = shared_.actions.editsSent();
    std::optional<NoteMeta> written;
    std::exception_ptr failure;
    try {
        written.emplace(co_await shared_.edits.inserter().insert(uuid, position, content, expectedModified, false, stop));
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) rethrowSayingWhetherLeft(failure, uuid, before, shared_.actions.editsSent() == sentBefore);
    co_return std::move(*written);
}

Task<void> NativeWrites::refuseUnlessAtItsCaret(std::string uuid) {
    std::string shown;
    try {
        shown = shared_.actions.notesAX().capture().uuid;
    } catch (const std::exception&) {
        // No body of Notes has the focus, or Notes is not in front.
    }
    if (Unicode::uppercased(shown) == Unicode::uppercased(uuid)) co_return;
    // Off the main loop, as every read of the database.
    auto titles = [library = shared_.actions.sharedLibrary(), uuid, shown] {
        auto title = [&](const std::string& id) -> std::string {
            try {
                std::string found = library->store().metaForUUID(id).title;
                return found.empty() ? "无标题" : found;
            } catch (const std::exception&) {
                return "无标题";
            }
        };
        return std::pair{title(uuid), shown.empty() ? std::string() : title(shown)};
    };
    auto [wanted, open] = co_await detached(titles);
    const std::string told = "交互写入写在备忘录正文的光标处，";
    if (open.empty())
        throw VelloranError(VelloranError::conflict.code,
                            told + "但备忘录不在前台，或正文里没有光标，没有写入。请在备忘录里点进「" + wanted + "」的正文，再写入。");
    throw VelloranError(VelloranError::conflict.code, told + "但备忘录里打开的是「" + open + "」，不是「" + wanted +
                                                          "」，没有写入。请先打开「" + wanted + "」（velloran open），再写入。");
}

void NativeWrites::rethrowSayingWhetherLeft(std::exception_ptr failure, const std::string& uuid,
                                            const std::optional<NotePlace>& before, bool untouched) {
    auto& notesAX = shared_.actions.notesAX();
    try {
        std::rethrow_exception(failure);
    } catch (const VelloranError& error) {
        if (!notesAX.failedByLeaving(uuid, error)) throw;
    }
    throw leftWhileWriting(before, notesAX.lastReading(uuid), untouched);
}

VelloranError NativeWrites::leftWhileWriting(const std::optional<NotePlace>& before,
                                             const std::optional<NotePlace>& last, bool untouched) {
    // The plain CONFLICT would say someone changed the note: here the user only went elsewhere.
    auto title = before ? NotesAXIdentity::firstLine(before->text).value_or("无标题") : std::string("无标题");
    std::string told = "笔记「" + title + "」写入时，备忘录里换到了别的笔记或别的程序，";
    // A paste sent just before the user left is in no reading.
    if (untouched && before && last && last->text == before->text)
        told += "没有写入，笔记保持原样。请稍后重试。";
    else
        told += "写入中途停止，无法确认是否已写入一部分，请先检查这条笔记。";
    return VelloranError(VelloranError::conflict.code, told);
}

}  // namespace velloran
