/*
 * Runs a simulated notes window over a note store: it answers accessibility queries, takes keys,
 * clicks, scrolls and menu commands, and writes edits back. Typed text and keys go to the link
 * sheet while one is open, otherwise to the open note's editor. What an edit altered is passed to
 * changed(), which marks what the scroll must keep to, posts notifications and starts the save
 * timer. The body is laid out only when something asks for positions, and the scroll mark is
 * settled at that moment. What attachments look like is held beside the body, with a counter that
 * tells the cached layout when it is stale.
 */
#include "NotesSim/Editor/NotesApp.h"

#include <algorithm>
#include <exception>

#include "NoteKitCore/Store/MediaFiles.h"
#include "NoteKitCore/Store/StoreCatalog.h"
#include "NotesSim/Editor/EditorLayout.h"
#include "NotesSim/Editor/NotesMenuBar.h"
#include "NotesSim/Editor/NotesPaste.h"
#include "NotesSim/Editor/NotesTextArea.h"
#include "NotesSim/HTMLImport.h"
#include "NotesSim/NoteDump.h"
#include "NotesSim/ScriptLibrary.h"
#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/FileContents.h"
#include "Platform/Image/ImageCodec.h"
#include "Platform/Log.h"
#include "Platform/UUID.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// Where NotesSim places the Notes window and its body, in the accessibility interface's coordinates.
constexpr SessionRect windowFrame{100, 60, 1000, 700};
// Larger than bodyArea by 20 at the left, 8 above, 40 at the right and 20 below. Clicks and
// scrolling work in this margin too.
constexpr SessionRect scrollAreaFrame{380, 112, 700, 628};
constexpr SessionRect bodyArea{400, 120, 640, 600};

// The right and bottom edges are outside: in scrollAreaFrame x may be 380 but not 1080.
bool contains(const SessionRect& frame, SessionPoint point) {
    return point.x >= frame.x && point.x < frame.x + frame.width && point.y >= frame.y && point.y < frame.y + frame.height;
}

// How an attachment of a type is drawn; a picture's size is its bytes'.
AttachmentLook lookOf(const std::string& typeUTI, const std::optional<std::string>& bytes) {
    using Kind = AttachmentLook::Kind;
    // The first match wins, so a type that also fits a later test is still drawn as a divider.
    if (typeUTI.find("dividerline") != std::string::npos) return {.kind = Kind::divider};
    if (typeUTI == HTMLImport::tableUTI) return {.kind = Kind::table};
    if (typeUTI.starts_with("com.apple.notes.inlinetextattachment.")) return {.kind = Kind::inlineText};
    if (!MediaFiles::isImageLike(typeUTI)) return {.kind = Kind::file};
    AttachmentLook look{.kind = Kind::image};
    if (bytes) {
        try {
            auto image = ImageCodec::storable(*bytes);
            look.pixelWidth = image.width;
            look.pixelHeight = image.height;
        } catch (const std::exception&) {
            // Drawn as a picture that cannot be shown.
        }
    }
    return look;
}

}  // namespace

// Replaced whole when display() shows a note, so the editor, scroll offset and scroll mark start
// afresh. storeChanged() works on it in place instead, which keeps the scroll.
struct NotesApp::OpenNote {
    int64_t pk;
    std::string uuid;
    std::string title;
    NotesEditor editor;
    double scrolled = 0;  // how far down the body is scrolled
    // What the scroll keeps to after the changes since the body was last looked at.
    ScrollKeeps keeps = ScrollKeeps::nothing;
};

