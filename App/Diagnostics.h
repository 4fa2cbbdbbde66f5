#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Permissions.h"

namespace velloran {

class AppModel;
struct AppPlatform;

// The diagnostics report that the user sends with a problem, and the summary of whether the editor
// enhancement runs and why not. The report carries no note titles, note text or API keys.
namespace Diagnostics {

inline constexpr std::array<std::string_view, 7> featureKeys = {"markdown", "slash",     "toolbar", "quickOpen",
                                                                 "templates", "ai", "outline"};
inline constexpr std::string_view notBuiltStatus = "这个版本不含编辑增强";
inline constexpr std::string_view noSessionStatus = "没有运行中的桌面会话（备忘录未运行）";
inline constexpr std::string_view switchedOffStatus = "设置中已关闭";

// What the report needs of the main thread's state, read there before the report is built elsewhere.
struct Snapshot {
    bool editorEnabled = false;
    bool editorPaused = false;
    std::vector<std::string> disabledFeatures;
    bool fullWidth = false;
    bool nativeWrites = false;
    std::vector<std::pair<std::string, std::string>> shortcuts;  // label, value
    bool readOnly = false;
    bool loginItem = false;
    std::optional<int64_t> realKeystrokes;  // none without an editor runtime
};

struct EditorStatus {
    bool accessibilityTrusted = false;
    std::string inputMonitoring;
    bool running = false;
    std::string status;
    // While it runs: what keeps it from writing into notes now, if anything.
    std::optional<std::string> writeBlock;

    bool operator==(const EditorStatus&) const = default;
};

// Main thread.
Snapshot snapshot(const AppModel& model, const AppPlatform& platform);
// Any thread: asks the service, the permissions and the log; the model's main-thread state is not read.
std::string report(const AppModel& model, const Snapshot& snapshot, const AppPlatform& platform);

// Main thread: whether the editor runs, and the first reason it does not.
EditorStatus editorRuntimeStatus(const AppModel& model, const AppPlatform& platform);

// "已授权", "未授权" or "系统尚未判定".
std::string_view inputMonitoringWord(AccessState state);

}  // namespace Diagnostics

}  // namespace velloran
