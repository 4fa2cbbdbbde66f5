#include "IPC/IPCClient.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "IPC/IPC.h"
#include "IPC/IPCCodec.h"
#include "IPC/IPCSocket.h"

namespace velloran {

namespace {

using Clock = std::chrono::steady_clock;

Clock::duration seconds(double value) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

// Closes the descriptor on every way out.
struct Connection {
    int fd;
    ~Connection() { close(fd); }
};

}  // namespace

IPCClient::IPCClient(std::optional<std::filesystem::path> socketURL, std::optional<bool> launchIfNeeded,
                     std::shared_ptr<ApplicationLauncher> launcher)
    : launcher_(std::move(launcher)) {
    const char* fromEnvironment = std::getenv("VELLORAN_SOCKET");
    if (socketURL) {
        socketURL_ = *socketURL;
        launchIfNeeded_ = launchIfNeeded.value_or(false);
    } else if (fromEnvironment && *fromEnvironment) {
        socketURL_ = std::filesystem::absolute(fromEnvironment);
        launchIfNeeded_ = false;
    } else {
        socketURL_ = IPC::defaultSocketURL();
        const char* skip = std::getenv("VELLORAN_SKIP_LAUNCH");
        launchIfNeeded_ = launchIfNeeded.value_or(true) && !(skip && std::string_view(skip) == "1");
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
    Connection connection{connect(timeout, settledWait)};
    std::vector<IPCResult> results;
    double configured = timeout;
    for (const auto& [method, params] : requests) {
        std::string line = IPCCodec::requestLine(method, params);
        if (double wanted = IPCMethods::writes(method) ? 0 : timeout; wanted != configured) {
            IPCSocket::configure(connection.fd, wanted);
            configured = wanted;
        }
        IPCSocket::writeAll(connection.fd, line);
        results.push_back(IPCCodec::decodeResult(IPCSocket::readLine(connection.fd)));
    }
    return results;
}

int IPCClient::connect(double timeout, double wait) const {
    auto deadline = Clock::now() + seconds(wait);
    for (;;) {
        if (int fd = openSocket(timeout); fd >= 0) return fd;
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!launchIfNeeded_ || !launcher_->launchInBackground()) throw IPCFailure::appNotRunning();
    auto launchDeadline = Clock::now() + seconds(launchPollSeconds);
    for (;;) {
        if (int fd = openSocket(timeout); fd >= 0) return fd;
        if (Clock::now() >= launchDeadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    throw IPCFailure::appNotRunning();
}

int IPCClient::openSocket(double timeout) const { return IPCSocket::connectTo(socketURL_, timeout); }

}  // namespace velloran
