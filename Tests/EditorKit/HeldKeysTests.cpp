// The edges of a hold on the user's keys: whatever ends the program's edit, and whatever happens to Notes
// or to the permissions meanwhile, every key typed during it lands in its note, in its order, after the
// edit's text or the query the edit took back, and the user is told what stays kept.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Tests/EditorKit/TemplateBed.h"
#include "Tests/EditorKit/TypingBed.h"

using namespace velloran;
using namespace velloran::Typing;

namespace {

constexpr std::string_view taken = "Plan\n/mbXYZ\n尾";
// Before the paste nothing went in to take back.
constexpr std::string_view stoppedByKey = "按下了 ⌘Z，写入已停止。";
constexpr std::string_view undoneByKey = "按下了 ⌘Z，写入已停止。 本次插入已撤销。";

// What ends the edit, or happens beside it, `at` seconds after the Return that started a template, with
// "X" typed 60 ms after the Return (the template's text shows some 120 ms after it, or 400 ms later when Notes
// shows its paste late); then "Y" and, once the edge has passed, "Z".
struct Edge {
    const char* name;
    std::vector<std::string> faults;
    double at;
    std::function<void(TemplateBed&)> edge;
    // What the user does once Y was typed, before Z.
    std::function<void(TemplateBed&)> then;
    std::string text;
    // Beside the caret before `then`; empty: not looked at.
    std::string toldBefore;
};

}  // namespace

TEST(HeldKeys, KeysTypedDuringATemplateLandInTheirOrderWhateverEndsIt) {
    const std::string placed = "Plan\n纪要\n议题：XYZ\n尾";
    bool gone = false;
    const auto quit = [&](TemplateBed& bed) { bed.runtime->quit([&gone] { gone = true; }); };
    const auto quitDone = [&](TemplateBed& bed) {
        EXPECT_TRUE(bed.session.advanceUntil([&] { return gone; }, 10, 0.01));
        EXPECT_FALSE(bed.runtime->keys().hasTap());
    };
    const auto withdrawPost = [](TemplateBed& bed) { bed.session.hands().revoke({"post"}); };
    const auto grantPost = [](TemplateBed& bed) {
        bed.session.hands().grant({"post"});
        bed.session.advance(0.5);
    };
    const auto undoKey = [](TemplateBed& bed) { bed.session.hands().key(USKeyboard::z, EventFlags::command); };
    const auto stop = [](TemplateBed& bed) { bed.runtime->stop(); };
    const std::vector<Edge> edges{
        {"stopped before the paste", {}, 0.08, stop, nullptr, std::string(taken)},
        {"stopped, the paste shown late", {"delay-paste"}, 0.3, stop, nullptr, std::string(taken)},
        {"quit before the paste", {}, 0.08, quit, quitDone, std::string(taken)},
        {"quit, the paste shown late", {"delay-paste"}, 0.3, quit, quitDone, std::string(taken)},
        {"⌘Z before the paste", {}, 0.08, undoKey, nullptr, std::string(taken), std::string(stoppedByKey)},
        {"⌘Z, the paste shown late", {"delay-paste"}, 0.3, undoKey, nullptr, std::string(taken), std::string(undoneByKey)},
        {"the permission to post withdrawn", {}, 0.08, withdrawPost, grantPost, placed, CaretMessage::keysNotPostedMessage(2)},
    };
    for (const auto& row : edges) {
        SCOPED_TRACE(row.name);
        gone = false;
        TemplateBed bed("纪要\n议题：{{cursor}}\n");
        bed.session.hands().setFaults(row.faults);
        typeEach(bed, "/mb", 0.06);
        typeEach(bed, "⏎", 0.06);
        typeEach(bed, "X", row.at - 0.06);
        ASSERT_EQ(bed.runtime->keys().held().count(), 1u);
        row.edge(bed);
        typeEach(bed, "Y", 0.06);
        const bool settled = settleDown(bed);
        EXPECT_EQ(settled, bed.runtime->keys().held().waitingForPermission() == 0);
        bed.session.advance(1);
        if (!row.toldBefore.empty()) {
            EXPECT_TRUE(bed.runtime->panels().isVisible());
            EXPECT_EQ(bed.runtime->panels().message(), row.toldBefore);
        }
        if (row.then) row.then(bed);
        typeEach(bed, "Z", 0.06);
        EXPECT_TRUE(settleDown(bed));
        EXPECT_EQ(bed.runtime->keys().held().count(), 0u);
        EXPECT_EQ(bed.text(), row.text);
        EXPECT_EQ(stored(bed), bed.text());
    }
}

// Holds that are not a template's: each has its own deadline, and the keys of a note outlive its Notes.
TEST(HeldKeys, AHoldEndsByItsOwnDeadlineAndItsKeysOutliveNotes) {
    struct Row {
        const char* name;
        std::function<void(TemplateBed&, std::optional<HeldKeys::Hold>&)> meanwhile;
        std::string text;
    };
    const std::vector<Row> rows{
        // A hold that joins one 29 s old is not given up a second later with it.
        {"a hold begun late",
         [](TemplateBed& bed, std::optional<HeldKeys::Hold>& first) {
             bed.session.advance(29);
             auto second = bed.runtime->keys().held().hold();
             first.reset();
             bed.session.advance(2);
             typeEach(bed, "Y", 0.06);
             EXPECT_EQ(bed.runtime->keys().held().count(), 2u) << "still held for the second hold";
             EXPECT_EQ(bed.text(), "Plan\n\n尾");
         },
         "Plan\nXY\n尾"},
        {"Notes restarting",
         [](TemplateBed& bed, std::optional<HeldKeys::Hold>& first) {
             bed.session.hands().relaunchNotes();
             bed.session.advance(0.5);
             typeEach(bed, "Y", 0.06);
             first.reset();
         },
         "Plan\nXY\n尾"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TemplateBed bed;
        std::optional<HeldKeys::Hold> hold = bed.runtime->keys().held().hold();
        typeEach(bed, "X", 0.06);
        row.meanwhile(bed, hold);
        hold.reset();
        EXPECT_TRUE(settleDown(bed));
        bed.session.advance(1);
        EXPECT_EQ(bed.runtime->keys().held().count(), 0u);
        EXPECT_EQ(bed.text(), row.text);
        EXPECT_FALSE(bed.runtime->panels().isVisible()) << bed.runtime->panels().message();
    }
}
