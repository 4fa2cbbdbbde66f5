#include "App/AppDelegate.h"
#include "App/AppMenu.h"
#include "Platform/OperatingSystem.h"

namespace velloran {

// The update checks and the offer they find.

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
                        build = platform_.bundle.build(), system = OperatingSystem::version(), mainLoop = platform_.mainLoop,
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

}  // namespace velloran
