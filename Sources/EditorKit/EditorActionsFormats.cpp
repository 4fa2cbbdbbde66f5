// The trigger application and the prepared format and paste commands of the editor actions.
#include <array>
#include <chrono>

#include "EditorKit/EditorActions.h"
#include "EditorKit/EditorEnvironment.h"
#include "EditorKit/MenuCatalog.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/HTMLEscape.h"
#include "Platform/Tasks/CurrentCancellation.h"
#include "Platform/Tasks/PollUntil.h"
#include "Platform/Tasks/Sleep.h"
#include "Platform/Text/AttributedText.h"
#include "Platform/Text/FontCatalogue.h"
#include "Platform/Text/RTF.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

constexpr auto linkPoll = std::chrono::milliseconds(5);
constexpr auto linkWait = std::chrono::milliseconds(200);
// Notes takes a posted ⌘Z back a moment after it was sent.
constexpr auto undoPoll = std::chrono::milliseconds(5);
constexpr auto undoWait = std::chrono::milliseconds(200);
// Notes may set the italic font a moment after the press.
constexpr auto italicSettle = std::chrono::milliseconds(20);
// Notes' size of body text, for a first character whose font cannot be read.
constexpr double bodyFontSize = 13;

constexpr std::array<std::string_view, 5> pasteboardCommands = {"paste", "copy-style", "paste-style", "native-markdown",
                                                                 "paste-match"};

std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

ClipboardLoan::Item characterStyle(std::string_view rtf) {
    ClipboardLoan::Item item;
    item.values[std::string(PasteboardType::characterStyle)] = bytes(rtf);
    return item;
}

ClipboardLoan::Item htmlLink(std::string_view address, std::string_view text) {
    std::string html = "<html><head><meta charset=\"utf-8\"></head><body><a href=\"" + HTMLEscape::textAndQuotes(address) +
                       "\">" + HTMLEscape::textAndQuotes(text) + "</a></body></html>";
    ClipboardLoan::Item item;
    item.values[std::string(PasteboardType::html)] = bytes(html);
    return item;
}

// The point size of the first character of the range, as Notes reports its font.
double fontSize(const EditorSnapshot& snapshot, UTF16Offset index) {
    auto sample = snapshot.sessionAttributed({index, 1_u16});
    for (const auto& run : sample.runs) {
        if (run.range.location > 0_u16 || run.range.end() <= 0_u16) continue;
        const auto* font = member(run.attributes, "AXFont");
        const auto* dict = font ? font->as<SessionDict>() : nullptr;
        const auto* size = dict ? member(*dict, "AXFontSize") : nullptr;
        auto points = size ? size->number() : std::nullopt;
        if (points && *points > 0) return *points;
    }
    return bodyFontSize;
}

std::string monospacedStyle(double size) {
    TextAttributes look;
    look.fontName = std::string(FontCatalogue::monospacedSystemFont(FontWeight::regular).name);
    look.fontSize = size;
    return RTF::write(AttributedText("x", look));
}

}  // namespace

void EditorActions::press(std::string_view command, const EditorSnapshot& snapshot,
                          const std::shared_ptr<ClipboardLoan>& loan) {
    MenuCatalog(*this, environment_).press(command, snapshot, loan.get());
}

std::shared_ptr<ClipboardLoan> EditorActions::lend(PasteboardName board, const std::vector<ClipboardLoan::Item>& items) {
    auto loan = ClipboardLoan::begin(environment_.clipboardLoans(), board);
    loan->write(items);
    return loan;
}

