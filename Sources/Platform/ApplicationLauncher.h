#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velloran {

// Starts the application in the background when a client finds it not running.
class ApplicationLauncher {
public:
    virtual ~ApplicationLauncher() = default;
    // False when the application could not be started at all.
    virtual bool launchInBackground() = 0;
    // The program it starts; empty when it does not know.
    virtual std::filesystem::path program() const { return {}; }
    // The process the last launch started, when it knows it.
    virtual std::optional<int64_t> launchedProcess() const { return std::nullopt; }
    // Whether the process the last launch started still runs; true when it does not know.
    virtual bool launchedProcessRuns() const { return true; }
};

// Starts a program detached from the caller, with the given arguments after its own name: its own
// session, standard streams on /dev/null, not a child of the caller (so nothing has to reap it). Returns
// once the program has been executed.
class DetachedLauncher : public ApplicationLauncher {
public:
    explicit DetachedLauncher(std::filesystem::path executable, std::vector<std::string> arguments = {});
    bool launchInBackground() override;
    std::filesystem::path program() const override { return executable_; }
    std::optional<int64_t> launchedProcess() const override;
    bool launchedProcessRuns() const override;

    // `name` in the folder of the running program ("quorvel" beside "velloran"); empty when that
    // folder cannot be found, so that nothing is launched.
    static std::filesystem::path besideThisProgram(std::string_view name);

private:
    std::filesystem::path executable_;
    std::vector<std::string> arguments_;
    std::atomic<int64_t> launched_ = 0;  // 0: none yet
};

}  // namespace velloran
