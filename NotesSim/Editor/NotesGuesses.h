#pragma once

namespace velloran {

// What the Notes app does where the editor layer depends on it but nothing documents it: NotesSim's
// guesses. Each is a switch, so that a test can take the other side and show what depends on it.
struct NotesGuesses {
    // A note opens with the caret at the end of its body; off: at its start.
    bool caretAtEndOnOpen = true;
    // A change of attributes alone is told as "AXValueChanged" too; off: no notification at all.
    bool attributeChangeNotifiesValue = true;
    // Bold, italic, underline and strike on a selection follow its first character: all of it loses
    // the style when that one has it, else all of it gets it; off: it loses the style only when every
    // character has it.
    bool styleFollowsFirstCharacter = true;
    // Bold and italic on text in a named font the catalogue knows take that family's face of the new
    // weight and slant (a family without italic faces stays upright), and such a face counts as bold or
    // italic; off: the name stays as it is and only the stored weight changes.
    bool namedFontTakesStyle = true;
    // Return at the end of a title or heading starts a body paragraph; off: the style carries on.
    bool headingEndsWithItsLine = true;
    // Notes turns "- ", "* " and "1. " typed at the start of a body paragraph into a dashed, bulleted
    // or numbered list, and "> " or "》 " into a block quote, the marker removed, as an undo group of its
    // own after the typing; off: the text stays as typed.
    bool convertsMarkers = true;
    // A change to the open note from elsewhere (a script) cannot be undone, and what could be undone
    // before is forgotten; off: it is one undo group of its own.
    bool outsideChangeForgetsUndo = true;
    // Characters typed one after another, the caret staying where the last one left it, are one undo
    // group; off: each key is one.
    bool typingCoalesces = true;
    // A paste puts in every item of the pasteboard, one after another; off: only the first.
    bool pasteTakesEveryItem = true;
    // An item with both HTML and RTF is read as HTML; off: as RTF. (A picture goes before both, plain
    // text after both.)
    bool pasteReadsHTMLFirst = true;
    // Pasted text after its last line feed joins the paragraph it lands in and takes its paragraph
    // style; off: it keeps the paragraph style it came with.
    bool pastedLineJoinsParagraph = true;
    // Pasted HTML whose last element is a block (a paragraph, heading, list, quote, code block or table)
    // ends with that block's line feed, as the system's HTML reader gives it; off: the last line feed is
    // dropped.
    bool pastedBlockEndsItsLine = true;
    // Pasted text keeps the fonts and sizes it came with; off: it takes the paragraph style's font.
    bool pasteKeepsFonts = true;
    // Undo takes a paste back together with the action after it; off: a paste is a group of its own.
    bool pasteMergesWithNextAction = false;
    // Text set through accessibility opens an undo group that the commands and style pastes after it
    // join until the next input event (typing, a key, a click): accessibility requests are no input
    // events, by which Notes ends its groups. So one undo takes back a whole Markdown conversion, the
    // typed marker returning; off: each is a group of its own.
    bool accessibilityEditGroupsCommands = true;
};

}  // namespace velloran
