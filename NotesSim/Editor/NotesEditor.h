#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "NotesSim/Editor/EditorBuffer.h"
#include "NotesSim/Editor/EditorUndo.h"
#include "NotesSim/Editor/NotesGuesses.h"

namespace velloran {

// What an action changed, for the notifications that follow it and the save.
struct EditorChanges {
    bool text = false;        // the characters
    bool attributes = false;  // the attributes of characters that stayed
    bool selection = false;
    bool body() const { return text || attributes; }
    EditorChanges& operator|=(const EditorChanges& other);
};

// What a paste does beyond putting its content in: the ways a real Notes may surprise its callers.
struct PasteSurprises {
    // The paragraph after the paste takes the paste's last paragraph style too, in the same undo group.
    bool touchNextParagraph = false;
    // The commands and pastes after it join its undo group until the user types, so that one undo takes
    // them all back.
    bool groupFollowing = false;
};

// The character styles of the Format menu, each turned on and off over the selection.
enum class CharacterStyle { bold, italic, underline, strike };

// The editing of one note's body, as the Notes text area does it: a selection with an anchor, typing
// attributes, keys, marked text of an input method, the Format commands, Notes' own conversions of
// list and quote markers, and undo. Every user action and every command is one undo group, except that
// a run of typing is one (NotesSim's guess: Notes groups typing by pauses too, which a simulation
// without real time cannot follow); a composition is one group once committed; text set through
// accessibility keeps its group open for the commands after it until an input event (NotesGuesses).
class NotesEditor {
public:
    explicit NotesEditor(EditorBuffer body, NotesGuesses guesses = {});

    const EditorBuffer& body() const { return body_; }
    UTF16Range selection() const;
    // The end of the selection that moves with the keys, where the caret shows.
    UTF16Offset caret() const { return caret_; }
    // The text an input method holds uncommitted, within the body; none outside a composition.
    std::optional<UTF16Range> markedRange() const;
    const ParsedRun& typingAttributes() const { return typing_; }
    // The look of the empty paragraph after the body's last line feed, where the caret arrives other
    // than by Return: that line feed's character look in a body paragraph. It holds no character to
    // carry paragraph attributes, so Notes stores it as none: a body ending with a list item's or a
    // title's line feed ends there.
    ParsedRun afterLastLineFeed() const;
    bool canUndo() const { return undo_.canUndo(); }
    bool canRedo() const { return undo_.canRedo(); }

    // Text at the selection, replacing it, with the typing attributes; nothing for no text.
    EditorChanges type(std::u16string_view text);
    // The same, where no text deletes the selection (as setting the selected text does).
    EditorChanges replaceSelection(std::u16string_view text);
    // A key of the US keyboard without the command key: arrows (with shift: extend the selection),
    // delete, forward delete, return, and the keys that type `characters`.
    EditorChanges key(uint16_t keyCode, uint64_t flags, std::u16string_view characters);
    // A range within the text (the caller checks it).
    EditorChanges select(UTF16Range range);

    // An input method's composition: `text` replaces the marked text (at first the selection) and stays
    // marked, with the caret `caret` units into it. Committing replaces it by the final text, unmarked.
    EditorChanges compose(std::u16string_view text, int64_t caret);
    EditorChanges commit(std::u16string_view text);

    // The Format commands. A paragraph command acts on every paragraph the selection touches; with an
    // empty selection on an empty last line, on what typing carries on.
    EditorChanges toggle(CharacterStyle style);
    // Title, heading, subheading, monospaced, or body (none): the paragraphs take it.
    EditorChanges setParagraphStyle(std::optional<int64_t> style);
    // Bulleted, dashed, numbered list or checklist: the paragraphs take it, or leave it when all are in it.
    EditorChanges toggleList(int64_t style);
    // The checklist items among the paragraphs: ticked when the first is not, else unticked.
    EditorChanges toggleChecked();
    // A click on the box of the checklist item whose paragraph holds the index: it is ticked or
    // unticked, and the selection stays.
    EditorChanges toggleCheckedAt(int64_t index);
    EditorChanges indent(int64_t levels);
    EditorChanges toggleBlockQuote();
    // Whether the paragraphs hold a checklist item, and whether the first one is ticked.
    bool touchesChecklist() const;
    bool firstChecklistItemTicked() const;

    // Content put in for the selection (a paste), the caret after it.
    EditorChanges paste(const EditorBuffer& content, PasteSurprises surprises = {});
    // Content that stands on lines of its own (a table, a divider): a line feed goes before it when the
    // selection starts inside a line, and one after it; the caret ends below it.
    EditorChanges insertBlock(const EditorBuffer& block);
    // The selected text links to the address.
    EditorChanges setLink(const std::string& address);
    // The character attributes of `style` (weight, underline, strike, font and size) for the selected
    // text, or for what is typed next.
    EditorChanges setCharacterStyle(const ParsedRun& style);
    // The attributes of the first selected character, or what typing carries on at the caret.
    ParsedRun selectedStyle() const;
    std::u16string selectedText() const;

    // The body as it was changed elsewhere (a script): the part that differs is replaced, and the
    // selection stays with the text around it.
    EditorChanges adopt(const EditorBuffer& body);

    // With `keepStyles`, the group's changes of attributes alone stay: only its text is taken back.
    EditorChanges undo(bool keepStyles = false);
    EditorChanges redo();
    // An input event that edits nothing itself (a click, a key equivalent) ends an open undo group.
    void endUndoGroup();

private:
    enum class Direction { left, right, up, down };

    // `toEdge` (the command key): left and right go to the line's ends, up and down to the body's.
    EditorChanges move(Direction direction, bool extend, bool toEdge);
    EditorChanges deleteBackward();
    EditorChanges deleteForward();
    EditorChanges newline();
    EditorChanges convertMarker();
    // Replaces the range and records it as one undo group, the caret after the new content.
    EditorChanges edit(UTF16Range range, const EditorBuffer& content);
    // Gives each paragraph the selection touches new paragraph attributes, as one undo group.
    template <class Change>
    EditorChanges restyleParagraphs(Change change);
    // Whether the attributes of every paragraph the selection touches pass the test.
    template <class Test>
    bool everyParagraph(Test test) const;
    // Replaces a range by content of the same length, as one undo group; the selection stays.
    EditorChanges restyle(UTF16Range range, const EditorBuffer& content);
    EditorChanges endComposition();
    // Every undo group passes here: joined to the paste before it when that guess is on.
    void record(UndoGroup group);
    EditorChanges apply(const UndoGroup& group, bool forward, bool keepStyles = false);
    void place(UTF16Offset anchor, UTF16Offset caret);
    void takeTypingAttributes();
    UTF16Range paragraphs() const;
    UTF16Offset lineStart(UTF16Offset index) const;
    UTF16Offset lineEnd(UTF16Offset index) const;

    NotesGuesses guesses_;
    EditorBuffer body_;
    UTF16Offset anchor_;
    UTF16Offset caret_;
    ParsedRun typing_;
    EditorUndo undo_;
    // While composing: the marked text, and the selection and body part it replaced.
    struct Composition {
        UTF16Range marked;
        UTF16Range selectionBefore;
        EditorBuffer replaced;
    };
    std::optional<Composition> composition_;
    bool joinNext_ = false;
    // A paste's undo group that the next groups join until the user types.
    bool groupOpen_ = false;
    // Where the typing that the next typed text may join ended; none after any other action.
    std::optional<UTF16Offset> typingEnd_;
};

}  // namespace velloran
