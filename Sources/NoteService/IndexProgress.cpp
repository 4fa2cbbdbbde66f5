/*
 * Keeps the state of index runs under one lock and turns it into a single notice. reading() opens
 * a count that read() advances, and synchronised() or failed() closes it.
 */
#include "NoteService/IndexProgress.h"

#include <fmt/format.h>

namespace velloran {

void IndexProgress::queued() {
    std::lock_guard guard(lock_);
    queued_ = true;
}

void IndexProgress::reading(int64_t total) {
    std::lock_guard guard(lock_);
    queued_ = false;
    total_ = total;
    done_ = 0;
}

void IndexProgress::read() {
    std::lock_guard guard(lock_);
    ++done_;
}

void IndexProgress::synchronised(int64_t failed, const std::string& reason) {
    std::lock_guard guard(lock_);
    queued_ = false;
    total_.reset();
    failedNotes_ = failed;
    // reason_ serves both kinds of failure, so a run without failed notes clears it.
    reason_ = failed > 0 ? reason : "";
    stopped_ = false;
}

void IndexProgress::failed(const std::string& reason) {
    std::lock_guard guard(lock_);
    queued_ = false;
    total_.reset();
    reason_ = reason;
    stopped_ = true;
}

std::optional<std::string> IndexProgress::notice() const {
    std::lock_guard guard(lock_);
    // Order is precedence: a running count hides a queued check, and both hide the last failure,
    // which stays until synchronised() clears it. At 10 of 10 the count no longer shows.
    if (total_ && done_ < *total_)
        return fmt::format("索引正在建立（已读 {}/{} 条笔记），搜索结果可能还不全。", done_, *total_);
    if (queued_) return "索引正在与备忘录核对，搜索结果可能还不全。";
    if (stopped_) return fmt::format("索引没能与备忘录同步（{}），搜索结果可能不全。", reason_);
    if (failedNotes_ > 0)
        return fmt::format("有 {} 条笔记没能完整编入索引（{}），搜索结果可能不全。", failedNotes_, reason_);
    return std::nullopt;
}

}  // namespace velloran
