#pragma once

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

// The Markdown that creates a note of the document: each front-matter line a paragraph of its own text.
std::string noteMarkdown(std::string_view document);

}  // namespace velloran::SkillNote
