/*
 * Builds the onboarding checklist as a tree of view nodes, afresh from the state and the editor
 * settings on each call. render() sets five steps between a header and a closing row of tips and
 * buttons; the step helpers pick their wording, badge and buttons from what the state reports at
 * that moment. Pressing a button runs one of the supplied actions, and nothing is kept here
 * between calls. The editor step's handlers hold the settings by reference, so the settings must
 * outlive the returned tree.
 */
#include "App/OnboardingView.h"

#include <optional>

#include "App/OnboardingState.h"
#include "EditorKit/EditorSettings.h"

namespace velloran::OnboardingView {

namespace {

using namespace View;

// `done` has three values but two looks: true gives the checkmark, while false and none both give
// the step's number. None is for a step whose completion isn't tracked, such as step 5.
ViewNode step(int number, std::string title, std::optional<bool> done, std::string detail,
              std::vector<ViewNode> actions) {
    ViewNode badge = done.value_or(false) ? image("checkmark", {"badge", "green"})
                                          : text(std::to_string(number), {"badge"});
    std::vector<ViewNode> column{text(std::move(title), {"headline"}), text(std::move(detail), {"callout", "secondary"})};
    for (auto& action : actions) column.push_back(std::move(action));
    return identified("step" + std::to_string(number), hstack({std::move(badge), vstack(std::move(column))}));
}

ViewNode permissionBadge(const std::string& name, bool granted) {
    return granted ? label(name + "：已授权", "checkmark.circle.fill", {"callout", "green"})
                   : label(name + "：待授权", "exclamationmark.circle", {"callout", "orange"});
}

// An empty key means the shortcut has no setting, and the keycap then reads 未设置 instead of being
// blank.
ViewNode tip(const std::string& key, std::string explanation) {
    return hstack({text(key.empty() ? "未设置" : key, {"callout", "monospaced", "keycap"}),
                   text(std::move(explanation), {"callout"})});
}

ViewNode openingButton(std::string title, const OnboardingActions& actions, std::string_view pane) {
    // The action and the URL are copied into the handler, which runs after this call has returned.
    return button(std::move(title), [open = actions.open, url = std::string(pane)] { open(url); });
}

ViewNode databaseStep(const OnboardingState& state, const OnboardingActions& actions) {
    // Readability is tested first because databaseChosen() stays true once set: after the database
    // can be read, the step must show as done and no longer offer the relaunch.
    if (state.databaseReadable()) return step(1, "读取备忘录", true, "已能读取备忘录数据库。", {});
    if (state.databaseChosen())
        return step(1, "读取备忘录", false, "已授权，重新打开 Quorvel 后生效。",
                    {button("重新打开 Quorvel", actions.relaunch)});
    return step(1, "读取备忘录", false, "选择备忘录的数据文件夹（默认已定位好，直接点「授权」）。只读，不会修改数据库。",
                {button("选择文件夹", actions.chooseDatabase)});
}

ViewNode automationStep(const OnboardingState& state, const OnboardingActions& actions) {
    // An empty optional equals neither true nor false, so when Notes is not running both tests
    // fail and the last return explains the prompt, with the request button alone.
    auto automation = state.automation();
    if (automation == true) return step(2, "写入备忘录", true, "已允许控制备忘录。", {});
    std::vector<ViewNode> buttons{button("请求权限", actions.requestAutomation)};
    if (automation == false) {
        buttons.push_back(openingButton("打开系统设置", actions, automationPane));
        return step(2, "写入备忘录", false, "系统设置 › 隐私与安全性 › 自动化里，允许 Quorvel 控制「备忘录」。",
                    std::move(buttons));
    }
    return step(2, "写入备忘录", false, "点按钮后会打开备忘录并弹出系统询问，选择「允许」。", std::move(buttons));
}

ViewNode editorStep(const OnboardingState& state, EditorSettings& settings, const OnboardingActions& actions) {
    bool accessibility = state.accessibility();
    bool input = state.inputMonitoring();
    std::vector<ViewNode> buttons;
    // With accessibility granted and input monitoring missing, the row holds the request button
    // and the input monitoring button; with both granted it is empty and only the switch remains.
    if (!(accessibility && input))
        buttons.push_back(button("请求权限", [&settings, reload = actions.reloadEditor] {
            settings.requestPermissions();
            reload();
        }));
    if (!accessibility) buttons.push_back(openingButton("辅助功能设置", actions, accessibilityPane));
    if (!input) buttons.push_back(openingButton("输入监控设置", actions, inputMonitoringPane));
    auto toggleView = toggle("开启编辑增强", settings.enabled(), [&settings, reload = actions.reloadEditor](bool on) {
        // Set before the reload, so that the editor reloads with the new value already in place.
        settings.setEnabled(on);
        reload();
    });
    // Both permissions are not enough: with the switch off, the step keeps its number.
    return step(3, "编辑增强", accessibility && input && settings.enabled(),
                "在备忘录里输入 Markdown、用斜杠菜单和选区工具栏。需要「辅助功能」和「输入监控」两项权限。",
                {vstack({hstack({permissionBadge("辅助功能", accessibility), permissionBadge("输入监控", input)}),
                         hstack(std::move(buttons)), std::move(toggleView)})});
}

ViewNode modelStep(const OnboardingState& state, const OnboardingActions& actions) {
    bool hasModel = state.hasModel();
    auto settingsButton = button(hasModel ? "管理模型" : "配置模型", actions.openModelSettings);
    // An empty std::function converts to false here. Calling one throws, so the button must be
    // disabled whenever the action is missing.
    settingsButton.enabled = static_cast<bool>(actions.openModelSettings);
    return step(4, "AI 模型（可选）", hasModel,
                hasModel ? "已配置模型，可以用 AI 助手和 Skills。"
                         : "填一个模型服务商的 API Key（DeepSeek、OpenAI、Anthropic 等）。Key 只存在钥匙串里。",
                {std::move(settingsButton)});
}

}  // namespace

ViewNode render(const OnboardingState& state, EditorSettings& settings, const OnboardingActions& actions) {
    auto header = vstack({
        text(std::string(title), {"title", "bold"}),
        text("让 Apple 备忘录支持 Markdown、斜杠命令、AI 助手，并能被 AI 工具读写。按顺序完成下面几步，状态会自动刷新。",
             {"secondary"}),
    });
    auto tools = step(5, "连接 AI 工具（可选）", std::nullopt,
                      "让 Claude Code 等工具通过 MCP 读写备忘录，或在终端里用 velloran 命令。",
                      {hstack({button("复制 MCP 配置命令", actions.copyMCP), button("安装命令行", actions.installCLI)})});
    auto tips = vstack({
        text("试试看", {"headline"}),
        tip("/", "在备忘录正文里输入 / 打开斜杠菜单"),
        tip("# 空格", "行首输入 # 加空格变标题，- [ ] 变清单，> 变引用"),
        tip(settings.globalQuickOpen(), "任何地方快速打开笔记"),
        tip(settings.aiShortcut(), "在备忘录里打开 AI 助手"),
        tip("选中文字", "出现格式工具栏和 Skills"),
    });
    auto footer = hstack({
        text("以后可以在菜单栏图标 › 使用引导… 再打开。", {"callout", "secondary"}),
        spacer(),
        defaultButton("完成", actions.complete),
    });
    return scroll(vstack({std::move(header), databaseStep(state, actions), automationStep(state, actions),
                          editorStep(state, settings, actions), modelStep(state, actions), std::move(tools),
                          identified("tips", std::move(tips)), std::move(footer)}));
}

}  // namespace velloran::OnboardingView
