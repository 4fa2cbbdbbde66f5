#pragma once

#include <string>

#include "NotesSim/Editor/EditorBuffer.h"
#include "NotesSim/Editor/NotesMenu.h"

// How the Notes text area reports its body through the accessibility interface: the attributed text of
// a range, each run with its font, underline, strike-through, link, list prefix, block-quote level and
// paragraph style name. Fonts and prefixes are NotesSim's guesses at what Notes reports.
namespace velloran::BodyAccessibility {

// The range must lie within the body.
SessionAttributedText attributedText(const EditorBuffer& body, UTF16Range range, MenuLanguage language);
// The range as Notes exports it in RTF: its text with each run's font, size, weight, slant, underline,
// strike-through and link. The range must lie within the body.
std::string rtf(const EditorBuffer& body, UTF16Range range);

}  // namespace velloran::BodyAccessibility
