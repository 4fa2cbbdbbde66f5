#include <gtest/gtest.h>

#include "NoteKitCore/BlockBuilder.h"

using namespace velloran;

namespace {

const Style bold{true, false, false, false};

TextInline text(std::string value, Style style = {}) { return TextInline{std::move(value), style}; }
TagInline tag(std::string name) { return TagInline{std::move(name)}; }

}  // namespace

TEST(BlockBuilderTags, SplitsTagsAtWordStarts) {
    struct Case {
        std::string input;
        Inlines expected;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"plain words", {text("plain words", bold)}},
        {"#start of text", {tag("start"), text(" of text", bold)}},
        {"see #todo, then #done2", {text("see ", bold), tag("todo"), text(", then ", bold), tag("done2")}},
        {"a#b stays", {text("a#b stays", bold)}},
        {"#_under", {tag("_under")}},
        {"# heading-like", {text("# heading-like", bold)}},
        {"#", {text("#", bold)}},
        {"#!bang", {text("#!bang", bold)}},
        {"中文 #标签。后面", {text("中文 ", bold), tag("标签"), text("。后面", bold)}},
        {"tab\t#x\n#y", {text("tab\t", bold), tag("x"), text("\n", bold), tag("y")}},
        {"##double", {text("##double", bold)}},
        {"#1", {tag("1")}},
        // "#" with a keycap mark is one character, not a "#".
        {"#\uFE0F\u20E3 key", {text("#\uFE0F\u20E3 key", bold)}},
        // A combining mark stays part of the tag's last letter.
        {"#cafe\u0301!", {tag("cafe\u0301"), text("!", bold)}},
    };
    for (const auto& c : cases) EXPECT_EQ(BlockBuilder::splitTags(c.input, bold), c.expected) << c.input;
}

TEST(BlockBuilderNoteRefs, RecognisesTheThreeLinkForms) {
    struct Case {
        std::string link;
        std::optional<std::string> uuid;
    };
    const std::vector<Case> cases = {
        {"notes://showNote?identifier=ABC-123", "ABC-123"},
        {"mobilenotes://showNote?identifier=ABC-123", "ABC-123"},
        {"see applenotes:note/abc-123 \n", "abc-123"},
        {"notes://showNote?identifier=AbC&x=1", "AbC&x=1"},
        {"notes://showNote?identifier=", std::nullopt},
        {"notes://showNote?identifier=  ", std::nullopt},
        // An empty first form falls through to the next one, which keeps everything after it.
        {"applenotes:note/X notes://showNote?identifier=", "X notes://showNote?identifier="},
        {"NOTES://showNote?identifier=ABC", std::nullopt},
        {"https://example.com", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto ref = BlockBuilder::noteRef(c.link);
        ASSERT_EQ(ref.has_value(), c.uuid.has_value()) << c.link;
        if (ref) {
            EXPECT_EQ(ref->uuid, *c.uuid);
            EXPECT_FALSE(ref->pk.has_value());
            EXPECT_FALSE(ref->scriptID.has_value());
        }
    }
}

TEST(BlockBuilderPlain, JoinsTheTextOfEveryInlineKind) {
    Inlines inlines{text("a "),          LinkInline{"site", "https://x"}, NoteLinkInline{"note", NoteRef{"u"}},
                    text(" "),           tag("tag"),                      AttachmentInline{Attachment{"id", "public.png"}},
                    text("!", bold)};
    EXPECT_EQ(BlockBuilder::plain(inlines), "a sitenote #tag!");
    EXPECT_EQ(BlockBuilder::plain({}), "");
}
