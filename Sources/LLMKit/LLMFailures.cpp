/*
 * Builds the errors for failed model requests; each function returns its error, and the caller has
 * to throw it.
 */
#include "LLMKit/LLMFailures.h"

#include <string>

#include <fmt/format.h>

namespace velloran::LLMFailures {

VelloranError unfinished() { return VelloranError::llmFailed("模型请求没有完成。请检查网络后再试。"); }

VelloranError refused(int64_t status) {
    return VelloranError::llmFailed(fmt::format("模型请求失败（HTTP {}）。请检查 Key、模型和地址。", status));
}

// The message shows estimate before limit, both int64_t, so swapped arguments would compile and
// mislead.
VelloranError overLimit(std::string_view what, int64_t estimate, int64_t limit, std::string_view advice) {
    return VelloranError::invalidArgument(
        fmt::format("{}超过模型的输入上限（估算 {}，上限 {}）。{}", what, estimate, limit, advice));
}

VelloranError requestOverLimit(int64_t estimate, int64_t limit) {
    return overLimit("这次请求", estimate, limit, "没有截断笔记，也没有发送。");
}

}  // namespace velloran::LLMFailures
