/*
 * Runs a real IPCServer on a socket in a scratch folder: an incoming request is copied into a list
 * under a mutex, then handed to the test's callback, whose result becomes the answer.
 */
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "IPC/IPCServer.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

namespace velloran::testing {

// Stands in for the application: records every request and answers with what the test scripted.
class ScriptedServer {
public:
    using Reply = std::function<IPCResult(IPCMethod, const IPCParams&)>;

    explicit ScriptedServer(Reply reply = nullptr, IPCServer::Limits limits = {}, Clock& clock = Clock::system())
        : reply_(std::move(reply)),
          server_(
              folder_.path() / "ipc.sock",
              [this](IPCMethod m, const IPCParams& p) {
                  {
                      // The guard ends with this inner block, before reply_ runs, so a reply that
                      // blocks holds up neither requests() nor the recording of another request.
                      std::lock_guard guard(mutex_);
                      requests_.emplace_back(m, p);
                  }
                  return reply_ ? reply_(m, p) : IPCResult{};
              },
              limits, clock) {
        server_.start();
    }

    std::filesystem::path socket() const { return server_.socketURL(); }
    std::vector<std::pair<IPCMethod, IPCParams>> requests() const {
        std::lock_guard guard(mutex_);
        return requests_;
    }
    IPCServer& server() { return server_; }

private:
    // Declaration order matters: server_ comes last, so it is destroyed first, while the members
    // its handler uses still exist.
    ScratchFolder folder_{"ipc"};
    Reply reply_;
    mutable std::mutex mutex_;
    std::vector<std::pair<IPCMethod, IPCParams>> requests_;
    IPCServer server_;
};

}  // namespace velloran::testing
