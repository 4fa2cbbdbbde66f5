/*
 * Each feed's thread sets a shared flag when its read returns. start() joins the flagged ones
 * before adding another, and the destructor stops and joins the rest.
 */
#include "Platform/Tasks/FeedThreads.h"

#include "Platform/FailureBoundary.h"

namespace velloran {

FeedThreads::~FeedThreads() {
    std::list<Feed> feeds;
    {
        std::lock_guard lock(mutex_);
        feeds.swap(feeds_);
    }
    // All are told to stop before any is joined, so that they wind down side by side.
    for (auto& feed : feeds) feed.stop();
    for (auto& feed : feeds) feed.thread.join();
}

void FeedThreads::start(std::function<void()> read, std::function<void()> stop) {
    joinEnded();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([read = std::move(read), ended] {
        FailureBoundary::run("feed", read);
        *ended = true;
    });
    std::lock_guard lock(mutex_);
    feeds_.push_back({std::move(thread), std::move(stop), std::move(ended)});
}

void FeedThreads::joinEnded() {
    std::list<Feed> ended;
    {
        std::lock_guard lock(mutex_);
        for (auto feed = feeds_.begin(); feed != feeds_.end();) {
            auto next = std::next(feed);
            // Splicing moves the node into the local list, so that the join happens outside the
            // lock.
            if (*feed->ended) ended.splice(ended.end(), feeds_, feed);
            feed = next;
        }
    }
    for (auto& feed : ended) feed.thread.join();
}

}  // namespace velloran
