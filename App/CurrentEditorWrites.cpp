/*
 * Passes each call on to the channel that use() set last. The methods take their own shared
 * pointer through now(), which holds the lock just for the copy, so a channel stays alive through
 * a call even when use() swaps it meanwhile, and a long write does not keep the lock.
 */
#include "App/CurrentEditorWrites.h"

#include <utility>

#include "NoteKitCore/Store/StoreReader.h"

namespace velloran {

void CurrentEditorWrites::use(std::shared_ptr<EditorWrites> writes, std::optional<FileIdentity> library) {
    std::shared_ptr<EditorWrites> before;
    {
        std::lock_guard held(lock_);
        before = std::exchange(writes_, std::move(writes));
        library_ = library;
    }
    // Withdrawn after the lock is released, so that other threads already get the new channel and
    // do not wait for the withdrawal.
    if (before) before->withdraw();
}

bool CurrentEditorWrites::readsReplacedLibrary() const {
    std::optional<FileIdentity> library;
    {
        std::lock_guard held(lock_);
        if (!writes_) return false;
        library = library_;
    }
    // The file system is asked outside the lock. An editor set without a library identity is not
    // reported as reading a replaced one.
    return library && FileIdentity::of(StoreReader::defaultDatabaseURL()) != library;
}

bool CurrentEditorWrites::present() const { return now() != nullptr; }

bool CurrentEditorWrites::available() const {
    auto writes = now();
    return writes && writes->available() && !readsReplacedLibrary();
}

void CurrentEditorWrites::setAvailable(bool value) {
    if (auto writes = now()) writes->setAvailable(value);
}

void CurrentEditorWrites::stopWrites(Clock::TimePoint answerBy) {
    if (auto writes = now()) writes->stopWrites(answerBy);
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

std::optional<int64_t> CurrentEditorWrites::untilTypingPauses(const std::string& id) {
    if (auto writes = now()) return writes->untilTypingPauses(id);
    return std::nullopt;
}

}  // namespace velloran