// The order of the steps matters. The text area is given the window's and scroll area's elements,
// and the menu bar the application's, so those must be in the tree first; display() comes last
// because it posts a notification on the application element.
NotesApp::NotesApp(TaskQueue& loop, AccessibilityTree& tree, LocalPasteboards& pasteboards, NotesAppOptions options)
    : loop_(loop), tree_(tree), options_(std::move(options)), library_(options_.database, OpenExisting{}), pasteboards_(pasteboards) {
    // Each node is allocated on its own, so the reference given to the tree stays good when nodes_
    // grows.
    auto node = [&](AXAttributesNode::Attributes attributes) -> AXNode& {
        nodes_.push_back(std::make_unique<AXAttributesNode>(std::move(attributes)));
        return *nodes_.back();
    };
    // Answers are worked out at each query, not now. That is why this can name menuBar_ and
    // windowElement_, which are set further down.
    applicationElement_ = tree_.addApplication(options_.pid, node([this](std::string_view name) -> AXResult<SessionValue> {
        if (name == "AXRole") return "AXApplication";
        if (name == "AXTitle") return options_.language == MenuLanguage::chinese ? "备忘录" : "Notes";
        if (name == "AXFrontmost") return true;
        if (name == "AXMenuBar") return menuBar_->element();
        if (name == "AXWindows" || name == "AXChildren") return SessionArray{windowElement_.element()};
        if (name == "AXFocusedWindow" || name == "AXMainWindow") return windowElement_.element();
        if (name == "AXFocusedUIElement") {
            if (auto focused = focusedElement()) return *focused;
            return AXError::noValue;
        }
        return AXError::attributeUnsupported;
    }));
    windowElement_ = tree_.add(options_.pid, node([this](std::string_view name) -> AXResult<SessionValue> {
        if (name == "AXRole") return "AXWindow";
        if (name == "AXSubrole") return "AXStandardWindow";
        if (name == "AXTitle") return note_ ? note_->title : std::string();
        if (name == "AXParent") return application();
        if (name == "AXChildren") return SessionArray{scrollAreaElement_.element()};
        if (name == "AXMain" || name == "AXFocused") return true;
        if (name == "AXPosition") return SessionPoint{windowFrame.x, windowFrame.y};
        if (name == "AXSize") return SessionSize{windowFrame.width, windowFrame.height};
        return AXError::attributeUnsupported;
    }));
    scrollAreaElement_ = tree_.add(options_.pid, node([this](std::string_view name) -> AXResult<SessionValue> {
        if (name == "AXRole") return "AXScrollArea";
        if (name == "AXParent") return windowElement_.element();
        if (name == "AXChildren") return note_ ? SessionArray{textAreaElement_.element()} : SessionArray{};
        if (name == "AXPosition") return SessionPoint{scrollAreaFrame.x, scrollAreaFrame.y};
        if (name == "AXSize") return SessionSize{scrollAreaFrame.width, scrollAreaFrame.height};
        return AXError::attributeUnsupported;
    }));
    textArea_ = std::make_unique<NotesTextArea>(*this, NotesTextArea::Relatives{windowElement_.element(), scrollAreaElement_.element()});
    textAreaElement_ = tree_.add(options_.pid, *textArea_);
    menuBar_ = std::make_unique<NotesMenuBar>(
        tree_, application(), options_.language,
        NotesMenuBar::Actions{[this](NotesCommand command) { return enabled(command); },
                              [this](NotesCommand command) { perform(command); },
                              [this](NotesCommand command) { return alternate(command); },
                              [this] { return options_.faults.refuseMenuPress; },
                              [this](const NotesMenuItem& item) { return item.availableOn(options_.systemVersion.major); }});
    // display() and not open(), so starting up leaves the library's selection as it is. With no
    // usable note, note_ stays empty and the scroll area reports no children.
    if (auto uuid = frontNoteUUID()) display(*uuid);
}

// Defined here because deleting note_ needs the complete OpenNote, which only this source file
// has.
NotesApp::~NotesApp() = default;

AXElement NotesApp::application() const { return applicationElement_.element(); }

std::optional<AXElement> NotesApp::focusedElement() const {
    if (!note_) return std::nullopt;
    // The sheet's field has the keys, not the body.
    if (linkSheet_) return windowElement_.element();
    return textAreaElement_.element();
}

std::optional<AXElement> NotesApp::window() const { return windowElement_.element(); }

// None for a note that is missing, deleted or locked, which is how display() and storeChanged()
// come to refuse such notes.
std::optional<NoteDump::StoredNote> NotesApp::stored(const std::string& uuid) {
    return library_.database().read([&](SQLiteConnection& db) -> std::optional<NoteDump::StoredNote> {
        auto row = StoreCatalog::note(db, uuid);
        if (!row || StoreCatalog(db).isDeleted(*row) || row->locked) return std::nullopt;
        return NoteDump::stored(db, uuid);
    });
}

// The selection is written only once display() has succeeded: note_ is then set, and a refused
// note changes neither the selection nor what is on show.
bool NotesApp::open(const std::string& uuid) {
    if (!display(uuid)) return false;
    library_.select({note_->pk});
    return true;
}

