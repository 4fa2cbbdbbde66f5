#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "App/EditorLayer.h"
#include "Platform/FileIdentity.h"

namespace velloran {

// The editor channel the socket's routes keep for the life of the process: it carries each write to
// the channel of the editor there is now, built for the desktop session that runs, and to none while
// no editor stands. use() on the main thread; the rest from any thread.
class CurrentEditorWrites : public EditorWrites {
public:
    // Withdraws the channel in use before (its writes in hand are answered); none: no editor now.
    // `library`: the file of the Notes database the editor behind it was built over.
    void use(std::shared_ptr<EditorWrites> writes, std::optional<FileIdentity> library = std::nullopt);
    // Whether another file (or none) stands now where the editor's Notes database was: the editor reads
    // the one that was replaced, and writes nothing until it is built again over the new one.
    bool readsReplacedLibrary() const;
    // The main thread builds the editor again (a session came, the library was replaced): until it is
    // done there is none, or one not looked at yet.
    void setRebuilding(bool value) { rebuilding_ = value; }
    bool rebuilding() const { return rebuilding_; }

    bool present() const override;
    // The availability is the current channel's, which a write in hand keeps until it has ended; none
    // while it reads a replaced library.
    bool available() const override;
    void setAvailable(bool value) override;
    void stopWrites(Clock::TimePoint answerBy) override;
    void refuseIfStopped() const override;
    // WRITE_FAILED when no editor stands.
    IPCResult run(IPCMethod method, const IPCParams& params, Clock::Duration timeout) override;
    // No wait when no editor stands.
    std::optional<int64_t> untilTypingPauses(const std::string& id) override;

private:
    std::shared_ptr<EditorWrites> now() const;

    mutable std::mutex lock_;
    std::shared_ptr<EditorWrites> writes_;
    std::optional<FileIdentity> library_;
    std::atomic<bool> rebuilding_ = false;
};

}  // namespace velloran
