#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "IPC/IPCServer.h"

namespace velloran::testing {

// A temporary folder of its own, removed at the end of the test.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velloran-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable (or removes it) for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Stands in for the application: records every request and answers with what the test scripted.
class ScriptedServer {
public:
    using Reply = std::function<IPCResult(IPCMethod, const IPCParams&)>;

    explicit ScriptedServer(Reply reply = nullptr)
        : reply_(std::move(reply)), server_(folder_.path() / "ipc.sock", [this](IPCMethod m, const IPCParams& p) {
              {
                  std::lock_guard guard(mutex_);
                  requests_.emplace_back(m, p);
              }
              return reply_ ? reply_(m, p) : IPCResult{};
          }) {
        server_.start();
    }

    std::filesystem::path socket() const { return server_.socketURL(); }
    std::vector<std::pair<IPCMethod, IPCParams>> requests() const {
        std::lock_guard guard(mutex_);
        return requests_;
    }
    IPCServer& server() { return server_; }

private:
    TempFolder folder_;
    Reply reply_;
    mutable std::mutex mutex_;
    std::vector<std::pair<IPCMethod, IPCParams>> requests_;
    IPCServer server_;
};

}  // namespace velloran::testing
