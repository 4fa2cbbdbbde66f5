#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "IPC/IPCCancellation.h"
#include "IPC/IPCFailure.h"
#include "IPC/IPCMethod.h"
#include "IPC/IPCParams.h"
#include "IPC/IPCResult.h"
#include "Platform/ApplicationLauncher.h"
#include "Platform/FileDescriptor.h"

namespace velloran {

// The caller's end of the socket: one connection per call, one answer line per request, and, when
// allowed, starting the application when nothing answers.
class IPCClient {
public:
    using Request = std::pair<IPCMethod, IPCParams>;

    // Told, once per request, when its answer has not come within `after` seconds: the request and how
    // long the client waits for that answer in all.
    struct WaitingNotice {
        std::function<void(const Request& request, double wait)> tell;
        double after;
    };

    // Without a socket URL: VELLORAN_SOCKET when set and not empty (never launching), else the
    // default socket, launching unless told not to or VELLORAN_SKIP_LAUNCH is "1". The launcher
    // defaults to starting "quorvel" beside this program. `slowWait`, when given, bounds every method
    // that waits longer than a read in place of its own wait (IPCMethods::answerWait).
    explicit IPCClient(std::optional<std::filesystem::path> socketURL = std::nullopt,
                       std::optional<bool> launchIfNeeded = std::nullopt,
                       std::shared_ptr<ApplicationLauncher> launcher = nullptr,
                       std::optional<double> slowWait = std::nullopt);

    // `timeout` bounds each read and write of a read request. A slower method (a write, a skill run,
    // a publish) waits for its answer as long as the method may take instead; a write that times out
    // fails with IPCFailure::writeUnconfirmed(). `wait` bounds the connection attempts before
    // launching or giving up: 0.3 s when launching is allowed, else 2 s. A cancelled call fails.
    IPCResult call(IPCMethod method, const IPCParams& params, double timeout,
                   std::optional<double> wait = std::nullopt, IPCCancellation* cancellation = nullptr) const;
    // Requests in order over one connection; throws the first failure.
    std::vector<IPCResult> callAll(const std::vector<Request>& requests, double timeout,
                                   std::optional<double> wait = std::nullopt,
                                   IPCCancellation* cancellation = nullptr) const;

    // Told once the client has started the application: the program and its process, when known.
    using LaunchNotice = std::function<void(const std::filesystem::path& program, std::optional<int64_t> process)>;

    // Set before the first call.
    void tellWhenWaiting(WaitingNotice notice) { waitingNotice_ = std::move(notice); }
    void tellWhenLaunched(LaunchNotice notice) { launchNotice_ = std::move(notice); }

    const std::filesystem::path& socketURL() const { return socketURL_; }
    bool launchIfNeeded() const { return launching_ == Launching::allowed; }

    static constexpr double launchPollSeconds = 10;

private:
    FileDescriptor connect(double timeout, double wait) const;
    // How long the answer to `method` may take, for a call whose reads are bounded by `timeout`.
    double answerWait(IPCMethod method, double timeout) const;

    // Whether the client may start the application, and why not when it may not.
    enum class Launching { allowed, notAsked, switchedOff, socketGiven };
    // What a call that found nothing to connect to fails with.
    IPCFailure notRunning() const;

    std::filesystem::path socketURL_;
    Launching launching_;
    std::shared_ptr<ApplicationLauncher> launcher_;
    std::optional<double> slowWait_;
    std::optional<WaitingNotice> waitingNotice_;
    LaunchNotice launchNotice_;
};

}  // namespace velloran
