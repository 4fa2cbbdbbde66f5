/*
 * Keeps shared ownership of the loans still to be given back and looks them up by pasteboard. The
 * registry does not drop a loan itself when it calls restore() or handOver(): the loan leaves as
 * part of that call, with remove() as the way out.
 */
#include "EditorKit/ClipboardLoans.h"

#include <algorithm>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Tasks/PollUntil.h"

namespace velloran {

ClipboardLoans::ClipboardLoans(TaskQueue& mainLoop, std::shared_ptr<Pasteboards> pasteboards)
    : mainLoop_(mainLoop), pasteboards_(std::move(pasteboards)) {}

VelloranError ClipboardLoans::stillLent() { return VelloranError::invalidArgument("剪贴板正在恢复，请稍后重试。"); }

bool ClipboardLoans::isOutstanding(PasteboardName board) const {
    return std::any_of(outstanding_.begin(), outstanding_.end(),
                       [board](const auto& loan) { return loan->board() == board; });
}

Task<void> ClipboardLoans::waitUntilReturned(PasteboardName board) {
    if (!co_await pollUntil(returnWait, returnPoll, [this, board] { return !isOutstanding(board); })) throw stillLent();
}

void ClipboardLoans::restoreOutstanding() {
    // Iterates over a copy, since each restore() takes its loan out of `outstanding_` and would
    // invalidate the loop's iterators.
    auto pending = outstanding_;
    for (const auto& loan : pending) loan->restore();
}

std::optional<std::vector<PasteboardItem>> ClipboardLoans::handOver(PasteboardName board) {
    auto found = std::find_if(outstanding_.begin(), outstanding_.end(),
                              [board](const auto& loan) { return loan->board() == board; });
    if (found == outstanding_.end()) return std::nullopt;
    // Copying the pointer keeps the loan alive through its own handOver(), which may drop the
    // registry's reference.
    auto loan = *found;  // it leaves the registry
    return loan->handOver();
}

void ClipboardLoans::add(std::shared_ptr<Loan> loan) {
    if (std::find(outstanding_.begin(), outstanding_.end(), loan) == outstanding_.end())
        outstanding_.push_back(std::move(loan));
}

void ClipboardLoans::remove(const Loan& loan) {
    // Matches by address; a loan not held is ignored.
    std::erase_if(outstanding_, [&loan](const auto& held) { return held.get() == &loan; });
}

}  // namespace velloran
