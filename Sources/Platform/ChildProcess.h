#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/FileDescriptor.h"

namespace velloran {

// How a child process ended: its exit status, or the signal that ended it.
struct ProcessExit {
    std::optional<int> code;
    std::optional<int> signal;

    bool succeeded() const { return code == 0; }
    bool operator==(const ProcessExit&) const = default;
};

// A program of our own running as a child: started without a shell, in a process group of its own so
// that stopping it also reaches the helpers it starts. The destructor kills the group when the child
// has not been waited for, and reaps it: neither a running child nor a zombie outlives the object.
// The group is signalled only until the child is reaped, so a number taken over by another process
// is never signalled. Every child not yet reaped can be ended at once from any thread (endAll()), as
// the process does when it ends.
class ChildProcess {
public:
    using Duration = std::chrono::steady_clock::duration;
    static constexpr Duration defaultGrace = std::chrono::seconds(2);

    enum class Stream { null, pipe };

    struct Options {
        // A name without "/" is looked up in the PATH the child gets.
        std::filesystem::path program;
        // After the program's own name, which the child sees as its first argument.
        std::vector<std::string> arguments;
        // Added to this process's environment; a name given here replaces the inherited value.
        std::vector<std::pair<std::string, std::string>> environment;
        std::optional<std::filesystem::path> workingFolder;
        Stream input = Stream::null;
        Stream output = Stream::pipe;
        Stream error = Stream::pipe;
        // Two more pipes at fixed numbers: the child reads descriptor 3 and writes descriptor 4 (the
        // control channel of a browser's remote debugging pipe).
        bool controlPipes = false;
    };

    // Throws std::system_error when the program cannot be started: not found (ENOENT), not executable
    // (EACCES), a missing working folder, or no descriptors or processes left.
    explicit ChildProcess(const Options& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The parent's ends of the pipes asked for; none for a stream on /dev/null. The caller reads,
    // writes and closes them as it needs (closing `input` gives the child its end of input).
    FileDescriptor& input() { return input_; }
    FileDescriptor& output() { return output_; }
    FileDescriptor& error() { return error_; }
    FileDescriptor& commands() { return commands_; }  // written here, read by the child on descriptor 3
    FileDescriptor& replies() { return replies_; }    // written by the child on descriptor 4, read here
    // Becomes readable (for poll) once the child has ended, before it is reaped.
    int endDescriptor() const { return ended_.get(); }

    // SIGTERM and SIGKILL to the child's process group.
    void terminate();
    void kill();
    // Waits at most `timeout` (for ever without one) for the child to end and reaps it; absent when
    // it still runs. Once reaped, every call gives the same answer at once.
    std::optional<ProcessExit> wait(std::optional<Duration> timeout = std::nullopt);
    // Terminates, waits up to `grace`, then kills and waits.
    ProcessExit stop(Duration grace = defaultGrace);
    // The processor time that the processes of the child's group have used so far, with what their
    // ended children used; zero once the child is reaped. Only grows while the group works.
    std::chrono::nanoseconds processorTime() const;

    // Sends `signal` to the group of every child of this process not reaped yet, without waiting for
    // them or for the work they do: the process is ending, and no child is to outlive it. From then on no
    // new child starts (its constructor throws ECANCELED). How many groups were signalled. It takes no
    // lock and allocates nothing, so a thread stuck anywhere, holding any lock, does not keep it from
    // its work. Any thread.
    static size_t endAll(int signal);
    // Whether endAll() was called: a child that ended by a signal since may have been ended by it.
    static bool endingAll();
    // Children start again after endAll(): for a launch that follows a quit in the same process. Only
    // while no quit is under way, on the thread that launches.
    static void startAgain();
    // How many children of this process are not reaped yet, as endAll() would find them.
    static size_t unreaped();

    // The file that `program` names: as given when it holds a "/", else the first executable regular
    // file of that name in the folders of `searchPath`.
    static std::optional<std::filesystem::path> find(const std::filesystem::path& program, std::string_view searchPath);

private:
    void signalGroup(int signal);

    pid_t pid_ = -1;
    FileDescriptor ended_;
    std::optional<ProcessExit> exit_;
    FileDescriptor input_;
    FileDescriptor output_;
    FileDescriptor error_;
    FileDescriptor commands_;
    FileDescriptor replies_;
};

}  // namespace velloran