bool NotesApp::display(const std::string& uuid) {
    auto note = stored(uuid);
    if (!note) return false;
    // Must come before the clearing below, since saving reads the lost and new attachments of the
    // note being left.
    saveNow();
    newAttachments_.clear();
    lostAttachments_.clear();
    delayedPastes_.clear();
    looks_.clear();
    // The counter only rises and is not reset with the looks, so a layout cached for the former
    // note cannot pass for one of the new note.
    ++looksChanges_;
    pictureFiles_.clear();
    pictureBytes_.clear();
    pressed_ = 0_u16;
    linkSheet_.reset();
    note_ = std::make_unique<OpenNote>(
        OpenNote{note->pk, note->uuid, note->title, NotesEditor(EditorBuffer(note->body), options_.guesses)});
    // Needs note_ to be set already, as it looks the attachments up by the open note's key.
    readAttachments();
    if (options_.guesses.caretAtEndOnOpen) note_->editor.select({note_->editor.body().length(), 0_u16});
    tree_.post(application(), "AXFocusedUIElementChanged");
    return true;
}

void NotesApp::storeChanged() {
    if (!note_) return;
    // A note deleted or locked meanwhile stays on show as it was.
    auto note = stored(note_->uuid);
    if (!note) return;
    note_->title = note->title;
    // Before the new body is adopted, so that an attachment it brings has its look by the time the
    // body is laid out.
    readAttachments();
    auto changes = note_->editor.adopt(EditorBuffer(note->body));
    // A change from outside does not pull the view to the caret. Only the scroll's limit is
    // checked again, as the text may have become shorter.
    keepScrolled(ScrollKeeps::height);
    // Not changed(): this body came from the store, so it needs no save.
    notify(changes);
}

void NotesApp::readAttachments() {
    auto stored = library_.database().read(
        [&](SQLiteConnection& db) { return ScriptLibrary::attachments(db, library_.container(), note_->pk); });
    for (const auto& [identifier, attachment] : stored) {
        // One the note gained here keeps what it showed.
        if (looks_.contains(identifier)) continue;
        std::optional<std::string> bytes;
        // The picture is read once here for its pixel size. Only the path is kept, and picture()
        // reads the file again when asked.
        if (attachment.file && MediaFiles::isImageLike(attachment.typeUTI)) {
            bytes = FileContents::read(*attachment.file);
            pictureFiles_[identifier] = *attachment.file;
        }
        AttachmentLook look = lookOf(attachment.typeUTI, bytes);
        look.cells = attachment.tableCells;
        // A file attachment with a file is labelled with the file's name, anything else with its
        // stored text.
        look.text = look.kind == AttachmentLook::Kind::file && attachment.file ? attachment.file->filename().string() : attachment.text;
        look.link = attachment.link;
        looks_.emplace(identifier, std::move(look));
        ++looksChanges_;
    }
}

// Registers an attachment that was pasted or inserted here. Unlike readAttachments() it overwrites
// a look already held under the identifier, and it keeps the bytes in memory, where picture()
// looks before it tries a file.
void NotesApp::show(const ImportedAttachment& attachment) {
    std::optional<std::string> bytes;
    if (attachment.media) {
        bytes = std::string(attachment.media->bytes.begin(), attachment.media->bytes.end());
        pictureBytes_[attachment.identifier] = *bytes;
    }
    AttachmentLook look = lookOf(attachment.typeUTI, bytes);
    look.cells = attachment.tableCells;
    if (look.kind == AttachmentLook::Kind::file && attachment.media) look.text = attachment.media->filename;
    looks_[attachment.identifier] = std::move(look);
    ++looksChanges_;
}

void NotesApp::keyDown(uint16_t keyCode, uint64_t flags) {
    bool shift = (flags & EventFlags::shift) != 0;
    if (linkSheet_) {
        // No menu acts while a sheet waits.
        if (flags & (EventFlags::command | EventFlags::control)) return;
        linkSheetDid(linkSheet_->key(keyCode, USKeyboard::characters(keyCode, shift).value_or(u"")));
        return;
    }
    if (flags & (EventFlags::command | EventFlags::control)) {
        // Any key with Command or Control closes the undo group, even one that turns out to match
        // no command.
        if (note_) note_->editor.endUndoGroup();
        auto plain = USKeyboard::characters(keyCode, false);
        // The lookup uses the character typed without Shift; Shift itself reaches it through
        // flags.
        auto command = NotesMenus::keyEquivalent(plain.value_or(u""), flags, options_.systemVersion.major);
        if (command && enabled(*command)) perform(*command);
        // ⌘ with an arrow is no menu's: the body moves the caret to the line's or its own edge.
        bool arrow = keyCode >= USKeyboard::leftArrow && keyCode <= USKeyboard::upArrow;
        // A key that matches a command stops here even when the command is disabled, so it is not
        // typed into the body. Command with the left arrow goes on to the editor, while Control
        // with the left arrow does not.
        if (command || !arrow || (flags & EventFlags::control)) return;
    }
    if (!note_) return;
    changed(note_->editor.key(keyCode, flags, USKeyboard::characters(keyCode, shift).value_or(u"")));
}

