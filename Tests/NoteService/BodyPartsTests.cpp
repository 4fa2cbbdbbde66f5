#include <gtest/gtest.h>

#include "NoteService/BodyParts.h"

using namespace velloran;

namespace {

Block paragraph(std::string text) { return ParagraphBlock{{TextInline{std::move(text), Style::plain}}}; }
ListItem item(std::string text) { return ListItem{{TextInline{std::move(text), Style::plain}}, {}, std::nullopt}; }

}  // namespace

// Each half is a block of the kind that was cut; a text is cut after the sentence nearest its middle, a
// closing quote kept with its sentence, else after a line, a word or a character.
TEST(BodyParts, ABlockIsHalvedWhereItStaysWhole) {
    struct Case {
        Block block;
        std::optional<std::pair<Block, Block>> halves;
    };
    const Block bold = ParagraphBlock{{TextInline{"一。", Style::plain}, TextInline{"二三。", Style{.bold = true}}}};
    const Case cases[] = {
        {paragraph("第一句。第二句比较长一点。第三句。"), std::pair{paragraph("第一句。"), paragraph("第二句比较长一点。第三句。")}},
        {paragraph("他说：“好。”然后走了。"), std::pair{paragraph("他说：“好。”"), paragraph("然后走了。")}},
        {paragraph("One two. Three four five six"), std::pair{paragraph("One two. "), paragraph("Three four five six")}},
        {paragraph("no stop here\nnext line"), std::pair{paragraph("no stop here\n"), paragraph("next line")}},
        {paragraph("aaaa bbbb"), std::pair{paragraph("aaaa "), paragraph("bbbb")}},
        {paragraph("好好好好"), std::pair{paragraph("好好"), paragraph("好好")}},
        {bold, std::pair{Block(ParagraphBlock{{TextInline{"一。", Style::plain}}}),
                         Block(ParagraphBlock{{TextInline{"二三。", Style{.bold = true}}}})}},
        {HeadingBlock{2, {TextInline{"甲。乙。", Style::plain}}},
         std::pair{Block(HeadingBlock{2, {TextInline{"甲。", Style::plain}}}), Block(HeadingBlock{2, {TextInline{"乙。", Style::plain}}})}},
        {CodeBlock{"a\nb\nc\nd"}, std::pair{Block(CodeBlock{"a\nb"}), Block(CodeBlock{"c\nd"})}},
        {ListBlock{ListKind::numbered, {item("a"), item("b"), item("c")}},
         std::pair{Block(ListBlock{ListKind::numbered, {item("a")}}), Block(ListBlock{ListKind::numbered, {item("b"), item("c")}})}},
        {TableBlock{{{{TextInline{"1", {}}}}, {{TextInline{"2", {}}}}}},
         std::pair{Block(TableBlock{{{{TextInline{"1", {}}}}}}), Block(TableBlock{{{{TextInline{"2", {}}}}}})}},
        {QuoteBlock{{paragraph("一。二。")}}, std::pair{Block(QuoteBlock{{paragraph("一。")}}), Block(QuoteBlock{{paragraph("二。")}})}},
        // Nothing to cut in.
        {paragraph("好"), std::nullopt},
        {ParagraphBlock{{LinkInline{"很长的链接文字", "https://e.com"}}}, std::nullopt},
        {TableBlock{{{{TextInline{"1", {}}}}}}, std::nullopt},
        {DividerBlock{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(BodyParts::halved(c.block), c.halves);
}

// Parts take as many whole blocks as fit, in order; a block that fits no part is cut first, and one that
// cannot be cut is a part of its own.
TEST(BodyParts, PartsHoldAsManyWholeBlocksAsFit) {
    auto size = [](const Blocks& blocks) {
        size_t bytes = 0;
        for (const auto& block : blocks)
            if (const auto* p = block.as<ParagraphBlock>()) bytes += std::get<TextInline>(p->inlines.front()).text.size();
            else bytes += 100;
        return bytes;
    };
    EXPECT_EQ(BodyParts::split({}, size, 10), std::vector<Blocks>{Blocks{}});
    Blocks blocks{paragraph("aaaa"), paragraph("bbbb"), paragraph("cc"), paragraph("一。二。三。"), DividerBlock{}, paragraph("d")};
    EXPECT_EQ(BodyParts::split(blocks, size, 10),
              (std::vector<Blocks>{{paragraph("aaaa"), paragraph("bbbb"), paragraph("cc")},
                                   {paragraph("一。")},
                                   {paragraph("二。")},
                                   {paragraph("三。")},
                                   {DividerBlock{}},
                                   {paragraph("d")}}));
}
