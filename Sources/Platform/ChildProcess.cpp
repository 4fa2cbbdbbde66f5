/*
 * Starts a program with posix_spawn, keeps the parent's ends of its pipes and watches it through a
 * pidfd that poll can wait on. The constructor resolves the program, lays out the descriptors,
 * spawns, and enters the child in a process-wide table of atomic slots; wait() takes it out again
 * just before reaping it. endAll() works from that table and needs no ChildProcess object. Two
 * states order the parts: `ending` refuses new children, and a filled exit_ stops further signals
 * to the group.
 */
#include "Platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "Platform/FileContents.h"

extern char** environ;

namespace velloran {

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// A copy of `fd` numbered 10 or above: the child's descriptors 0 to 4 are filled from such copies, so
// that no dup2 overwrites a source that a later one still needs.
FileDescriptor aboveChildNumbers(const FileDescriptor& fd) {
    FileDescriptor copy(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 10));
    if (!copy) fail(errno, "fcntl");
    return copy;
}

// The environment the child gets: this process's, with the given names replaced or added.
std::vector<std::string> childEnvironment(const std::vector<std::pair<std::string, std::string>>& additions) {
    std::set<std::string> replaced;
    for (const auto& [name, value] : additions) replaced.insert(name);
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        // An entry without "=" is compared whole, as find() then gives npos.
        if (!replaced.contains(std::string(text.substr(0, text.find('='))))) entries.emplace_back(text);
    }
    for (const auto& [name, value] : additions) entries.push_back(name + "=" + value);
    return entries;
}

// Looks in the child's environment rather than this process's, so a PATH among the options also
// decides where the program is found. The fixed list serves when there is no PATH at all.
std::string searchPathOf(const std::vector<std::string>& environment) {
    for (const auto& entry : environment)
        if (entry.starts_with("PATH=")) return entry.substr(5);
    return "/usr/local/bin:/usr/bin:/bin";
}

ProcessExit exitOf(int status) {
    if (WIFEXITED(status)) return {WEXITSTATUS(status), std::nullopt};
    return {std::nullopt, WTERMSIG(status)};
}

// The children not reaped yet, for endAll(): a slot holds a child's number, with `signalling` set
// while endAll() signals its group. A child leaves its slot before it is reaped, waiting while its group
// is signalled, so that no number another process may have taken since is signalled. Far more slots
// than children ever run at once; one that finds none free is still ended by its owner.
constexpr size_t registrySlots = 512;
// A bit above the 32 bits of a pid_t, so one atomic value carries both the child's number and the
// mark. Zero is a free slot.
constexpr int64_t signalling = int64_t{1} << 40;
std::atomic<int64_t> registry[registrySlots];
std::atomic<bool> ending{false};

void enter(pid_t pid) {
    for (auto& slot : registry) {
        int64_t free = 0;
        if (slot.compare_exchange_strong(free, pid)) return;
    }
}

// Spins while the mark is set, since endAll() will write the number back. The exchange may fail
// because the mark was just set, or for no reason at all as the weak form allows; either way the
// slot is read again. A child that found no slot passes through without effect.
void leave(pid_t pid) {
    for (auto& slot : registry) {
        for (int64_t value = slot.load(); (value & ~signalling) == pid; value = slot.load()) {
            if (value & signalling) {
                std::this_thread::yield();
                continue;
            }
            if (slot.compare_exchange_weak(value, 0)) return;
        }
    }
}

// posix_spawn's attributes and file actions, destroyed on every way out.
struct SpawnPlan {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    SpawnPlan() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnPlan() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;
};

}  // namespace

