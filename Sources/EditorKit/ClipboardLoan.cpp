#include "EditorKit/ClipboardLoan.h"

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/UUID.h"

namespace velloran {

std::shared_ptr<ClipboardLoan> ClipboardLoan::begin(ClipboardLoans& loans, PasteboardName board) {
    return std::make_shared<ClipboardLoan>(Key{}, loans, board);
}

ClipboardLoan::ClipboardLoan(Key, ClipboardLoans& loans, PasteboardName board)
    : loans_(loans), id_(newUUIDString()), board_(board) {
    seenCount_ = boards().changeCount(board_);
    seen_ = snapshot(boards(), board_);
    saved_ = seen_;
}

Pasteboards& ClipboardLoan::boards() const { return loans_.pasteboards(); }

std::vector<ClipboardLoan::Item> ClipboardLoan::snapshot(Pasteboards& boards, PasteboardName board) {
    int64_t before = boards.changeCount(board);
    std::vector<Item> items;
    auto itemTypes = boards.itemTypes(board).value_or(std::vector<std::vector<std::string>>{});
    for (size_t index = 0; index < itemTypes.size(); ++index) {
        Item& item = items.emplace_back();
        for (const auto& type : itemTypes[index]) {
            auto data = boards.itemData(board, index, type);
            if (!data) throw VelloranError::readFailed("剪贴板无法完整保存，已取消写入。");
            item.values.insert_or_assign(type, std::move(*data));
        }
    }
    // The font pasteboard keeps its content as declared types without items.
    if (items.empty()) {
        Item declared;
        for (const auto& type : boards.types(board)) {
            auto data = boards.data(board, type);
            if (!data) throw VelloranError::readFailed("字体剪贴板无法完整保存。");
            declared.values.insert_or_assign(type, std::move(*data));
        }
        if (!declared.values.empty()) items.push_back(std::move(declared));
    }
    if (boards.changeCount(board) != before) throw VelloranError::conflict;
    return items;
}

void ClipboardLoan::put(const std::vector<Item>& items, Pasteboards& boards, PasteboardName board,
                        const std::function<void(int64_t)>& onClear) {
    int64_t cleared = boards.clearContents(board);
    if (onClear) onClear(cleared);
    if (items.empty()) return;
    if (!boards.writeItems(board, items)) throw VelloranError::writeFailed("剪贴板写入失败。");
}

void ClipboardLoan::requireUnchanged(int64_t count, const std::vector<Item>& expected) const {
    if (boards().changeCount(board_) != count) throw VelloranError::conflict;
    if (snapshot(boards(), board_) != expected) throw VelloranError::conflict;
}

void ClipboardLoan::requireOwned() const {
    // A write that was never read back proves nothing to build on.
    if (ownedUnread_ || ownedCount_ < 0) throw VelloranError::conflict;
    requireUnchanged(ownedCount_, owned_);
}

void ClipboardLoan::write(const std::vector<Item>& items) {
    requireUnchanged(seenCount_, seen_);
    // A loan before, its operation over, may still hold the pasteboard: what goes back at the end is the
    // user's content it saved, not its write.
    if (auto users = loans_.handOver(board_)) saved_ = std::move(*users);
    try {
        put(items, boards(), board_, [this](int64_t count) { ownedCount_ = count; });
    } catch (...) {
        // The pasteboard was cleared and may hold part of the items: the user's content goes back.
        ownedUnread_ = true;
        loans_.add(shared_from_this());
        scheduleGiveBack();
        throw;
    }
    claim();
    if (owned_ != items) throw VelloranError::writeFailed("剪贴板内容不一致，已安排恢复。");
}

void ClipboardLoan::replaceOwned(const std::vector<Item>& items) {
    requireOwned();
    try {
        put(items, boards(), board_, [this](int64_t count) {
            owned_.clear();
            ownedCount_ = count;
        });
    } catch (...) {
        ownedUnread_ = true;
        scheduleGiveBack();
        throw;
    }
    claim();
}

void ClipboardLoan::claim() {
    loans_.add(shared_from_this());
    scheduleGiveBack();
    try {
        owned_ = snapshot(boards(), board_);
    } catch (...) {
        // What was put cannot be read back; the give-back still returns the user's content.
        ownedUnread_ = true;
        throw;
    }
    ownedUnread_ = false;
    ownedCount_ = boards().changeCount(board_);
}

void ClipboardLoan::scheduleGiveBack() {
    // A new schedule replaces the pending one: the give-back follows the last write.
    giveBack_ = Timer::oneShot(loans_.mainLoop(), giveBackDelay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->restore();
    });
}

bool ClipboardLoan::stillHoldsOwnWrite() const {
    // Whoever else writes to a pasteboard clears it first, which moves the change count.
    if (boards().changeCount(board_) != ownedCount_) return false;
    if (ownedUnread_) return true;
    try {
        return snapshot(boards(), board_) == owned_;
    } catch (const std::exception&) {
        return false;
    }
}

void ClipboardLoan::restore() {
    auto keep = shared_from_this();  // the registry may hold the last reference
    giveBack_.reset();
    if (stillHoldsOwnWrite()) {
        try {
            put(saved_, boards(), board_);
        } catch (const std::exception&) {
            // Checked below like any other give-back.
        }
        try {
            restored_ = snapshot(boards(), board_) == saved_;
        } catch (const std::exception&) {
            restored_ = false;
        }
    }
    loans_.remove(*this);
}

std::optional<std::vector<ClipboardLoan::Item>> ClipboardLoan::handOver() {
    if (!stillHoldsOwnWrite()) {
        restore();
        return std::nullopt;
    }
    auto keep = shared_from_this();  // the registry may hold the last reference
    giveBack_.reset();
    loans_.remove(*this);
    return saved_;
}

}  // namespace velloran
