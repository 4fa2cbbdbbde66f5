/*
 * Turns HTML pages into PNG pictures with one headless browser per Page slot. Each drawing call
 * holds a Drawing for its whole length and passes its steps to withBrowser(), which starts the
 * slot's browser on demand and turns failures into VelloranError. Two mutexes split the state:
 * drawing_ guards the pages, lock_ the idle bookkeeping, and where both are held drawing_ is taken
 * first. With a clock, a watcher thread stops the browsers after idle_ without a post.
 */
#include "PublishKit/CardSnapshot.h"

#include <fmt/format.h>

#include <algorithm>
#include <future>

#include "Platform/Log.h"
#include "Platform/PNGImage.h"

namespace velloran {

// Member order matters: taking drawing_ blocks until the post before has ended, and only then does
// the constructor body mark the renderer busy.
class CardSnapshot::Drawing {
public:
    explicit Drawing(CardSnapshot& owner) : owner_(owner), drawing_(owner.drawing_) {
        std::lock_guard guard(owner_.lock_);
        owner_.busy_ = true;
        owner_.running_ = true;
    }
    // The body runs before drawing_ is released, so whoever gets that lock next finds lastUse_
    // current.
    ~Drawing() {
        {
            std::lock_guard guard(owner_.lock_);
            owner_.busy_ = false;
            if (owner_.clock_) owner_.lastUse_ = owner_.clock_->monotonicNow();
        }
        // While busy_ was set the watcher slept towards a deadline an hour off; it has to wake to
        // count from the new lastUse_.
        owner_.wake_.notify_all();
    }
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;

private:
    CardSnapshot& owner_;
    std::lock_guard<std::mutex> drawing_;
};

CardSnapshot::CardSnapshot(std::filesystem::path browser, HeadlessBrowser::Timeouts timeouts)
    : program_(std::move(browser)), timeouts_(timeouts) {}

CardSnapshot::CardSnapshot(Clock& clock, Clock::Duration idle, std::filesystem::path browser,
                           HeadlessBrowser::Timeouts timeouts)
    : program_(std::move(browser)), timeouts_(timeouts), clock_(&clock), idle_(idle) {
    idleWatch_ = std::jthread([this](std::stop_token stop) { watchIdle(std::move(stop)); });
}

CardSnapshot::~CardSnapshot() {
    if (idleWatch_.joinable()) {
        idleWatch_.request_stop();
        {
            // Passing through lock_ keeps the notification from falling between the watcher's
            // check for the stop and its wait, where it would be lost and join() would last until
            // the deadline.
            std::lock_guard guard(lock_);
        }
        wake_.notify_all();
        idleWatch_.join();
    }
}

VelloranError CardSnapshot::renderError() { return {"INVALID_ARGUMENT", "卡片没有渲染出来。"}; }

VelloranError CardSnapshot::timedOut() {
    return {"WRITE_FAILED", renderError().message + "画卡片用的浏览器 Chromium 没有按时答复，这台电脑可能太忙了，请稍后再试。"};
}

VelloranError CardSnapshot::notStarted(const BrowserStartError& error) const {
    auto render = renderError();
    switch (error.reason) {
        case BrowserStartError::Reason::programMissing:
            return {render.code, render.message + fmt::format("画卡片用的浏览器 Chromium（{}）运行不了，请先安装它。",
                                                              program_.string())};
        case BrowserStartError::Reason::tooSlow:
            return {timedOut().code, render.message + fmt::format("画卡片用的浏览器 Chromium 等了 {} 秒还没有启动起来，"
                                                              "这台电脑可能太忙了，请稍后再试。",
                                                              error.waited.count())};
        case BrowserStartError::Reason::ended:
            return {render.code, render.message + "画卡片用的浏览器 Chromium 没有启动起来，请稍后再试。"};
    }
    return render;
}

// A warm page gets two tries, a cold one a single try: the first failure clears warm, so the
// second goes to the caller. A browser that does not start is not retried. The caller must hold
// drawing_.
template <typename Step>
auto CardSnapshot::withBrowser(Page& page, Step&& step) {
    if (!page.browser) page.browser = std::make_unique<HeadlessBrowser>(program_, timeouts_);
    for (bool retried = false;; retried = true) {
        try {
            auto result = step(*page.browser);
            page.warm = true;
            return result;
        } catch (const BrowserStartError& error) {
            Log::error("service", "卡片没有渲染出来：{}", error.what());
            throw notStarted(error);
        } catch (const DevToolsTimeout& error) {
            if (page.warm && !retried) {
                page.warm = false;
                Log::info("service", "卡片浏览器已重新启动：{}", error.what());
                continue;
            }
            Log::error("service", "卡片没有渲染出来：{}", error.what());
            throw timedOut();
        } catch (const std::exception& error) {
            // A kept browser may have died since its last card; the failed step stopped it, and the
            // next one starts a new browser.
            if (page.warm && !retried) {
                page.warm = false;
                Log::info("service", "卡片浏览器已重新启动：{}", error.what());
                continue;
            }
            // The user sees only the render error; the reason stays in the log.
            Log::error("service", "卡片没有渲染出来：{}", error.what());
            throw renderError();
        }
    }
}

std::string CardSnapshot::draw(Page& page, const std::string& html, int width, int height) {
    // Decoding and resizing run inside the step, so an exception from either counts as a failed
    // step too.
    return withBrowser(page, [&](HeadlessBrowser& browser) {
        auto shot = browser.capture(html, width, height);
        auto picture = RGBAImage::decodePNG(shot);
        // Encoding again costs far more than the check; a picture of the right size goes out as drawn.
        if (picture.width == width && picture.height == height) return shot;
        return picture.resized(width, height).encodePNG();
    });
}

bool CardSnapshot::layOut(const std::string& html, int width, int height, const std::function<void(const Script&)>& use) {
    Drawing drawing(*this);
    Page& page = pages_[0];
    withBrowser(page, [&](HeadlessBrowser& browser) {
        browser.load(html, width, height);
        return true;
    });
    // Scripts run outside withBrowser(), because a restarted browser would no longer hold the
    // loaded page. The drawing lock is still held and is not recursive, so `use` must not draw
    // with this renderer.
    use([&](std::string_view expression) { return page.browser->evaluate(expression); });
    return true;
}

std::string CardSnapshot::png(const std::string& html, int width, int height) {
    Drawing drawing(*this);
    return draw(pages_[0], html, width, height);
}

void CardSnapshot::pngs(const std::vector<std::string>& pages, int width, int height, const Take& take) {
    Drawing drawing(*this);
    for (size_t first = 0; first < pages.size(); first += pageCount) {
        // The second page draws on a helper while the first draws here; a failure of either, or of
        // `take`, waits for the helper before it leaves.
        std::future<std::string> second;
        // The helper touches only pages_[1] and this thread only pages_[0]. Five pages go as 0 and
        // 1, 2 and 3, then 4 alone, with no valid future.
        if (first + 1 < pages.size())
            second = std::async(std::launch::async,
                                [&, first] { return draw(pages_[1], pages[first + 1], width, height); });
        auto picture = draw(pages_[0], pages[first], width, height);
        take(first, std::move(picture));
        if (second.valid()) take(first + 1, second.get());
    }
}

void CardSnapshot::stopIfIdle() {
    std::unique_lock drawing(drawing_, std::try_to_lock);
    if (!drawing) return;
    {
        std::lock_guard guard(lock_);
        // Checked again under both locks, since a post may have been drawn after the watcher let
        // go of lock_.
        if (!running_ || !clock_ || clock_->monotonicNow() - lastUse_ < idle_) return;
        running_ = false;
    }
    for (auto& page : pages_) page.stop();
}

void CardSnapshot::stop() {
    // A post being drawn is not waited for: the quit has ended its browsers' processes, and the card in
    // hand fails. Its own end lets go of the browsers.
    std::unique_lock drawing(drawing_, std::try_to_lock);
    if (!drawing) return;
    {
        std::lock_guard guard(lock_);
        running_ = false;
    }
    for (auto& page : pages_) page.stop();
}

bool CardSnapshot::browsersRunning() const {
    // After a first post of one card only pages_[0] is warm, so this is still false.
    return std::ranges::all_of(pages_, [](const Page& page) { return page.warm.load(); });
}

void CardSnapshot::Page::stop() {
    // Cleared before the browser goes, as browsersRunning() may read it from another thread
    // meanwhile.
    warm = false;
    browser.reset();
}

void CardSnapshot::watchIdle(std::stop_token stop) {
    std::unique_lock held(lock_);
    while (!stop.stop_requested()) {
        bool idleCounts = running_ && !busy_;
        if (idleCounts && clock_->monotonicNow() - lastUse_ >= idle_) {
            // stopIfIdle() takes lock_ itself, after drawing_, so it must not be held here.
            held.unlock();
            stopIfIdle();
            held.lock();
            continue;
        }
        // With idle_ at five minutes and the last use at minute 10, this waits until minute 15.
        // While busy or stopped, the hour is only a placeholder that the end of a post cuts short.
        auto deadline = idleCounts ? lastUse_ + idle_ : clock_->monotonicNow() + std::chrono::hours(1);
        clock_->waitUntil(wake_, held, deadline);
    }
}

}  // namespace velloran
