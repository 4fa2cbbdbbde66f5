#include "IPC/IPCClient.h"

#include <chrono>
#include <thread>

#include "IPC/IPC.h"
#include "IPC/IPCCodec.h"
#include "IPC/IPCSocket.h"
#include "Platform/Clock.h"

namespace velloran {

namespace {

// Ties a call's connection to its cancellation while the connection is open; made after the
// connection, so it unties before the descriptor is closed.
class CancellationTie {
public:
    CancellationTie(IPCCancellation* cancellation, int fd) : cancellation_(cancellation) {
        if (cancellation_ && !cancellation_->attach(fd)) throw IPCFailure::appNotRunning();
    }
    ~CancellationTie() {
        if (cancellation_) cancellation_->detach();
    }
    CancellationTie(const CancellationTie&) = delete;
    CancellationTie& operator=(const CancellationTie&) = delete;

private:
    IPCCancellation* cancellation_;
};

// One answer line. A write whose answer does not come, in time or at all, may still have been made: the
// application can die after handing it to Notes. Only a caller's own cancellation knows it stopped waiting.
std::string readAnswer(int fd, bool writes, const IPCCancellation* cancellation) {
    try {
        return IPCSocket::readLine(fd);
    } catch (const IPCFailure& failure) {
        // A cancelled call closed the connection itself.
        if (cancellation && cancellation->cancelled()) throw IPCFailure::appNotRunning();
        // A closed connection means the application went away; anything else, that it did not answer in time.
        if (writes) throw failure.code == "APP_NOT_RUNNING" ? IPCFailure::writeInterrupted() : IPCFailure::writeUnconfirmed();
        throw;
    }
}

}  // namespace

IPCClient::IPCClient(std::optional<std::filesystem::path> socketURL, std::optional<bool> launchIfNeeded,
                     std::shared_ptr<ApplicationLauncher> launcher, std::optional<double> slowWait)
    : launcher_(std::move(launcher)), slowWait_(slowWait) {
    if (socketURL) {
        socketURL_ = *socketURL;
        launching_ = launchIfNeeded.value_or(false) ? Launching::allowed : Launching::notAsked;
    } else if (auto fromEnvironment = IPC::socketFromEnvironment()) {
        socketURL_ = *fromEnvironment;
        launching_ = Launching::socketGiven;
    } else {
        socketURL_ = IPC::defaultSocketURL();
        launching_ = !launchIfNeeded.value_or(true) ? Launching::notAsked
                     : IPC::launchSwitchedOff()     ? Launching::switchedOff
                                                    : Launching::allowed;
    }
    if (!launcher_) launcher_ = std::make_shared<DetachedLauncher>(DetachedLauncher::besideThisProgram("quorvel"));
}

IPCResult IPCClient::call(IPCMethod method, const IPCParams& params, double timeout, std::optional<double> wait,
                          IPCCancellation* cancellation) const {
    return callAll({{method, params}}, timeout, wait, cancellation).front();
}

std::vector<IPCResult> IPCClient::callAll(const std::vector<Request>& requests, double timeout,
                                          std::optional<double> wait, IPCCancellation* cancellation) const {
    if (cancellation && cancellation->cancelled()) throw IPCFailure::appNotRunning();
    double settledWait = wait.value_or(launchIfNeeded() ? 0.3 : 2.0);
    FileDescriptor connection = connect(timeout, settledWait);
    CancellationTie tie(cancellation, connection.get());
    std::vector<IPCResult> results;
    double configured = timeout;
    for (const Request& request : requests) {
        const auto& [method, params] = request;
        std::string line = IPCCodec::requestLine(method, params);
        bool writes = IPCMethods::writes(method);
        double answerBound = answerWait(method, timeout);
        if (answerBound != configured) {
            UnixSocket::configure(connection.get(), answerBound);
            configured = answerBound;
        }
        try {
            IPCSocket::writeAll(connection.get(), line);
        } catch (const IPCFailure&) {
            // A server that refuses a connection (too many open) answers at once and closes; its
            // answer says why, where the failed write alone would say that nothing is running.
            IPCCodec::decodeResult(IPCSocket::readLine(connection.get()));
            throw;
        }
        if (waitingNotice_ && waitingNotice_->after < answerBound &&
            !IPCSocket::waitReadable(connection.get(), waitingNotice_->after)) {
            waitingNotice_->tell(request, answerBound);
            // The time already waited counts towards the bound.
            configured = answerBound - waitingNotice_->after;
            UnixSocket::configure(connection.get(), configured);
        }
        results.push_back(IPCCodec::decodeResult(readAnswer(connection.get(), writes, cancellation)));
    }
    return results;
}

double IPCClient::answerWait(IPCMethod method, double timeout) const {
    double wait = IPCMethods::answerWait(method);
    return wait > IPCWait::read ? slowWait_.value_or(wait) : timeout;
}

FileDescriptor IPCClient::connect(double timeout, double wait) const {
    auto deadline = std::chrono::steady_clock::now() + Clock::seconds(wait);
    for (;;) {
        if (auto fd = UnixSocket::connectTo(socketURL_, timeout)) return fd;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!launchIfNeeded()) throw notRunning();
    if (!launcher_->launchInBackground()) throw IPCFailure::launchFailed(launcher_->program());
    auto launchDeadline = std::chrono::steady_clock::now() + Clock::seconds(launchPollSeconds);
    for (;;) {
        if (auto fd = UnixSocket::connectTo(socketURL_, timeout)) {
            // Only of the copy that answers: one that found another copy answering quits at once.
            auto launched = launcher_->launchedProcess();
            if (launchNotice_ && (!launched || UnixSocket::peerProcess(fd.get()) == launched))
                launchNotice_(launcher_->program(), launched);
            return fd;
        }
        if (!launcher_->launchedProcessRuns()) throw IPCFailure::launchEnded(launcher_->program());
        if (std::chrono::steady_clock::now() >= launchDeadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    throw IPCFailure::launchUnanswered(launcher_->program(), launchPollSeconds);
}

IPCFailure IPCClient::notRunning() const {
    switch (launching_) {
        case Launching::switchedOff: return IPCFailure::notRunningLaunchSwitchedOff();
        case Launching::socketGiven: return IPCFailure::notRunningAtGivenSocket(socketURL_);
        case Launching::notAsked:
        case Launching::allowed: break;
    }
    return IPCFailure::notRunningAt(socketURL_);
}

}  // namespace velloran