void NotesApp::type(std::u16string_view text) {
    // Typing text yields no outcome; only keys and clicks can close the sheet.
    if (linkSheet_) return linkSheet_->type(text);
    if (note_) changed(note_->editor.type(text));
}

bool NotesApp::select(UTF16Range range) {
    // A range that reaches outside the body is refused, not clamped.
    if (!note_ || !note_->editor.body().contains(range)) return false;
    changed(note_->editor.select(range));
    return true;
}

bool NotesApp::replaceSelection(std::u16string_view text) {
    if (!note_) return false;
    changed(note_->editor.replaceSelection(text));
    return true;
}

void NotesApp::compose(std::u16string_view text, int64_t caret) {
    if (linkSheet_) return;  // the sheet's fields show the committed text only
    if (note_) changed(note_->editor.compose(text, caret));
}

void NotesApp::commit(std::u16string_view text) {
    if (linkSheet_) return linkSheet_->type(text);
    if (note_) changed(note_->editor.commit(text));
}

bool NotesApp::pressMenu(const std::vector<std::string>& path) { return menuBar_->press(path); }

void NotesApp::click(SessionPoint point, bool extend) {
    if (!note_) return;
    if (linkSheet_) {
        // The sheet takes presses only; a drag over it is ignored.
        if (!extend) linkSheetDid(linkSheet_->click(point));
        return;
    }
    auto& editor = note_->editor;
    // Settles any pending scroll first, so that the point is looked up against the text where it
    // now shows.
    auto shown = layout();
    if (extend) {
        // A drag goes on past the body's edges; the text may have changed since the press.
        UTF16Offset from = std::min(pressed_, editor.body().length());
        UTF16Offset to = shown->caretOffset(point);
        // A selection is a location and a length, whichever way the drag went: a press at 8
        // dragged back to 3 gives {3, 5}.
        changed(editor.select({std::min(from, to), std::max(from, to) - std::min(from, to)}));
        return;
    }
    // The text view fills its scroll area: a click in its margins goes to the nearest character edge.
    if (!contains(scrollAreaFrame, point)) return;
    // A click closes the undo group, so that typing before and after it is undone separately.
    editor.endUndoGroup();
    // A click on a checkbox ticks the item and leaves pressed_ alone, so it does not become the
    // start of a drag.
    if (auto item = shown->checkboxAt(point)) {
        changed(editor.toggleCheckedAt(*item));
        return;
    }
    pressed_ = shown->caretOffset(point);
    changed(editor.select({pressed_, 0_u16}));
}

void NotesApp::scroll(SessionPoint point, double delta) {
    if (!note_ || !contains(scrollAreaFrame, point)) return;
    // From where the body shows now.
    if (note_->keeps != ScrollKeeps::nothing) layout();
    // A positive delta goes down the text. The sum may leave the valid range for now: from 20, a
    // delta of -50 gives -30, which the next layout() clamps to 0.
    note_->scrolled += delta;
    // A caret mark has been settled above. Left pending, it would outrank this one and pull the
    // view back to the caret.
    keepScrolled(ScrollKeeps::height);
}

// Goes from the innermost frame outwards, as each lies within the next. With a note open, (400,
// 120) is the text area, (380, 112) the scroll area and (100, 60) the window.
std::optional<AXElement> NotesApp::elementAt(SessionPoint point) const {
    if (note_ && contains(bodyArea, point)) return textAreaElement_.element();
    if (contains(scrollAreaFrame, point)) return scrollAreaElement_.element();
    if (contains(windowFrame, point)) return windowElement_.element();
    return std::nullopt;
}

