/*
 * Starts a thread that serves the queue, and joins it before the base class's mutex and tasks are
 * destroyed.
 */
#include "Platform/SerialQueue.h"

namespace velloran {

SerialQueue::SerialQueue(std::string label, Clock& clock)
    : TaskQueue(clock), label_(std::move(label)), thread_([this] { runTasks(AtStop::finishQueued); }) {}

SerialQueue::~SerialQueue() {
    requestStop();
    thread_.join();
}

}  // namespace velloran
