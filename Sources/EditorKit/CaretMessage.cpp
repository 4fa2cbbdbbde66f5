#include "EditorKit/CaretMessage.h"

#include <algorithm>
#include <vector>

#include "EditorKit/KeyMonitor.h"
#include "EditorKit/NotesAX.h"
#include "EditorKit/PanelHost.h"
#include "EditorKit/ProgramEdit.h"
#include "EditorKit/StatusLine.h"
#include "EditorLogic/NotesAXIdentity.h"
#include "Platform/Log.h"
#include "Platform/Unicode.h"

namespace velloran {

CaretMessage::CaretMessage(PanelHost& panels, NotesAX& notesAX, KeyMonitor& keys, const ProgramEdit& edits,
                           StatusLine& status)
    : panels_(panels), notesAX_(notesAX), keys_(keys), edits_(edits), status_(status) {}

void CaretMessage::showMessage(const std::string& message, const std::string& uuid) {
    try {
        showAt(message, notesAX_.capture(uuid), Kind::told);
    } catch (const std::exception&) {
        // The message stays in the status.
    }
}

void CaretMessage::showAt(const std::string& message, const EditorSnapshot& now, Kind kind, PanelPlacement::Side side) {
    panels_.show(message, now, notesAX_, side);
    // Keys typed before the message showed, held until the failed edit ended, are no answer to it; those
    // kept for other notes land there, not here, and the user's first key here is. Whatever the status says
    // as the keys' messages show was not told by them: a failure there may not be seen yet.
    auto landing = keys_.userInputSerialOnceLanded();
    for (const auto& [note, count] : keys_.held().keptElsewhere(now.uuid)) landing -= static_cast<int64_t>(count);
    shown_ = Shown{kind,
                   message,
                   panels_.shows(),
                   now.place(),
                   landing,
                   kind == Kind::told ? std::optional(status_.text()) : std::nullopt};
}

std::optional<CaretMessage::Kind> CaretMessage::standing() const {
    if (!shown_ || !panels_.isVisible() || panels_.shows() != shown_->show) return std::nullopt;
    return shown_->kind;
}

std::string CaretMessage::keysWaitingMessage(const std::string& title) {
    return "按键已暂存，回到" + (title.empty() ? std::string("原来的笔记") : "笔记「" + title + "」") + "后依次输入";
}

std::optional<CaretMessage::KeysMessage> CaretMessage::keysKeptMessage(const std::string& shown) const {
    const auto& held = keys_.held();
    std::vector<std::string> elsewhere;
    size_t here = held.count();
    for (const auto& [note, count] : held.keptElsewhere(shown)) {
        elsewhere.push_back(note);
        here -= count;
    }
    bool waitsElsewhere = !shown.empty() && !elsewhere.empty();
    // Keys that all wait for another note go once it is back, whatever edit holds them: it is named.
    if (held.holdingKeys() && (!waitsElsewhere || here > 0)) return KeysMessage{Kind::keysHeld, std::string(keysHeldMessage)};
    if (auto waiting = held.waitingForPermission()) return KeysMessage{Kind::keysNotPosted, keysNotPostedMessage(waiting)};
    if (!waitsElsewhere) return std::nullopt;
    std::string title;
    if (auto reading = elsewhere.size() == 1 ? notesAX_.lastReading(elsewhere.front()) : std::nullopt)
        title = NotesAXIdentity::firstLine(reading->text).value_or("");
    return KeysMessage{Kind::keysWaiting, keysWaitingMessage(title)};
}

void CaretMessage::showKeysHeld(std::optional<EditorSnapshot> now) {
    keysMessageOwed_ = false;
    if (!now) {
        try {
            now = notesAX_.capture();
        } catch (const std::exception&) {
            // Nothing to stand beside: the keys still wait.
        }
    }
    auto wanted = keysKeptMessage(now ? now->uuid : std::string());
    const auto stands = standing();
    const bool aboutKeys = stands && *stands != Kind::told;
    if (aboutKeys && wanted && wanted->kind == *stands && wanted->text == shown_->text) return;
    if (!wanted) {
        if (aboutKeys) hideMessage();
        return;
    }
    if (!now) return;
    // A failure standing there says more than that keys wait for their note, which is told at the next
    // one shown; keys that wait for this very edit, or for the permission, are told over anything.
    if (wanted->kind == Kind::keysWaiting && panels_.isVisible() && !aboutKeys) return;
    try {
        showAt(wanted->text, *now, wanted->kind);
    } catch (const std::exception&) {
        // Notes changed since the reading (another note shown, a key landed, a composition begun): the
        // focus check says it with its own.
        keysMessageOwed_ = true;
    }
}

std::string CaretMessage::keysDroppedMessage(size_t count) {
    return "暂存的 " + std::to_string(count) + " 个按键无法确认所属笔记，已丢弃";
}

std::string CaretMessage::keysNotPostedMessage(size_t count) {
    return "暂存的 " + std::to_string(count) + " 个按键还没有输入：请允许 Quorvel 发送键盘事件，允许后依次输入";
}

std::string CaretMessage::keysOfDeletedNoteDroppedMessage(size_t count) {
    return "暂存的 " + std::to_string(count) + " 个按键所属的笔记已删除，已丢弃";
}

namespace {

// What the dropped keys typed, its first characters where there are many.
std::string quotedTyped(const std::string& typed) {
    constexpr size_t shown = 20;
    auto characters = Unicode::graphemes(typed);
    std::string quoted;
    for (size_t at = 0; at < std::min(shown, characters.size()); ++at) quoted += characters[at];
    return "「" + quoted + (characters.size() > shown ? "…" : "") + "」";
}

}  // namespace

std::string CaretMessage::keysWithoutPermissionDroppedMessage(size_t count, const std::string& typed) {
    return "没有发送键盘事件的权限，暂存的 " + std::to_string(count) + " 个按键没有输入，已丢弃：" + quotedTyped(typed) +
           "；之后的按键直接输入";
}

std::string CaretMessage::keysPlaceGoneMessage(size_t count, const std::string& typed, const std::string& title) {
    return "暂存的 " + std::to_string(count) + " 个按键原来所在的位置已不在" + (title.empty() ? std::string("笔记") : "笔记「" + title + "」") +
           "里，没有输入，已丢弃：" + quotedTyped(typed);
}

std::string CaretMessage::keysNotTakenMessage(size_t count, const std::string& typed) {
    return "暂存的 " + std::to_string(count) + " 个按键没能交给备忘录，没有输入，已丢弃：" + quotedTyped(typed);
}

std::string CaretMessage::keysDroppedAtStopMessage(size_t count, const std::string& typed, const std::string& title) {
    return "编辑增强已停止，暂存的 " + std::to_string(count) + " 个按键没有输入" + (title.empty() ? "" : "笔记「" + title + "」") +
           "，已丢弃：" + quotedTyped(typed);
}

std::string CaretMessage::keysDroppedAtQuitMessage(size_t count, const std::string& typed, const std::string& title) {
    return "Quorvel 上次退出时，暂存的 " + std::to_string(count) + " 个按键没有输入" +
           (title.empty() ? "" : "笔记「" + title + "」") + "，已丢弃：" + quotedTyped(typed);
}

void CaretMessage::showKeysDropped(const std::string& message) { tell(status_.run(), message); }

void CaretMessage::hideMessage() {
    panels_.hide();
    shown_.reset();
}

void CaretMessage::hideMessageNotAt(const std::string& uuid) {
    if (!shown_ || !goesWhenLeft(shown_->kind) || shown_->place.uuid != uuid) wentOn();
}

void CaretMessage::wentOn() {
    // What the message told of is over for the user: the status no longer tells it either.
    if (shown_ && status_.text() == shown_->status) status_.set(StatusLine::running);
    hideMessage();
}

void CaretMessage::hideMessageMovedFrom(const EditorSnapshot& snapshot) {
    // A write of ours moves the selection itself, and the inserter shows its own message meanwhile.
    if (!shown_ || !goesWhenLeft(shown_->kind) || edits_.insertionBusy()) return;
    auto& place = shown_->place;
    if (snapshot.uuid != place.uuid || keys_.userInputSerial() > shown_->keys ||
        (snapshot.text.utf8() == place.text && snapshot.selection != place.selection)) {
        wentOn();
        return;
    }
    place = snapshot.place();
}

void CaretMessage::reportFailure(uint64_t run, const EditorSnapshot& snapshot, const std::string& command,
                                 const VelloranError& error) {
    logCommandFailure(command, error.code, error.message);
    if (!status_.current(run)) return;
    untold_.reset();
    auto title = NotesAXIdentity::firstLine(snapshot.text.utf8()).value_or("无标题");
    std::optional<EditorSnapshot> now;
    try {
        now = notesAX_.capture();
    } catch (const std::exception&) {
        // Told once the body is read again: the user is away from it, or Notes was mid-change. Away, the
        // status names the note.
        bool away = !notesAX_.seenFocus().area;
        status_.set(away ? toldIn("", snapshot.uuid, title, error.message) : error.message);
        untold_ = Untold{run, error.message, snapshot.uuid, std::move(title)};
        return;
    }
    // The user went on to another note meanwhile: the message stands where they look now, and names
    // the note it is about.
    auto message = toldIn(now->uuid, snapshot.uuid, title, error.message);
    status_.set(message);
    try {
        showAt(message, *now, Kind::told);
    } catch (const std::exception&) {
        // The status has it.
    }
}

void CaretMessage::tell(uint64_t run, const std::string& message, PanelPlacement::Side side) {
    if (!status_.current(run)) return;
    status_.set(message);
    untold_.reset();
    try {
        showAt(message, notesAX_.capture(), Kind::told, side);
    } catch (const std::exception&) {
        untold_ = Untold{run, message, "", ""};
    }
}

void CaretMessage::tellOnReturn(const EditorSnapshot& now) {
    if (!untold_) return;
    auto untold = std::move(*untold_);
    untold_.reset();
    if (!status_.current(untold.run)) return;
    try {
        showAt(toldIn(now.uuid, untold.uuid, untold.title, untold.message), now, Kind::told);
    } catch (const std::exception&) {
        // The status has it.
    }
}

std::string CaretMessage::toldIn(std::string_view shown, const std::string& uuid, const std::string& title,
                                 const std::string& message) {
    if (uuid.empty() || shown == uuid) return message;
    return "笔记「" + title + "」：" + message;
}

VelloranError CaretMessage::leftWhileWriting(const std::string& what, const std::string& done, bool untouched) {
    if (untouched) return VelloranError(VelloranError::conflict.code, "写入前已离开，" + what + "没有" + done + "。");
    return VelloranError(VelloranError::conflict.code,
                         "写入中途已离开，无法确认" + what + "是否已" + done + "，请检查。");
}

void CaretMessage::logCommandFailure(std::string_view command, std::string_view code, std::string_view message) {
    Log::error("editor", "编辑命令失败 command={} code={} message={}", command, code, message);
}

}  // namespace velloran
