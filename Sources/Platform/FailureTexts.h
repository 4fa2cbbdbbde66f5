#pragma once

#include <string_view>

// The failures that both the system's error type and the socket's failure record carry. Neither of the
// two modules may see the other, so their code and sentence are written here, below both, once.
namespace velloran::FailureTexts {

struct Text {
    std::string_view code;
    std::string_view message;
};

inline constexpr Text appNotRunning{"APP_NOT_RUNNING", "Quorvel 没有在运行，后台拉起也失败了。请先打开 Quorvel。"};
inline constexpr Text readOnlyMode{"READ_ONLY_MODE", "只读模式已打开，不能写入。请在菜单栏 Quorvel 里关掉只读模式。"};

}  // namespace velloran::FailureTexts
