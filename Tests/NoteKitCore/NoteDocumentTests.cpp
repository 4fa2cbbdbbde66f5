/*
 * Covers the value semantics of the document types: when two values are equal, how they hash, and
 * how list kinds map to and from text. Block and inline comparisons must look at both the case and
 * the payload, while texts count as equal when they are canonically equivalent. Other tests that
 * compare whole block lists rest on these rules.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "NoteKitCore/Document/NoteDocument.h"

using namespace velloran;

TEST(NoteDocument, RefsAndAttachmentsKeepAbsentApartFromEmpty) {
    EXPECT_EQ(NoteRef{}.notesURL(), "notes://showNote?identifier=");
    EXPECT_EQ((NoteRef{"ABC-1"}.notesURL()), "notes://showNote?identifier=ABC-1");
    // An absent key and a key of 0 are different refs; treating 0 as "none" would merge them.
    EXPECT_FALSE((NoteRef{"a"} == NoteRef{"a", 0}));
    EXPECT_FALSE((Attachment{"id", "public.jpeg"} == Attachment{"id", "public.jpeg", ""}));
    NoteMeta meta{NoteRef{"a"}, "t", {}, "", Date{}, Date{}, false, false, {}};
    NoteMeta withURL = meta;
    withURL.url = "notes://showNote?identifier=a";
    EXPECT_FALSE(meta == withURL);
}

TEST(NoteDocument, TextsCompareAndHashByCanonicalEquivalence) {
    NoteRef composed{"caf\u00e9"}, decomposed{"cafe\u0301"};
    EXPECT_EQ(composed, decomposed);
    // Equal refs must hash alike, or a lookup in an unordered set could search the wrong bucket
    // and miss.
    EXPECT_EQ(std::hash<NoteRef>{}(composed), std::hash<NoteRef>{}(decomposed));
    std::unordered_set<Attachment> set{Attachment{"x", "public.png", "caf\u00e9.png"}};
    EXPECT_TRUE(set.count(Attachment{"x", "public.png", "cafe\u0301.png"}));
    EXPECT_EQ(Inline(TextInline{"caf\u00e9", Style{}}), Inline(TextInline{"cafe\u0301", Style{}}));
}

TEST(NoteDocument, StylesAndListKinds) {
    EXPECT_TRUE(Style::plain.isPlain());
    EXPECT_FALSE((Style{.strike = true}.isPlain()));
    EXPECT_EQ(parseListKind("dashed"), ListKind::dashed);
    EXPECT_EQ(toString(ListKind::numbered), "numbered");
    // Names match by exact case, and an unknown one gives an empty result.
    EXPECT_FALSE(parseListKind("Bullet"));
}

TEST(NoteDocument, BlocksCompareByCaseAndPayload) {
    Attachment a{"id", "public.jpeg"};
    EXPECT_NE(Block(ImageBlock{a}), Block(AttachmentBlock{a}));
    EXPECT_NE(Inline(TextInline{"x", Style{.bold = true}}), Inline(TextInline{"x", Style{}}));
    ListItem item{{TextInline{"x", Style{}}}, {}};
    EXPECT_NE(Block(ListBlock{ListKind::bullet, {item}}), Block(ListBlock{ListKind::numbered, {item}}));
    EXPECT_NE(Block(ChecklistBlock{{CheckItem{false, {}, 0}}}), Block(ChecklistBlock{{CheckItem{false, {}, 1}}}));
    // Each call builds its own payloads, so equality has to come from comparing the contents
    // through both quotes and not from a shared address.
    auto nested = [] {
        return Block(QuoteBlock{{Block(QuoteBlock{{Block(ParagraphBlock{{TextInline{"深", Style{}}}})}})}});
    };
    EXPECT_EQ(nested(), nested());
    Block table = TableBlock{};
    EXPECT_TRUE(table.as<TableBlock>()->rows.empty());
    Block copy = table;  // copies share the payload
    EXPECT_EQ(&copy.payload(), &table.payload());
}
