#include "NoteKitCore/Store/EditorDocumentState.h"

#include <gtest/gtest.h>

#include "Platform/SHA256.h"

using namespace velloran;

namespace {

const std::string plainSignature = R"({"indent":0,"strikethrough":false,"underlined":false})";

ParsedRun run(int64_t length) {
    ParsedRun r;
    r.length = length;
    return r;
}

ParsedRun linked(int64_t length, std::string url) {
    ParsedRun r = run(length);
    r.link = std::move(url);
    return r;
}

EditorDocumentState state(std::string text, std::vector<ParsedRun> runs) {
    return EditorDocumentState(ParsedNote{std::move(text), std::move(runs)});
}

std::string repeated(const std::string& signature, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += signature + '\0';
    return out;
}

}  // namespace

TEST(EditorDocumentState, PlacesRunsEndToEndAndCollectsAttachments) {
    ParsedRun image = run(1);
    image.attachmentID = "IMG";
    image.attachmentUTI = "public.jpeg";
    ParsedRun item = run(2);
    item.styleType = 103;
    item.checklistDone = 1;
    item.indent = 2;
    auto s = state("ab\uFFFC\uFFFC", {item, image, image});
    ASSERT_EQ(s.runs().size(), 3u);
    EXPECT_EQ(s.runs()[1].range, (EditorRange{2_u16, 1_u16}));
    EXPECT_EQ(s.runs()[2].range, (EditorRange{3_u16, 1_u16}));
    EXPECT_EQ(s.runs()[0].styleType, 103);
    EXPECT_EQ(s.runs()[0].checklistDone, 1);
    EXPECT_EQ(s.runs()[0].indent, 2);
    EXPECT_EQ(s.runs()[1].attachmentUTI, "public.jpeg");
    EXPECT_EQ(s.attachments(), std::set<std::string>{"IMG"});
}

TEST(EditorDocumentState, FingerprintDigestsTheTextAndOneSignaturePerUnitOutsideTheRange) {
    ParsedRun done = run(1);
    done.checklistDone = 1;
    done.styleType = 103;
    const std::string doneSignature =
        R"({"done":1,"indent":0,"strikethrough":false,"style":103,"underlined":false})";
    auto s = state("abcdef", {run(2), done, run(3)});
    // Range [1, 4): the first run adds its unit before the range, the long run only its unit after it.
    EXPECT_EQ(s.fingerprint({1_u16, 3_u16}), SHA256::hexDigest("aef" + repeated(plainSignature, 1) +
                                                        repeated(plainSignature, 2)));
    EXPECT_EQ(s.fingerprint({6_u16, 0_u16}), SHA256::hexDigest("abcdef" + repeated(plainSignature, 2) +
                                                        repeated(doneSignature, 1) + repeated(plainSignature, 3)));
    EXPECT_EQ(s.fingerprint({0_u16, 6_u16}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // One run over the whole text: its units before the range come first, then those after it.
    EXPECT_EQ(state("abcdef", {run(6)}).fingerprint({2_u16, 2_u16}), SHA256::hexDigest("abef" + repeated(plainSignature, 4)));
    // Runs reaching past the text add nothing for those units; text no run covers adds only its bytes.
    EXPECT_EQ(state("abc", {run(2), run(5)}).fingerprint({0_u16, 0_u16}), SHA256::hexDigest("abc" + repeated(plainSignature, 3)));
    EXPECT_EQ(state("abc", {run(1)}).fingerprint({0_u16, 0_u16}), SHA256::hexDigest("abc" + repeated(plainSignature, 1)));

    struct Case {
        int64_t location, length;
    } invalid[] = {{-1, 0}, {0, -1}, {-1, -1}, {7, 0}, {2, 5}};
    for (const auto& c : invalid) EXPECT_EQ(s.fingerprint({UTF16Offset(c.location), UTF16Offset(c.length)}), "invalid-range") << c.location;
}

// Text typed elsewhere in the note beside an inserted stretch: both left out, the rest must match.
TEST(EditorDocumentState, FingerprintLeavesOutSeveralRanges) {
    auto before = state("ab-cd-ef", {run(3), linked(2, "https://a"), run(3)});
    auto after = state("abXY-cd-eZf", {run(5), linked(2, "https://a"), run(4)});
    EXPECT_EQ(before.fingerprint(std::vector<EditorRange>{{2_u16, 0_u16}, {6_u16, 1_u16}}),
              after.fingerprint(std::vector<EditorRange>{{2_u16, 2_u16}, {8_u16, 2_u16}}));
    EXPECT_NE(before.fingerprint(std::vector<EditorRange>{{2_u16, 0_u16}}),
              after.fingerprint(std::vector<EditorRange>{{2_u16, 2_u16}}));
    // One range gives what the single form gives; ranges out of order or overlapping name no text.
    EXPECT_EQ(before.fingerprint(std::vector<EditorRange>{{1_u16, 2_u16}}), before.fingerprint({1_u16, 2_u16}));
    EXPECT_EQ(before.fingerprint(std::vector<EditorRange>{{4_u16, 1_u16}, {1_u16, 1_u16}}), "invalid-range");
    EXPECT_EQ(before.fingerprint(std::vector<EditorRange>{{1_u16, 3_u16}, {2_u16, 1_u16}}), "invalid-range");
}

TEST(EditorDocumentState, FingerprintSeesAttributesPerUnitNotRuns) {
    auto base = state("hello world", {run(11)});
    auto split = state("hello world", {run(4), run(3), run(4)});
    EXPECT_EQ(base.fingerprint({5_u16, 1_u16}), split.fingerprint({5_u16, 1_u16}));

    // Different text and attributes inside ranges of different lengths leave the rest equal.
    auto edited = state("hello big world", {run(5), linked(5, "https://a"), run(5)});
    EXPECT_EQ(base.fingerprint({5_u16, 1_u16}), edited.fingerprint({5_u16, 5_u16}));

    // Each attribute that EditorRun does not show still reaches the fingerprint through the signature.
    std::vector<ParsedRun> changes(5, run(1));
    changes[0].link = "https://b";
    changes[1].fontName = "Menlo";
    changes[2].pointSize = 18;
    changes[3].fontWeight = 1;
    changes[4].blockQuote = 1;
    for (const auto& change : changes) {
        auto changed = state("hello world", {run(10), change});
        EXPECT_NE(base.fingerprint({5_u16, 1_u16}), changed.fingerprint({5_u16, 1_u16}));
        auto changedInside = state("hello world", {run(5), change, run(5)});
        EXPECT_EQ(base.fingerprint({5_u16, 1_u16}), changedInside.fingerprint({5_u16, 1_u16}));
    }
}

TEST(EditorDocumentState, FingerprintCutsTextInUTF16Units) {
    // "a", U+1F600 as two units, "b".
    auto s = state("a\U0001F600b", {run(4)});
    EXPECT_EQ(s.fingerprint({2_u16, 0_u16}), s.fingerprint({4_u16, 0_u16}));
    EXPECT_EQ(s.fingerprint({1_u16, 1_u16}), SHA256::hexDigest("a\uFFFD" "b" + repeated(plainSignature, 3)));
    EXPECT_EQ(s.fingerprint({2_u16, 2_u16}), SHA256::hexDigest("a\uFFFD" + repeated(plainSignature, 2)));
}
