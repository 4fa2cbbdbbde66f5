/*
 * Starts a child process, then feeds its input, collects both outputs and watches for its end in a
 * single poll loop. The deadline drives a one-way phase from running through terminated to killed,
 * and the loop's exit condition depends on that phase. Descriptors are closed as they finish,
 * which takes them out of the poll; the exit status is collected once, after the loop.
 */
#include "Platform/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velloran::ProcessRunner {

namespace {

using Clock = std::chrono::steady_clock;

// One of standard output and standard error, read into its text up to the limit.
struct Capture {
    // References into the child and the result, so both must outlive the capture.
    FileDescriptor& stream;
    std::string& text;
    bool& truncated;

    // Does one read per call; poll reports what is left. The text never exceeds the limit, so the
    // subtraction cannot wrap: with a limit of 100 and 90 bytes held, a read of 30 keeps 10 and
    // sets truncated.
    void readAvailable(std::optional<size_t> limit) {
        char buffer[65536];
        ssize_t got = ::read(stream.get(), buffer, sizeof buffer);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // End of file, or an error that will not pass: closing the stream stops it being polled.
        if (got <= 0) {
            stream.reset();
            return;
        }
        size_t count = static_cast<size_t>(got);
        size_t kept = limit ? std::min(count, *limit - text.size()) : count;
        text.append(buffer, kept);
        if (kept < count) truncated = true;
    }
};

// A blocking write of a large input could stall here while the child stalls on a full output pipe.
void makeNonBlocking(const FileDescriptor& fd) {
    if (fd) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
}

// Rounds up, so 0.4 ms left waits 1 ms instead of spinning on 0. Longer waits are cut to a minute
// and the loop polls again; -1 waits without end.
int millisecondsUntil(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

}  // namespace

Result run(const Request& request) {
    Result result;
    ChildProcess::Options options{
        .program = request.program,
        .arguments = request.arguments,
        .environment = request.environment,
        .workingFolder = request.workingFolder,
        .input = request.input ? ChildProcess::Stream::pipe : ChildProcess::Stream::null,
    };
    std::optional<ChildProcess> child;
    try {
        child.emplace(options);
    } catch (const std::system_error& failure) {
        result.launchError = failure.code();
        return result;
    }

    std::string_view pendingInput = request.input ? std::string_view(*request.input) : std::string_view();
    FileDescriptor& input = child->input();
    // Closed at once when there is nothing to send, so that a child reading its input sees the
    // end.
    if (pendingInput.empty()) input.reset();
    Capture captures[] = {{child->output(), result.output, result.outputTruncated},
                          {child->error(), result.errorOutput, result.errorOutputTruncated}};
    makeNonBlocking(input);
    for (auto& capture : captures) makeNonBlocking(capture.stream);

    enum class Phase { running, terminated, killed } phase = Phase::running;
    auto deadline = request.timeout ? Clock::now() + *request.timeout : Clock::time_point::max();
    bool ended = false;
    for (;;) {
        bool streamsOpen = captures[0].stream || captures[1].stream;
        // While running, a stream held open by a leftover process keeps the loop going after the
        // program's end, until the timeout if there is one. Once terminated, the program's end is
        // enough.
        if (ended && (!streamsOpen || phase != Phase::running)) break;

        // Slots: input, output, error, end; a closed one is skipped by poll (negative descriptor).
        pollfd slots[4] = {{input ? input.get() : -1, POLLOUT, 0},
                           {captures[0].stream ? captures[0].stream.get() : -1, POLLIN, 0},
                           {captures[1].stream ? captures[1].stream.get() : -1, POLLIN, 0},
                           {ended ? -1 : child->endDescriptor(), POLLIN, 0}};
        int ready = ::poll(slots, 4, millisecondsUntil(deadline));
        if (ready < 0 && errno != EINTR) {
            child->kill();
            break;
        }
        if (ready > 0) {
            if (slots[0].revents != 0) {
                ssize_t written = writeSome(input.get(), pendingInput);
                if (written > 0) pendingInput.remove_prefix(static_cast<size_t>(written));
                // EAGAIN only means the pipe is full for now; on other errors, such as a closed
                // reader, the remaining input is dropped.
                if (pendingInput.empty() || (written < 0 && errno != EAGAIN)) input.reset();
            }
            for (int i = 0; i < 2; ++i)
                if (slots[1 + i].revents != 0) captures[i].readAvailable(request.outputLimit);
            if (slots[3].revents != 0) {
                ended = true;
                input.reset();  // nobody is left to read it
            }
        }
        // With a timeout of 10 s and a grace of 2 s, terminate() comes at 10 s and kill() at 12 s.
        // After that no deadline is left, only the wait for the end.
        if (Clock::now() >= deadline) {
            if (phase == Phase::running) {
                result.timedOut = true;
                child->terminate();
                phase = Phase::terminated;
                deadline = Clock::now() + request.grace;
            } else {
                child->kill();
                phase = Phase::killed;
                deadline = Clock::time_point::max();
            }
        }
    }
    result.exit = *child->wait();
    return result;
}

}  // namespace velloran::ProcessRunner
