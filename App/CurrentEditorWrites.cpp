#include "App/CurrentEditorWrites.h"

#include <utility>

namespace velloran {

void CurrentEditorWrites::use(std::shared_ptr<EditorWrites> writes) {
    std::shared_ptr<EditorWrites> before;
    {
        std::lock_guard held(lock_);
        before = std::exchange(writes_, std::move(writes));
    }
    if (before) before->withdraw();
}

bool CurrentEditorWrites::present() const { return now() != nullptr; }

bool CurrentEditorWrites::available() const {
    auto writes = now();
    return writes && writes->available();
}

void CurrentEditorWrites::setAvailable(bool value) {
    if (auto writes = now()) writes->setAvailable(value);
}

void CurrentEditorWrites::stopWrites() {
    if (auto writes = now()) writes->stopWrites();
}

void CurrentEditorWrites::refuseIfStopped() const {
    if (auto writes = now()) writes->refuseIfStopped();
}

IPCResult CurrentEditorWrites::run(IPCMethod method, const IPCParams& params, Clock::Duration timeout) {
    auto writes = now();
    if (!writes) throw unanswered();
    return writes->run(method, params, timeout);
}

std::shared_ptr<EditorWrites> CurrentEditorWrites::now() const {
    std::lock_guard held(lock_);
    return writes_;
}

void CurrentEditorWrites::untilTypingPauses(const std::string& id) {
    if (auto writes = now()) writes->untilTypingPauses(id);
}

}  // namespace velloran
