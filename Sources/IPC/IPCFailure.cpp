#include "IPC/IPCFailure.h"

#include <array>
#include <string_view>
#include <utility>

#include "Platform/FailureTexts.h"

namespace velloran {

IPCFailure::IPCFailure(std::string code, std::string message) : code(std::move(code)), message(std::move(message)) {}

namespace {

IPCFailure shared(FailureTexts::Text text) { return {std::string(text.code), std::string(text.message)}; }

}  // namespace

IPCFailure IPCFailure::appNotRunning() { return shared(FailureTexts::appNotRunning); }

IPCFailure IPCFailure::readOnly() { return shared(FailureTexts::readOnlyMode); }

IPCFailure IPCFailure::otherError() { return {"READ_FAILED", "读取失败。"}; }

IPCFailure IPCFailure::writeUnconfirmed() {
    return {"WRITE_FAILED", "等待 Quorvel 完成写入超时。改动可能已经写入，请先检查笔记，再决定是否重试。"};
}

namespace IPCExit {

int code(const IPCFailure& failure) {
    struct Row {
        std::string_view code;
        int status;
    };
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
    return 1;
}

}  // namespace IPCExit

}  // namespace velloran
