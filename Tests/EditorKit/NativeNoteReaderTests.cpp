/*
 * Reads a note's title, HTML and locked and shared flags by asking Notes through Apple events, and
 * checks the failure text when that goes wrong. The simulated Notes supplies real answers, error
 * numbers and delays, while a small double returns an answer with an entry left out.
 */
#include "EditorKit/NativeNoteReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Tests/Support/FailureOf.h"
#include "Tests/Support/SessionTestbed.h"

using namespace velloran;
using namespace std::chrono_literals;

namespace {

// The note read is dropped; only the text of the failure matters, or "no failure" when the read
// succeeds.
std::string readingFailure(AppleEvents& appleEvents, const std::string& scriptID) {
    return failureOf([&] { NativeNoteReader::original(appleEvents, scriptID); });
}

// A Notes whose answer leaves the shared flag out.
class AnswerWithoutSharedFlag : public AppleEvents {
public:
    std::variant<SessionDict, int32_t> send(std::string_view, const AppleEvent&, Clock::Duration) override {
        // Returning a dictionary and not a number means the send itself succeeded, so the reader
        // has to notice the gap in the answer.
        return SessionDict{{"----", SessionDict{{"pnam", "Plan"}, {"body", "<div>Plan</div>"}, {"pwpr", false}}}};
    }
};

}  // namespace

TEST(NativeNoteReader, ReadsTheNoteAsNotesHoldsIt) {
    SessionTestbed bed({.body = {"Plan\nabc", {}}});
    bed.hands().type("d");  // not saved yet: Notes answers with what it holds
    auto original = NativeNoteReader::original(*bed.desktop().appleEvents, bed.noteScriptID());
    EXPECT_EQ(original.title, "Plan");
    EXPECT_NE(original.html.find("abcd"), std::string::npos) << original.html;
    EXPECT_FALSE(original.locked);
    EXPECT_FALSE(original.shared);
}

TEST(NativeNoteReader, EveryFailureIsReadFailedWithTheNumberItCameWith) {
    struct Case {
        const char* name;
        Clock::Duration notesTakes;
        bool knownNote;
        std::string failure;
    };
    // The numbers are the Apple event errors for an object that does not exist (-1728) and for a
    // timeout (-1712). The delays of 4900 and 5100 ms sit on either side of the five-second limit.
    const Case cases[] = {
        {"a note Notes does not have", 0s, false, "READ_FAILED: 读取笔记原文失败（-1728），请稍后重试。"},
        {"Notes answering after five seconds", 5100ms, true, "READ_FAILED: 读取笔记原文失败（-1712），请稍后重试。"},
        {"Notes answering just within them", 4900ms, true, "no failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionTestbed bed({.body = {"Plan\nabc", {}}, .appleEventDelay = c.notesTakes});
        auto scriptID = c.knownNote ? bed.noteScriptID() : bed.noteScriptID() + "999";
        EXPECT_EQ(readingFailure(*bed.desktop().appleEvents, scriptID), c.failure);
    }
    AnswerWithoutSharedFlag incomplete;
    // No send failed here, so the message carries no number.
    EXPECT_EQ(readingFailure(incomplete, "x-coredata://STORE/ICNote/p1"), "READ_FAILED: 没有读到完整的笔记原文，请稍后重试。");
}
