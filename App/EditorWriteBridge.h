#pragma once

#include <functional>
#include <memory>
#include <string>

#include "App/EditorLayer.h"
#include "Platform/Tasks/TaskRuntime.h"
#include "Platform/Tasks/TaskScope.h"

namespace velloran {

class EditorRuntime;
class InsertStop;
class WriteTurn;
struct EditorWritesInHand;

// Carries a socket write into the open Notes editor: the calling connection thread waits while the
// write runs as a task on the main loop, and gets its answer or its failure, or gives up after the
// time-out. A write given up on is stopped, not dropped: it starts no first edit afterwards and takes
// back what it already did, so a write reported as timed out does not land later. At quit a write in hand
// ends whole or taken back, and its client is told which, naming its note; one whose task has not ended
// when the editor's share of the quit runs out is told how far it got. The editor takes one write at a
// time: a write waits on the main loop, within its time-out, until the editor is free.
class EditorWriteBridge : public EditorWrites, public std::enable_shared_from_this<EditorWriteBridge> {
public:
    EditorWriteBridge(std::shared_ptr<EditorRuntime> runtime, TaskRuntime& tasks);
    ~EditorWriteBridge() override;
    EditorWriteBridge(const EditorWriteBridge&) = delete;
    EditorWriteBridge& operator=(const EditorWriteBridge&) = delete;

    // Never on the main thread: CONFLICT there, at once. Failures are IPCFailure with the editor's code
    // and message; WRITE_FAILED when the time-out passes.
    IPCResult run(IPCMethod method, const IPCParams& params, Clock::Duration timeout) override;
    // Ends the writes in hand, each answered with WRITE_FAILED, and lets go of the runtime.
    void withdraw() override;
    // Read once the writes in hand have ended (within the editor's time for one write): the periodic
    // look at the editor sees it busy while they run, and a write that follows one at once would
    // otherwise be routed as if the editor could not take it. False once the writes have stopped.
    bool available() const override;
    // Each write in hand is stopped where it stands, its text kept once placed, else its edits taken back,
    // and answered on its own thread once it has ended, at `answerBy` at the latest: written (its text
    // placed), not written (nothing sent, or taken back), or that part of it may be in its note.
    void stopWrites(Clock::TimePoint answerBy) override;
    // WRITE_FAILED, the quit's, once the writes have stopped.
    void refuseIfStopped() const override;
    // Waits on the main loop as a write does; the quit answers it at once, nothing of the write run.
    std::optional<int64_t> untilTypingPauses(const std::string& id) override;

private:
    // Makes the task on the main loop that answers the request.
    using Answering = std::function<Task<void>(WriteTurn turn)>;
    // What the waiting thread answers when the quit stopped the request, from how far it got.
    using AnsweringAtQuit = std::function<IPCResult(const InsertStop& stop)>;
    // Runs the request's task on the main loop and waits for its answer, at most `timeout`, as a write in
    // hand: the quit answers it at once.
    IPCResult awaitAnswer(Answering answering, AnsweringAtQuit atQuit, Clock::Duration timeout);

    std::shared_ptr<EditorRuntime> runtime_;
    TaskRuntime& tasks_;
    // Shared with the waiting threads and the tasks.
    std::shared_ptr<EditorWritesInHand> inHand_;
    // On the main loop only; its tasks go with the bridge, or when it is withdrawn.
    std::unique_ptr<TaskScope> scope_;
};

}  // namespace velloran
