/*
 * Ties a starting task to the one awaiting it, then follows those links to check owners.
 */
#include "Platform/Tasks/Task.h"

namespace velloran::detail {

void TaskPromiseBase::bind(TaskRuntime& runtime, SpawnedTask& root, TaskPromiseBase* awaiter,
                           std::coroutine_handle<> continuation, CancellationToken token) {
    runtime_ = &runtime;
    root_ = &root;
    awaiter_ = awaiter;
    continuation_ = continuation;
    token_ = std::move(token);
}

bool TaskPromiseBase::ownersAlive() const {
    for (auto* promise = this; promise != nullptr; promise = promise->awaiter_) {
        for (const auto& owner : promise->owners_) {
            // One expired owner anywhere up the chain is enough, so a task whose own owners live
            // still ends when its awaiter's has gone.
            if (owner.expired()) return false;
        }
    }
    return true;
}

void TaskPromiseBase::throwIfOwnerGone() const {
    if (!ownersAlive()) throw Cancelled();
}

}  // namespace velloran::detail
