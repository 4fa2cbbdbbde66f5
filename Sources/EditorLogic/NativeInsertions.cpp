/*
 * Selects the insertions to carry out from a paste plan, last first, and computes how they move
 * offsets and lengthen the text, in UTF-16 units.
 */
#include "EditorLogic/NativeInsertions.h"

#include <variant>

#include "Platform/Unicode.h"

namespace velloran::NativeInsertions {

namespace {

int64_t length(const PasteInsertion& item) { return static_cast<int64_t>(Unicode::utf16Length(item.inserted())); }

}  // namespace

std::vector<PasteInsertion> toInsert(const NativePastePlan& plan, bool withDividers) {
    std::vector<PasteInsertion> out;
    for (auto item = plan.insertions.rbegin(); item != plan.insertions.rend(); ++item)
        if (withDividers || std::holds_alternative<PasteInsertion::Image>(item->kind)) out.push_back(*item);
    return out;
}

int64_t shift(int64_t offset, const std::vector<PasteInsertion>& inserted) {
    int64_t shifted = offset;
    // Compares with the original offset, not the growing one: with one-unit items at 4, 10 and 12,
    // offset 10 becomes 12.
    for (const auto& item : inserted)
        if (item.offset <= offset) shifted += length(item);
    return shifted;
}

int64_t addedLength(const std::vector<PasteInsertion>& inserted) {
    int64_t total = 0;
    for (const auto& item : inserted) total += length(item);
    return total;
}

}  // namespace velloran::NativeInsertions