// keyDown() asks this before it calls perform(), which itself checks only that a note is open. The
// menu bar is given the same test as a callback.
bool NotesApp::enabled(NotesCommand command) const {
    if (!note_) return false;
    switch (command) {
        case NotesCommand::undo: return note_->editor.canUndo();
        case NotesCommand::redo: return note_->editor.canRedo();
        case NotesCommand::check: return note_->editor.touchesChecklist();
        case NotesCommand::title:
        case NotesCommand::heading:
        case NotesCommand::subheading:
        case NotesCommand::body:
        case NotesCommand::monospaced:
        case NotesCommand::bulletedList:
        case NotesCommand::dashedList:
        case NotesCommand::numberedList:
        case NotesCommand::checklist:
        case NotesCommand::blockQuote:
        case NotesCommand::indent:
        case NotesCommand::outdent:
        case NotesCommand::bold:
        case NotesCommand::italic:
        case NotesCommand::underline:
        case NotesCommand::strike:
        case NotesCommand::table:
        case NotesCommand::divider:
        case NotesCommand::copyStyle: return true;
        case NotesCommand::link: return true;
        case NotesCommand::paste:
        case NotesCommand::pasteAndMatchStyle: {
            // Any item is enough here; what it holds is looked at when it is pasted.
            auto items = pasteboards_.itemTypes(PasteboardName::general);
            return items && !items->empty();
        }
        // Stricter than paste: the font pasteboard must hold something that can be read as a
        // style.
        case NotesCommand::pasteStyle: return NotesPaste::style(pasteboards_.items(PasteboardName::font)).has_value();
    }
    return false;
}

bool NotesApp::alternate(NotesCommand command) const {
    return command == NotesCommand::check && note_ && note_->editor.firstChecklistItemTicked();
}

void NotesApp::perform(NotesCommand command) {
    if (!note_) return;
    auto& editor = note_->editor;
    switch (command) {
        case NotesCommand::undo: changed(editor.undo(options_.faults.undoKeepsStyles)); return;
        case NotesCommand::redo: changed(editor.redo()); return;
        case NotesCommand::title: changed(editor.setParagraphStyle(StoredStyle::title)); return;
        case NotesCommand::heading: changed(editor.setParagraphStyle(StoredStyle::heading)); return;
        case NotesCommand::subheading: changed(editor.setParagraphStyle(StoredStyle::subheading)); return;
        // Body text is stored as the absence of a paragraph style, hence no value here.
        case NotesCommand::body: changed(editor.setParagraphStyle(std::nullopt)); return;
        case NotesCommand::monospaced: changed(editor.setParagraphStyle(StoredStyle::monospaced)); return;
        case NotesCommand::bulletedList: changed(editor.toggleList(StoredStyle::bullet)); return;
        case NotesCommand::dashedList: changed(editor.toggleList(StoredStyle::dashed)); return;
        case NotesCommand::numberedList: changed(editor.toggleList(StoredStyle::numbered)); return;
        case NotesCommand::checklist: changed(editor.toggleList(StoredStyle::checklist)); return;
        case NotesCommand::check: changed(editor.toggleChecked()); return;
        case NotesCommand::blockQuote: changed(editor.toggleBlockQuote()); return;
        case NotesCommand::indent: changed(editor.indent(1)); return;
        case NotesCommand::outdent: changed(editor.indent(-1)); return;
        case NotesCommand::bold: changed(editor.toggle(CharacterStyle::bold)); return;
        case NotesCommand::italic: changed(editor.toggle(CharacterStyle::italic)); return;
        case NotesCommand::underline: changed(editor.toggle(CharacterStyle::underline)); return;
        case NotesCommand::strike: changed(editor.toggle(CharacterStyle::strike)); return;
        case NotesCommand::paste: paste(false); return;
        case NotesCommand::pasteAndMatchStyle: paste(true); return;
        case NotesCommand::table: {
            // NotesSim's guess: a selection becomes the table, a line a row and a tab a cell boundary;
            // with none, the table is empty, two rows of two cells.
            std::vector<std::vector<std::string>> rows;
            // Selecting "a", tab, "b", line feed, "c" gives the rows {a, b} and {c}: rows are not
            // padded to equal length. A line feed at the very end adds no row.
            std::string selected = Unicode::fromUTF16(editor.selectedText());
            for (size_t start = 0; start < selected.size();) {
                size_t end = std::min(selected.find('\n', start), selected.size());
                auto& row = rows.emplace_back();
                std::string_view line = std::string_view(selected).substr(start, end - start);
                // The test is <= so that the cell after a trailing tab is kept: "a" and a tab give
                // {a, empty}. An empty line likewise becomes a row of one empty cell.
                for (size_t cell = 0; cell <= line.size();) {
                    size_t tab = std::min(line.find('\t', cell), line.size());
                    row.emplace_back(line.substr(cell, tab - cell));
                    cell = tab + 1;
                }
                start = end + 1;
            }
            if (rows.empty()) rows = {{"", ""}, {"", ""}};
            insertAttachment({newUUIDString(), HTMLImport::tableUTI, std::nullopt, std::move(rows)});
            return;
        }
        case NotesCommand::divider: insertAttachment({newUUIDString(), HTMLImport::dividerUTI, std::nullopt, {}}); return;
        case NotesCommand::link: link(); return;
        case NotesCommand::copyStyle:
            // Cleared first, so that the pasteboard holds nothing but the new style.
            pasteboards_.clearContents(PasteboardName::font);
            pasteboards_.writeItems(PasteboardName::font, {NotesPaste::styleItem(editor.selectedStyle())});
            return;
        case NotesCommand::pasteStyle:
            // Read again, not taken from enabled(): the pasteboard may have changed since.
            if (auto style = NotesPaste::style(pasteboards_.items(PasteboardName::font))) changed(editor.setCharacterStyle(*style));
            return;
    }
}

