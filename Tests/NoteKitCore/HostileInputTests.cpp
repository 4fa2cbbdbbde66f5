#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "BlockShorthand.h"
#include "NoteKitCore/Document/BlockBuilder.h"
#include "NoteKitCore/Document/MarkdownExporter.h"
#include "NoteKitCore/Document/MarkdownParser.h"
#include "NoteKitCore/Document/NoteContent.h"
#include "NoteKitCore/Document/ProtobufDecoder.h"

using namespace velloran;

// Inputs that once made a parser or renderer run out of memory, stack or time, kept as regression
// cases. Each must now give a small, bounded result (the time they take is measured by scripts/fuzz
// and the benchmarks, not here).
namespace {

std::vector<uint8_t> hostile(const std::string& name) {
    std::ifstream in(std::string(VELLORAN_FIXTURES) + "/hostile/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// 25 bytes whose checklist indent is near 2^62: export once wrote two spaces per level.
TEST(HostileInput, HugeChecklistIndentExportsSmall) {
    auto blocks = BlockBuilder::blocks(ProtobufDecoder::note(hostile("huge-checklist-indent.pb")), {});
    ASSERT_EQ(blocks, (Blocks{ChecklistBlock{{check(false, "x", maximumIndent)}}}));
    EXPECT_EQ(MarkdownExporter::exportBlocks(blocks).markdown, std::string(2 * maximumIndent, ' ') + "- [ ] x\n");
}

// Lists nested past the cap were handed to the syntax tree's plain-text renderer, which took
// seconds for 80 KB; their text is now collected in one walk.
TEST(HostileInput, ListsNestedPastTheCapKeepTheirText) {
    std::string dashes;
    for (int i = 0; i < 40000; ++i) dashes += "- ";
    auto blocks = MarkdownParser::blocks(dashes + "deep\n\n" + dashes + "> quoted\n");
    auto text = NoteContent::plainText(blocks);
    EXPECT_NE(text.find("deep"), std::string::npos);
    EXPECT_NE(text.find("quoted"), std::string::npos);
    int depth = 0;
    for (const ListItem* item = &blocks.at(0).as<ListBlock>()->items.at(0); !item->children.empty();
         item = &item->children.at(0))
        ++depth;
    EXPECT_LT(depth, 100);
}

// The table parser grows with the square of a row's cells: a text holding a row wider than any
// note's table is read without tables, and ordinary tables still read.
TEST(HostileInput, TablesWiderThanAnyNoteAreText) {
    std::string wide;
    for (int row = 0; row < 4; ++row) {
        for (int cell = 0; cell < 50000; ++cell) wide += row == 1 ? "-|" : "a|";
        wide += "\n";
    }
    auto blocks = MarkdownParser::blocks(wide);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_TRUE(blocks[0].is<ParagraphBlock>());

    std::string hundred;
    for (int row = 0; row < 3; ++row) {
        hundred += "|";
        for (int cell = 0; cell < 99; ++cell) hundred += row == 1 ? "-|" : "a|";
        hundred += "\n";
    }
    auto table = MarkdownParser::blocks(hundred);
    ASSERT_EQ(table.size(), 1u);
    ASSERT_TRUE(table[0].is<TableBlock>());
    EXPECT_EQ(table[0].as<TableBlock>()->rows.at(0).size(), 99u);
}

// Export of a deep, wide tree once copied every level's rendered subtree.
TEST(HostileInput, DeepListsExportEachItemOnce) {
    std::vector<ListItem> level;
    for (int i = 0; i < 2000; ++i) level.push_back(item("x"));
    for (int depth = 0; depth < maximumIndent - 1; ++depth) level = {ListItem{{text("x")}, std::move(level)}};
    auto markdown = MarkdownExporter::exportBlocks({ListBlock{ListKind::bullet, std::move(level)}}).markdown;
    EXPECT_EQ(std::count(markdown.begin(), markdown.end(), '\n'), 2000 + maximumIndent - 1);
}
