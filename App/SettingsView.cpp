/*
 * Builds the settings window's content as a tree of view nodes, made anew at each render() from
 * the model and the user defaults. render() picks the tab: the general one is built here, the
 * other two by their own section objects. Switches call back into this object, which must
 * therefore outlive the nodes it returned. Between renders it remembers which tab was last shown
 * and the sentence about a switch that could not be stored.
 */
#include "App/SettingsView.h"

#include "App/AppModel.h"
#include "App/PublishWindowView.h"
#include "IPC/IPC.h"
#include "NoteKitCore/Update/UpdateNotice.h"
#include "NoteService/NoteService.h"

namespace velloran {

using namespace View;

namespace {

ViewNode note(std::string text) { return View::text(std::move(text), {"callout", "secondary"}); }

}  // namespace

// `model` is copied into model_, not moved, because the initializers of both tabs still read it
// afterwards.
SettingsView::SettingsView(std::shared_ptr<AppModel> model, std::shared_ptr<UserDefaults> defaults,
                           SettingsActions actions, TaskRuntime& tasks, std::shared_ptr<Pasteboard> pasteboard)
    : model_(model),
      defaults_(std::move(defaults)),
      actions_(std::move(actions)),
      editorTab_(
          model->editorSettings(),
          [weak = std::weak_ptr(model)] {
              // Held weakly, so this callback does not keep the model alive; it does nothing once
              // the model is gone or while there is no editor.
              auto model = weak.lock();
              if (model && model->editor()) model->editor()->reload();
          },
          [service = model->sharedService()] { service->clearAssistantHistory(); }),
      modelTab_(model->sharedService(), tasks, std::move(pasteboard)) {}

std::vector<std::string> SettingsView::unreadValues(const UserDefaults& defaults) {
    using Kind = UserDefaults::Kind;
    // Built once, on the first call. It starts from the publish window's stored choices, and
    // emplace leaves a key already listed there with the kind it has.
    static const UserDefaults::Kinds kinds = [] {
        UserDefaults::Kinds all = PublishWindowView::storedChoices();
        all.emplace(IPC::readOnlyDefaultsKey, Kind::boolean);
        all.emplace(IPC::liveLabDefaultsKey, Kind::boolean);
        all.emplace(UpdateNotice::automaticChecksDefaultsKey, Kind::boolean);
        // No row of the general tab shows this key, but it has to be listed or it would be
        // reported as unknown.
        all.emplace("onboarding.completedVersion", Kind::integer);
        return all;
    }();
    return defaults.unreadValues(kinds, [](std::string_view key) { return !key.starts_with("editor."); });
}

void SettingsView::setReadOnly(bool on) {
    // The value the switch asks for, not the opposite of the flag: a switch drawn from a stale model
    // must never turn a safety setting the other way.
    model_->flag().set(on);
    // Comes after the flag is set, so that the model is not refreshed from the old value; the
    // switch is drawn from the model's readOnly().
    model_->refresh();
}

ViewNode SettingsView::generalTab() {
    auto key = std::string(UpdateNotice::automaticChecksDefaultsKey);
    std::vector<ViewNode> rows = {text(model_->statusLine(), {"headline"})};
    if (auto problem = defaults_->problem()) rows.push_back(text(std::move(*problem), {"callout"}));
    // A value edited into the settings file by hand that a control cannot show, or that nothing uses.
    for (std::string& sentence : unreadValues(*defaults_)) rows.push_back(text(std::move(sentence), {"callout"}));
    // The rows are added in two batches so that the failure sentence can stand between the
    // switch's explanation and the buttons. With no stored boolean, the automatic check is shown
    // as on.
    rows.insert(rows.end(), {
        toggle("只读模式", model_->readOnly(), [this](bool on) { setReadOnly(on); }),
        note("只读模式打开后，命令行和 MCP 都不能新建或修改笔记。"),
        toggle("自动检查新版本", defaults_->boolean(key).value_or(true), [this](bool on) { setAutomaticChecks(on); }),
        note("每 24 小时检查一次；不会自动下载或安装。"),
    });
    if (!unsavedChecks_.empty()) rows.push_back(text(unsavedChecks_, {"callout"}));
    rows.insert(rows.end(), {
        button("安装命令行", actions_.install),
        button("复制 MCP 配置命令", actions_.copyMCP),
        divider(),
        button("选择备忘录数据库文件夹", actions_.chooseDatabase),
        button("请求自动化权限", actions_.requestAutomation),
        button("打开辅助功能设置", actions_.openAccessibility),
        note("辅助功能是编辑增强的必需权限；一期读写不受影响。"),
        divider(),
    });
    return scroll(vstack(std::move(rows)));
}

void SettingsView::setAutomaticChecks(bool on) {
    try {
        defaults_->set(UpdateNotice::automaticChecksDefaultsKey, on);
        // Reached only when set() did not throw, so an earlier failure's sentence goes away with
        // the first successful try.
        unsavedChecks_.clear();
    } catch (const std::exception&) {
        unsavedChecks_ = "“自动检查新版本”没有改成：设置文件“" + defaults_->file().string() + "”写不进去。";
    }
}

ViewNode SettingsView::render() {
    auto tab = model_->settingsTab();
    // Reloads on the change into the tab, not on each redraw: going from "general" to "model"
    // reloads, and the next render finds shownTab_ already "model" and does not. After opened()
    // has cleared shownTab_, the first render of the tab reloads again.
    if (tab == "model" && shownTab_ != "model") modelTab_.reload();
    shownTab_ = tab;
    ViewNode content;
    if (tab == "model")
        content = scroll(modelTab_.render());
    else if (tab == "editor")
        content = editorTab_.render();
    else
        content = generalTab();
    // Choosing a tab only stores it in the model; the content changes when render() next reads it.
    // Any name other than "model" or "editor" gets the general content.
    return tabs({{"通用", "general"}, {"模型", "model"}, {"编辑增强", "editor"}}, tab,
                [model = model_](const std::string& chosen) { model->setSettingsTab(chosen); }, std::move(content));
}

}  // namespace velloran