void NotesApp::paste(bool matchStyle) {
    // The pasteboard and the typing attributes are read now, even when the paste lands later, so
    // what is copied during the delay does not alter it.
    PastedContent content = NotesPaste::content(pasteboards_.items(PasteboardName::general), note_->editor.typingAttributes(),
                                                matchStyle, options_.guesses, options_.faults);
    if (!options_.faults.delayPaste) return land(std::move(content));
    // The timer is held in delayedPastes_, which display() empties, as the paste was meant for the
    // note then open.
    delayedPastes_.push_back(Timer::oneShot(loop_, NotesFaults::pasteDelay, [this, content = std::move(content)] {
        if (note_) land(content);
    }));
}

// Each attachment gets its look before the body with its character goes in, so a layout made
// afterwards can draw it.
void NotesApp::land(PastedContent content) {
    for (auto& attachment : content.attachments) {
        show(attachment);
        // A lost attachment still shows in the editor, but it is not queued for saving, and
        // saveNow() takes its character out of the stored body.
        if (options_.faults.loseAttachment)
            lostAttachments_.insert(attachment.identifier);
        else
            newAttachments_.push_back(std::move(attachment));
    }
    changed(note_->editor.paste(content.body, {.touchNextParagraph = options_.faults.changeNeighbour,
                                               .groupFollowing = options_.faults.groupUndo}));
}

void NotesApp::insertAttachment(ImportedAttachment attachment) {
    // Copies the identifier and type before the attachment is moved away below.
    ParsedRun run{.attachmentID = attachment.identifier, .attachmentUTI = attachment.typeUTI};
    show(attachment);
    newAttachments_.push_back(std::move(attachment));
    // U+FFFC, the object replacement character, holds the attachment's place in the text; its run
    // names the attachment.
    changed(note_->editor.insertBlock(EditorBuffer(u"\uFFFC", run)));
}

// Only opens the sheet, filled with the selected text. The note stays unchanged until
// linkSheetDid() is told that the sheet was confirmed.
void NotesApp::link() {
    note_->editor.endUndoGroup();
    linkSheet_ = std::make_unique<NotesLinkSheet>(windowFrame, Unicode::fromUTF16(note_->editor.selectedText()));
}

void NotesApp::linkSheetDid(NotesLinkSheet::Outcome outcome) {
    if (outcome == NotesLinkSheet::Outcome::none) return;
    // Taken out first, so that the sheet already counts as closed when the changes below are
    // reported, while its text and address last to the end of this function.
    auto sheet = std::move(linkSheet_);
    if (outcome == NotesLinkSheet::Outcome::cancelled || !note_) return;
    auto& editor = note_->editor;
    // Without a text of its own the link shows its address.
    const auto& text = sheet->text().empty() ? sheet->address() : sheet->text();
    // Text left as it was is not replaced, so its other attributes stay and only the link is set.
    if (text != editor.selectedText()) {
        // Read before the replacement moves the selection. The new text is then selected for
        // setLink() to work on: {4, 3} replaced by five characters becomes {4, 5}.
        UTF16Offset start = editor.selection().location;
        changed(editor.replaceSelection(text));
        changed(editor.select({start, UTF16Offset(text.size())}));
    }
    changed(editor.setLink(Unicode::fromUTF16(sheet->address())));
}

Clock::Duration NotesApp::saveLag() const {
    // The fault can only lengthen the lag: a configured one above lateSaveLag stays.
    if (options_.faults.saveLate) return std::max<Clock::Duration>(options_.saveLag, NotesFaults::lateSaveLag);
    return options_.saveLag;
}

void NotesApp::changed(EditorChanges changes) {
    // Text and selection changes bring the caret into view. A change of attributes alone may alter
    // the text's height, so it only has the scroll's limit checked.
    if (note_ && (changes.text || changes.selection)) keepScrolled(ScrollKeeps::caret);
    else if (note_ && changes.attributes) keepScrolled(ScrollKeeps::height);
    notify(changes);
    // A pending save is not pushed back by further edits. The lag counts from the first unsaved
    // one, so steady typing cannot put the save off.
    if (changes.body() && !pendingSave_) pendingSave_ = Timer::oneShot(loop_, saveLag(), [this] { saveNow(); });
}

