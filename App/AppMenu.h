#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velloran {

// The status menu's rows, in menu order; a row's behaviour is chosen by its title.
namespace AppMenu {

inline constexpr std::string_view updateTitle = "新版本";
inline constexpr std::string_view statusTitle = "状态";
inline constexpr std::string_view settingsTitle = "设置…";
inline constexpr std::string_view onboardingTitle = "使用引导…";
inline constexpr std::string_view publishTitle = "发布当前笔记";
inline constexpr std::string_view installTitle = "安装命令行";
inline constexpr std::string_view copyMCPTitle = "复制 MCP 配置命令";
inline constexpr std::string_view readOnlyTitle = "只读模式";
inline constexpr std::string_view pauseEditorTitle = "暂停编辑增强";
inline constexpr std::string_view loginItemTitle = "开机时启动";
inline constexpr std::string_view rebuildIndexTitle = "重建索引";
inline constexpr std::string_view feedbackTitle = "反馈问题…";
inline constexpr std::string_view quitTitle = "退出";

inline constexpr std::array<std::string_view, 13> itemTitles = {
    updateTitle,    statusTitle,     settingsTitle,    onboardingTitle,   publishTitle,
    installTitle,   copyMCPTitle,    readOnlyTitle,    pauseEditorTitle,  loginItemTitle,
    rebuildIndexTitle, feedbackTitle, quitTitle,
};

// "新版本 0.23.0 可下载…"; none without a version.
std::optional<std::string> updateItemTitle(const std::optional<std::string>& version);

}  // namespace AppMenu

}  // namespace velloran
