#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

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

    // Without a socket URL: VELLORAN_SOCKET when set and not empty (never launching), else the
    // default socket, launching unless told not to or VELLORAN_SKIP_LAUNCH is "1". The launcher
    // defaults to starting "quorvel" beside this program.
    explicit IPCClient(std::optional<std::filesystem::path> socketURL = std::nullopt,
                       std::optional<bool> launchIfNeeded = std::nullopt,
                       std::shared_ptr<ApplicationLauncher> launcher = nullptr);

    // `timeout` bounds each read and write of a read request. A write request waits for its answer
    // as long as the connection lives, since the application may take longer than any fixed bound
    // and giving up early would report a failure for a write that then lands. `wait` bounds the
    // connection attempts before launching or giving up: 0.3 s when launching is allowed, else 2 s.
    IPCResult call(IPCMethod method, const IPCParams& params, double timeout,
                   std::optional<double> wait = std::nullopt) const;
    // Requests in order over one connection; throws the first failure.
    std::vector<IPCResult> callAll(const std::vector<Request>& requests, double timeout,
                                   std::optional<double> wait = std::nullopt) const;

    const std::filesystem::path& socketURL() const { return socketURL_; }
    bool launchIfNeeded() const { return launchIfNeeded_; }

    static constexpr double launchPollSeconds = 10;

private:
    FileDescriptor connect(double timeout, double wait) const;

    std::filesystem::path socketURL_;
    bool launchIfNeeded_;
    std::shared_ptr<ApplicationLauncher> launcher_;
};

}  // namespace velloran
