#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "NoteKitCore/Document/NoteDocument.h"

// A skill document kept as a note. Notes keeps no horizontal rule, so the "---" lines around the front
// matter stand in a skill note as paragraphs of their own text, the way a user types them in Notes.
namespace velloran::SkillNote {

// The document of a skill note, for the skill parser: the front matter as the note's own text, so that
// neither its "---" lines nor its values are read through Markdown escapes; all else as Markdown, each
// image with its attachment identifier as its path.
std::string document(const Blocks& blocks);

// Whether the note opens with a front matter once its title and blank lines are passed.
bool hasFrontMatter(const Blocks& blocks);

// When the note opens with settings that are no front matter, because their "---" lines are gone: Markdown
// reads such lines as dividers, which Notes does not keep, and what stood between them as a heading or a
// paragraph. The sentence that tells the user, without a final "。".
std::optional<std::string> lostFrontMatter(const Blocks& blocks);

// The Markdown that creates a note of the document: each front-matter line a paragraph of its own text.
std::string noteMarkdown(std::string_view document);
// The body, as Notes HTML, that creating the note of the document under the title gives it.
std::string noteHTML(std::string_view document, const std::string& title);

// Whether the note holds exactly what creating it from the document as written gave, before its
// front-matter lines were kept as text: the "---" lines gone with the dividers that Notes does not keep.
bool isBareCreation(const Blocks& blocks, std::string_view document, const std::string& title);

}  // namespace velloran::SkillNote
