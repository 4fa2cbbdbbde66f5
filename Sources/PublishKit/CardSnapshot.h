#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Clock.h"
#include "Platform/HeadlessBrowser.h"
#include "PublishKit/CardRenderer.h"

namespace velloran {

// The card renderer: headless browsers draw the pages, two at once, and each picture is redrawn into
// exactly the size asked. The browsers start with the first card; a renderer kept across posts stops
// them once idle, and a browser that died in between is started again. Posts are drawn one at a time,
// on the caller's thread and one helper; every wait on a browser has a time-out. Every failure is the
// one render error; one whose browser did not start says why.
class CardSnapshot : public CardRenderer {
public:
    CardSnapshot() = default;
    CardSnapshot(std::filesystem::path browser, HeadlessBrowser::Timeouts timeouts);
    // Kept across posts: the browsers stop when `idle` has passed on `clock` since the last card.
    CardSnapshot(Clock& clock, Clock::Duration idle, std::filesystem::path browser = HeadlessBrowser::defaultProgram(),
                 HeadlessBrowser::Timeouts timeouts = {});
    ~CardSnapshot() override;
    CardSnapshot(const CardSnapshot&) = delete;
    CardSnapshot& operator=(const CardSnapshot&) = delete;

    std::string png(const std::string& html, int width, int height) override;
    void pngs(const std::vector<std::string>& pages, int width, int height, const Take& take) override;
    // In the browser that draws the first page of each pair.
    bool layOut(const std::string& html, int width, int height, const std::function<void(const Script&)>& use) override;

    // Stops the browsers if they have been idle long enough; the next card starts them again.
    void stopIfIdle();
    // Stops the browsers kept between posts; nothing while a post is drawn, whose end lets go of them.
    void stop();
    // Every browser has drawn a card and is kept: the next post waits for none to start. Any thread.
    bool browsersRunning() const;

    // INVALID_ARGUMENT "卡片没有渲染出来。"
    static VelloranError renderError();
    // A browser that did not answer in time: the cards were not written, whatever the page holds.
    static VelloranError timedOut();

private:
    static constexpr size_t pageCount = 2;

    struct Page {
        std::unique_ptr<HeadlessBrowser> browser;
        // It has drawn a card: a failure may be a browser that died since. Read without the drawing lock.
        std::atomic<bool> warm = false;

        void stop();
    };

    // Holds the drawing lock for a post, marking the browsers busy meanwhile and used when done.
    class Drawing;

    std::string draw(Page& page, const std::string& html, int width, int height);
    // The step run with the page's browser, started when none runs; a kept browser that died since its
    // last card is started again once. Every failure is the render error.
    template <typename Step>
    auto withBrowser(Page& page, Step&& step);
    // The render error, with why the browser did not start.
    VelloranError notStarted(const BrowserStartError& error) const;
    void watchIdle(std::stop_token stop);

    std::filesystem::path program_ = HeadlessBrowser::defaultProgram();
    HeadlessBrowser::Timeouts timeouts_;
    Clock* clock_ = nullptr;
    Clock::Duration idle_{};

    // Held for a whole post; guards the pages.
    std::mutex drawing_;
    std::array<Page, pageCount> pages_;

    // Guards what the idle watch reads.
    std::mutex lock_;
    std::condition_variable wake_;
    bool running_ = false;
    bool busy_ = false;
    Clock::TimePoint lastUse_{};
    // Last, so that it ends before the rest goes.
    std::jthread idleWatch_;
};

}  // namespace velloran