Task<void> EditorActions::apply(Trigger trigger, EditorSnapshot snapshot, std::optional<UTF16Offset> lineOffset, bool labOnly) {
    auto current = co_await prepared(snapshot, labOnly);
    UTF16Offset markerStart = lineOffset.value_or(snapshot.lineRange().location) + trigger.markerRange.location;
    UTF16Offset markerEnd = markerStart + trigger.markerRange.length;
    // What the user types after the conversion keeps the look the marker had.
    std::optional<std::string> typingStyle;
    if (trigger.isInline && trigger.command != "link") typingStyle = snapshot.sessionCharacterStyleRTF(markerEnd - 1_u16, std::nullopt);
    if (trigger.isInline && trigger.command == "link" && trigger.linkURL) {
        co_await applyLink(trigger, current, markerStart);
        co_return;
    }
    auto cancellation = co_await currentCancellation();
    bool undoSent = false;
    std::exception_ptr failure;
    try {
        bool replacing = !trigger.markerRange.isEmpty() || !trigger.replacement.empty();
        UTF16Range marker{markerStart, trigger.markerRange.length};
        auto replaced = replacing ? replaceRange(marker, trigger.replacement, current) : current;
        if (library_->readOnly()) throw VelloranError::readOnlyMode;
        try {
            co_await applyFormat(trigger, snapshot, replaced, markerStart, std::move(typingStyle));
        } catch (...) {
            // Without a replacement a ⌘Z would take back the user's own last edit.
            if (replacing && !cancellation.isCancelled() && !library_->readOnly()) undoSent = takeBack(replaced);
            throw;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !cancellation.isCancelled()) co_await putCaretBack(snapshot, undoSent);
    if (failure) std::rethrow_exception(failure);
}

Task<void> EditorActions::putCaretBack(EditorSnapshot snapshot, bool undoSent) {
    try {
        std::optional<EditorSnapshot> body;
        bool behind = false;
        auto back = [&] {
            try {
                body = notesAX_.capture(snapshot.uuid);
            } catch (...) {
                // The user went to another application: Notes keeps the note, and the keys they typed for
                // it go there, behind them.
                body = notesAX_.readBehind(snapshot);
                if (!body) throw;
                behind = true;
            }
            return body->text == snapshot.text;
        };
        // Only a body back to the user's text: anything else is not ours to move in.
        if (!co_await pollUntil(undoSent ? undoWait : Clock::Duration::zero(), undoPoll, back)) co_return;
        // Notes selects what an undo brought back, and a dropped write leaves its range selected: the
        // user's next key must not replace it.
        if (body->selection == snapshot.selection || body->isComposing()) co_return;
        if (behind)
            desktop_.accessibility->setAttribute(body->element, "AXSelectedTextRange", snapshot.selection);
        else
            setSelection(snapshot.selection, *body);
    } catch (...) {
        // The failure that led here is the one to report, whatever breaks while the caret goes back (the
        // note's identification reads the database).
    }
}

Task<void> EditorActions::applyLink(Trigger trigger, EditorSnapshot current, UTF16Offset markerStart) {
    UTF16Range marker{markerStart, trigger.markerRange.length};
    std::exception_ptr refused;
    try {
        auto selected = setSelection(marker, current);
        auto loan = lend(PasteboardName::general, {htmlLink(*trigger.linkURL, trigger.replacement)});
        // The press proves the body still as selected.
        press("paste", selected, loan);
    } catch (...) {
        refused = std::current_exception();
    }
    // Nothing was pasted: the marker stays as typed, and not selected. A paste pressed is left alone,
    // even when it shows late.
    if (refused) co_await putCaretBack(current, false);
    if (refused) std::rethrow_exception(refused);
    auto expected = current.text.replacing(marker, trigger.replacement);
    // Notes shows a paste a moment later; the loan gives the pasteboard back by itself.
    std::optional<EditorSnapshot> linked;
    auto shown = [&] {
        try {
            linked = notesAX_.capture(current.uuid);
        } catch (const VelloranError&) {
            return false;
        }
        return linked->text.utf8() == expected;
    };
    if (!co_await pollUntil(linkWait, linkPoll, shown)) throw VelloranError::conflict;
    UTF16Offset after = markerStart + UTF16Offset(Unicode::utf16Length(trigger.replacement));
    setSelection({after, 0_u16}, *linked);
}

Task<void> EditorActions::applyFormat(Trigger trigger, EditorSnapshot snapshot, EditorSnapshot replaced,
                                      UTF16Offset markerStart, std::optional<std::string> typingStyle) {
    const auto& command = trigger.command;
    if (!trigger.isInline) {
        bool checked = command == "checked-checklist";
        press(checked ? "checklist" : command, replaced, nullptr);
        if (checked) press("check", notesAX_.capture(snapshot.uuid), nullptr);
        co_return;
    }
    UTF16Range text{markerStart, UTF16Offset(Unicode::utf16Length(trigger.replacement))};
    // `replaced` is the reading just made after the replacement.
    auto selected = setSelection(text, replaced);
    std::shared_ptr<ClipboardLoan> styleLoan;
    if (command == "inline-mono") {
        styleLoan = lend(PasteboardName::font, {characterStyle(monospacedStyle(fontSize(selected, text.location)))});
        press("paste-style", selected, styleLoan);
    } else if (!selected.sessionHasInlineStyle(command, text)) {
        press(command, selected, nullptr);
        if (command == "italic") {
            co_await sleepFor(italicSettle);
            auto pressed = notesAX_.checked(selected, true);
            // Some fonts have no italic face for the menu to choose: paste one in its place.
            if (!pressed.sessionHasInlineStyle("italic", text)) {
                auto italic = snapshot.sessionCharacterStyleRTF(markerStart + trigger.markerRange.length - 1_u16, "italic");
                styleLoan = lend(PasteboardName::font, {characterStyle(italic)});
                press("paste-style", pressed, styleLoan);
            }
        }
    }
    auto atEnd = setSelection({text.end(), 0_u16}, notesAX_.capture(snapshot.uuid));
    // Notes carries strike on to what is typed at the caret unless it is pressed off there. The presses
    // at the caret prove the body still as `atEnd` shows it: text and caret stay.
    if (command == "strike") press("strike", atEnd, nullptr);
    if (typingStyle) {
        std::vector<ClipboardLoan::Item> items{characterStyle(*typingStyle)};
        if (styleLoan)
            styleLoan->replaceOwned(items);
        else
            styleLoan = lend(PasteboardName::font, items);
        press("paste-style", atEnd, styleLoan);
    }
}

bool EditorActions::takeBack(const EditorSnapshot& replaced) {
    try {
        auto now = notesAX_.capture(replaced.uuid);
        if (now.text != replaced.text) return false;
        sendKey(USKeyboard::z, EventFlags::command, now);
        return true;
    } catch (const VelloranError&) {
        // The failure that led here is the one to report.
        return false;
    }
}

Task<void> EditorActions::format(std::string command, EditorSnapshot snapshot, bool labOnly) {
    for (auto pasteboardCommand : pasteboardCommands)
        if (command == pasteboardCommand)
            throw VelloranError::invalidArgument("剪贴板命令必须走完整保存路径。");
    co_await prepare(snapshot, labOnly);
    press(command, snapshot, nullptr);
}

Task<void> EditorActions::paste(std::vector<ClipboardLoan::Item> items, EditorSnapshot snapshot, bool labOnly) {
    co_await prepare(snapshot, labOnly);
    auto loan = lend(PasteboardName::general, items);
    press("paste", notesAX_.checked(snapshot, true), loan);
}

Task<void> EditorActions::pasteStyle(std::string rtf, EditorSnapshot snapshot, bool labOnly) {
    co_await prepare(snapshot, labOnly);
    auto loan = lend(PasteboardName::font, {characterStyle(rtf)});
    press("paste-style", notesAX_.checked(snapshot, true), loan);
}

}  // namespace velloran
