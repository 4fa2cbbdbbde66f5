#include "EditorKit/ProgramEdit.h"

#include <cassert>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/UUID.h"

namespace velloran {

ProgramEdit::ProgramEdit(EditorActions& actions, PanelHost& panels, KeyMonitor& keys)
    : keys_(keys),
      inserter_(actions, panels, [&keys] { return keys.userInputSerial(); }, [&keys] { return keys.isStarted(); }) {
    inserter_.textPlaced = [this] { textPlaced(); };
    inserter_.keysGo = [&keys](const NotePlace& place) { keys.held().placeKeys(place); };
    inserter_.keysWait = [&keys] { return keys.held().holdingKeys(); };
    inserter_.typingWaits = [&keys] { return keys.held().keepsTyping(); };
    // The ⌘Z meant the write under way: replayed after it, it would undo one step too many.
    keys_.held().onUndoDuringHold = [this] { return inserter_.takeBack(InsertStop::Reason::undoKey); };
}

ProgramEdit::~ProgramEdit() { keys_.held().onUndoDuringHold = nullptr; }

HeldKeys::Hold ProgramEdit::holdKeys() { return holdFor(true, nullptr, {}); }

HeldKeys::Hold ProgramEdit::holdFor(bool write, std::shared_ptr<std::optional<TaskHandle>> task, const std::string& note) {
    std::weak_ptr<ProgramEdit*> weak = self_;
    auto givenUp = [weak, write, task](HeldKeys::GiveUp how) {
        // The edit waits on something that will not come, or the editor stopped under it: it writes
        // nothing more. A write first takes back what it wrote, and the keys wait for that.
        auto self = weak.lock();
        if (self && write && how == HeldKeys::GiveUp::takeBack &&
            (*self)->inserter_.takeBack(InsertStop::Reason::abandoned))
            return;
        if (task && *task) (*task)->cancel();
    };
    auto held = keys_.held().hold({.givenUp = std::move(givenUp), .note = note});
    heldID_ = held.id();
    return held;
}

void ProgramEdit::spawn(TaskScope& scope, const std::string& note, const Make& make, bool write) {
    id_ = newUUIDString();
    placedAt_.reset();
    auto task = std::make_shared<std::optional<TaskHandle>>();
    // Keys typed from here on would land in the middle of the edit: they wait for its end.
    task_ = scope.spawn(make(*id_, holdFor(write, task, note)));
    *task = task_;
    assert(task_.has_value() == id_.has_value());
}

void ProgramEdit::textPlaced() {
    if (adoptBody) adoptBody();
    placedAt_ = keys_.userInputSerial();
    keys_.held().end(heldID_);
}

void ProgramEdit::adoptAfterWrite() {
    bool typedOn = placedAt_ && keys_.userInputSerial() != *placedAt_;
    if (!typedOn && adoptBody) adoptBody();
    if (typedOn && readTypedOn) readTypedOn();
}

void ProgramEdit::startTrigger(TaskScope& scope, const std::string& note, const Make& make) {
    assert(!task_ && !insertionBusy_);
    spawn(scope, note, make, false);
}

void ProgramEdit::startWrite(TaskScope& scope, const std::string& note, const Make& make) {
    assert(!insertionBusy_);
    if (task_) task_->cancel();
    insertionBusy_ = true;
    if (makeWay) makeWay();
    spawn(scope, note, make, true);
}

bool ProgramEdit::startWriteIfIdle(TaskScope& scope, const std::string& note, const Make& make) {
    if (!idle()) return false;
    startWrite(scope, note, make);
    return true;
}

bool ProgramEdit::finishTrigger(const std::string& id) {
    assert(task_.has_value() == id_.has_value());
    if (id_ != id) return false;
    task_.reset();
    id_.reset();
    return true;
}

void ProgramEdit::finishWrite(const std::string& id) {
    // A write that was dropped still frees the note, unless a newer edit has taken it since.
    if (id_ == id || !id_) insertionBusy_ = false;
    finishTrigger(id);
    adoptAfterWrite();
}

void ProgramEdit::occupy() {
    if (!idle()) throw VelloranError::conflict;
    insertionBusy_ = true;
    placedAt_.reset();
    if (makeWay) makeWay();
}

void ProgramEdit::release() {
    insertionBusy_ = false;
    adoptAfterWrite();
}

void ProgramEdit::cancel() {
    if (task_) task_->cancel();
}

void ProgramEdit::undoPassing() {
    inserter_.stopChecks(InsertStop::Reason::undoKey);
    cancel();
}

void ProgramEdit::notesLeft() {
    if (!inserter_.changedUnplaced()) cancel();
}

void ProgramEdit::quit(Clock::TimePoint by) {
    inserter_.quitBy(by);
    drop(InsertStop::Reason::quitting);
}

void ProgramEdit::drop(InsertStop::Reason why) {
    // A write that has changed nothing yet has nothing to take back: it ends now, not once the store, the
    // backup or the attachment count it waits for have answered.
    if (!inserter_.takeBack(why) || inserter_.changedNothing()) cancel();
    task_.reset();
    id_.reset();
}

}  // namespace velloran