void NotesApp::notify(EditorChanges changes) {
    if (changes.text || (changes.attributes && options_.guesses.attributeChangeNotifiesValue))
        tree_.post(textAreaElement_.element(), "AXValueChanged");
    if (changes.selection) tree_.post(textAreaElement_.element(), "AXSelectedTextChanged");
}

// The order of the enumerators is their priority, so a weaker mark does not replace a stronger one
// still waiting for layout(). A note must be open.
void NotesApp::keepScrolled(ScrollKeeps keeps) { note_->keeps = std::max(note_->keeps, keeps); }

void NotesApp::saveNow() {
    // Without a pending save there is nothing to write, so display() can call this whether or not
    // the note was edited.
    if (!pendingSave_ || !note_) return;
    pendingSave_.reset();
    // A copy, so that taking out lost attachments for the store leaves the editor's body as it is.
    EditorBuffer shown = note_->editor.body();
    auto runs = shown.runs();
    // From last to first, so that a removal does not shift the ranges still to be visited: taking
    // out the character at 9 leaves a run at 4 in place.
    for (auto placed = runs.rbegin(); placed != runs.rend(); ++placed)
        if (placed->attributes.attachmentID && lostAttachments_.contains(*placed->attributes.attachmentID))
            shown.replace(placed->range, {});
    ParsedNote body = shown.stored();
    try {
        library_.saveEditedBody(note_->pk, body, HTMLImport::title(body), loop_.clock().now().secondsSinceReferenceDate);
        note_->title = HTMLImport::title(body);
        saveNewAttachments(body);
    } catch (const std::exception& failure) {
        // The edit stays in the editor and is saved with the next try, as Notes keeps an unsaved edit.
        Log::error("write", "NotesSim 没能保存笔记 {}：{}", note_->uuid, failure.what());
        // The timer was reset above, so without a new one nothing would try again until the next
        // edit.
        pendingSave_ = Timer::oneShot(loop_, saveLag(), [this] { saveNow(); });
    }
}

void NotesApp::saveNewAttachments(const ParsedNote& body) {
    // An attachment whose character is gone (undone, deleted) waits: a redo may bring it back.
    std::vector<ImportedAttachment> saved;
    std::erase_if(newAttachments_, [&](ImportedAttachment& attachment) {
        bool inBody = std::any_of(body.runs.begin(), body.runs.end(),
                                  [&](const ParsedRun& run) { return run.attachmentID == attachment.identifier; });
        if (inBody) saved.push_back(std::move(attachment));
        return inBody;
    });
    HTMLImport::addAttachments(library_, note_->pk, saved);
}

std::optional<NotesApp::Observation> NotesApp::observe() const {
    if (!note_) return std::nullopt;
    // The selection and body are the editor's, with unsaved edits and the characters of lost
    // attachments. The title is the one last loaded or saved.
    return Observation{note_->uuid, note_->title, note_->editor.selection(), note_->editor.body().stored()};
}

// The pointer is good only until display() replaces note_.
const NotesEditor* NotesApp::editor() const { return note_ ? &note_->editor : nullptr; }

const std::string& NotesApp::noteUUID() const {
    // Gives the returned reference something to refer to when no note is open.
    static const std::string none;
    return note_ ? note_->uuid : none;
}

SessionRect NotesApp::bodyFrame() const { return bodyArea; }

SessionRect NotesApp::visibleFrame() const { return scrollAreaFrame; }

SessionRect NotesApp::textFrame() const {
    // Called for its effect on note_->scrolled; the layout itself is not needed. A note must be
    // open, here and in the layout methods below.
    if (note_->keeps != ScrollKeeps::nothing) layout();
    return scrolledFrame();
}

SessionRect NotesApp::scrolledFrame() const {
    SessionRect frame = bodyArea;
    // Scrolled down by 150, the text starts at 120 - 150 = -30. The size stays that of bodyArea,
    // however long the text is.
    frame.y -= note_->scrolled;
    return frame;
}

UTF16Range NotesApp::visibleRange() const {
    // Measured against the scroll area and not bodyArea, as lines also show in the margins above
    // and below the body: from 112 to 740.
    return layout()->visibleRange(scrollAreaFrame.y, scrollAreaFrame.y + scrollAreaFrame.height);
}

