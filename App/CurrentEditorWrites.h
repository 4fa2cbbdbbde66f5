#pragma once

#include <memory>
#include <mutex>

#include "App/EditorLayer.h"

namespace velloran {

// The editor channel the socket's routes keep for the life of the process: it carries each write to
// the channel of the editor there is now, built for the desktop session that runs, and to none while
// no editor stands. use() on the main thread; the rest from any thread.
class CurrentEditorWrites : public EditorWrites {
public:
    // Withdraws the channel in use before (its writes in hand are answered); none: no editor now.
    void use(std::shared_ptr<EditorWrites> writes);

    bool present() const override;
    // The availability is the current channel's, which a write in hand keeps until it has ended.
    bool available() const override;
    void setAvailable(bool value) override;
    void stopWrites() override;
    void refuseIfStopped() const override;
    // WRITE_FAILED when no editor stands.
    IPCResult run(IPCMethod method, const IPCParams& params, Clock::Duration timeout) override;
    // Nothing when no editor stands.
    void untilTypingPauses(const std::string& id) override;

private:
    std::shared_ptr<EditorWrites> now() const;

    mutable std::mutex lock_;
    std::shared_ptr<EditorWrites> writes_;
};

}  // namespace velloran
