/*
 * Checks the order in which the images and dividers of a paste plan are inserted, and how far they
 * move the text around them. An image adds one unit and a divider two.
 */
#include "EditorLogic/NativeInsertions.h"

#include <gtest/gtest.h>

namespace velloran {
namespace {

PasteInsertion imageAt(int64_t offset, std::string uti = "public.png") {
    return {offset, PasteInsertion::Image{InlineImage{{}, std::move(uti), "png"}}};
}
PasteInsertion dividerAt(int64_t offset) { return {offset, PasteInsertion::Divider{}}; }

TEST(NativeInsertions, LastFirstAndDividersOnlyWhereNotesHasThem) {
    NativePastePlan plan;
    // Working from the back keeps the smaller offsets valid. At offset 5 the image goes in first
    // and the divider then lands before it, which restores the order of the plan.
    plan.insertions = {dividerAt(1), imageAt(3, "a"), dividerAt(5), imageAt(5, "b")};
    EXPECT_EQ(NativeInsertions::toInsert(plan, true),
              (std::vector<PasteInsertion>{imageAt(5, "b"), dividerAt(5), imageAt(3, "a"), dividerAt(1)}));
    auto withoutDividers = NativeInsertions::toInsert(plan, false);
    EXPECT_EQ(withoutDividers, (std::vector<PasteInsertion>{imageAt(5, "b"), imageAt(3, "a")}));
    EXPECT_EQ(NativeInsertions::addedLength(withoutDividers), 2);
    EXPECT_EQ(NativeInsertions::addedLength(NativeInsertions::toInsert(plan, true)), 6);
}

TEST(NativeInsertions, AnItemAtAnOffsetStandsBeforeIt) {
    std::vector<PasteInsertion> items{imageAt(0), dividerAt(0)};
    EXPECT_EQ(NativeInsertions::shift(0, items), 3);
    // Listed out of order on purpose: offset 2 moves by the divider to 4, and offset 4 by both
    // items to 7.
    std::vector<PasteInsertion> later{imageAt(4), dividerAt(2)};
    EXPECT_EQ(NativeInsertions::shift(1, later), 1);
    EXPECT_EQ(NativeInsertions::shift(2, later), 4);
    EXPECT_EQ(NativeInsertions::shift(4, later), 7);
    EXPECT_EQ(NativeInsertions::shift(9, {}), 9);
}

}  // namespace
}  // namespace velloran