std::shared_ptr<const EditorLayout> NotesApp::layout() const {
    auto shown = layOut();
    // Settled once a layout tells where the caret and the text's end stand, so that an edit costs no
    // layout of its own: one is made again only when the scroll moves.
    if (note_->keeps == ScrollKeeps::nothing) return shown;
    // A reference into the open note, so this const method does move the scroll.
    double& scrolled = note_->scrolled;
    double before = scrolled;
    if (note_->keeps == ScrollKeeps::caret) {
        const SessionRect& caret = shown->cell(note_->editor.caret().value());
        // The body's bottom edge is at 720. A caret cell at 710 with height 20 ends 10 below it
        // and scrolls down by 10; one at 100 lies 20 above the top edge and scrolls up by 20.
        double below = caret.y + caret.height - (bodyArea.y + bodyArea.height);
        if (caret.y < bodyArea.y) scrolled -= bodyArea.y - caret.y;
        else if (below > 0) scrolled += below;
    }
    note_->keeps = ScrollKeeps::nothing;
    const auto& lines = shown->lines();
    // A difference between two tops, so the scroll offset cancels out. Text 900 high in the 600 of
    // bodyArea can scroll by at most 300; text that fits stays at 0.
    double height = lines.back().top + lines.back().height - lines.front().top;
    scrolled = std::clamp(scrolled, 0.0, std::max(height - bodyArea.height, 0.0));
    // The first layout was made at the old offset, so a moved scroll needs another at the new one.
    return scrolled == before ? shown : layOut();
}

std::shared_ptr<const EditorLayout> NotesApp::layOut() const {
    const auto& editor = note_->editor;
    const auto& body = editor.body();
    // An empty last paragraph shows what typing there carries on (a new list item's marker) while the
    // caret is in it; else a body paragraph, which is all Notes keeps of it.
    std::optional<ParsedRun> end;
    // True for an empty body as well as after a final line feed. The length is tested first
    // because back() must not be called on empty text.
    bool emptyEnd = body.length() == 0_u16 || body.text().back() == u'\n';
    if (emptyEnd && editor.selection() == UTF16Range{body.length(), 0_u16}) {
        end = editor.typingAttributes();
    } else if (emptyEnd && body.length() > 0_u16) {
        // Only for a body with text, since an empty one has no last line feed to ask about.
        end = editor.afterLastLineFeed();
    }
    auto frame = scrolledFrame();
    // The cached layout is used again only if the body's revision, the end paragraph, the frame
    // and the looks counter all match. It is shared, so a caller such as click() can go on using
    // one that has since been replaced.
    if (!laidOut_ || laidOut_->body != body.revision() || laidOut_->end != end || laidOut_->frame != frame ||
        laidOut_->looks != looksChanges_)
        laidOut_ = LaidOut{body.revision(), end, frame, looksChanges_, std::make_shared<const EditorLayout>(body, frame, looks_, end)};
    return laidOut_->layout;
}

std::optional<std::string> NotesApp::picture(const std::string& identifier) const {
    // What was pasted here is answered from memory; a stored picture is read from its file at each
    // call.
    if (auto held = pictureBytes_.find(identifier); held != pictureBytes_.end()) return held->second;
    if (auto file = pictureFiles_.find(identifier); file != pictureFiles_.end()) return FileContents::read(file->second);
    return std::nullopt;
}

// The first selected note that is neither deleted nor locked. Failing that, the first such note in
// the order of allNotesQuery, unless selectedOnly is set.
std::optional<std::string> NotesApp::frontNoteUUID(bool selectedOnly) {
    return library_.database().read([&](SQLiteConnection& db) -> std::optional<std::string> {
        StoreCatalog catalog(db);
        auto usable = [&](const NoteRow& row) { return !catalog.isDeleted(row) && !row.locked; };
        for (const auto& key : db.column("SELECT ZNOTE FROM ZNOTESSIMSELECTION ORDER BY ZPOSITION")) {
            auto row = StoreCatalog::note(db, sqlInt64(key));
            if (row && usable(*row)) return row->uuid;
        }
        if (selectedOnly) return std::nullopt;
        for (const auto& row : StoreCatalog::fetchNotes(db, StoreCatalog::allNotesQuery))
            if (usable(row)) return row.uuid;
        return std::nullopt;
    });
}

// Uses display() and not open(), as the note comes from the selection and need not be written back
// to it. With no usable note selected, the one on show stays.
bool NotesApp::openSelected() {
    auto uuid = frontNoteUUID(true);
    return uuid && display(*uuid);
}

}  // namespace velloran
