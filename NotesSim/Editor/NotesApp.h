#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "NotesSim/Editor/EditorLayout.h"
#include "NotesSim/Editor/NotesEditor.h"
#include "NotesSim/Editor/NotesFaults.h"
#include "NotesSim/Editor/NotesGuesses.h"
#include "NotesSim/Editor/NotesLinkSheet.h"
#include "NotesSim/Editor/NotesMenu.h"
#include "NotesSim/HTMLImport.h"
#include "NotesSim/LibraryWriter.h"
#include "NotesSim/NoteDump.h"
#include "NotesSim/Session/AccessibilityTree.h"
#include "Platform/Desktop/Pasteboards.h"
#include "Platform/OperatingSystem.h"
#include "Platform/TaskQueue.h"
#include "Platform/Timer.h"

namespace velloran {

class NotesMenuBar;
struct PastedContent;
class NotesTextArea;

struct NotesAppOptions {
    std::filesystem::path database;
    // NotesSim's guess at when Notes saves an edit: once this long after the first change that is not
    // yet saved, with every change made meanwhile.
    Clock::Duration saveLag = std::chrono::milliseconds(300);
    int32_t pid = 0;
    MenuLanguage language = MenuLanguage::chinese;
    // The system Notes runs on: its menus differ by version.
    OperatingSystem::Version systemVersion{26, 0, 0};
    NotesGuesses guesses;
    NotesFaults faults;
};

// The Notes application in the desktop session: one main window with the open note's body, its menu
// bar, its elements in the accessibility tree, and its saves into the library. Its own notifications
// follow every change. Main loop only.
class NotesApp {
public:
    static constexpr std::string_view bundleID = "com.apple.Notes";

    struct Observation {
        std::string uuid;
        std::string title;
        UTF16Range selection;
        ParsedNote body;
    };

    // Opens the library and shows the note the window shows first: the first selected note, else the
    // one modified last (none in a library without notes).
    // The paste commands read the session's pasteboards, and "Copy Style" writes the font one.
    NotesApp(TaskQueue& loop, AccessibilityTree& tree, LocalPasteboards& pasteboards, NotesAppOptions options);
    ~NotesApp();
    NotesApp(const NotesApp&) = delete;
    NotesApp& operator=(const NotesApp&) = delete;

    int32_t pid() const { return options_.pid; }
    const NotesAppOptions& options() const { return options_; }
    AXElement application() const;
    // The body, while a note is open: where typing goes.
    std::optional<AXElement> focusedElement() const;
    std::optional<AXElement> window() const;

    // The user picks the note in the list: the window shows it and it becomes the selection, as scripts
    // read it. False when no live note without a password has this UUID. Throws when its body does not
    // decode.
    bool open(const std::string& uuid);

    // The user's input. A key goes to the menu bar when it is a key equivalent, else to the body.
    void keyDown(uint16_t keyCode, uint64_t flags);
    void type(std::u16string_view text);
    // False when no note is open or the range does not lie within the body.
    bool select(UTF16Range range);
    bool replaceSelection(std::u16string_view text);
    // An input method's marked text, with the caret that far into it; its commit.
    void compose(std::u16string_view text, int64_t caret);
    void commit(std::u16string_view text);
    bool pressMenu(const std::vector<std::string>& path);
    // A press of the left button: inside the body's scroll area (its margins too) it puts the caret at
    // the point, or ticks or unticks the checklist item whose box is there, as one undo group; with
    // `extend` (a drag, a shift-click) the selection runs from where the last press put the caret to the
    // point.
    void click(SessionPoint point, bool extend = false);
    // The wheel turned over a point of the screen: over the body's scroll area the body scrolls `delta`
    // points down (up when negative), no further than its text's ends.
    void scroll(SessionPoint point, double delta);
    // The sheet 添加链接… opened, while it shows; it has the keys and the clicks on the window then.
    const NotesLinkSheet* linkSheet() const { return linkSheet_.get(); }
    // Notes' element at a point of the screen: the body, its scroll area or the window; none outside it.
    std::optional<AXElement> elementAt(SessionPoint point) const;

    // The library changed under the app (a script): the open note shows its stored body, as Notes
    // shows a change made elsewhere.
    void storeChanged();
    // A script showed notes: the window shows the first of them. False when none can be shown.
    bool openSelected();

    // Writes what waits for the save lag now.
    void saveNow();
    std::optional<Observation> observe() const;

