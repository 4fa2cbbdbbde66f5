#include "NoteKitCore/Scripting/ScriptProcess.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/ChildProcess.h"
#include "Platform/ProcessRunner.h"
#include "Platform/ResourceFolder.h"
#include "Platform/Unicode.h"

namespace velloran::ScriptProcess {

namespace {

std::string timeoutMessage(double timeout, Effect effect) {
    // Whole seconds, cut toward zero: 25.9 s is told as 25.
    auto seconds = std::to_string(static_cast<int64_t>(std::trunc(timeout)));
    switch (effect) {
        case Effect::reads:
            return "备忘录超过 " + seconds + " 秒没有响应，已停止。可以稍后重试，或重新打开备忘录。";
        case Effect::writes:
            // The script was stopped, not the change: Notes may have made it before or after.
            return "备忘录超过 " + seconds + " 秒没有响应，已停止等待。修改可能已经写入，请先检查这条笔记再重试。";
    }
    return {};
}

// Of VELLORAN_SCRIPT_TIMEOUT_FACTOR; 1 when it is unset or no number of at least 1.
double timeoutFactor() {
    const char* text = std::getenv("VELLORAN_SCRIPT_TIMEOUT_FACTOR");
    if (!text || !*text) return 1;
    char* end = nullptr;
    double factor = std::strtod(text, &end);
    return *end == '\0' && std::isfinite(factor) && factor >= 1 ? factor : 1;
}

}  // namespace

std::filesystem::path executable() {
    if (const char* chosen = std::getenv("VELLORAN_OSASCRIPT"); chosen && *chosen) return chosen;
    auto folder = ResourceFolder::executableFolder();
    // Never a bare name, which PATH would resolve to some other osascript.
    return folder.empty() ? std::filesystem::path() : folder / "osascript";
}

Output run(const std::vector<std::string>& arguments, double timeout, Effect effect) {
    timeout *= timeoutFactor();
    auto program = executable();
    if (program.empty()) throw VelloranError::readFailed("无法启动 AppleScript");
    auto result = ProcessRunner::run({
        .program = program,
        .arguments = arguments,
        .timeout = std::chrono::duration_cast<ProcessRunner::Duration>(std::chrono::duration<double>(timeout)),
        .grace = std::chrono::seconds(2),
    });
    // Ended by a signal, or not started, as the application quits.
    if (ChildProcess::endingAll() && (!result.launched() || (!result.timedOut && result.exit.signal))) throw EndedByQuit(effect);
    if (!result.launched()) throw VelloranError::readFailed("无法启动 AppleScript");
    if (result.timedOut) {
        // A write told apart from a read by its code, as its client tells failures apart.
        auto message = timeoutMessage(timeout, effect);
        throw effect == Effect::writes ? VelloranError::writeFailed(message) : VelloranError::readFailed(message);
    }
    Output output;
    output.status = result.exit.code ? *result.exit.code : result.exit.signal.value_or(0);
    output.standardOutput = std::move(result.output);
    if (Unicode::isValidUTF8(result.errorOutput)) output.standardError = std::move(result.errorOutput);
    return output;
}

}  // namespace velloran::ScriptProcess
