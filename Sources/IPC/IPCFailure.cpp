/*
 * Builds the failures that callers throw or send as answers, each a stable code paired with a
 * Chinese message for the user. The factories only compose values: they log nothing and launch
 * nothing. The code is what later decides the status: IPCExit::code looks it up and ignores the
 * message, so wording can change freely while a changed code can change the status.
 */
#include "IPC/IPCFailure.h"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <utility>

#include "Platform/FailureTexts.h"
#include "Platform/LogFile.h"

namespace velloran {

IPCFailure::IPCFailure(std::string code, std::string message) : code(std::move(code)), message(std::move(message)) {}

namespace {

// Copies both texts into owned strings, so the failure does not depend on the table's storage.
IPCFailure shared(FailureTexts::Text text) { return {std::string(text.code), std::string(text.message)}; }

}  // namespace

IPCFailure IPCFailure::appNotRunning() { return shared(FailureTexts::appNotRunning); }

IPCFailure IPCFailure::connectionLost() {
    return {"APP_NOT_RUNNING", "Quorvel 在应答之前断开了连接，可能已经退出。请再试一次；仍然失败时请查看日志 " +
                                   LogFile::standardFile().string() + "。"};
}

IPCFailure IPCFailure::notRunningAt(const std::filesystem::path& socket) {
    return {"APP_NOT_RUNNING", "Quorvel 没有在运行：" + socket.string() + " 上没有应答。请先运行 quorvel。"};
}

IPCFailure IPCFailure::notRunningLaunchSwitchedOff() {
    return {"APP_NOT_RUNNING", "Quorvel 没有在运行。设了 VELLORAN_SKIP_LAUNCH=1，所以没有在后台拉起它。请先运行 quorvel。"};
}

IPCFailure IPCFailure::notRunningAtGivenSocket(const std::filesystem::path& socket) {
    return {"APP_NOT_RUNNING", "VELLORAN_SOCKET 指向的 " + socket.string() +
                                   " 上没有 Quorvel 在应答。设了 VELLORAN_SOCKET 时不会在后台拉起 Quorvel。"};
}

// An empty path means that no program was found; otherwise the message names the path that could
// not be run.
IPCFailure IPCFailure::launchFailed(const std::filesystem::path& program) {
    std::string what = program.empty() ? "找不到 quorvel 程序" : program.string() + " 不存在或不能运行";
    return {"APP_NOT_RUNNING", "Quorvel 没有在运行，后台拉起也失败了：" + what + "。请先运行 quorvel。"};
}

// The {:g} format drops trailing zeros, so 10.0 reads as 10 and 2.5 stays 2.5.
IPCFailure IPCFailure::launchUnanswered(const std::filesystem::path& program, double seconds) {
    return {"APP_NOT_RUNNING", fmt::format("已在后台拉起 {}，但它 {:g} 秒内没有应答。请查看日志 {}。", program.string(),
                                           seconds, LogFile::standardFile().string())};
}

IPCFailure IPCFailure::launchEnded(const std::filesystem::path& program) {
    return {"APP_NOT_RUNNING", fmt::format("已在后台拉起 {}，但它没有应答就退出了。请查看日志 {}。", program.string(),
                                           LogFile::standardFile().string())};
}

IPCFailure IPCFailure::readOnly() { return shared(FailureTexts::readOnlyMode); }

IPCFailure IPCFailure::otherError() { return {"READ_FAILED", "读取失败。"}; }

// Unlike connectionLost(), this warns that the change may already be written, so repeating it
// blindly could apply it twice. Its code has no row in IPCExit, giving status 1 instead of 2.
IPCFailure IPCFailure::writeInterrupted() {
    return {"WRITE_FAILED", "Quorvel 在写入途中断开了连接，可能已经退出。改动可能已经写入，请先检查笔记，再决定是否重试；"
                            "日志在 " + LogFile::standardFile().string() + "。"};
}

IPCFailure IPCFailure::writeUnconfirmed() {
    return {"WRITE_FAILED", "等待 Quorvel 完成写入超时。改动可能已经写入，请先检查笔记，再决定是否重试。"};
}

namespace IPCExit {

int code(const IPCFailure& failure) {
    struct Row {
        std::string_view code;
        int status;
    };
    // Keep the size equal to the number of rows: a spare row would hold an empty code and status
    // 0, matching a failure whose code is empty.
    static constexpr std::array<Row, 10> rows = {{
        {"PERMISSION_DB", 2},
        {"PERMISSION_AUTOMATION", 2},
        {"PERMISSION_AX", 2},
        {"APP_NOT_RUNNING", 2},
        {"READ_ONLY_MODE", 2},
        {"NOT_FOUND", 3},
        {"LOCKED", 3},
        {"SHARED_READONLY", 3},
        {"CONFLICT", 4},
        {"UNSAFE_WRITE", 4},
    }};
    for (const Row& row : rows)
        if (row.code == failure.code) return row.status;
    // Codes without a row end here, such as READ_FAILED, WRITE_FAILED and BUSY.
    return 1;
}

}  // namespace IPCExit

}  // namespace velloran
