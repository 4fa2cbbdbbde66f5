// Inline styles toggled on a selection through Notes' commands, and repaired by pasting where the
// commands cannot finish the job.
#include <chrono>

#include "EditorKit/EditorActions.h"
#include "EditorKit/EditorEnvironment.h"
#include "EditorKit/MenuCatalog.h"
#include "EditorKit/ToolbarRuntime.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Tasks/PollUntil.h"
#include "Platform/Tasks/Sleep.h"
#include "Platform/Text/RTF.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// How long a press has to show in the styles, read this often; at most this many presses.
constexpr auto pressWait = std::chrono::milliseconds(800);
constexpr auto pressReading = std::chrono::milliseconds(40);
constexpr int pressLimit = 2;
constexpr auto toggleSettle = std::chrono::milliseconds(60);
// How long a pasted run has to read back as the text it replaced, read this often.
constexpr auto pasteWait = std::chrono::seconds(1);
constexpr auto pasteReading = std::chrono::milliseconds(20);
constexpr auto underlineStylePause = std::chrono::milliseconds(60);
constexpr auto stylePause = std::chrono::milliseconds(40);

std::vector<uint8_t> utf8Data(std::string_view text) { return {text.begin(), text.end()}; }

ClipboardLoan::Item fontItem(std::string_view rtf) {
    ClipboardLoan::Item item;
    item.values[std::string(PasteboardType::characterStyle)] = utf8Data(rtf);
    return item;
}

// The text as rich text, UTF-8 and UTF-16 behind a byte-order mark, as a copy from a text view gives it.
ClipboardLoan::Item richText(const AttributedText& text) {
    ClipboardLoan::Item item;
    item.values[std::string(PasteboardType::rtf)] = utf8Data(RTF::write(text));
    item.values[std::string(PasteboardType::plainText)] = utf8Data(text.text());
    std::vector<uint8_t> utf16{0xFF, 0xFE};
    for (char16_t unit : Unicode::toUTF16(text.text())) {
        utf16.push_back(static_cast<uint8_t>(unit & 0xFF));
        utf16.push_back(static_cast<uint8_t>(unit >> 8));
    }
    item.values[std::string(PasteboardType::utf16PlainText)] = std::move(utf16);
    return item;
}

// The loan's first write claims the pasteboard; the later ones of the same operation replace it.
void lendOnce(ClipboardLoan& loan, bool& claimed, const ClipboardLoan::Item& item) {
    if (claimed) {
        loan.replaceOwned({item});
    } else {
        loan.write({item});
        claimed = true;
    }
}

}  // namespace

Task<void> ToolbarRuntime::toggleInline(std::string style, EditorSnapshot snapshot, bool labOnly) {
    auto& notesAX = shared_.actions.notesAX();
    MenuCatalog menus(shared_.actions, shared_.actions.environment());
    const auto range = snapshot.selection;
    // Links keep their underline when it comes off the rest, so the later readings leave them out.
    const bool withoutLinks = style == "underline";
    auto readingOf = [&](const EditorSnapshot& reading) { return reading.sessionCoverage(style, range, withoutLinks); };
    auto reading = [&] { return readingOf(notesAX.capture(snapshot.uuid)); };
    // Decided once: a selection only partly styled is completed, never cleared.
    auto initial = snapshot.sessionCoverage(style, range);
    const bool adding = !initial.all;
    auto finished = [adding](const StyleCoverage& coverage) { return adding ? coverage.all : !coverage.any; };

    co_await shared_.actions.prepare(snapshot, labOnly);
    if (style == "underline") {
        // The Underline command would also take the underline off links.
        if (adding)
            menus.press(style, notesAX.checked(snapshot, true));
        else
            co_await clearUnderline(range, snapshot);
    } else {
        auto previous = initial;
        for (int press = 0; press < pressLimit; ++press) {
            auto fresh = notesAX.checked(snapshot, true);
            if (press == 0)
                menus.press(style, fresh);
            else
                menus.pressKey(style, fresh);
            StyleCoverage latest;
            co_await pollUntil(pressWait, pressReading, [&] {
                latest = reading();
                return latest != previous;
            });
            if (finished(latest)) break;
            previous = latest;
        }
        if (style == "italic") {
            // Faces without an italic stay upright under the command: each run gets a pasted style.
            auto after = notesAX.capture(snapshot.uuid);
            if (!finished(readingOf(after)))
                co_await pasteStylePerRun(range, after, [adding](const SessionDict& attributes) {
                    return EditorSnapshot::styleRTF(attributes, adding, std::nullopt);
                });
        }
    }
    co_await sleepFor(toggleSettle);
    auto last = notesAX.capture(snapshot.uuid);
    if (last.text != snapshot.text) throw VelloranError::conflict;
    if (!finished(readingOf(last)))
        throw VelloranError::readFailed(adding ? "样式没有完全加上，请再试一次。" : "样式没有完全去掉，请再试一次。");
    try {
        shared_.actions.select(range, last);
    } catch (const std::exception&) {
        // The style is right; the selection is only a courtesy.
    }
}

