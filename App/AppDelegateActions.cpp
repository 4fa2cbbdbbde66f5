#include "App/AppDelegate.h"

#include <optional>
#include <string>

#include "App/BookmarkStore.h"
#include "App/CommandLineInstall.h"
#include "App/DiagnosticsWindow.h"
#include "App/KeptWindow.h"
#include "App/OnboardingState.h"
#include "App/OnboardingWindow.h"
#include "App/PublishWindowView.h"
#include "App/SettingsView.h"
#include "NoteService/NoteService.h"
#include "Platform/HomeFolder.h"

namespace velloran {

// The windows and the actions behind the status menu's rows and the buttons of the settings and onboarding
// windows.

void AppDelegate::makeWindows() {
    auto alert = [weak = weak_from_this()](const std::string& sentence) {
        if (auto self = weak.lock()) self->alert(sentence);
    };
    SettingsActions settingsActions{action(&AppDelegate::installCLI), action(&AppDelegate::copyMCP),
                                    action(&AppDelegate::chooseDatabase), action(&AppDelegate::requestAutomation),
                                    action(&AppDelegate::openAccessibility)};
    settingsWindow_ = std::make_unique<KeptWindow>(
        platform_.ui, KeptWindow::Look{std::string(SettingsView::title), {520, 640}, {.resizable = true}},
        [layer = platform_.editorLayer, model = model_, defaults = platform_.defaults, settingsActions] {
            return layer->settingsView(model, defaults, settingsActions);
        });
    publishWindow_ = std::make_unique<KeptWindow>(
        platform_.ui,
        KeptWindow::Look{std::string(PublishWindowView::title), {PublishWindowView::width, PublishWindowView::height},
                         {.resizable = true}},
        [layer = platform_.editorLayer, service = model_->sharedService(), defaults = platform_.defaults] {
            return layer->publishView(service, defaults);
        });
    OnboardingActions onboardingActions{
        .chooseDatabase = action(&AppDelegate::chooseDatabase),
        .requestAutomation = action(&AppDelegate::requestAutomation),
        .openModelSettings =
            [weak = weak_from_this()] {
                auto self = weak.lock();
                if (!self) return;
                self->model_->setSettingsTab("model");
                self->openSettings();
            },
        .installCLI = action(&AppDelegate::installCLI),
        .copyMCP = action(&AppDelegate::copyMCP),
        .relaunch = action(&AppDelegate::relaunch),
        .open =
            [weak = weak_from_this()](const std::string& url) {
                if (auto self = weak.lock()) self->openSettingsPane(url);
            },
    };
    onboardingWindow_ = std::make_unique<OnboardingWindow>(platform_, model_, std::move(onboardingActions), alert);
    diagnosticsWindow_ = std::make_unique<DiagnosticsWindow>(platform_, model_, alert);
}

void AppDelegate::openSettings() {
    if (settingsWindow_) settingsWindow_->open();
}

void AppDelegate::openPublish() {
    if (publishWindow_) publishWindow_->open();
}

void AppDelegate::openOnboarding() {
    if (onboardingWindow_) onboardingWindow_->open();
}

void AppDelegate::openDiagnostics() {
    if (diagnosticsWindow_) diagnosticsWindow_->open();
}

void AppDelegate::installCLI() {
    auto program = CommandLineInstall::cliBinary(platform_.executableFolder);
    const std::filesystem::path systemLink = "/usr/local/bin/velloran";
    auto outcome = CommandLineInstall::install(program, HomeFolder::path() / ".local/bin/velloran", systemLink);
    alert(CommandLineInstall::message(outcome, program, systemLink));
}

void AppDelegate::copyMCP() {
    auto command = CommandLineInstall::mcpCommand(CommandLineInstall::cliBinary(platform_.executableFolder));
    platform_.pasteboard->clearContents();
    platform_.pasteboard->setString(command);
    alert("已复制：" + command);
}

void AppDelegate::chooseDatabase() {
    UIOpenPanelRequest request{
        .canChooseFiles = false,
        .canChooseDirectories = true,
        .canCreateDirectories = false,
        .prompt = "授权",
        .message = "请选择备忘录的 group.com.apple.notes 文件夹",
        .directory = HomeFolder::path() / "Library/Group Containers/group.com.apple.notes",
    };
    platform_.ui->beginOpenPanel(request, [weak = weak_from_this()](UIPanelAnswer answer) {
        auto self = weak.lock();
        if (!self) return;
        if (answer.unavailable) return self->alert("这个桌面不能显示选择文件夹的面板，没有选择备忘录数据库文件夹。");
        if (!answer.location) return;
        try {
            BookmarkStore::save(*answer.location);
        } catch (const std::exception&) {
            self->alert("授权没有保存。");
            return;
        }
        // Only a saved grant counts as chosen: the onboarding row then offers the relaunch.
        if (self->onboardingWindow_) self->onboardingWindow_->databaseChosen();
        if (self->onboardingWindow_ && self->onboardingWindow_->isVisible()) return;
        self->alert("已保存数据库授权。请重新打开 Quorvel。");
    });
}

void AppDelegate::requestAutomation() {
    // Allowed already: there is nothing to ask, and nothing would show.
    if (OnboardingState::automationStatus(*platform_.permissions) == true)
        return alert("Quorvel 已经可以控制备忘录，不用再请求。");
    // The script host asks Notes for its name, which makes the system ask the user; nobody waits for it.
    DetachedLauncher host(platform_.scriptHost, {"-e", "tell application \"Notes\" to get name"});
    if (platform_.scriptHost.empty() || !host.launchInBackground()) return alert("没有发出自动化请求。");
    alert("已向备忘录发出自动化请求。如果系统询问，请选「允许」。");
}

void AppDelegate::openAccessibility() {
    openSettingsPane("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
}

void AppDelegate::openSettingsPane(const std::string& url) {
    // A desktop without these panes opens nothing: the button must not look as if it did, and the user
    // learns where the grants are here.
    if (!platform_.workspace->open(url))
        alert("系统设置没有打开：这台电脑上没有系统设置。给 Quorvel 的辅助功能、输入监控和发送按键权限，"
              "在桌面会话（notes-sim desktop）页面右侧抽屉的「会话控制」里勾选。");
}

void AppDelegate::relaunch() {
    platform_.relauncher->launchInBackground();
    platform_.ui->terminate();
}

void AppDelegate::toggleLoginItem() {
    auto& loginItem = *platform_.loginItem;
    try {
        if (loginItem.isEnabled())
            loginItem.unregisterItem();
        else
            loginItem.registerItem();
    } catch (const LoginItemRefusal& refusal) {
        alert(refusal.what());
        return;
    } catch (const std::exception&) {
        alert(loginItem.failureMessage());
        return;
    }
    replaceMenu();
}

void AppDelegate::rebuildIndex() {
    if (!model_) return;
    backgroundWork_.async([service = model_->sharedService(), mainLoop = platform_.mainLoop, weak = weak_from_this()] {
        // Without the Notes database a rebuild would only empty the index.
        std::optional<int64_t> indexed;
        if (service->databaseReadable()) {
            try {
                service->rebuildIndex();
                indexed = service->indexCount();
            } catch (const std::exception&) {
            }
        }
        mainLoop->async([weak, indexed] {
            auto self = weak.lock();
            if (!self) return;
            if (!indexed) {
                self->alert("索引没有重建。请先授权备忘录数据库。");
                return;
            }
            self->refreshStatus();
            // Asked for from a menu that has closed: nothing else would say it is done.
            self->alert("索引已重建，共 " + std::to_string(*indexed) + " 条笔记。");
        });
    });
}

}  // namespace velloran
