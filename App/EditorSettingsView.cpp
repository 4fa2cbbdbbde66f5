/*
 * Builds the editor tab as a tree of controls bound straight to the editor settings. Each drawing
 * reads the current values, and the controls' callbacks write a change back at once, followed by a
 * reload where the running editor has to start again with it. Shortcut fields get extra care: the
 * combinations are compared before the fields are made, so that a field can say which other one
 * takes its key. The callbacks outlive the drawing call, so they hold the settings by reference
 * and copies of the rest.
 */
#include "App/EditorSettingsView.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "EditorKit/EditorSettings.h"
#include "EditorLogic/Shortcut.h"
#include "EditorLogic/SlashCommand.h"
#include "Platform/Unicode.h"

namespace velloran {

using namespace View;

namespace {

// The parameter hides the function of the same name, hence the qualified call.
ViewNode note(std::string text) { return View::text(std::move(text), {"callout", "secondary"}); }

// A shortcut field, told under it when its text is no shortcut: the editor then leaves that key to
// Notes without a word, and the user would only find out by pressing it; and when `sameAs` names the
// field of the same combination that the editor tries first, which the key then opens. Each keystroke is
// stored and, given `reload`, reloads the editor, which reads its shortcuts and registers its hot keys as
// it starts.
ViewNode shortcutField(std::string label, const std::string& value, std::function<void(std::string)> store,
                       const std::function<void()>& reload, const std::optional<std::string>& sameAs = std::nullopt) {
    // Stored before the reload, because the editor reads its shortcuts while it starts. Text that
    // is no shortcut is stored as well: the check below only adds a sentence and refuses nothing.
    auto field = textField(std::move(label), value, [store = std::move(store), reload](const std::string& text) {
        store(text);
        if (reload) reload();
    });
    // Looked at before the parse check; a clash is found only between texts that parsed, so no
    // field needs both sentences.
    if (sameAs)
        return vstack({std::move(field), text("“" + value + "”和「" + *sameAs + "」相同：在备忘录里按下时打开的是「" + *sameAs +
                                                  "」，这里的现在不起作用。",
                                              {"callout"})});
    // An empty or blank field means no shortcut and gets no warning.
    if (Unicode::trimWhiteSpace(value).empty() || Shortcut::parse(value)) return field;
    return vstack({std::move(field),
                   text("“" + value + "”不是快捷键，现在不起作用：要有 ⌘、⌥ 或 ⌃，再加一个字母或数字，例如 ⌥⌘O。",
                        {"callout"})});
}

// For each shortcut the editor routes in Notes, the label of an earlier one of the same combination,
// if any: a key opens quick open before the outline, the outline before the assistant. A feature
// switched off routes nothing.
std::map<std::string, std::string> shortcutsTakenBefore(const EditorSettings& settings) {
    // The order of this list is the precedence. The labels are also the keys by which render()
    // looks up its fields, so a label changed here must change there too.
    const std::vector<std::tuple<std::string, std::string_view, std::string>> routed{
        {"备忘录内快速打开", "quickOpen", settings.quickOpen()},
        {"目录和反链", "outline", settings.outlineShortcut()},
        {"AI 助手", "ai", settings.aiShortcut()},
    };
    std::map<std::string, std::string> taken;
    std::vector<std::pair<std::string, Shortcut>> before;
    for (const auto& [label, feature, text] : routed) {
        // A feature switched off, or a text that does not parse, claims no combination and can
        // neither take a key nor lose one.
        auto shortcut = settings.isEnabled(feature) ? Shortcut::parse(text) : std::nullopt;
        if (!shortcut) continue;
        // Compares the parsed shortcuts, not their texts. Only the first holder of a combination
        // joins `before`: with ⌥⌘O in all three fields, the outline and the assistant are both
        // told of quick open; with quick open switched off, the assistant is told of the outline.
        auto same = std::ranges::find(before, *shortcut, &std::pair<std::string, Shortcut>::second);
        if (same != before.end())
            taken[label] = same->first;
        else
            before.emplace_back(label, *shortcut);
    }
    return taken;
}

std::optional<std::string> found(const std::map<std::string, std::string>& taken, const std::string& label) {
    auto entry = taken.find(label);
    return entry == taken.end() ? std::nullopt : std::optional(entry->second);
}

}  // namespace

// The ids are the keys of the stored feature switches and the names isEnabled() is asked with; the
// labels are only shown.
const std::vector<std::pair<std::string, std::string>>& EditorSettingsView::featureLabels() {
    static const std::vector<std::pair<std::string, std::string>> labels = {
        {"markdown", "Markdown 实时触发"}, {"slash", "斜杠命令"}, {"toolbar", "选区工具栏"}, {"quickOpen", "快速打开"},
        {"templates", "模板"},             {"ai", "AI 助手"},     {"outline", "目录和反链"},
    };
    return labels;
}

// These ids go into the hidden-commands text. "templates" and "ai" are feature ids too, but hiding
// the entry here leaves the feature's own switch alone.
const std::vector<std::pair<std::string, std::string>>& EditorSettingsView::slashEntries() {
    static const std::vector<std::pair<std::string, std::string>> entries = {
        {"title", "标题"},         {"heading", "小标题"},   {"subheading", "副标题"}, {"body", "正文"},
        {"mono", "等宽"},          {"bullet", "圆点列表"},  {"number", "编号列表"},   {"checklist", "清单"},
        {"quote", "块引用"},       {"table", "表格"},       {"divider", "分隔线"},    {"link", "链接"},
        {"date", "日期"},          {"now", "日期时间"},     {"note-link", "当前笔记链接"}, {"templates", "模板"},
        {"skills", "Skills"},      {"ai", "AI 助手"},
    };
    return entries;
}

// The settings are held by reference and must outlive this view and the nodes it made. `reload`
// must be callable, even if it does nothing, since most switches call it without a test.
EditorSettingsView::EditorSettingsView(EditorSettings& settings, std::function<void()> reload,
                                       std::function<void()> clearAssistantHistory)
    : settings_(settings), reload_(std::move(reload)), clearAssistantHistory_(std::move(clearAssistantHistory)) {}

// Works on a set, so hiding an id twice or showing one that is not hidden changes nothing. With
// "table" and "ai" hidden, hiding "date" gives "ai,date,table"; showing the last hidden id gives
// an empty text.
std::string EditorSettingsView::hiddenCommandsWith(std::string_view hiddenCommands, const std::string& id, bool shown) {
    auto ids = SlashCommand::hiddenIDs(hiddenCommands);
    if (shown)
        ids.erase(id);
    else
        ids.insert(id);
    std::string joined;
    for (const auto& each : ids) joined += (joined.empty() ? "" : ",") + each;
    return joined;
}

ViewNode EditorSettingsView::slashEntryToggles() {
    std::vector<ViewNode> toggles;
    auto hidden = SlashCommand::hiddenIDs(settings_.hiddenCommands());
    for (const auto& [id, label] : slashEntries()) {
        // The callback reads the hidden ids afresh instead of using the set from this drawing;
        // otherwise a second switch flipped before a redraw would undo the first.
        toggles.push_back(toggle(label, !hidden.contains(id), [this, id = id](bool on) {
            settings_.setHiddenCommands(hiddenCommandsWith(settings_.hiddenCommands(), id, on));
        }));
    }
    // Whether the list is open is kept in the view, so a redraw does not fold it. These callbacks
    // hold `this`, so the view must outlive the nodes.
    return disclosure("斜杠菜单条目", entriesOpen_, [this](bool open) { entriesOpen_ = open; }, std::move(toggles));
}

ViewNode EditorSettingsView::render() {
    auto& settings = settings_;
    auto reload = reload_;
    std::vector<ViewNode> column{
        toggle("开启编辑增强", settings.enabled(),
               [&settings, reload](bool on) {
                   // The new value is stored first and the reload comes last, so the editor
                   // decides from the stored value whether to run. Permissions are asked for only
                   // when switching on.
                   settings.setEnabled(on);
                   if (on) settings.requestPermissions();
                   reload();
               }),
        note("仅在备忘录位于前台、正文获得焦点时工作。默认关闭。"),
        hstack({text(settings.hasAccessibility() ? "辅助功能：已授权" : "辅助功能：待授权", {"callout"}),
                text(settings.hasInputMonitoring() ? "输入监控：已授权" : "输入监控：待授权", {"callout"})}),
        button("请求编辑权限",
               [&settings, reload] {
                   settings.requestPermissions();
                   reload();
               }),
        toggle("暂停编辑增强", settings.paused(),
               [&settings, reload](bool on) {
                   settings.setPaused(on);
                   reload();
               }),
        divider(),
    };
    if (!settings.unsaved().empty()) column.push_back(text(settings.unsaved(), {"callout"}));
    // Why switches read from the file show what they did before it broke.
    if (auto problem = settings.defaults().problem()) column.push_back(text(std::move(*problem), {"callout"}));
    // A value edited into the settings file by hand that a control cannot show, or that nothing uses.
    for (std::string& sentence : EditorSettings::unreadValues(settings.defaults()))
        column.push_back(text(std::move(sentence), {"callout"}));
    for (const auto& [id, label] : featureLabels()) {
        column.push_back(toggle(label, settings.isEnabled(id), [&settings, reload, id = id](bool on) {
            // The whole map is read at the click, changed in one entry and written back, which
            // keeps the other features as they are.
            auto features = settings.features();
            features[id] = on;
            settings.setFeatures(std::move(features));
            reload();
        }));
    }
    // Turns a setter of the settings into a field's callback. The inner closure refers to the
    // settings object itself, not to this local, so it stays valid after render() returns.
    auto store = [&settings](auto setter) {
        return [&settings, setter](std::string text) { (settings.*setter)(std::move(text)); };
    };
    // Worked out once for each drawing, so the clash sentences match the values the fields show in
    // it.
    const auto taken = shortcutsTakenBefore(settings);
    // Global quick open gets no clash label because it is not among the shortcuts compared. The
    // skills field passes no reload, as its shortcut is only stored. The retention picker works on
    // text: 30 days is matched as "30", and its callback turns the choice back into a number, with
    // "0" standing for keeping the records for good.
    std::vector<ViewNode> rest{
        toggle("全角别名", settings.fullWidth(), [&settings](bool on) { settings.setFullWidth(on); }),
        toggle("AI 和命令行写入优先用原生格式", settings.nativeWrites(), [&settings](bool on) { settings.setNativeWrites(on); }),
        note("写入内容含标题、清单、引用时，短暂切到备忘录用原生格式写入，iPhone 上显示才正常；写完回到原来的 App。"
             "离开电脑超过 5 分钟时仍在后台写入。图片总是这样写入。"),
        textField("模板日期格式", settings.templateDateFormat(), store(&EditorSettings::setTemplateDateFormat)),
        note("例如 yyyy-MM-dd 或 yyyy年MM月dd日。"),
        divider(),
        text("快捷键", {"headline"}),
        shortcutField("备忘录内快速打开", settings.quickOpen(), store(&EditorSettings::setQuickOpen), reload,
                      found(taken, "备忘录内快速打开")),
        shortcutField("全局快速打开", settings.globalQuickOpen(), store(&EditorSettings::setGlobalQuickOpen), reload),
        shortcutField("目录和反链", settings.outlineShortcut(), store(&EditorSettings::setOutlineShortcut), reload,
                      found(taken, "目录和反链")),
        toggle("菜单栏图标显示反链数量", settings.backlinkBadge(), [&settings](bool on) { settings.setBacklinkBadge(on); }),
        shortcutField("AI 助手", settings.aiShortcut(), store(&EditorSettings::setAIShortcut), reload, found(taken, "AI 助手")),
        picker("AI 对话记录保留", {{"7 天", "7"}, {"30 天", "30"}, {"永久", "0"}},
               std::to_string(settings.assistantRetentionDays()),
               [&settings](const std::string& days) { settings.setAssistantRetentionDays(std::stoll(days)); }),
        button("清空 AI 对话记录", clearAssistantHistory_),
        shortcutField("Skills 启动器", settings.skillsShortcut(), store(&EditorSettings::setSkillsShortcut), {}),
        text(std::string(skillsLauncherMissing), {"callout"}),
        note("使用 ⌘、⌥、⇧、⌃ 和一个字母表示快捷键；留空表示不启用。"),
        divider(),
        slashEntryToggles(),
    };
    // Appended after the warnings and feature switches, whose number varies, so the fixed controls
    // follow them in every drawing.
    for (auto& node : rest) column.push_back(std::move(node));
    return scroll(vstack(std::move(column)));
}

}  // namespace velloran