std::optional<std::filesystem::path> ChildProcess::find(const std::filesystem::path& program,
                                                        std::string_view searchPath) {
    if (program.empty()) return std::nullopt;
    // Returned unchecked: a missing or unsuitable file shows as the error of posix_spawn.
    if (program.native().find('/') != std::string::npos) return program;
    // An empty part stands for the current folder, and "<=" lets a trailing one count. In
    // "/bin::/opt" the parts are 0 to 4, 5 to 5 (empty) and 6 to 10; start then becomes 11, past
    // the size, and the loop ends.
    for (size_t start = 0; start <= searchPath.size();) {
        size_t end = std::min(searchPath.find(':', start), searchPath.size());
        std::filesystem::path folder(searchPath.substr(start, end - start));
        auto candidate = (folder.empty() ? std::filesystem::path(".") : folder) / program;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

size_t ChildProcess::endAll(int signal) {
    // Set before the slots are read, while the constructor enters its child before it reads the
    // flag. So a child spawned meanwhile is either found in its slot here or killed by its own
    // constructor.
    ending = true;
    size_t signalled = 0;
    for (auto& slot : registry) {
        int64_t value = slot.load();
        // The exchange fails when the child has left its slot since the load, and a slot marked by
        // another call is passed over. Once the mark is set, leave() holds its child back from
        // being reaped until the store below clears it.
        if (value == 0 || (value & signalling) || !slot.compare_exchange_strong(value, value | signalling)) continue;
        ::kill(-static_cast<pid_t>(value), signal);
        slot.store(value);
        ++signalled;
    }
    return signalled;
}

bool ChildProcess::endingAll() { return ending; }

void ChildProcess::startAgain() { ending = false; }

size_t ChildProcess::unreaped() {
    size_t count = 0;
    for (const auto& slot : registry) count += slot.load() != 0;
    return count;
}

ChildProcess::ChildProcess(const Options& options) {
    if (ending) fail(ECANCELED, options.program.string());
    auto environment = childEnvironment(options.environment);
    auto program = find(options.program, searchPathOf(environment));
    if (!program) fail(ENOENT, options.program.string());

    FileDescriptor null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null) fail(errno, "/dev/null");
    // The child's end of each of its descriptors 0 to 4, by number.
    std::vector<std::pair<int, FileDescriptor>> childEnds;
    // Keeps one end for the parent and a high-numbered copy of the other for the child. The
    // child's ends close here when the pipe and childEnds go out of scope; if this process kept a
    // write end open, a reader of the child's output would never see its end.
    auto connect = [&](int number, bool childReads, bool piped, FileDescriptor& parentEnd) {
        if (!piped) {
            childEnds.emplace_back(number, aboveChildNumbers(null));
            return;
        }
        Pipe pipe = Pipe::make();
        parentEnd = std::move(childReads ? pipe.write : pipe.read);
        childEnds.emplace_back(number, aboveChildNumbers(childReads ? pipe.read : pipe.write));
    };
    connect(STDIN_FILENO, true, options.input == Stream::pipe, input_);
    connect(STDOUT_FILENO, false, options.output == Stream::pipe, output_);
    connect(STDERR_FILENO, false, options.error == Stream::pipe, error_);
    if (options.controlPipes) {
        connect(3, true, true, commands_);
        connect(4, false, true, replies_);
    }

    SpawnPlan plan;
    // The actions run in the order they are added, so the copies must be in place before closefrom
    // shuts their sources. dup2 leaves its target without close-on-exec, which is why 0 to 2, or 0
    // to 4 with control pipes, survive the exec.
    for (const auto& [number, end] : childEnds) posix_spawn_file_actions_adddup2(&plan.actions, end.get(), number);
    // Nothing else of this process reaches the child, whatever its close-on-exec flags say.
    posix_spawn_file_actions_addclosefrom_np(&plan.actions, static_cast<int>(childEnds.size()));
    if (options.workingFolder)
        posix_spawn_file_actions_addchdir_np(&plan.actions, options.workingFolder->c_str());
    posix_spawnattr_setflags(&plan.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Zero makes a new group numbered like the child itself; kill() with the negated pid relies on
    // that.
    posix_spawnattr_setpgroup(&plan.attributes, 0);
    sigset_t signals;
    sigemptyset(&signals);
    // An empty mask, so that signals blocked in the spawning thread are not blocked in the child.
    // The attributes keep their own copy, which frees the set for reuse below.
    posix_spawnattr_setsigmask(&plan.attributes, &signals);
    // Signals this process ignores (a server ignores SIGPIPE) are the child's to handle.
    for (int signal : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&signals, signal);
    posix_spawnattr_setsigdefault(&plan.attributes, &signals);

    std::string programName = options.program.string();
    // argv and envp point into these strings, so the strings must stay unchanged until posix_spawn
    // has returned.
    std::vector<char*> argv{programName.data()};
    std::vector<std::string> arguments = options.arguments;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    // posix_spawn returns the error number instead of setting errno.
    if (int error = posix_spawn(&pid_, program->c_str(), &plan.actions, &plan.attributes, argv.data(), envp.data()))
        fail(error, options.program.string());
    enter(pid_);
    // Spawned as endAll() went through the slots: it goes too.
    if (ending) signalGroup(SIGKILL);
    ended_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    if (!ended_) {
        // The destructor does not run for an object whose constructor throws, so the child is
        // killed and reaped here. errno is saved first because the calls below may change it.
        int error = errno;
        signalGroup(SIGKILL);
        leave(pid_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        fail(error, "pidfd_open");
    }
}

// The wait has no limit, but SIGKILL cannot be caught or ignored by the child.
ChildProcess::~ChildProcess() {
    if (!exit_) {
        signalGroup(SIGKILL);
        wait();
    }
}

std::chrono::nanoseconds ChildProcess::processorTime() const {
    if (exit_) return {};
    static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    uint64_t ticks = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        // One line of a few hundred bytes.
        auto stat = FileContents::read(it->path() / "stat", 64 * 1024);
        // Entries without a readable stat, such as those that are no process or one that has just
        // ended, are passed over.
        if (!stat) continue;
        // After the name in parentheses: state, parent, group, ... the times are the 12th to 15th.
        auto closing = stat->rfind(')');
        if (closing == std::string::npos) continue;
        std::istringstream fields(stat->substr(closing + 1));
        std::string state;
        long long parent = 0, group = 0;
        fields >> state >> parent >> group;
        if (!fields || group != pid_) continue;
        std::string skipped;
        // Skips fields 4 to 11, after the three read above.
        for (int field = 0; field < 8; ++field) fields >> skipped;
        uint64_t user = 0, system = 0, childrenUser = 0, childrenSystem = 0;
        if (fields >> user >> system >> childrenUser >> childrenSystem)
            ticks += user + system + childrenUser + childrenSystem;
    }
    // Multiplied before dividing to keep fractions of a second: 250 ticks at 100 a second give
    // 2,500,000,000 ns.
    return std::chrono::nanoseconds(static_cast<int64_t>(ticks * 1'000'000'000 / static_cast<uint64_t>(ticksPerSecond)));
}

void ChildProcess::signalGroup(int signal) {
    if (!exit_) ::kill(-pid_, signal);
}

void ChildProcess::terminate() { signalGroup(SIGTERM); }

void ChildProcess::kill() { signalGroup(SIGKILL); }

std::optional<ProcessExit> ChildProcess::wait(std::optional<Duration> timeout) {
    if (exit_) return exit_;
    using Clock = std::chrono::steady_clock;
    auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    for (;;) {
        int waitMilliseconds = -1;
        if (timeout) {
            // Worked out anew on each round, so an interrupted poll does not lengthen the wait.
            // Rounding up turns 0.3 ms into 1 ms, where 0 would give up early; a deadline already
            // past becomes 0, a single look without waiting.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            waitMilliseconds = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        pollfd watch{ended_.get(), POLLIN, 0};
        int ready = ::poll(&watch, 1, waitMilliseconds);
        if (ready < 0 && errno != EINTR) fail(errno, "poll");
        if (ready > 0) break;
        if (ready == 0) return std::nullopt;
    }
    // Must come before waitpid, which frees the number for another process.
    leave(pid_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0)
        if (errno != EINTR) fail(errno, "waitpid");
    exit_ = exitOf(status);
    return exit_;
}

ProcessExit ChildProcess::stop(Duration grace) {
    terminate();
    if (auto ended = wait(grace)) return *ended;
    kill();
    // Without a timeout wait() returns a value or throws, so the result can be dereferenced.
    return *wait();
}

}  // namespace velloran
