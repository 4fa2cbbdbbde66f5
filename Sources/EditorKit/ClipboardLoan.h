#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EditorKit/ClipboardLoans.h"
#include "Platform/Clock.h"
#include "Platform/Desktop/Pasteboards.h"
#include "Platform/Timer.h"

namespace velloran {

// One system pasteboard borrowed for an editor operation: the user's content is saved when the loan
// begins, the loan writes its own items only while the pasteboard is provably unchanged, and half a
// second after its last write it gives the pasteboard back, unless someone else has written to it
// meanwhile; a next loan of the pasteboard writing before then takes the give-back over. The registry (ClipboardLoans) holds a loan from its first write until its give-back, so a
// caller may drop its reference as soon as its operation ends. Main thread only.
class ClipboardLoan : public ClipboardLoans::Loan, public std::enable_shared_from_this<ClipboardLoan> {
    struct Key {};

public:
    using Item = PasteboardItem;
    static constexpr Clock::Duration giveBackDelay = std::chrono::milliseconds(500);

    // Saves the pasteboard; throws the error of the saving read.
    static std::shared_ptr<ClipboardLoan> begin(ClipboardLoans& loans, PasteboardName board);
    ClipboardLoan(Key, ClipboardLoans& loans, PasteboardName board);
    ClipboardLoan(const ClipboardLoan&) = delete;
    ClipboardLoan& operator=(const ClipboardLoan&) = delete;

    // Replaces the user's content by `items` and schedules the give-back. CONFLICT when the pasteboard
    // changed since the loan began; WRITE_FAILED when it refused the items or reads back otherwise. A loan
    // of the same pasteboard still to be given back hands over to this one, which gives back the user's
    // content that one saved.
    void write(const std::vector<Item>& items);
    // A further write of the same operation while the pasteboard still holds the loan's last write
    // (CONFLICT otherwise); the give-back moves to half a second after it.
    void replaceOwned(const std::vector<Item>& items);

    const std::string& id() const { return id_; }
    PasteboardName board() const override { return board_; }
    // CONFLICT unless the pasteboard still holds exactly the loan's last write, unchanged since: what a
    // paste would put into the note is then the loan's own.
    void requireOwned() const;
    // Whether the last give-back left the pasteboard with exactly the saved content.
    bool restored() const { return restored_; }

    // Every item with every type. READ_FAILED when a type has no data; CONFLICT when the pasteboard
    // changed while it was read.
    static std::vector<Item> snapshot(Pasteboards& boards, PasteboardName board);
    // Clears the pasteboard (handing its new change count to `onClear`) and writes the items.
    // WRITE_FAILED when the pasteboard refuses them.
    static void put(const std::vector<Item>& items, Pasteboards& boards, PasteboardName board,
                    const std::function<void(int64_t)>& onClear = nullptr);

private:
    Pasteboards& boards() const;
    // The pasteboard holds `expected`, unchanged since `count`; CONFLICT otherwise.
    void requireUnchanged(int64_t count, const std::vector<Item>& expected) const;
    // Reads back what was written, registers the loan and schedules its give-back.
    void claim();
    void scheduleGiveBack();
    // The give-back: the saved content returns when the pasteboard still holds the loan's last write.
    // Never throws. Leaves the registry.
    void restore() override;
    std::optional<std::vector<Item>> handOver() override;
    bool stillHoldsOwnWrite() const;

    ClipboardLoans& loans_;
    std::string id_;
    PasteboardName board_;
    // What the pasteboard held as the loan began, and the content given back: the user's, or the one a
    // loan before handed over.
    std::vector<Item> seen_;
    int64_t seenCount_ = -1;
    std::vector<Item> saved_;
    std::vector<Item> owned_;
    int64_t ownedCount_ = -1;
    // The last write could not be read back: only the change count can tell that nobody else has
    // written since, and that is enough to give the user's content back.
    bool ownedUnread_ = false;
    bool restored_ = false;
    std::unique_ptr<Timer> giveBack_;
};

}  // namespace velloran
