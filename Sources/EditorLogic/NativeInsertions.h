#pragma once

#include <cstdint>
#include <vector>

#include "EditorLogic/NativePastePlan.h"

namespace velloran {

// The images and dividers of a paste plan that the inserter puts in natively after the paste, and how
// they move the plan's offsets. Offsets and lengths are UTF-16 code units.
namespace NativeInsertions {

// The plan's insertions in the order they are carried out: the last first, so that one never moves the
// place of one still to come. Dividers only when Notes has its divider command (`withDividers`).
std::vector<PasteInsertion> toInsert(const NativePastePlan& plan, bool withDividers);

// A plan offset in the content once the items are in: moved on by every item at or before it.
int64_t shift(int64_t offset, const std::vector<PasteInsertion>& inserted);

// What the items add to the body together.
int64_t addedLength(const std::vector<PasteInsertion>& inserted);

}  // namespace NativeInsertions
}  // namespace velloran
