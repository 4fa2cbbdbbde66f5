/*
 * Checks the comparison of two texts as a list of kept, removed and added spans. Texts are cut
 * into tokens, the longest common run of tokens is kept, and neighbouring spans of one kind are
 * joined; the tests cover the whole path, the cutting and the joining. The first test also passes
 * its results through a helper that rebuilds both texts from the spans.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "EditorLogic/TextDiff.h"

namespace velloran {

// googletest finds this by argument-dependent lookup, so it has to sit in the namespace of
// DiffSpan.
static void PrintTo(const DiffSpan& span, std::ostream* out) {
    const char* kind = span.kind == DiffSpan::Kind::same ? "=" : span.kind == DiffSpan::Kind::removed ? "-" : "+";
    *out << kind << "⟨" << span.text << "⟩";
}

}  // namespace velloran

using namespace velloran;

namespace {

DiffSpan sameSpan(std::string text) { return {DiffSpan::Kind::same, std::move(text)}; }
DiffSpan removedSpan(std::string text) { return {DiffSpan::Kind::removed, std::move(text)}; }
DiffSpan addedSpan(std::string text) { return {DiffSpan::Kind::added, std::move(text)}; }

// What every diff promises, whatever the texts.
void expectSpansRebuildBothTexts(const std::vector<DiffSpan>& spans, const std::string& oldText,
                                 const std::string& newText) {
    std::string before, after;
    for (size_t k = 0; k < spans.size(); ++k) {
        EXPECT_FALSE(spans[k].text.empty());
        if (k > 0) {
            EXPECT_NE(spans[k].kind, spans[k - 1].kind);
        }
        // Kept spans go to both strings, removed ones to the old text alone and added ones to the
        // new text alone.
        if (spans[k].kind != DiffSpan::Kind::added) before += spans[k].text;
        if (spans[k].kind != DiffSpan::Kind::removed) after += spans[k].text;
    }
    EXPECT_EQ(before, oldText);
    EXPECT_EQ(after, newText);
}

}  // namespace

TEST(TextDiff, KeepsTheLongestCommonRunOfTokens) {
    // A dot is a token of its own, so the length of these strings is also their token count. A run
    // of letters would be a single token and come nowhere near the bound.
    const std::string dots2000(2000, '.'), dots2001(2001, '.');
    struct Case {
        std::string oldText, newText;
        std::vector<DiffSpan> expected;
    };
    // A tie is settled towards the front: "a b c" against "a c" could keep either space, and the
    // first is kept, so b and the space after it are removed. In a replacement the removed span
    // comes before the added one.
    const std::vector<Case> cases = {
        {"", "", {}},
        {"", "new text", {addedSpan("new text")}},
        {"old text", "", {removedSpan("old text")}},
        {"同样的 text", "同样的 text", {sameSpan("同样的 text")}},
        {"hello world", "hello there", {sameSpan("hello "), removedSpan("world"), addedSpan("there")}},
        {"a", "b", {removedSpan("a"), addedSpan("b")}},
        {"我们", "你们", {removedSpan("我"), addedSpan("你"), sameSpan("们")}},
        {"one\r\ntwo", "one\r\nthree", {sameSpan("one\r\n"), removedSpan("two"), addedSpan("three")}},
        {"cost 100 yuan", "cost 1000 yuan",
         {sameSpan("cost "), removedSpan("100"), addedSpan("1000"), sameSpan(" yuan")}},
        {"a b c", "a c", {sameSpan("a "), removedSpan("b "), sameSpan("c")}},
        // Just above the bound nothing is compared; at it, everything is.
        {dots2001, dots2000, {removedSpan(dots2001), addedSpan(dots2000)}},
        {dots2000, dots2000, {sameSpan(dots2000)}},
    };
    for (const auto& c : cases) {
        auto spans = TextDiff::diff(c.oldText, c.newText);
        EXPECT_EQ(spans, c.expected) << "⟨" << c.oldText.substr(0, 40) << "⟩ → ⟨" << c.newText.substr(0, 40) << "⟩";
        expectSpansRebuildBothTexts(spans, c.oldText, c.newText);
    }
}

TEST(TextDiff, CutsWordsOfASCIILettersAndDigitsAndSingleCharacters) {
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    };
    // An accent pulls a plain letter out of its word: e with U+0301 is one character and not an
    // ASCII letter, so it stands apart from caf. A carriage return with its line feed is one
    // token, and so is an emoji with its skin tone.
    const std::vector<Case> cases = {
        {"", {}},
        {"abc123", {"abc123"}},
        {"abc_def", {"abc", "_", "def"}},
        {"café", {"caf", "é"}},
        {"cafe\u0301!", {"caf", "e\u0301", "!"}},
        {"a\r\n\nb", {"a", "\r\n", "\n", "b"}},
        {"写 2 行", {"写", " ", "2", " ", "行"}},
        {"👍🏽ok", {"👍🏽", "ok"}},
    };
    for (const auto& c : cases) EXPECT_EQ(TextDiff::tokens(c.text), c.expected) << "⟨" << c.text << "⟩";
}

TEST(TextDiff, MergeJoinsNeighboursOfTheSameKind) {
    // Merging does not reorder: the added span stays ahead of the removed one.
    EXPECT_EQ(TextDiff::merge(
                  {sameSpan("a"), sameSpan("b"), addedSpan("c"), addedSpan("d"), removedSpan("e"), sameSpan("f")}),
              (std::vector<DiffSpan>{sameSpan("ab"), addedSpan("cd"), removedSpan("e"), sameSpan("f")}));
}