    // For the text area.
    const NotesEditor* editor() const;
    const std::string& noteUUID() const;
    SessionRect bodyFrame() const;
    // The part of the screen the body is seen through, its scroll area: the text beyond it is scrolled
    // out of sight.
    SessionRect visibleFrame() const;
    // The body's text area moved up by as far as it is scrolled, which the layout starts from; a note
    // must be open.
    SessionRect textFrame() const;
    // Where the open note's body stands on the screen, as scrolled; a note must be open. The first look
    // after a change settles the scroll the change calls for. Kept until the body, its empty end, the
    // scroll or a picture's look changes: laying out a long note takes a while, and every click, bounds
    // query and scene reads it.
    std::shared_ptr<const EditorLayout> layout() const;
    // The text on the lines that show in the scroll area; a note must be open.
    UTF16Range visibleRange() const;
    // The bytes of a picture of the open note; none when it has no such picture or its file cannot be
    // read.
    std::optional<std::string> picture(const std::string& identifier) const;
    MenuLanguage language() const { return options_.language; }
    const NotesFaults& faults() const { return options_.faults; }
    void setFaults(const NotesFaults& faults) { options_.faults = faults; }
    const OperatingSystem::Version& systemVersion() const { return options_.systemVersion; }
    // The system updated under Notes: its menus change with it.
    void setSystemVersion(const OperatingSystem::Version& version) { options_.systemVersion = version; }

private:
    // What the body's scroll keeps to after a change: the text's height, and for the user's own moves
    // and edits the caret's line whole in view too, as the text view scrolls.
    enum class ScrollKeeps { nothing, height, caret };
    struct OpenNote;

    void perform(NotesCommand command);
    void paste(bool matchStyle);
    void land(PastedContent content);
    // A table or a divider: an attachment on a line of its own.
    void insertAttachment(ImportedAttachment attachment);
    void link();
    // What a key or a click on the link sheet did: 好 links the selection, with the sheet's text in
    // its place when the user changed it.
    void linkSheetDid(NotesLinkSheet::Outcome outcome);
    // What the open note's attachments look like: read from the library, and kept for those the note
    // gained in the editor.
    void readAttachments();
    void show(const ImportedAttachment& attachment);
    Clock::Duration saveLag() const;
    void saveNewAttachments(const ParsedNote& body);
    bool enabled(NotesCommand command) const;
    bool alternate(NotesCommand command) const;
    // The notifications of a change; a change of the body is saved after the save lag, and the body
    // scrolls to show the caret.
    void changed(EditorChanges changes);
    // The scroll keeps to that from the next look at the body on, which settles it as little as it can.
    void keepScrolled(ScrollKeeps keeps);
    // The body laid out as it is scrolled now, and its text area so; the one made last when nothing it
    // reads changed since.
    std::shared_ptr<const EditorLayout> layOut() const;
    SessionRect scrolledFrame() const;
    void notify(EditorChanges changes);
    // The note as stored; none when it is gone, deleted or locked.
    std::optional<NoteDump::StoredNote> stored(const std::string& uuid);
    // The first selected note; else, unless `selectedOnly`, the one modified last.
    std::optional<std::string> frontNoteUUID(bool selectedOnly = false);
    // Shows the note in the window and leaves the selection as it is; false as open() says.
    bool display(const std::string& uuid);

    TaskQueue& loop_;
    AccessibilityTree& tree_;
    NotesAppOptions options_;
    LibraryWriter library_;
    std::unique_ptr<OpenNote> note_;
    std::unique_ptr<Timer> pendingSave_;
    LocalPasteboards& pasteboards_;
    // Attachments the open note gained in the editor, written with the save that holds their characters.
    std::vector<ImportedAttachment> newAttachments_;
    // Pasted attachments a fault keeps out of every save: the note shows them, the library never has them.
    std::set<std::string> lostAttachments_;
    std::vector<std::unique_ptr<Timer>> delayedPastes_;
    AttachmentLooks looks_;
    uint64_t looksChanges_ = 0;  // counts the changes of looks_
    // The layout made last, with what it was made of.
    struct LaidOut {
        uint64_t body = 0;
        std::optional<ParsedRun> end;
        SessionRect frame;
        uint64_t looks = 0;
        std::shared_ptr<const EditorLayout> layout;
    };
    mutable std::optional<LaidOut> laidOut_;
    std::map<std::string, std::filesystem::path> pictureFiles_;
    std::map<std::string, std::string> pictureBytes_;  // pictures the library holds no file of
    // Where the last press in the body put the caret, from which a drag selects.
    UTF16Offset pressed_;

    std::vector<std::unique_ptr<AXNode>> nodes_;
    AccessibilityTree::Registration applicationElement_;
    AccessibilityTree::Registration windowElement_;
    AccessibilityTree::Registration scrollAreaElement_;
    std::unique_ptr<NotesTextArea> textArea_;
    AccessibilityTree::Registration textAreaElement_;
    std::unique_ptr<NotesMenuBar> menuBar_;
    std::unique_ptr<NotesLinkSheet> linkSheet_;
};

}  // namespace velloran
