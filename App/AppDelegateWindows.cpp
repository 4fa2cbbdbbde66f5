#include <fmt/format.h>

#include "App/AppDelegate.h"
#include "App/AppMenu.h"
#include "App/Diagnostics.h"
#include "App/OnboardingState.h"
#include "App/OnboardingView.h"
#include "Platform/AtomicFile.h"
#include "Platform/HomeFolder.h"
#include "Platform/OperatingSystem.h"

namespace velloran {

// The update checks, the onboarding checklist and the feedback window.

std::int64_t AppDelegate::localBuild() const {
    constexpr std::int64_t unknownBuild = 151;
    const auto& text = platform_.bundle.version;
    if (!text || text->empty()) return unknownBuild;
    size_t digits = 0;
    try {
        auto build = std::stoll(*text, &digits, 10);
        return digits == text->size() ? build : unknownBuild;
    } catch (const std::exception&) {
        return unknownBuild;
    }
}

void AppDelegate::startUpdateChecks() {
    updateNoticeTask_.reset();
    scheduleNextUpdateCheck(std::make_shared<UpdateCheckSchedule>(platform_.mainLoop->clock().now()));
}

void AppDelegate::scheduleNextUpdateCheck(std::shared_ptr<UpdateCheckSchedule> schedule) {
    auto& clock = platform_.mainLoop->clock();
    double wait = std::max(0.0, schedule->nextCheck.timeIntervalSince(clock.now()));
    updateNoticeTask_ = Timer::oneShot(*platform_.mainLoop, Clock::seconds(wait), [weak = weak_from_this(), schedule] {
        auto self = weak.lock();
        if (!self) return;
        if (schedule->consumeIfDue(self->platform_.mainLoop->clock().now())) self->checkForUpdate();
        self->scheduleNextUpdateCheck(schedule);
    });
}

void AppDelegate::checkForUpdate() {
    // No update host is configured for this build: nothing is asked and nothing is offered.
    if (platform_.manifestURL.empty() || !platform_.updateLoader) {
        showUpdateOffer(std::nullopt);
        return;
    }
    updateQueue_.async([loader = platform_.updateLoader, defaults = platform_.defaults, url = platform_.manifestURL,
                        build = localBuild(), system = OperatingSystem::version(), mainLoop = platform_.mainLoop,
                        weak = weak_from_this()] {
        auto offer = UpdateNotice::checkIfEnabled(*loader, *defaults, url, build, system);
        mainLoop->async([weak, offer] {
            if (auto self = weak.lock()) self->showUpdateOffer(offer);
        });
    });
}

void AppDelegate::showUpdateOffer(std::optional<UpdateOffer> offer) {
    updateOffer_ = std::move(offer);
    showUpdateRow();
}

void AppDelegate::showUpdateRow() {
    if (!updateMenuItem_) return;
    updateMenuItem_->hidden = !updateOffer_;
    updateMenuItem_->title = AppMenu::updateItemTitle(updateOffer_ ? std::optional(updateOffer_->version) : std::nullopt)
                                 .value_or(std::string(AppMenu::updateTitle));
}

void AppDelegate::openUpdatePage() {
    if (!updateOffer_) return;
    // A desktop with nothing to open web pages: the row must not look as if it did.
    const auto& page = updateOffer_->pageURL;
    if (!platform_.workspace->open(page))
        alert("新版本的下载页没有打开：这台电脑上没有能打开网页的程序。请在浏览器里打开 " + page + "。");
}

void AppDelegate::openOnboarding() {
    if (!model_) return;
    if (!onboardingWindow_) {
        onboardingState_ = std::make_shared<OnboardingState>(model_, platform_.permissions, *platform_.mainLoop);
        onboardingState_->startRefreshing();
        auto weak = weak_from_this();
        OnboardingActions actions{
            .chooseDatabase = action(&AppDelegate::chooseDatabase),
            .requestAutomation = action(&AppDelegate::requestAutomation),
            .installCLI = action(&AppDelegate::installCLI),
            .copyMCP = action(&AppDelegate::copyMCP),
            .relaunch = action(&AppDelegate::relaunch),
            .reloadEditor =
                [weak] {
                    auto self = weak.lock();
                    if (self && self->model_->editor()) self->model_->editor()->reload();
                },
            .complete =
                [weak] {
                    auto self = weak.lock();
                    if (!self) return;
                    try {
                        self->platform_.defaults->set("onboarding.completedVersion", 1);
                    } catch (const std::exception&) {
                        self->alert("使用引导没有记下已完成：设置文件“" + self->platform_.defaults->file().string() +
                                    "”写不进去，下次启动时还会打开。");
                    }
                    self->onboardingWindow_->close();
                },
            .open =
                [weak](const std::string& url) {
                    if (auto self = weak.lock()) self->openSettingsPane(url);
                },
        };
        actions.openModelSettings = [weak] {
            if (auto self = weak.lock()) {
                self->model_->setSettingsTab("model");
                self->openSettings();
            }
        };
        auto content = [state = onboardingState_, model = model_, actions, layer = platform_.editorLayer] {
            // Without a settings window there is nowhere to configure a model, and the button says so by
            // being disabled; the window comes with the editor layer, which a session started later builds.
            if (layer->isAvailable()) return OnboardingView::render(*state, model->editorSettings(), actions);
            auto withoutSettings = actions;
            withoutSettings.openModelSettings = nullptr;
            return OnboardingView::render(*state, model->editorSettings(), withoutSettings);
        };
        keptWindow(onboardingWindow_, std::string(OnboardingView::title), {560, 680}, {}, std::move(content));
        // Nobody looks at a closed window: its checklist stops asking until it opens again.
        onboardingWindow_->onClose = [state = onboardingState_] { state->stopRefreshing(); };
    } else {
        onboardingState_->refresh();
        onboardingState_->startRefreshing();
    }
    show(*onboardingWindow_);
}

void AppDelegate::openDiagnostics() {
    if (!diagnosticsWindow_) {
        auto weak = weak_from_this();
        DiagnosticsActions actions{
            .refresh = action(&AppDelegate::collectDiagnostics),
            .copy =
                [weak] {
                    auto self = weak.lock();
                    if (!self) return;
                    self->platform_.pasteboard->clearContents();
                    self->platform_.pasteboard->setString(self->diagnostics_.text());
                    self->diagnostics_.setCopied(true);
                },
            .save = action(&AppDelegate::saveDiagnostics),
        };
        keptWindow(diagnosticsWindow_, std::string(DiagnosticsView::title), {640, 560}, {},
                   [this, actions] { return DiagnosticsView::render(diagnostics_, actions); });
    }
    collectDiagnostics();
    show(*diagnosticsWindow_);
}

void AppDelegate::collectDiagnostics() {
    if (!model_) return;
    auto snapshot = Diagnostics::snapshot(*model_, platform_);
    diagnostics_.setText(std::string(DiagnosticsState::collecting));
    diagnostics_.setCopied(false);
    backgroundWork_.async([model = model_, snapshot, platform = platform_, weak = weak_from_this()] {
        auto text = Diagnostics::report(*model, snapshot, platform);
        platform.mainLoop->async([weak, text = std::move(text)]() mutable {
            if (auto self = weak.lock()) self->diagnostics_.setText(std::move(text));
        });
    });
}

void AppDelegate::saveDiagnostics() {
    auto now = platform_.mainLoop->clock().now().localFields();
    auto name = fmt::format("Quorvel诊断-{:04}{:02}{:02}-{:02}{:02}.txt", now.year, now.month, now.day, now.hour,
                            now.minute);
    auto desktop = HomeFolder::path() / "Desktop";
    std::error_code error;
    auto answer = platform_.ui->runSavePanel({
        .nameFieldValue = name,
        .allowedContentTypes = {"public.plain-text"},
        .directory = std::filesystem::is_directory(desktop, error) ? std::optional(desktop) : std::nullopt,
    });
    if (answer.unavailable) return alert("这个桌面不能显示存储文件的面板，诊断信息没有保存。请点「复制」。");
    if (!answer.location) return;
    try {
        AtomicFile::write(*answer.location, diagnostics_.text());
    } catch (const std::exception&) {
        alert("诊断信息没有保存：“" + answer.location->string() + "”没能写入。请换一个位置再存，或者点「复制」。");
    }
}

}  // namespace velloran
