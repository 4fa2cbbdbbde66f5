/*
 * Converts between a skill document and the blocks of the note that holds it. Reading starts with
 * one shared search, which passes the title and blank paragraphs and then looks for a delimiter;
 * what follows that is taken as plain text up to the next delimiter, and the rest as Markdown.
 * Writing goes the other way and makes each front-matter line a plain paragraph. Two further
 * checks recognise notes whose delimiters are gone, one to tell the user and one to find notes
 * that can be rewritten.
 */
#include "NoteService/SkillNote.h"

#include <optional>
#include <vector>

#include "LLMKit/SkillParser.h"
#include "NoteKitCore/Document/MarkdownExporter.h"
#include "NoteKitCore/Document/NoteContent.h"
#include "NoteKitCore/Document/NotesHTMLWriter.h"
#include "NoteKitCore/Writing/ScriptWriter.h"
#include "NoteService/NoteRendering.h"
#include "Platform/Unicode.h"

namespace velloran::SkillNote {

namespace {

constexpr std::string_view delimiter = "---";

std::string text(const Block& block) { return NoteContent::plainText({block}); }

bool isBlank(const Block& block) {
    return block.is<ParagraphBlock>() && Unicode::trimWhiteSpace(text(block)).empty();
}

// A divider counts too: a note that kept one reads it back as "---".
bool isDelimiter(const Block& block) {
    return block.is<DividerBlock>() || (block.is<ParagraphBlock>() && Unicode::trimSpace(text(block)) == delimiter);
}

// Where the document starts, as the parser looks: past a level-one heading first (the note's title) and
// blank lines.
size_t start(const Blocks& blocks) {
    // A level-one heading counts as the title only as the very first block. For a title, a blank
    // paragraph and "---" the result is 2; when nothing else follows it is blocks.size(), which
    // callers must check before indexing.
    size_t at = 0;
    if (const auto* title = blocks.empty() ? nullptr : blocks.front().as<HeadingBlock>(); title && title->level == 1)
        at = 1;
    while (at < blocks.size() && isBlank(blocks[at])) ++at;
    return at;
}

// Where the opening "---" stands.
std::optional<size_t> opening(const Blocks& blocks) {
    size_t at = start(blocks);
    if (at < blocks.size() && isDelimiter(blocks[at])) return at;
    return std::nullopt;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        // Compares addresses rather than testing `out`, so an empty first line keeps its newline:
        // {"", "a"} gives "\na".
        if (&line != &lines.front()) out += '\n';
        out += line;
    }
    return out;
}

}  // namespace

std::string document(const Blocks& blocks) {
    auto start = opening(blocks);
    if (!start) return NoteRendering::markdown(blocks).markdown;
    std::vector<std::string> lines{std::string(delimiter)};
    size_t at = *start + 1;
    // Without a closing delimiter this runs to the end, and every remaining block is taken as
    // plain text.
    while (at < blocks.size()) {
        const Block& block = blocks[at++];
        bool closing = isDelimiter(block);
        lines.push_back(closing ? std::string(delimiter) : text(block));
        if (closing) break;
    }
    lines.push_back(NoteRendering::markdown(Blocks(blocks.begin() + static_cast<ptrdiff_t>(at), blocks.end())).markdown);
    return joined(lines);
}

bool hasFrontMatter(const Blocks& blocks) { return opening(blocks).has_value(); }

std::optional<std::string> lostFrontMatter(const Blocks& blocks) {
    size_t at = start(blocks);
    if (at == blocks.size() || isDelimiter(blocks[at])) return std::nullopt;
    const Block& block = blocks[at];
    const bool heading = block.is<HeadingBlock>();
    if (!heading && !block.is<ParagraphBlock>()) return std::nullopt;
    // One block may hold several lines here; the first decides whether it looks like a setting.
    std::string lines = text(block);
    std::string first = Unicode::trimSpace(lines.substr(0, lines.find('\n')));
    if (!SkillParser::namesSetting(first)) return std::nullopt;
    // A heading that opens with a setting is one; a paragraph only when all of it would have been taken, as
    // the instructions may well begin with "output: ..." in words.
    if (!heading && !SkillParser::unusedFrontMatter("---\n" + lines + "\n---").empty()) return std::nullopt;
    return "开头的“" + first + "”成了" + (heading ? "标题" : "正文") +
           "，不是设置：设置行的前后各要一段只写“---”的文字（Markdown 的 --- 是分隔线，备忘录里留不下），这个 "
           "Skill 现在用的是默认设置";
}

std::string noteMarkdown(std::string_view document) {
    auto parts = SkillParser::split(document);
    if (parts.frontMatter.empty()) return std::string(document);
    Blocks paragraphs;
    for (const auto& line : parts.frontMatter) {
        std::string trimmed = Unicode::trimWhiteSpace(line);
        if (!trimmed.empty()) paragraphs.push_back(ParagraphBlock{{TextInline{trimmed, Style::plain}}});
    }
    std::string out = joined(parts.lead);
    if (!out.empty()) out += '\n';
    // Exporting the lines as plain text, instead of pasting them in, keeps Markdown from reading
    // "---" as a divider again.
    return out + MarkdownExporter::exportBlocks(paragraphs).markdown + "\n\n" + joined(parts.body);
}

std::string noteHTML(std::string_view document, const std::string& title) {
    return NotesHTMLWriter::document(ScriptWriter::blocksForCreate(noteMarkdown(document), title));
}

bool isBareCreation(const Blocks& blocks, std::string_view document, const std::string& title) {
    // Built from the document itself, not from noteMarkdown(), so that its "---" lines become
    // dividers and can be removed. The comparison is exact: one changed word makes the note the
    // user's own.
    Blocks created = ScriptWriter::blocksForCreate(document, title);
    std::erase_if(created, [](const Block& block) { return block.is<DividerBlock>(); });
    return blocks == created;
}

}  // namespace velloran::SkillNote
