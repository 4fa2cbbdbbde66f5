#include "EditorKit/ProgramEdit.h"

#include <cassert>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/UUID.h"

namespace velloran {

ProgramEdit::ProgramEdit(EditorActions& actions, PanelHost& panels, KeyMonitor& keys)
    : keys_(keys),
      inserter_(actions, panels, [&keys] { return keys.userInputSerial(); }, [&keys] { return keys.isStarted(); }) {
    // An edit still holding the user's keys past the hold's limit waits on something that will not come:
    // it must write nothing more once those keys have gone on.
    keys_.onHoldsAbandoned = [this] { cancel(); };
}

ProgramEdit::~ProgramEdit() { keys_.onHoldsAbandoned = nullptr; }

void ProgramEdit::spawn(TaskScope& scope, const Make& make) {
    id_ = newUUIDString();
    // Keys typed from here on would land in the middle of the edit: they wait for its end.
    task_ = scope.spawn(make(*id_, keys_.hold()));
    assert(task_.has_value() == id_.has_value());
}

void ProgramEdit::startTrigger(TaskScope& scope, const Make& make) {
    assert(!task_ && !insertionBusy_);
    spawn(scope, make);
}

void ProgramEdit::startWrite(TaskScope& scope, const Make& make) {
    assert(!insertionBusy_);
    if (task_) task_->cancel();
    insertionBusy_ = true;
    spawn(scope, make);
}

bool ProgramEdit::startWriteIfIdle(TaskScope& scope, const Make& make) {
    if (!idle()) return false;
    startWrite(scope, make);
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
    if (adoptBody) adoptBody();
}

void ProgramEdit::occupy() {
    if (!idle()) throw VelloranError::conflict;
    insertionBusy_ = true;
}

void ProgramEdit::release() {
    insertionBusy_ = false;
    if (adoptBody) adoptBody();
}

void ProgramEdit::cancel() {
    if (task_) task_->cancel();
}

void ProgramEdit::drop() {
    cancel();
    task_.reset();
    id_.reset();
}

}  // namespace velloran
