#pragma once

#include <vector>

#include "NoteKitCore/Document/ParsedNote.h"
#include "NotesSim/Editor/EditorBuffer.h"
#include "NotesSim/Editor/NotesFaults.h"
#include "NotesSim/Editor/NotesGuesses.h"
#include "NotesSim/HTMLImport.h"
#include "Platform/Desktop/Pasteboards.h"

namespace velloran {

// What a paste puts into the body: its text with attribute runs, and the attachments it brings, which
// the note keeps once it is saved with their characters.
struct PastedContent {
    EditorBuffer body;
    std::vector<ImportedAttachment> attachments;
};

// How Notes reads a pasteboard for its paste commands (NotesSim's guesses, behind NotesGuesses): a
// PNG or JPEG (or any picture the image codec reads) becomes an image attachment, HTML goes through
// NotesSim's own HTML reader, RTF keeps its character styles, plain text takes the typing attributes.
namespace NotesPaste {

// The general pasteboard's items as "Paste" puts them in at a place with these typing attributes;
// `matchStyle` ("Paste and Match Style") takes only their text, in the typing attributes.
PastedContent content(const std::vector<PasteboardItem>& items, const ParsedRun& typing, bool matchStyle,
                      const NotesGuesses& guesses, const NotesFaults& faults);

// The character style of a run as "Copy Style" puts it on the font pasteboard, and the style that
// "Paste Style" reads back from there (none when the pasteboard holds no style). Only the character
// attributes count: weight, underline, strike, font and size.
PasteboardItem styleItem(const ParsedRun& run);
std::optional<ParsedRun> style(const std::vector<PasteboardItem>& items);

}  // namespace NotesPaste
}  // namespace velloran
