#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "IPC/IPCCancellation.h"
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

    // How long a write request waits for its answer. One background write takes at most about 100 s:
    // a read script (25 s for one note) and a write script (60 s), each with 2 s to stop it, then a
    // read-back of up to 8 s. The service makes writes one at a time, so 300 s also lets two writes
    // queued ahead of this one finish.
    static constexpr double writeWaitSeconds = 300;
    // skills.run asks a language model before it writes, outside that queue: up to three attempts of
    // 125 s with pauses of 1 s and 2 s.
    static constexpr double modelCallSeconds = 378;

    // Without a socket URL: VELLORAN_SOCKET when set and not empty (never launching), else the
    // default socket, launching unless told not to or VELLORAN_SKIP_LAUNCH is "1". The launcher
    // defaults to starting "quorvel" beside this program. `writeWait` is the write bound above.
    explicit IPCClient(std::optional<std::filesystem::path> socketURL = std::nullopt,
                       std::optional<bool> launchIfNeeded = std::nullopt,
                       std::shared_ptr<ApplicationLauncher> launcher = nullptr,
                       double writeWait = writeWaitSeconds);

    // `timeout` bounds each read and write of a read request. A write request waits for its answer
    // up to the write bound instead, since the application may take far longer than a read, and then
    // fails with IPCFailure::writeUnconfirmed(). `wait` bounds the connection attempts before
    // launching or giving up: 0.3 s when launching is allowed, else 2 s. A cancelled call fails.
    IPCResult call(IPCMethod method, const IPCParams& params, double timeout,
                   std::optional<double> wait = std::nullopt, IPCCancellation* cancellation = nullptr) const;
    // Requests in order over one connection; throws the first failure.
    std::vector<IPCResult> callAll(const std::vector<Request>& requests, double timeout,
                                   std::optional<double> wait = std::nullopt,
                                   IPCCancellation* cancellation = nullptr) const;

    const std::filesystem::path& socketURL() const { return socketURL_; }
    bool launchIfNeeded() const { return launchIfNeeded_; }

    static constexpr double launchPollSeconds = 10;

private:
    FileDescriptor connect(double timeout, double wait) const;
    // How long the answer to a write request may take.
    double writeWait(IPCMethod method) const;

    std::filesystem::path socketURL_;
    bool launchIfNeeded_;
    std::shared_ptr<ApplicationLauncher> launcher_;
    double writeWait_;
};

}  // namespace velloran