Task<void> ToolbarRuntime::clearUnderline(UTF16Range range, EditorSnapshot snapshot) {
    auto& notesAX = shared_.actions.notesAX();
    MenuCatalog menus(shared_.actions, shared_.actions.environment());
    std::vector<StyledRun> runs;
    for (auto& run : snapshot.sessionRuns(range))
        if (EditorSnapshot::has("underline", run.attributes) && !EditorSnapshot::has("link", run.attributes))
            runs.push_back(std::move(run));
    auto& loans = shared_.actions.environment().clipboardLoans();
    auto general = ClipboardLoan::begin(loans, PasteboardName::general);
    auto font = ClipboardLoan::begin(loans, PasteboardName::font);
    bool generalClaimed = false;
    bool fontClaimed = false;
    // From the last run back, so that a paste never moves a run still to come.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        auto capture = notesAX.capture(snapshot.uuid);
        if (capture.text != snapshot.text) throw VelloranError::conflict;
        auto rich = capture.sessionRTF(run->range);
        rich.updateAttributes({0_u16, UTF16Offset(rich.length())}, [](TextAttributes& look) { look.underline = false; });
        auto style = EditorSnapshot::styleRTF(run->attributes, std::nullopt, false);
        auto selected = shared_.actions.select(run->range, capture);
        lendOnce(*general, generalClaimed, richText(rich));
        menus.press("paste", selected, general.get());

        std::optional<EditorSnapshot> settled;
        auto readBack = [&] {
            try {
                settled = notesAX.capture(snapshot.uuid);
            } catch (const VelloranError&) {
                return false;
            }
            return settled->text == snapshot.text;
        };
        if (!co_await pollUntil(pasteWait, pasteReading, readBack))
            throw VelloranError::readFailed("去掉下划线时正文没有按预期更新。");
        auto reselected = shared_.actions.select(run->range, *settled);
        lendOnce(*font, fontClaimed, fontItem(style));
        menus.press("paste-style", reselected, font.get());
        co_await sleepFor(underlineStylePause);
    }
}

Task<void> ToolbarRuntime::pasteStylePerRun(UTF16Range range, EditorSnapshot snapshot,
                                            std::function<std::string(const SessionDict&)> style) {
    auto& notesAX = shared_.actions.notesAX();
    MenuCatalog menus(shared_.actions, shared_.actions.environment());
    auto loan = ClipboardLoan::begin(shared_.actions.environment().clipboardLoans(), PasteboardName::font);
    bool claimed = false;
    for (const auto& run : snapshot.sessionRuns(range)) {
        auto capture = notesAX.capture(snapshot.uuid);
        auto selected = shared_.actions.select(run.range, capture);
        lendOnce(*loan, claimed, fontItem(style(run.attributes)));
        menus.press("paste-style", selected, loan.get());
        co_await sleepFor(stylePause);
    }
}

}  // namespace velloran
