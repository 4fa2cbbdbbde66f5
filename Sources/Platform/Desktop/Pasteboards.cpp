/*
 * Keeps the pasteboards in a map under one mutex; a board comes into being, empty and with change
 * count 0, the first time it is asked for. Writing appends to what is held, so a caller that means
 * to replace the contents clears first.
 */
#include "Platform/Desktop/Pasteboards.h"

namespace velloran {

std::string_view toString(PasteboardName name) {
    switch (name) {
        case PasteboardName::general: return "general";
        case PasteboardName::font: return "font";
    }
    return "";
}

std::optional<PasteboardName> parsePasteboardName(std::string_view name) {
    for (auto board : {PasteboardName::general, PasteboardName::font})
        if (toString(board) == name) return board;
    return std::nullopt;
}

int64_t LocalPasteboards::changeCount(PasteboardName board) {
    std::lock_guard lock(mutex_);
    return boards_[board].changeCount;
}

std::optional<std::vector<std::vector<std::string>>> LocalPasteboards::itemTypes(PasteboardName board) {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<std::string>> out;
    for (const auto& item : boards_[board].items) {
        auto& types = out.emplace_back();
        for (const auto& [type, bytes] : item.values) types.push_back(type);
    }
    return out;
}

std::optional<std::vector<uint8_t>> LocalPasteboards::itemData(PasteboardName board, size_t item, std::string_view type) {
    std::lock_guard lock(mutex_);
    const auto& items = boards_[board].items;
    if (item >= items.size()) return std::nullopt;
    auto found = items[item].values.find(type);
    if (found == items[item].values.end()) return std::nullopt;
    return found->second;
}

// Takes no lock itself: itemTypes locks the mutex, which is not recursive, so holding it here as
// well would deadlock.
std::vector<std::string> LocalPasteboards::types(PasteboardName board) {
    auto items = itemTypes(board);
    return items && !items->empty() ? items->front() : std::vector<std::string>{};
}

std::optional<std::vector<uint8_t>> LocalPasteboards::data(PasteboardName board, std::string_view type) {
    return itemData(board, 0, type);
}

// The count rises even when the board holds nothing: two clears of a new board return 1 and 2.
int64_t LocalPasteboards::clearContents(PasteboardName board) {
    std::lock_guard lock(mutex_);
    auto& held = boards_[board];
    held.items.clear();
    return ++held.changeCount;
}

// Leaves the change count as it is, so a reader that compares counts notices the clear and not the
// write.
bool LocalPasteboards::writeItems(PasteboardName board, const std::vector<PasteboardItem>& items) {
    std::lock_guard lock(mutex_);
    auto& held = boards_[board].items;
    held.insert(held.end(), items.begin(), items.end());
    return true;
}

std::vector<PasteboardItem> LocalPasteboards::items(PasteboardName board) {
    std::lock_guard lock(mutex_);
    return boards_[board].items;
}

}  // namespace velloran
