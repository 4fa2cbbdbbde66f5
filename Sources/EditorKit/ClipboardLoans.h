#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Desktop/Pasteboards.h"
#include "Platform/TaskQueue.h"
#include "Platform/Tasks/Task.h"

namespace velloran {

// The loans whose give-back is pending, in the order they were registered: at most one per pasteboard.
// It outlives its loans; destroying it drops the give-backs still pending. Main thread only.
class ClipboardLoans {
public:
    // What the registry knows of a loan: the pasteboard it holds and how to give it back.
    class Loan {
    public:
        virtual ~Loan() = default;
        virtual PasteboardName board() const = 0;
        // Gives the pasteboard back and leaves the registry. Never throws.
        virtual void restore() = 0;
        // Leaves the registry without giving back while the pasteboard still holds its last write: what
        // it would have given back, for the next loan of the pasteboard to give back in its place. None
        // when the pasteboard no longer holds that write: it leaves as restore() does. Never throws.
        virtual std::optional<std::vector<PasteboardItem>> handOver() = 0;
    };

    static constexpr Clock::Duration returnWait = std::chrono::seconds(2);
    static constexpr Clock::Duration returnPoll = std::chrono::milliseconds(50);

    ClipboardLoans(TaskQueue& mainLoop, std::shared_ptr<Pasteboards> pasteboards);
    ClipboardLoans(const ClipboardLoans&) = delete;
    ClipboardLoans& operator=(const ClipboardLoans&) = delete;

    Pasteboards& pasteboards() const { return *pasteboards_; }
    TaskQueue& mainLoop() const { return mainLoop_; }

    bool isOutstanding(PasteboardName board) const;
    // Resumes once no loan of the pasteboard is outstanding, checking every 50 ms for at most 2 s;
    // INVALID_ARGUMENT when one still is. The registry must outlive the task.
    Task<void> waitUntilReturned(PasteboardName board);
    // Gives back every outstanding loan now, as at quit.
    void restoreOutstanding();

    // INVALID_ARGUMENT: a loan of the pasteboard is still to be given back.
    static VelloranError stillLent();
    // The outstanding loan of the pasteboard, if any, hands over to the one beginning (Loan::handOver()).
    std::optional<std::vector<PasteboardItem>> handOver(PasteboardName board);
    // Holds the loan until it leaves; adding it again changes nothing.
    void add(std::shared_ptr<Loan> loan);
    void remove(const Loan& loan);

private:
    TaskQueue& mainLoop_;
    std::shared_ptr<Pasteboards> pasteboards_;
    std::vector<std::shared_ptr<Loan>> outstanding_;
};

}  // namespace velloran
