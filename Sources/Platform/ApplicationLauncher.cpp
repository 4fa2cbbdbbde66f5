#include "Platform/ApplicationLauncher.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "Platform/FileContents.h"
#include "Platform/FileDescriptor.h"

namespace velloran {

DetachedLauncher::DetachedLauncher(std::filesystem::path executable, std::vector<std::string> arguments)
    : executable_(std::move(executable)), arguments_(std::move(arguments)) {}

bool DetachedLauncher::launchInBackground() {
    std::string path = executable_.string();
    if (access(path.c_str(), X_OK) != 0) return false;
    // Built before forking: the child may only make async-signal-safe calls.
    std::vector<std::string> arguments = arguments_;
    std::vector<char*> argv{path.data()};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The grandchild reports a failed exec through this pipe; a successful exec closes it empty. The child
    // between them tells the grandchild's process id through the other.
    Pipe report, started;
    try {
        report = Pipe::make();
        started = Pipe::make();
    } catch (const std::system_error&) {
        return false;
    }

    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // Only async-signal-safe calls from here on: the caller may have other threads.
        report.read.reset();
        setsid();
        pid_t grandchild = fork();
        if (grandchild != 0) {
            if (grandchild > 0) {
                ssize_t told = write(started.write.get(), &grandchild, sizeof grandchild);
                (void)told;
            }
            _exit(grandchild < 0 ? 1 : 0);
        }
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            if (null > STDERR_FILENO) close(null);
        }
        execv(path.c_str(), argv.data());
        int error = errno;
        ssize_t ignored = write(report.write.get(), &error, sizeof error);
        (void)ignored;
        _exit(127);
    }

    report.write.reset();
    started.write.reset();
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t grandchild = 0;
    ssize_t told;
    do {
        told = read(started.read.get(), &grandchild, sizeof grandchild);
    } while (told < 0 && errno == EINTR);
    int execError = 0;
    ssize_t got;
    do {
        got = read(report.read.get(), &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    bool intermediateOK = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!intermediateOK || got != 0) return false;
    if (told == sizeof grandchild) launched_ = grandchild;
    return true;
}

std::optional<int64_t> DetachedLauncher::launchedProcess() const {
    int64_t pid = launched_;
    return pid > 0 ? std::optional(pid) : std::nullopt;
}

bool DetachedLauncher::launchedProcessRuns() const {
    auto pid = launchedProcess();
    if (!pid) return true;
    // Not ours to reap: a process that has ended may linger a moment as a zombie of init.
    // One line of a few hundred bytes.
    auto stat = FileContents::read("/proc/" + std::to_string(*pid) + "/stat", 64 * 1024);
    if (!stat) return false;
    auto end = stat->rfind(')');
    if (end == std::string::npos || end + 2 >= stat->size()) return false;
    char state = (*stat)[end + 2];
    return state != 'Z' && state != 'X';
}

std::filesystem::path DetachedLauncher::besideThisProgram(std::string_view name) {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};  // never a bare name, which the working folder would resolve
    return self.parent_path() / name;
}

}  // namespace velloran
