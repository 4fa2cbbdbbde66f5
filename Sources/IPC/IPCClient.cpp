#include "IPC/IPCClient.h"

#include <chrono>
#include <thread>

#include "IPC/IPC.h"
#include "IPC/IPCCodec.h"
#include "IPC/IPCSocket.h"
#include "Platform/Clock.h"

namespace velloran {

IPCClient::IPCClient(std::optional<std::filesystem::path> socketURL, std::optional<bool> launchIfNeeded,
                     std::shared_ptr<ApplicationLauncher> launcher)
    : launcher_(std::move(launcher)) {
    if (socketURL) {
        socketURL_ = *socketURL;
        launchIfNeeded_ = launchIfNeeded.value_or(false);
    } else if (auto fromEnvironment = IPC::socketFromEnvironment()) {
        socketURL_ = *fromEnvironment;
        launchIfNeeded_ = false;
    } else {
        socketURL_ = IPC::defaultSocketURL();
        launchIfNeeded_ = launchIfNeeded.value_or(true) && !IPC::launchSwitchedOff();
    }
    if (!launcher_) launcher_ = std::make_shared<DetachedLauncher>(DetachedLauncher::besideThisProgram("quorvel"));
}

IPCResult IPCClient::call(IPCMethod method, const IPCParams& params, double timeout,
                          std::optional<double> wait) const {
    return callAll({{method, params}}, timeout, wait).front();
}

std::vector<IPCResult> IPCClient::callAll(const std::vector<Request>& requests, double timeout,
                                          std::optional<double> wait) const {
    double settledWait = wait.value_or(launchIfNeeded_ ? 0.3 : 2.0);
    FileDescriptor connection = connect(timeout, settledWait);
    std::vector<IPCResult> results;
    double configured = timeout;
    for (const auto& [method, params] : requests) {
        std::string line = IPCCodec::requestLine(method, params);
        if (double wanted = IPCMethods::writes(method) ? 0 : timeout; wanted != configured) {
            IPCSocket::configure(connection.get(), wanted);
            configured = wanted;
        }
        try {
            IPCSocket::writeAll(connection.get(), line);
        } catch (const IPCFailure&) {
            // A server that refuses a connection (too many open) answers at once and closes; its
            // answer says why, where the failed write alone would say that nothing is running.
            IPCCodec::decodeResult(IPCSocket::readLine(connection.get()));
            throw;
        }
        results.push_back(IPCCodec::decodeResult(IPCSocket::readLine(connection.get())));
    }
    return results;
}

FileDescriptor IPCClient::connect(double timeout, double wait) const {
    auto deadline = std::chrono::steady_clock::now() + Clock::seconds(wait);
    for (;;) {
        if (auto fd = IPCSocket::connectTo(socketURL_, timeout)) return fd;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!launchIfNeeded_ || !launcher_->launchInBackground()) throw IPCFailure::appNotRunning();
    auto launchDeadline = std::chrono::steady_clock::now() + Clock::seconds(launchPollSeconds);
    for (;;) {
        if (auto fd = IPCSocket::connectTo(socketURL_, timeout)) return fd;
        if (std::chrono::steady_clock::now() >= launchDeadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    throw IPCFailure::appNotRunning();
}

}  // namespace velloran
