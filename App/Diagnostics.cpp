/*
 * Builds the diagnostics text and works out why the editor enhancement does or does not run.
 * snapshot() copies settings and model state on the main thread; report() then combines that copy
 * with what it asks of the service, the permissions and the log, gathering lines that are joined
 * at the end. editorRuntimeStatus() is separate from the report: it goes through the conditions in
 * order and stops at the first that fails.
 */
#include "App/Diagnostics.h"

#include <fmt/format.h>

#include "App/AppModel.h"
#include "App/AppPlatform.h"
#include "App/DiagnosticsLog.h"
#include "App/OnboardingState.h"
#include "NoteService/NoteService.h"
#include "Platform/OperatingSystem.h"
#include "Platform/WebURL.h"

namespace velloran::Diagnostics {

namespace {

constexpr size_t reportLogLimit = 120;
// The status sentences in editorRuntimeStatus() say 5 minutes in words, so they have to change
// together with this.
constexpr double recentInputSeconds = 300;

const char* yesNo(bool value) { return value ? "是" : "否"; }

void section(std::vector<std::string>& lines, std::string_view title) {
    // An empty line goes before the heading to set the section apart.
    lines.emplace_back();
    lines.push_back(fmt::format("【{}】", title));
}

// A provider whose key the keychain could not be asked for is listed all the same, with why.
std::vector<std::string> providerLines(NoteService& service) {
    NoteService::ProviderListing listing;
    try {
        listing = service.providerListing();
    } catch (const std::exception& error) {
        // The failure becomes the section's one line, so the rest of the report is still produced.
        return {std::string("没有读到：") + error.what()};
    }
    if (listing.providers.empty()) return {"未配置"};
    // When the keys could not be read, this one reason stands for every provider, as hasKey would
    // then wrongly suggest that a key is missing.
    std::string keyState = listing.keysUnread ? "读不到（" + listing.keysUnread->message + "解锁钥匙串后才读得到）" : "";
    std::vector<std::string> lines;
    for (const auto& provider : listing.providers) {
        auto url = WebURL::parse(provider.baseURL);
        // Just the host is shown, which leaves out the address's path and query. An address that
        // does not parse, or has no host, is marked invalid.
        std::string host = url && !url->host.empty() ? url->host : "地址无效";
        lines.push_back(fmt::format("{} · {} · {}{} · Key {}", provider.kind, host, provider.model,
                                    provider.isDefault ? " · 默认" : "",
                                    !keyState.empty() ? keyState : provider.hasKey ? "已填" : "未填"));
    }
    return lines;
}

std::vector<std::string> logLines(const AppPlatform& platform) {
    // Archived lines come from earlier runs and go first, so cutting from the front drops the
    // oldest. With 100 archived and 60 recent lines, the first 40 are erased.
    auto lines = DiagnosticsLog::archived();
    auto recent = DiagnosticsLog::recent(platform.logFile, reportLogLimit);
    lines.insert(lines.end(), recent.begin(), recent.end());
    if (lines.size() > reportLogLimit) lines.erase(lines.begin(), lines.end() - reportLogLimit);
    if (lines.empty()) lines.emplace_back("没有记录");
    return lines;
}

}  // namespace

std::string_view inputMonitoringWord(AccessState state) {
    switch (state) {
        case AccessState::granted: return "已授权";
        case AccessState::denied: return "未授权";
        case AccessState::undetermined: return "系统尚未判定";
    }
    // Reached just for a value outside the enumerators; the switch has no default, so compilers
    // can warn when a new state is not handled.
    return "系统尚未判定";
}

Snapshot snapshot(const AppModel& model, const AppPlatform& platform) {
    const auto& settings = model.editorSettings();
    Snapshot result;
    // The disabled features are collected, in the order of featureKeys, so a new feature appears
    // in the report once its key is added there.
    for (auto key : featureKeys)
        if (!settings.isEnabled(key)) result.disabledFeatures.emplace_back(key);
    result.editorEnabled = settings.enabled();
    result.editorPaused = settings.paused();
    result.fullWidth = settings.fullWidth();
    result.nativeWrites = settings.nativeWrites();
    result.shortcuts = {
        {"备忘录内快速打开", settings.quickOpen()}, {"全局快速打开", settings.globalQuickOpen()},
        {"目录和反链", settings.outlineShortcut()},  {"AI 助手", settings.aiShortcut()},
        {"Skills", settings.skillsShortcut()},
    };
    result.readOnly = model.readOnly();
    result.loginItem = platform.loginItem->isEnabled();
    // Without an editor the count stays empty, and report() leaves its line out instead of showing
    // 0.
    if (const auto* editor = model.editor()) result.realKeystrokes = editor->realKeystrokes();
    return result;
}

std::string report(const AppModel& model, const Snapshot& snapshot, const AppPlatform& platform) {
    auto& service = model.service();
    const auto& permissions = *platform.permissions;
    std::vector<std::string> lines;
    // This heading promises that no titles, note text or API keys follow. Whatever is added below
    // has to keep to that, as the provider lines do by giving just whether a key is set.
    lines.emplace_back("Quorvel 诊断信息（不含笔记标题、正文和 API Key）");
    lines.push_back("生成时间：" + Date::now().localISO8601());
    lines.push_back(fmt::format("版本：{}（build {}）", platform.bundle.shortVersion.value_or("?"),
                                platform.bundle.version.value_or("?")));
    auto system = OperatingSystem::version();
    lines.push_back(fmt::format("系统：Linux {}.{}.{}，{}，{}", system.major, system.minor, system.patch,
                                OperatingSystem::machineModel(), OperatingSystem::localeIdentifier()));
    lines.push_back("备忘录版本：" + platform.workspace->applicationVersion(OnboardingState::notesBundleIdentifier)
                                        .value_or("未知"));

    section(lines, "权限");
    lines.push_back(std::string("读取备忘录数据库：") + (service.databaseReadableNow() ? "可读" : "不可读"));
    // Three outcomes: no value means that Notes is not running and the permission was not checked,
    // which must not read as a refusal.
    auto automation = OnboardingState::automationStatus(permissions);
    lines.push_back(std::string("自动化（写入备忘录）：") +
                    (!automation ? "备忘录未运行，未检测" : *automation ? "已允许" : "未允许"));
    lines.push_back(fmt::format("辅助功能：{}；输入监控：{}；发送事件：{}",
                                permissions.accessibilityTrusted() ? "已授权" : "未授权",
                                inputMonitoringWord(permissions.inputMonitoring()),
                                permissions.canPostEvents() ? "已授权" : "未授权"));

    section(lines, "状态");
    lines.push_back(fmt::format("索引：{} 条；只读模式：{}；开机启动：{}", service.indexCount(),
                                yesNo(snapshot.readOnly), yesNo(snapshot.loginItem)));
    // The state database gets a line of its own when there is something to tell; otherwise the
    // section ends with the line above.
    if (auto refusal = service.stateRefusal()) lines.push_back("状态库：" + *refusal);
    for (const auto& notice : service.stateNotices()) lines.push_back("状态库：" + notice);

    section(lines, "编辑增强");
    lines.push_back(fmt::format("开启：{}；暂停：{}；全角别名：{}；AI 和命令行优先原生格式：{}", yesNo(snapshot.editorEnabled),
                                yesNo(snapshot.editorPaused), yesNo(snapshot.fullWidth), yesNo(snapshot.nativeWrites)));
    lines.push_back("关闭的功能：" +
                    (snapshot.disabledFeatures.empty() ? std::string("无")
                                                       : fmt::format("{}", fmt::join(snapshot.disabledFeatures, "、"))));
    std::vector<std::string> shortcuts;
    for (const auto& [label, value] : snapshot.shortcuts)
        shortcuts.push_back(label + " " + (value.empty() ? std::string("未设置") : value));
    lines.push_back(fmt::format("快捷键：{}", fmt::join(shortcuts, "；")));
    if (snapshot.realKeystrokes)
        lines.push_back(fmt::format("本次运行在备忘录正文中的真实按键：{} 次", *snapshot.realKeystrokes));

    section(lines, "模型");
    for (auto& line : providerLines(service)) lines.push_back(std::move(line));

    // The heading names the limit of 120 in words; it has to follow reportLogLimit.
    section(lines, "最近日志（含之前几次运行，最多 120 条）");
    for (auto& line : logLines(platform)) lines.push_back(std::move(line));

    return fmt::format("{}\n", fmt::join(lines, "\n"));
}

EditorStatus editorRuntimeStatus(const AppModel& model, const AppPlatform& platform) {
    const auto& permissions = *platform.permissions;
    EditorStatus result;
    // Both permission fields are filled before the first early return, so they are right for a
    // caller even when the status names another reason.
    result.accessibilityTrusted = permissions.accessibilityTrusted();
    auto input = permissions.inputMonitoring();
    result.inputMonitoring = inputMonitoringWord(input);

    // Sets the reason and returns a copy of the result, in which running is still false and
    // writeBlock empty.
    auto notRunning = [&](std::string_view why) {
        result.status = why;
        return result;
    };
    // The order of the checks decides which reason the user sees. With the feature switched off
    // and accessibility missing too, the status says switched off, as granting the permission
    // alone would not start it.
    if (!platform.editorLayer->isAvailable())
        return notRunning(platform.editorLayer->awaitsSession() ? noSessionStatus : notBuiltStatus);
    const auto* editor = model.editor();
    if (!editor) return notRunning("运行时未创建（备忘录数据库不可读）");
    const auto& settings = model.editorSettings();
    if (!settings.enabled()) return notRunning(switchedOffStatus);
    if (settings.paused()) return notRunning("设置中已暂停");
    if (!result.accessibilityTrusted) return notRunning("缺少辅助功能授权");
    if (input != AccessState::granted) return notRunning("缺少输入监控授权");
    if (editor->monitoringActive()) {
        result.running = true;
        result.writeBlock = editor->writeBlock();
        // Recent input changes the wording only, not running: 299 seconds since the last event
        // gives the first sentence, 300 the second.
        result.status = permissions.secondsSinceLastInputEvent() < recentInputSeconds
                            ? "已启动；最近 5 分钟检测到真实键鼠操作（HID 硬件事件）"
                            : "已启动；最近 5 分钟未检测到真实键鼠操作（HID 硬件事件）；此项不影响斜杠菜单和选区工具栏";
        return result;
    }
    // The conditions above all hold, yet monitoring is not active, so the editor's own status has
    // to explain it.
    return notRunning(editor->status());
}

}  // namespace velloran::Diagnostics
