// The Notes app of the desktop session as the editor layer meets it: through the application's desktop
// services over the loopback, with the user's hands on the keyboard and the menus.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "NoteKitCore/Store/StoreReader.h"
#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/SessionChannel.h"
#include "Platform/Desktop/SessionCodec.h"
#include "Platform/Desktop/SessionPasteboards.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/PNGImage.h"
#include "Platform/Pasteboard.h"
#include "Platform/Text/RTF.h"
#include "Platform/Unicode.h"
#include "RunShorthand.h"
#include "Tests/Support/SessionTestbed.h"

using namespace velloran;

namespace velloran {
// Runs print as their stored length and the attributes that differ from plain text.
void PrintTo(const ParsedRun& run, std::ostream* out) {
    *out << "{" << run.length;
    // The optional is tested for presence rather than value, so a style stored as 0 still prints.
    if (run.styleType) *out << " style " << *run.styleType;
    if (run.fontWeight) *out << " weight " << *run.fontWeight;
    // The indent is a plain number, not an optional: 0 means no indent and prints nothing.
    if (run.indent) *out << " indent " << run.indent;
    // An unticked checklist item prints "done 0", while a paragraph that is no checklist item
    // prints nothing here. A failing comparison of runs can therefore tell the two apart.
    if (run.checklistDone) *out << " done " << *run.checklistDone;
    if (run.blockQuote) *out << " quote " << *run.blockQuote;
    if (run.underlined) *out << " underlined";
    if (run.strikethrough) *out << " struck";
    *out << "}";
}
}  // namespace velloran

namespace {

constexpr uint64_t command = EventFlags::command;
constexpr uint64_t shift = EventFlags::shift;
// The key code pressed with command for the bold item, the one whose AXMenuItemCmdChar reads "B".
constexpr uint16_t keyB = 11;
constexpr ParsedRun plain{};
// Weight 1 is bold; the italic command stores 2 in the same field, as the format cases below
// expect.
constexpr ParsedRun bold{.fontWeight = 1};

// The run lengths count UTF-16 units and add up to the text: "Plan\nabc" is 5 + 3 = 8 units, hence
// run(8). Tests that look at the text alone leave the runs out.
SessionTestbed::Options noteOf(std::string text, std::vector<ParsedRun> runs = {}) {
    return {.body = {std::move(text), std::move(runs)}};
}

// Every notification of the Notes process, in order, as "AXValueChanged" and the like.
struct Notifications {
    // Subscribes to each name on the application element rather than on the body. The callbacks
    // hold `this`, so a recorder must stay where it was built and must not be copied or moved.
    // Tests declare it after the bed, so it is destroyed before the bed.
    Notifications(SessionTestbed& bed, const std::vector<std::string>& names) {
        for (const auto& name : names) {
            auto observation = bed.desktop().accessibility->observe(
                AXElement::application(SessionTestbed::notesPID), name,
                [this](const AXElement&, const std::string& notification) { seen.push_back(notification); });
            // A constructor cannot use the ASSERT macros, which return from the function. A failed
            // subscription is recorded here, and the check below keeps its missing value from
            // being taken.
            EXPECT_TRUE(observation.ok()) << name;
            if (observation.ok()) observations.push_back(std::move(observation).value());
        }
    }
    // Owns the subscriptions for as long as the recorder lives.
    std::vector<std::unique_ptr<AXObservation>> observations;
    // Filled while the bed runs its pending tasks, not inside the call that caused a change. Tests
    // settle the bed before reading it, and settle and clear it first where the set-up itself
    // notifies.
    std::vector<std::string> seen;
};

// Reads an attribute of the body that is expected to be there. A failed read is recorded as a test
// failure and gives an empty value, so the caller's comparison still runs; reads that should fail
// go to the accessibility service directly.
SessionValue attribute(SessionTestbed& bed, const char* name) {
    auto answer = bed.desktop().accessibility->attribute(bed.body(), name);
    EXPECT_TRUE(answer.ok()) << name;
    return answer.ok() ? answer.value() : SessionValue();
}

// The counterpart for attributes that take a range, given as a UTF-16 location and length. Ranges
// meant to be refused are likewise asked of the service itself, where the error can be compared.
SessionValue parameterized(SessionTestbed& bed, const char* name, UTF16Range range) {
    auto answer = bed.desktop().accessibility->parameterizedAttribute(bed.body(), name, range);
    EXPECT_TRUE(answer.ok()) << name;
    return answer.ok() ? answer.value() : SessionValue();
}

// The font is a dictionary within the run's attributes. A run without AXFont makes at() throw,
// which fails the test.
std::string fontName(const SessionAttributedRun& run) {
    const auto& font = *run.attributes.at("AXFont").as<SessionDict>();
    return *font.at("AXFontName").text();
}

// An attribute of the body's attributed text at one position ("AXFontName" inside "AXFont"); none when
// the run there has none.
SessionValue attributeAt(SessionTestbed& bed, int64_t at, const std::string& name) {
    // Asking for one single unit makes the first run the one that covers the position. The answer
    // is copied out by value, so nothing refers to the temporary afterwards.
    auto attributed = *parameterized(bed, "AXAttributedStringForRange", {UTF16Offset(at), 1_u16}).as<SessionAttributedText>();
    const auto& attributes = attributed.runs.front().attributes;
    if (name == "AXFontName") return fontName(attributed.runs.front());
    auto found = attributes.find(name);
    return found == attributes.end() ? SessionValue() : found->second;
}

// The menu item under the path of titles, found the way the editor layer searches Notes' menu bar.
std::optional<AXElement> menuItem(SessionTestbed& bed, const std::vector<std::string>& path) {
    auto& ax = *bed.desktop().accessibility;
    auto bar = ax.attribute(AXElement::application(SessionTestbed::notesPID), "AXMenuBar");
    // Without a menu bar to search, the answer is the same as for a title that is not found.
    if (!bar.ok()) return std::nullopt;
    AXElement at = *bar.value().as<AXElement>();
    auto children = [&](AXElement element) { return *ax.attribute(element, "AXChildren").value().as<SessionArray>(); };
    for (const auto& title : path) {
        std::optional<AXElement> next;
        // The loop runs on after a match, so of two children with equal titles the last would be
        // taken.
        for (const auto& child : children(at)) {
            AXElement element = *child.as<AXElement>();
            if (ax.attribute(element, "AXTitle").value() != SessionValue(title)) continue;
            // A menu bar item holds its menu.
            bool holdsMenu = ax.attribute(element, "AXRole").value() == SessionValue("AXMenuBarItem");
            // Stepping from the bar item into its menu lets the next title be looked up among the
            // menu's items. For {"格式", "粗体"} the walk goes from the bar to the item 格式, on to its
            // menu, and there to 粗体.
            next = holdsMenu ? *children(element).front().as<AXElement>() : element;
        }
        // A missing title ends the walk with no element. Tests use this to show that an item is
        // absent, such as the divider before system 27.
        if (!next) return std::nullopt;
        at = *next;
    }
    return at;
}

}  // namespace

// The edits all happen before the first settle, so the body is checked at once while the
// notifications are shown to be still pending. The later reads through accessibility then have to
// agree with what the core observed.
TEST(NotesSession, TypingAndKeysEditTheBodyAndEveryChangeIsNotified) {
    SessionTestbed bed(noteOf("Plan\nabc", {run(8)}));
    Notifications notifications(bed, {"AXValueChanged", "AXSelectedTextChanged"});
    EXPECT_EQ(attribute(bed, "AXSelectedTextRange"), SessionValue(UTF16Range{8_u16, 0_u16}));  // opened at the end

    bed.hands().key(USKeyboard::leftArrow);
    bed.hands().key(USKeyboard::leftArrow, shift);
    bed.hands().key(USKeyboard::upArrow, shift);  // the selection runs back to the same column a line up
    // The caret went from 8 to 7, then shift moved the free end to 6, which is column 1 of the
    // line starting at 5. One line up, column 1 is offset 1. The anchor stays at 7, so the range
    // is {1, 6}.
    EXPECT_EQ(bed.observe().selection, (UTF16Range{1_u16, 6_u16}));
    bed.hands().key(USKeyboard::rightArrow);  // collapses to its end
    bed.hands().type("周报 ");
    bed.hands().key(USKeyboard::a, shift);  // "A"
    bed.hands().key(USKeyboard::returnKey);
    bed.hands().key(USKeyboard::deleteBackward);
    EXPECT_TRUE(notifications.seen.empty());  // they come as later tasks

    bed.settle();
    // Four caret or selection moves tell of the selection alone. Then come six edits, three typed
    // characters, the "A", the return and the delete, each telling of the value first and the
    // selection second: 4 + 6 * 2 = 16 entries.
    EXPECT_EQ(notifications.seen, (std::vector<std::string>{"AXSelectedTextChanged", "AXSelectedTextChanged",
                                                            "AXSelectedTextChanged", "AXSelectedTextChanged",
                                                            "AXValueChanged", "AXSelectedTextChanged",  // 周
                                                            "AXValueChanged", "AXSelectedTextChanged",  // 报
                                                            "AXValueChanged", "AXSelectedTextChanged",  // space
                                                            "AXValueChanged", "AXSelectedTextChanged",
                                                            "AXValueChanged", "AXSelectedTextChanged",
                                                            "AXValueChanged", "AXSelectedTextChanged"}));
    auto seen = bed.observe();
    EXPECT_EQ(seen.body.text, "Plan\nab周报 Ac");
    // The return and the delete cancel out: 8 units plus "周报 A" make 12. The typed text took on
    // the plain attributes around it, so one run still covers the body.
    EXPECT_EQ(seen.body.runs, (std::vector<ParsedRun>{run(12)}));
    EXPECT_EQ(attribute(bed, "AXValue"), SessionValue("Plan\nab周报 Ac"));
    EXPECT_EQ(attribute(bed, "AXNumberOfCharacters"), SessionValue(12));
    // The caret collapsed to 7 and four units were typed there, which leaves it at 11, before the
    // "c".
    EXPECT_EQ(attribute(bed, "AXSelectedTextRange"), SessionValue(UTF16Range{11_u16, 0_u16}));
    // With no composition under way, the marked range is told as location -1 and length 0 rather
    // than as an error.
    EXPECT_EQ(attribute(bed, "AXTextInputMarkedRange"), SessionValue(UTF16Range{UTF16Offset(-1), 0_u16}));
    EXPECT_EQ(attribute(bed, "AXIdentifier"), SessionValue("Note[id=" + bed.noteUUID() + "]"));
    EXPECT_EQ(parameterized(bed, "AXStringForRange", {7_u16, 2_u16}), SessionValue("周报"));
    auto bounds = *parameterized(bed, "AXBoundsForRange", {7_u16, 2_u16}).as<SessionRect>();
    EXPECT_EQ(bounds.width, 26);  // two Chinese characters, each as wide as the body's font is large
    auto caret = *parameterized(bed, "AXBoundsForRange", {7_u16, 0_u16}).as<SessionRect>();
    EXPECT_EQ(caret, (SessionRect{bounds.x, bounds.y, 0, bounds.height}));  // before a wide character, and no wider
    // Offset 5 starts the line that offset 7 is in, so both carets have the same top.
    EXPECT_EQ(parameterized(bed, "AXBoundsForRange", {5_u16, 0_u16}).as<SessionRect>()->y, bounds.y);
}

// Each step starts from the selection the step before left behind, so the order of the table
// matters. The last one starts from everything selected and drops the selection, leaving the caret
// at the end of the last line.
TEST(NotesSession, CommandArrowsGoToTheLinesAndTheBodysEdges) {
    SessionTestbed bed(noteOf("Plan\nabc", {run(8)}));
    struct Step {
        uint16_t key;
        uint64_t flags;
        UTF16Range selection;
    };
    const Step steps[] = {
        {USKeyboard::leftArrow, command, {5_u16, 0_u16}},           // from the end: the line's start
        {USKeyboard::rightArrow, shift | command, {5_u16, 3_u16}},  // selects to the line's end
        {USKeyboard::upArrow, command, {0_u16, 0_u16}},
        {USKeyboard::downArrow, shift | command, {0_u16, 8_u16}},
        {USKeyboard::rightArrow, command, {8_u16, 0_u16}},
    };
    for (const auto& step : steps) {
        bed.hands().key(step.key, step.flags);
        EXPECT_EQ(bed.observe().selection, step.selection) << step.key << " " << step.flags;
    }
    EXPECT_EQ(bed.observe().body.text, "Plan\nabc");
}

TEST(NotesSession, TheApplicationSetsTheSelectionAndTheSelectedTextThroughAccessibility) {
    SessionTestbed bed(noteOf("Plan\nabc", {run(5, {.styleType = StoredStyle::title}), run(3)}));
    auto& ax = *bed.desktop().accessibility;
    // The range would end at 5 + 9 = 14 in a body of 8 units. It is refused, not cut to fit.
    EXPECT_EQ(ax.setAttribute(bed.body(), "AXSelectedTextRange", UTF16Range{5_u16, 9_u16}), AXError::illegalArgument);
    EXPECT_EQ(ax.setAttribute(bed.body(), "AXSelectedTextRange", UTF16Range{5_u16, 1_u16}), AXError::success);
    // Setting the selected text replaces the selection, here the "a" at 5, and leaves the caret
    // behind the new text at 5 + 2 = 7.
    EXPECT_EQ(ax.setAttribute(bed.body(), "AXSelectedText", "XY"), AXError::success);
    // AXValue can be read but not set: the body changes through its selection.
    EXPECT_EQ(ax.setAttribute(bed.body(), "AXValue", "nope"), AXError::attributeUnsupported);
    auto seen = bed.observe();
    EXPECT_EQ(seen.body.text, "Plan\nXYbc");
    EXPECT_EQ(seen.selection, (UTF16Range{7_u16, 0_u16}));
    // The new text takes the attributes of what it replaced, so the body run grows from 3 to 4 and
    // no third run appears.
    EXPECT_EQ(seen.body.runs, (std::vector<ParsedRun>{run(5, {.styleType = StoredStyle::title}), run(4)}));

    // Offsets 2 to 7 of "Plan\nXYbc". The ranges of the runs count from the start of the returned
    // text: the title's 0 to 5, cut to 2 to 5, comes back as {0, 3}, with the line feed belonging
    // to the title.
    auto attributed = *parameterized(bed, "AXAttributedStringForRange", {2_u16, 5_u16}).as<SessionAttributedText>();
    EXPECT_EQ(attributed.text, "an\nXY");
    ASSERT_EQ(attributed.runs.size(), 2u);
    EXPECT_EQ(attributed.runs[0].range, (UTF16Range{0_u16, 3_u16}));
    EXPECT_EQ(attributed.runs[0].attributes.at("AXStyleName"), SessionValue("标题"));
    EXPECT_EQ(attributed.runs[1].attributes.at("AXStyleName"), SessionValue("正文"));
    // The body now has 9 units and this range would end at 11.
    EXPECT_EQ(ax.parameterizedAttribute(bed.body(), "AXStringForRange", UTF16Range{8_u16, 3_u16}).error(), AXError::illegalArgument);
    // An unknown attribute that takes a parameter has an error code of its own, distinct from the
    // one an unknown plain attribute gives above.
    EXPECT_EQ(ax.parameterizedAttribute(bed.body(), "AXRangeForLine", 0).error(),
              AXError::parameterizedAttributeUnsupported);
}

TEST(NotesSession, BoldFromTheMenuBarAndItsKeyEquivalentTogglesTheSelection) {
    SessionTestbed bed(noteOf("one two", {run(7)}));
    bed.hands().select({4_u16, 3_u16});
    bed.hands().menu({"格式", "粗体"});
    EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(4), run(3, bold)}));
    auto attributed = *parameterized(bed, "AXAttributedStringForRange", {0_u16, 7_u16}).as<SessionAttributedText>();
    ASSERT_EQ(attributed.runs.size(), 2u);
    EXPECT_EQ(fontName(attributed.runs[0]), ".AppleSystemUIFont");
    EXPECT_EQ(fontName(attributed.runs[1]), ".AppleSystemUIFontEmphasized");

    // The selection's first character decides: plain, so all of it becomes bold.
    bed.hands().select({2_u16, 5_u16});
    bed.hands().key(keyB, command);
    // The selection starts on the plain "e" at 2, although "two" was already bold. Making all five
    // units bold lets the old and the new part merge into one run.
    EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(2), run(5, bold)}));

    // Pressed through accessibility, as the editor layer does; the key item matches its catalogue entry.
    auto item = menuItem(bed, {"格式", "粗体"});
    ASSERT_TRUE(item);
    auto& ax = *bed.desktop().accessibility;
    EXPECT_EQ(ax.attribute(*item, "AXMenuItemCmdChar").value(), SessionValue("B"));
    // The accessibility interface counts modifiers in addition to command, so 0 stands for command
    // alone.
    EXPECT_EQ(ax.attribute(*item, "AXMenuItemCmdModifiers").value(), SessionValue(0));
    EXPECT_EQ(ax.attribute(*item, "AXEnabled").value(), SessionValue(true));
    EXPECT_EQ(ax.performAction(*item, "AXPress"), AXError::success);
    // The selection is still {2, 5} and its first character is bold now, so the same command takes
    // the bold away and the runs merge back into one.
    EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(7)}));

    // With no selection the command sets what typing carries on.
    bed.hands().select({7_u16, 0_u16});
    // Nothing is selected, so no stored text changes here. The attributes for the next typing do,
    // and the "!" below comes out bold beside plain text.
    bed.hands().key(keyB, command);
    bed.hands().type("!");
    EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(7), run(1, bold)}));
    // A title that is not in the menu is refused with an exception, so a misspelt path in a test
    // cannot pass unnoticed.
    EXPECT_THROW(bed.hands().menu({"格式", "没有这一项"}), SessionRefusal);
}

TEST(NotesSession, AttributesReadTogetherAnswerAsEachReadAlone) {
    SessionTestbed bed(noteOf("ab", {run(2)}));
    auto& ax = *bed.desktop().accessibility;
    // The second element has an arbitrary identifier. Whatever a read alone answers for it, value
    // or error, the joint read has to answer at the same place.
    for (const auto& element : {bed.body(), AXElement{bed.body().pid, 987654}}) {
        std::vector<std::string_view> names{"AXRole", "AXNoSuchAttribute", "AXValue", "AXSelectedTextRange", "AXWindow"};
        auto together = ax.attributes(element, names);
        // The loop indexes both lists by the names, so a shorter answer must end the test here.
        ASSERT_EQ(together.size(), names.size());
        for (size_t index = 0; index < names.size(); ++index)
            EXPECT_EQ(together[index], ax.attribute(element, names[index])) << names[index] << " of element " << element.id;
    }
    EXPECT_EQ(ax.attributes(bed.body(), {"AXValue"}).front().value(), SessionValue("ab"));
}

namespace {

// What a peer of the session that knows nothing of a focus request's lineage or frontmost application
// sends: the request without them.
class OlderPeerChannel : public SessionChannel {
public:
    explicit OlderPeerChannel(std::unique_ptr<SessionChannel> inner) : inner_(std::move(inner)) {}

    void start(Receiver received, Ended ended) override { inner_->start(std::move(received), std::move(ended)); }
    // Decodes each line on its way out and looks for the one call whose arguments it must thin
    // out. Other lines go on exactly as they came, without being encoded again.
    bool send(std::string_view line) override {
        auto message = SessionCodec::decode(line);
        // The pointer leads into `message`, so erasing through it changes what is encoded below.
        if (auto* call = std::get_if<SessionCall>(&message); call && call->method == SessionMethod::axFocusedAttributes) {
            call->arguments.erase("lineageRoles");
            call->arguments.erase("frontmost");
            return inner_->send(SessionCodec::encode(message));
        }
        return inner_->send(line);
    }
    // Closing, like starting, goes straight to the inner channel. What comes back from the session
    // is not altered; the sole difference lies in what is asked.
    void close() override { inner_->close(); }

private:
    std::unique_ptr<SessionChannel> inner_;
};

}  // namespace

// Compares the joint read with the base class's way of reading, first over the plain channel and
// then over one that strips the newer arguments. The focused element and its lineage must come out
// the same both times; the frontmost application is told only when the session was asked for it.
TEST(NotesSession, TheFocusedElementReadInOneRequestAnswersAsItsReadsOneByOne) {
    // The unknown names are there on purpose: an error for one attribute must keep its place among
    // the values instead of spoiling the whole answer.
    const AXFocusRequest request{.attributes = {"AXRole", "AXNoSuchAttribute", "AXValue", "AXWindow"},
                                 .windowAttributes = {"AXTitle", "AXNoSuchAttribute"},
                                 .lineageRoles = 12,
                                 .frontmost = true};
    // The roles run outward from the focused element to the application. The request allows
    // twelve, but the chain ends after these four.
    const std::vector<std::string> lineage{"AXTextArea", "AXScrollArea", "AXWindow", "AXApplication"};
    const RunningApplication notes{SessionTestbed::notesPID, "com.apple.Notes"};
    for (bool older : {false, true}) {
        SCOPED_TRACE(older ? "a session that knows no lineage nor frontmost application" : "this session");
        SessionTestbed::Options options = noteOf("ab", {run(2)});
        if (older) options.appChannel = [](std::unique_ptr<SessionChannel> inner) -> std::unique_ptr<SessionChannel> {
            return std::make_unique<OlderPeerChannel>(std::move(inner));
        };
        SessionTestbed bed(options);
        auto& ax = *bed.desktop().accessibility;
        for (const auto& asked : {AXElement::application(SessionTestbed::notesPID), AXElement::systemWide()}) {
            auto together = ax.focusedAttributes(asked, request);
            // The qualified name calls the base class's version and passes by the override, which
            // gives the reading to compare with.
            auto oneByOne = ax.Accessibility::focusedAttributes(asked, request);
            // The lines below take the values of both answers, so a failure must end the test
            // before them.
            ASSERT_TRUE(together.focused.ok() && oneByOne.focused.ok()) << "asked of element " << asked.id;
            EXPECT_EQ(together.focused.value().element, bed.body());
            EXPECT_EQ(together.focused.value().attributes, oneByOne.focused.value().attributes);
            EXPECT_EQ(together.focused.value().windowAttributes, oneByOne.focused.value().windowAttributes);
            EXPECT_EQ(together.focused.value().lineageRoles, lineage);
            EXPECT_EQ(oneByOne.focused.value().lineageRoles, lineage);
            // An answer without a frontmost application must not look like a desktop that has
            // none. This flag tells whether the session spoke of it.
            EXPECT_EQ(together.frontmostTold, !older);
            EXPECT_EQ(together.frontmost, older ? std::nullopt : std::optional(notes));
        }
        auto shorter = request;
        shorter.lineageRoles = 2;
        // The number is an upper bound: with 2 the lineage stops at the scroll area, although the
        // window and the application would follow.
        EXPECT_EQ(ax.focusedAttributes(AXElement::systemWide(), shorter).focused.value().lineageRoles,
                  (std::vector<std::string>{"AXTextArea", "AXScrollArea"}));

        // The frontmost application comes even when nothing in it has the focus.
        bed.hands().activate(std::string(SessionCore::otherBundleID));
        auto away = ax.focusedAttributes(AXElement::systemWide(), request);
        // The other application has no focused element, which is a missing value and not a refused
        // request.
        EXPECT_EQ(away.focused.error(), AXError::noValue);
        EXPECT_EQ(away.frontmostTold, !older);
        if (!older) {
            EXPECT_EQ(away.frontmost, bed.desktop().workspace->frontmostApplication());
        }
        // Makes sure the switch took place, so that the comparison above was not made with Notes
        // still in front.
        EXPECT_NE(bed.desktop().workspace->frontmostApplication(), notes);

        bed.hands().revoke({"accessibility"});
        // Without the permission the error is another one than for a missing focus, so callers can
        // tell the two apart.
        EXPECT_EQ(ax.focusedAttributes(AXElement::systemWide(), request).focused.error(), AXError::apiDisabled);
    }
}

// Builds two groups, the typing and the bold, walks back through both, and then redoes one. The
// menu item's enabled state is followed along the way, since it tells whether anything is left to
// undo.
TEST(NotesSession, UndoTakesBackOneUserActionAtATime) {
    SessionTestbed bed(noteOf("ab", {run(2)}));
    auto undoItem = menuItem(bed, {"编辑", "撤销"});
    ASSERT_TRUE(undoItem);
    auto& ax = *bed.desktop().accessibility;
    EXPECT_EQ(ax.attribute(*undoItem, "AXEnabled").value(), SessionValue(false));

    bed.hands().type("cd");
    // A second call to type() right after the first joins its undo group: "cd" and "e" go together
    // below.
    bed.hands().type("e");
    bed.hands().select({0_u16, 2_u16});
    bed.hands().menu({"格式", "粗体"});
    EXPECT_EQ(ax.attribute(*undoItem, "AXEnabled").value(), SessionValue(true));

    bed.hands().key(USKeyboard::z, command);
    auto seen = bed.observe();
    EXPECT_EQ(seen.body.runs, (std::vector<ParsedRun>{run(5)}));
    // Undoing the bold also brings back the selection it was applied to, not the caret from before
    // the typing.
    EXPECT_EQ(seen.selection, (UTF16Range{0_u16, 2_u16}));
    bed.hands().key(USKeyboard::z, command);  // the typing, one run
    EXPECT_EQ(bed.observe().body.text, "ab");
    EXPECT_EQ(bed.observe().selection, (UTF16Range{2_u16, 0_u16}));
    // Both groups are taken back, so the item is disabled again as it was before the first edit.
    EXPECT_EQ(ax.attribute(*undoItem, "AXEnabled").value(), SessionValue(false));

    bed.hands().key(USKeyboard::z, command | shift);  // redo
    EXPECT_EQ(bed.observe().body.text, "abcde");
    bed.hands().type("x");  // a new action ends what could be redone
    EXPECT_THROW(bed.hands().menu({"编辑", "重做"}), SessionRefusal);
    EXPECT_EQ(bed.observe().body.text, "abcdex");
}

TEST(NotesSession, AnEditIsSavedAfterTheSaveLagAsTheStoreReaderSeesIt) {
    // An attachment stands as U+FFFC in the accessibility value and in the stored text alike.
    SessionTestbed bed(noteOf("周报\n\uFFFCabc", {run(3, {.styleType = StoredStyle::title}),
                                                 run(1, {.attachmentID = "IMG1", .attachmentUTI = "public.jpeg"}), run(3)}));
    // The reader is opened before the edits and kept. It must see later saves without being opened
    // anew.
    StoreReader store(bed.database());
    bed.hands().type(" x");
    bed.advance(0.2);
    // The space and the "x" were added at 7 and 8, so this selects the "x".
    bed.hands().select({8_u16, 1_u16});
    bed.hands().menu({"格式", "粗体"});
    // That makes 0.29 seconds since the typing. The bold came at 0.2 and did not start the wait
    // over, so the store must still hold the old text.
    bed.advance(0.09);
    EXPECT_EQ(store.editorDocumentState(bed.noteUUID()).text(), "周报\n\uFFFCabc");

    bed.advance(0.01);  // 300 ms after the first change, with the second
    auto saved = store.editorDocumentState(bed.noteUUID());
    EXPECT_EQ(SessionValue(saved.text()), attribute(bed, "AXValue"));
    EXPECT_EQ(saved.text(), "周报\n\uFFFCabc x");
    EXPECT_EQ(saved.attachments(), std::set<std::string>{"IMG1"});
    // The live body is turned into the same kind of state as the stored one, so their fingerprints
    // can be compared. This covers more than the text checked above.
    auto state = EditorDocumentState(bed.observe().body);
    EXPECT_EQ(saved.fingerprint({0_u16, 0_u16}), state.fingerprint({0_u16, 0_u16}));
    // The title is the text of the first paragraph without its line feed.
    EXPECT_EQ(store.metaForUUID(bed.noteUUID()).title, "周报");

    bed.advance(1);  // nothing waits: nothing more is written
    bed.hands().select({9_u16, 0_u16});
    // With nothing pending, this change starts a new wait of its own, which the 0.3 seconds below
    // just fill.
    bed.hands().type("y");
    bed.advance(0.3);
    EXPECT_EQ(store.editorDocumentState(bed.noteUUID()).text(), "周报\n\uFFFCabc xy");
}

TEST(NotesSession, TheGeneralPasteboardIsSharedByTheApplicationAndTheUser) {
    SessionTestbed bed(noteOf("x"));
    Pasteboard plainText(bed.desktop().pasteboards);
    auto& boards = *bed.desktop().pasteboards;
    EXPECT_EQ(boards.changeCount(PasteboardName::general), 0);
    EXPECT_EQ(plainText.string(), std::nullopt);

    plainText.clearContents();
    plainText.setString("claude mcp add 周报");
    // Clearing raised the count from 0 to 1, and setting the text left it there. Someone watching
    // the count sees one change for the pair of calls.
    EXPECT_EQ(boards.changeCount(PasteboardName::general), 1);
    EXPECT_EQ(bed.core().pasteboards().types(PasteboardName::general),
              std::vector<std::string>{std::string(PasteboardType::plainText)});

    PasteboardItem rich;
    rich.values.emplace(PasteboardType::html, std::vector<uint8_t>{'<', 'b', '>'});
    rich.values.emplace(PasteboardType::plainText, std::vector<uint8_t>{'b'});
    // Clearing returns the new count, so the caller need not ask for it separately.
    EXPECT_EQ(boards.clearContents(PasteboardName::general), 2);
    // The same item twice makes two separate items, each with its own types and data.
    EXPECT_TRUE(boards.writeItems(PasteboardName::general, {rich, rich}));
    auto items = boards.itemTypes(PasteboardName::general);
    ASSERT_TRUE(items);
    EXPECT_EQ(items->size(), 2u);
    EXPECT_EQ(boards.itemData(PasteboardName::general, 1, PasteboardType::html), rich.values.at("public.html"));
    // Items count from 0, so index 2 is past the end of two. That gives no data instead of an
    // error, the same answer as for a type the board does not hold.
    EXPECT_EQ(boards.itemData(PasteboardName::general, 2, PasteboardType::html), std::nullopt);
    EXPECT_EQ(boards.data(PasteboardName::general, PasteboardType::rtf), std::nullopt);
    // Both items hold a "b", yet the plain text reads as a single "b": the items' texts are not
    // joined.
    EXPECT_EQ(plainText.string(), "b");
    EXPECT_EQ(boards.changeCount(PasteboardName::font), 0);  // a board of its own
}

TEST(NotesSession, WhatTheUserHasNotAllowedIsNotServed) {
    SessionTestbed bed({.body = {"ab", {}}, .grants = "accessibility"});
    auto& permissions = *bed.desktop().permissions;
    // The states read in one request answer as each read alone.
    auto statesAnswerAsEach = [&] {
        auto together = permissions.states();
        // The qualified call runs the base class's version, the reading to compare the joint
        // answer with.
        auto oneByOne = permissions.Permissions::states();
        EXPECT_EQ(together.accessibilityTrusted, oneByOne.accessibilityTrusted);
        EXPECT_EQ(together.canListenToEvents, oneByOne.canListenToEvents);
        EXPECT_EQ(together.canPostEvents, oneByOne.canPostEvents);
        EXPECT_EQ(together.secondsSinceLastInputEvent, oneByOne.secondsSinceLastInputEvent);
    };
    // A fixed idle time gives the comparison of the seconds since the last input a value other
    // than the starting one.
    bed.hands().setIdle(42);
    statesAnswerAsEach();
    EXPECT_TRUE(permissions.accessibilityTrusted());
    EXPECT_FALSE(permissions.canPostEvents());
    // Input monitoring that was not among the grants is undetermined. It becomes denied further
    // down, after the user has taken it away.
    EXPECT_EQ(permissions.inputMonitoring(), AccessState::undetermined);

    // A posted key without the permission is dropped; with it, it reaches Notes after the call.
    PostedKey keyC{.keyCode = 8};
    // The call answers true although the key is dropped, so its result says nothing about whether
    // the key arrived. The text after settling does.
    EXPECT_TRUE(bed.desktop().eventPosting->postKey(SessionTestbed::notesPID, keyC));
    bed.settle();
    EXPECT_EQ(bed.observe().body.text, "ab");
    bed.hands().grant({"post", "input"});
    EXPECT_TRUE(permissions.canPostEvents());
    EXPECT_TRUE(permissions.canListenToEvents());
    statesAnswerAsEach();
    EXPECT_TRUE(bed.desktop().eventPosting->postKey(SessionTestbed::notesPID, keyC));
    // Even with the permission, the key is not delivered inside the call, so the text has not
    // changed yet.
    EXPECT_EQ(bed.observe().body.text, "ab");
    bed.settle();
    EXPECT_EQ(bed.observe().body.text, "abc");

    bed.hands().revoke({"accessibility", "input"});
    EXPECT_FALSE(permissions.accessibilityTrusted());
    EXPECT_EQ(permissions.inputMonitoring(), AccessState::denied);
    statesAnswerAsEach();
    EXPECT_EQ(bed.desktop().accessibility->attribute(AXElement::systemWide(), "AXFocusedUIElement").error(),
              AXError::apiDisabled);
    // A request waits on the page for the user's answer, and goes once the permission is ticked.
    permissions.requestAccessibility();
    permissions.requestListenToEvents();
    // Asking grants nothing by itself. The names are noted as open requests, and granting one
    // below takes just that name off the list.
    EXPECT_EQ(bed.core().grants().requested, (std::set<std::string, std::less<>>{"accessibility", "input"}));
    bed.hands().grant({"accessibility"});
    EXPECT_EQ(bed.core().grants().requested, (std::set<std::string, std::less<>>{"input"}));
    EXPECT_THROW(bed.hands().grant({"everything"}), SessionRefusal);
}

TEST(NotesSession, SwitchingApplicationsMovesTheFrontAndTellsTheApplicationAfterTheCall) {
    SessionTestbed bed({.body = {"ab", {}}});
    auto& workspace = *bed.desktop().workspace;
    RunningApplication notes{SessionTestbed::notesPID, "com.apple.Notes"};
    EXPECT_EQ(workspace.frontmostApplication(), notes);
    std::vector<RunningApplication> activated;
    auto observation = workspace.observeActivations([&](const RunningApplication& app) { activated.push_back(app); });
    // The null case is the one checked at the end, where no session serves the workspace.
    ASSERT_NE(observation, nullptr);

    bed.hands().activate(std::string(SessionCore::otherBundleID));
    // The observer is not called from within the switch; it hears of it when the pending tasks
    // run.
    EXPECT_TRUE(activated.empty());
    bed.settle();
    RunningApplication other{SessionTestbed::notesPID + 1, std::string(SessionCore::otherBundleID)};
    EXPECT_EQ(activated, std::vector{other});
    EXPECT_EQ(workspace.frontmostApplication(), other);
    // The system-wide focus is the front application's, and keys go there rather than to Notes.
    EXPECT_EQ(bed.desktop().accessibility->attribute(AXElement::systemWide(), "AXFocusedUIElement").error(), AXError::noValue);
    // The same key code typed a "c" into Notes in the permission test. With another application in
    // front the body must stay "ab".
    bed.hands().key(8);
    bed.settle();
    EXPECT_EQ(bed.observe().body.text, "ab");

    // The application itself, as the dock's Quorvel, then back to Notes; a second switch to the front
    // application says nothing.
    bed.hands().activate("com.velloran.Velloran");
    bed.hands().activate("com.apple.Notes");
    bed.hands().activate("com.apple.Notes");
    bed.settle();
    // One entry from the first switch and two from the three calls above, as the repeated one adds
    // none.
    ASSERT_EQ(activated.size(), 3u);
    EXPECT_EQ(activated[1].bundleIdentifier, "com.velloran.Velloran");
    EXPECT_EQ(activated[2], notes);
    EXPECT_EQ(bed.desktop().accessibility->attribute(AXElement::systemWide(), "AXFocusedUIElement").value(), SessionValue(bed.body()));
    // An application the session does not know is refused instead of leaving nothing in front.
    EXPECT_THROW(bed.hands().activate("com.example.absent"), SessionRefusal);

    // Without a session nothing is frontmost and nothing reports activations.
    EXPECT_EQ(DesktopServices::unserved().workspace->frontmostApplication(), std::nullopt);
    EXPECT_EQ(DesktopServices::unserved().workspace->observeActivations([](const RunningApplication&) {}), nullptr);
}

TEST(NotesSession, TheFileViewerShowsTheFilesTheApplicationRevealsAndNothingButFiles) {
    SessionTestbed bed({.body = {"ab", {}}});
    auto& workspace = *bed.desktop().workspace;
    const std::vector<std::string> files{"file:///tmp/发布/公众号.html", "file:///tmp/发布/images"};
    EXPECT_TRUE(workspace.revealFiles(files));
    EXPECT_EQ(bed.core().revealedFiles(), files);
    // An address that is no file is refused, and the list shown before stays in place.
    EXPECT_FALSE(workspace.revealFiles({"https://example.org/a.html"}));
    EXPECT_EQ(bed.core().revealedFiles(), files);
}

TEST(NotesSession, EachFormatCommandRestylesTheParagraphsOrTheSelectedText) {
    // Every case starts from "ab\ncd\nef" with the title on the first three units and body text on
    // the other five.
    constexpr ParsedRun title{.styleType = StoredStyle::title};
    struct Case {
        std::string item;
        UTF16Range selection;
        std::vector<ParsedRun> runs;
        std::string attribute;  // at position 3, where each case changes something
        SessionValue value;
    };
    // A paragraph command widens the selection to whole paragraphs with their line feeds. A caret
    // at 4 restyles units 3 to 6, so the title case ends in run(6) once it has merged with the
    // first line. A character command changes just what is selected: {3, 2} gives run(2) and
    // leaves the line feed at 5 in the plain run(3) behind it.
    const std::vector<Case> cases{
        {"标题", {4_u16, 0_u16}, {run(6, title), run(2)}, "AXStyleName", "标题"},
        {"小标题", {1_u16, 3_u16}, {run(6, {.styleType = StoredStyle::heading}), run(2)}, "AXFontName", ".AppleSystemUIFontEmphasized"},
        {"副标题", {3_u16, 5_u16}, {run(3, title), run(5, {.styleType = StoredStyle::subheading})}, "AXStyleName", "副标题"},
        {"正文", {0_u16, 4_u16}, {run(8)}, "AXStyleName", "正文"},
        {"等宽样式", {3_u16, 0_u16}, {run(3, title), run(3, {.styleType = StoredStyle::monospaced}), run(2)}, "AXFontName", "Menlo-Regular"},
        {"项目符号列表", {3_u16, 4_u16}, {run(3, title), run(5, {.styleType = StoredStyle::bullet})}, "AXListItemPrefix", "\u2022\t"},
        {"短划线列表", {5_u16, 0_u16}, {run(3, title), run(3, {.styleType = StoredStyle::dashed}), run(2)}, "AXListItemPrefix", "\u2013\t"},
        {"编号列表", {3_u16, 4_u16}, {run(3, title), run(5, {.styleType = StoredStyle::numbered})}, "AXListItemPrefix", "1.\t"},
        {"核对清单", {3_u16, 0_u16}, {run(3, title), run(3, {.styleType = StoredStyle::checklist, .checklistDone = 0}), run(2)},
         "AXStyleName", "核对清单"},
        {"块引用", {3_u16, 0_u16}, {run(3, title), run(3, {.blockQuote = 1}), run(2)}, "AXBlockQuoteLevel", 1},
        {"增大", {3_u16, 0_u16}, {run(3, title), run(3, {.indent = 1}), run(2)}, "AXStyleName", "正文"},
        {"粗体", {3_u16, 2_u16}, {run(3, title), run(2, bold), run(3)}, "AXFontName", ".AppleSystemUIFontEmphasized"},
        {"斜体", {3_u16, 2_u16}, {run(3, title), run(2, {.fontWeight = 2}), run(3)}, "AXFontName", ".AppleSystemUIFontItalic"},
        {"下划线", {3_u16, 2_u16}, {run(3, title), run(2, {.underlined = true}), run(3)}, "AXUnderline", 1},
        {"删除线", {3_u16, 2_u16}, {run(3, title), run(2, {.strikethrough = true}), run(3)}, "AXStrikethrough", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        SessionTestbed bed(noteOf("ab\ncd\nef", {run(3, title), run(5)}));
        Notifications notifications(bed, {"AXValueChanged", "AXSelectedTextChanged"});
        bed.hands().select(c.selection);
        bed.settle();
        // Placing the selection notifies too. Settling and then clearing leaves just what the
        // command itself causes.
        notifications.seen.clear();

        bed.hands().menu({"格式", c.item});
        auto seen = bed.observe();
        EXPECT_EQ(seen.body.text, "ab\ncd\nef");
        EXPECT_EQ(seen.body.runs, c.runs);
        EXPECT_EQ(seen.selection, c.selection);
        // Position 3 is the first unit of the second paragraph, which every case reaches. This
        // reads the change as accessibility shows it, beside the stored runs above.
        EXPECT_EQ(attributeAt(bed, 3, c.attribute), c.value);
        bed.settle();
        // A style command changes the value but not the selection, and it tells of that once,
        // however many paragraphs it touched.
        EXPECT_EQ(notifications.seen, std::vector<std::string>{"AXValueChanged"});
        bed.hands().menu({"编辑", "撤销"});  // one group
        EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(3, title), run(5)}));
    }
}

TEST(NotesSession, AParagraphStyleShowsInItsOwnSizeOverAPastedFontAndTypingCarriesItOn) {
    // Body text at an explicit 13 points in an italic face, as an inline conversion leaves what follows
    // it, on a line and in what typing on the empty last line carries on.
    const ParsedRun pasted{.pointSize = 13, .fontName = ".AppleSystemUIFontItalic"};
    // The text ends with a line feed, so there are three lines and the last is empty. The line
    // "cd\n" carries the explicit font.
    SessionTestbed bed(noteOf("ab\ncd\n", {run(3), run(3, pasted)}));
    bed.hands().select({6_u16, 0_u16});
    // The caret is on the empty line at 6, where there is no text to restyle. The heading goes
    // into what the next typing carries, and the "x" below takes it.
    bed.hands().menu({"格式", "小标题"});
    bed.hands().type("x");
    bed.hands().select({3_u16, 0_u16});
    bed.hands().menu({"格式", "标题"});
    // The expected runs have neither point size nor font name: the paragraph style takes the place
    // of both. The italic face survives as weight 2, the value the italic command stores.
    constexpr ParsedRun italicTitle{.styleType = StoredStyle::title, .fontWeight = 2};
    constexpr ParsedRun italicHeading{.styleType = StoredStyle::heading, .fontWeight = 2};
    EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(3), run(3, italicTitle), run(1, italicHeading)}));
    // What is drawn is what is stored: the styles' line heights, not the body's 18.
    auto lines = bed.core().notes().layout()->lines();
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[1].height, EditorLayout::lineHeight(EditorLayout::fontOf(italicTitle)));
    EXPECT_EQ(lines[2].height, EditorLayout::lineHeight(EditorLayout::fontOf(italicHeading)));
    // Guards against two equal heights passing the checks above: the heading's line must really be
    // taller than a body line.
    EXPECT_GT(lines[2].height, lines[0].height);
}

// Drives the body with the pointer alone. The first part ticks and unticks a box and follows the
// change into the store; the second places the caret and drags in both directions.
TEST(NotesSession, AClickOnAChecklistBoxTicksItAsAUserActionAndAClickOrDragBesideTextSelects) {
    constexpr ParsedRun item{.styleType = StoredStyle::checklist, .checklistDone = 0};
    constexpr ParsedRun ticked{.styleType = StoredStyle::checklist, .checklistDone = 1};
    SessionTestbed bed(noteOf("Milk\nEggs\nnote", {run(5, item), run(5, item), run(4)}));
    StoreReader store(bed.database());
    Notifications notifications(bed, {"AXValueChanged", "AXSelectedTextChanged"});
    bed.hands().select({12_u16, 0_u16});
    // Finds the nth box in the order the layout lists its decorations and gives a point 8 to the
    // right of and below its corner. The layout is asked anew on each call, so the point fits the
    // body as it is then. A missing box makes at() throw.
    auto box = [&](size_t index) {
        std::vector<SessionRect> boxes;
        auto layout = bed.core().notes().layout();
        for (const auto& shown : layout->decorations())
            if (shown.kind == EditorLayout::Decoration::Kind::checkbox) boxes.push_back(shown.frame);
        return SessionPoint{boxes.at(index).x + 8, boxes.at(index).y + 8};
    };
    bed.settle();
    notifications.seen.clear();

    bed.hands().click(box(1));
    auto seen = bed.observe();
    // The box at index 1 belongs to "Eggs", so just the second run changes. The two items differ
    // now and no longer merge.
    EXPECT_EQ(seen.body.runs, (std::vector<ParsedRun>{run(5, item), run(5, ticked), run(4)}));
    EXPECT_EQ(seen.selection, (UTF16Range{12_u16, 0_u16}));  // the caret stays where it was
    bed.settle();
    EXPECT_EQ(notifications.seen, std::vector<std::string>{"AXValueChanged"});
    // Waits out the save lag before the note is read back from the store.
    bed.advance(0.3);
    auto blocks = store.note(bed.noteUUID()).blocks;
    ASSERT_FALSE(blocks.empty());
    ASSERT_TRUE(blocks[0].is<ChecklistBlock>());
    const auto& saved = blocks[0].as<ChecklistBlock>()->items;
    // The two lines come back as the items of one checklist block, each with its own state.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_FALSE(saved[0].done);
    EXPECT_TRUE(saved[1].done);

    bed.hands().click(box(1));  // a second click takes the tick away again
    // With both items unticked their attributes are equal again, and the runs merge into one of
    // ten units.
    EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(10, item), run(4)}));
    bed.hands().menu({"编辑", "撤销"});  // each click is one group
    EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(5, item), run(5, ticked), run(4)}));

    // Beside the text, a press puts the caret at the nearest edge and a drag selects from there.
    auto edge = [&](int64_t index) {
        // A range of length 0 gives the caret's rectangle. One point to its right at half height
        // lies nearest to that edge of the text.
        SessionRect cell = *parameterized(bed, "AXBoundsForRange", {UTF16Offset(index), 0_u16}).as<SessionRect>();
        return SessionPoint{cell.x + 1, cell.y + cell.height / 2};
    };
    bed.hands().click(edge(6));
    EXPECT_EQ(bed.observe().selection, (UTF16Range{6_u16, 0_u16}));
    // The flag makes this a drag from the press before it: the anchor is 6 and the end 12, so the
    // range is {6, 6}.
    bed.hands().click(edge(12), true);
    EXPECT_EQ(bed.observe().selection, (UTF16Range{6_u16, 6_u16}));
    bed.hands().click(edge(1), true);
    // The anchor is still 6 and not the end of the earlier drag. Dragging back to 1 selects from 1
    // up to it, five units.
    EXPECT_EQ(bed.observe().selection, (UTF16Range{1_u16, 5_u16}));
    EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(5, item), run(5, ticked), run(4)}));
}

TEST(NotesSession, ALongBodyScrollsInItsScrollAreaWhichShowsWhatAccessibilityTellsAndTakesClicksInItsMargins) {
    // Sixty lines of seven units, 18 points high from y 120 down; the scroll area shows y 112 to 740.
    std::string text;
    // "row 07" has six units, and the line feed before each later row makes seven. Line n
    // therefore starts at 7 * n, and the whole text has 60 * 7 - 1 = 419 units.
    for (int line = 0; line < 60; ++line) text += fmt::format("{}row {:02}", line ? "\n" : "", line);
    SessionTestbed bed(noteOf(text));
    auto lineTop = [&](int64_t line) { return parameterized(bed, "AXBoundsForRange", {UTF16Offset(7 * line), 0_u16}).as<SessionRect>()->y; };
    auto visible = [&] { return *attribute(bed, "AXVisibleCharacterRange").as<UTF16Range>(); };
    bed.hands().select({0_u16, 0_u16});
    EXPECT_EQ(visible(), (UTF16Range{0_u16, UTF16Offset(7 * 35)}));
    EXPECT_EQ(lineTop(40), 840);

    // The wheel moves the text up under the scroll area, and a click there goes by what shows.
    bed.hands().scroll({500, 400}, 300);
    EXPECT_EQ(lineTop(40), 540);
    EXPECT_EQ(visible(), (UTF16Range{UTF16Offset(7 * 16), UTF16Offset(7 * 36)}));
    bed.hands().click({1000, 549});
    EXPECT_EQ(bed.observe().selection, (UTF16Range{UTF16Offset(7 * 40 + 6), 0_u16}));
    // Over the note list it scrolls nothing; the body goes no further than its last line at the area's end.
    bed.hands().scroll({200, 400}, 100);
    EXPECT_EQ(lineTop(40), 540);
    bed.hands().scroll({500, 400}, 10'000);
    EXPECT_EQ(lineTop(59), 702);
    bed.hands().scroll({500, 400}, -10'000);
    // The other way the body stops where it began, without a gap above the first line.
    EXPECT_EQ(lineTop(0), 120);

    // The caret's line comes into view as the user moves it there.
    bed.hands().key(USKeyboard::downArrow, command);
    EXPECT_EQ(bed.observe().selection, (UTF16Range{UTF16Offset(Unicode::utf16Length(text)), 0_u16}));
    EXPECT_EQ(lineTop(59), 702);
    bed.hands().select({UTF16Offset(7 * 2), 0_u16});
    EXPECT_EQ(lineTop(2), 120);
    bed.hands().scroll({500, 400}, 200);
    // The wheel has pushed the caret's line out of view, and typing brings it back. The "x" goes
    // in at 14 and makes every later line start one unit further on, which the clicks below allow
    // for.
    bed.hands().type("x");
    EXPECT_EQ(lineTop(2), 120);

    // The margins left and right of the text are the text view's: a click there goes to the line's edge.
    auto shifted = [&](int64_t line) { return parameterized(bed, "AXBoundsForRange", {UTF16Offset(7 * line + 1), 0_u16}).as<SessionRect>()->y; };
    bed.hands().click({390, shifted(5) + 9});
    EXPECT_EQ(bed.observe().selection, (UTF16Range{UTF16Offset(7 * 5 + 1), 0_u16}));
    bed.hands().click({1060, shifted(6) + 9});
    // From the right margin it goes to the end of the line's six units: 7 * 6 + 1 + 6 = 49.
    EXPECT_EQ(bed.observe().selection, (UTF16Range{UTF16Offset(7 * 6 + 1 + 6), 0_u16}));
}

TEST(NotesSession, ListsQuotesAndChecksToggleAndKeysTellTheirCommandsApart) {
    constexpr ParsedRun item{.styleType = StoredStyle::checklist, .checklistDone = 0};
    constexpr ParsedRun ticked{.styleType = StoredStyle::checklist, .checklistDone = 1};
    SessionTestbed bed(noteOf("ab\ncd", {run(3, item), run(2)}));
    auto& ax = *bed.desktop().accessibility;
    bed.hands().select({4_u16, 0_u16});
    // The caret is in "cd", a plain paragraph, so the command is refused rather than doing
    // nothing.
    EXPECT_THROW(bed.hands().menu({"格式", "标记为已勾选"}), SessionRefusal);  // no checklist item there

    bed.hands().select({0_u16, 4_u16});
    // The element is kept across the change. Its title is read again after the tick, since the
    // same item then offers the opposite.
    auto check = menuItem(bed, {"格式", "标记为已勾选"});
    ASSERT_TRUE(check);
    bed.hands().key(32, command | shift);  // ⇧⌘U, not ⌘U (underline)
    EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(3, ticked), run(2)}));
    EXPECT_EQ(ax.attribute(*check, "AXTitle").value(), SessionValue("标记为未勾选"));
    // The user has to choose the item by the title it has now; the earlier one is no longer in the
    // menu.
    bed.hands().menu({"格式", "标记为未勾选"});
    EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(3, item), run(2)}));

    // A list on paragraphs that are not all in it takes them in; on paragraphs all in it, leaves them.
    bed.hands().menu({"格式", "核对清单"});
    // The selection {0, 4} touches both paragraphs and just the first was a checklist item. The
    // command adds the second instead of taking the first out, and the equal runs merge.
    EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(5, item)}));
    bed.hands().menu({"格式", "核对清单"});
    EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(5)}));
    bed.hands().key(39, command);  // ⌘'
    // The first press puts the quote on and the second takes it off, so the runs below are plain
    // again.
    bed.hands().key(39, command);
    EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(5)}));
    bed.hands().key(26, command | shift);  // ⇧⌘7
    EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(5, {.styleType = StoredStyle::bullet})}));
    // The item is carried out without a refusal even though there is no indent to take away; the
    // bullets stay as they are.
    bed.hands().menu({"格式", "减小"});  // nothing below the margin
    EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(5, {.styleType = StoredStyle::bullet})}));
}

TEST(NotesSession, TextSetThroughAccessibilityAndTheCommandsAfterItUndoAsOneGroupUntilAnInputEvent) {
    SessionTestbed bed(noteOf("ab **c**", {run(8)}));
    auto& ax = *bed.desktop().accessibility;
    ASSERT_EQ(ax.setAttribute(bed.body(), "AXSelectedTextRange", UTF16Range{3_u16, 5_u16}), AXError::success);
    ASSERT_EQ(ax.setAttribute(bed.body(), "AXSelectedText", "c"), AXError::success);
    ASSERT_EQ(ax.setAttribute(bed.body(), "AXSelectedTextRange", UTF16Range{3_u16, 1_u16}), AXError::success);
    // The commands are pressed through accessibility, like the text before them, so no input event
    // comes in between to end the group.
    for (const char* title : {"粗体", "标题"}) {
        auto item = menuItem(bed, {"格式", title});
        ASSERT_TRUE(item) << title;
        ASSERT_EQ(ax.performAction(*item, "AXPress"), AXError::success) << title;
    }
    // One undo has to take back the title, the bold and the replaced text together, down to the
    // stars around the "c".
    bed.hands().key(USKeyboard::z, command);
    EXPECT_EQ(bed.observe().body.text, "ab **c**");
    EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(8)}));

    // A key ends the group: the command after it is undone alone.
    ASSERT_EQ(ax.setAttribute(bed.body(), "AXSelectedTextRange", UTF16Range{3_u16, 5_u16}), AXError::success);
    ASSERT_EQ(ax.setAttribute(bed.body(), "AXSelectedText", "c"), AXError::success);
    // The caret stood at 4 behind the "c", so this selects {3, 1}, the same range as in the first
    // half. The difference is that a key did it.
    bed.hands().key(USKeyboard::leftArrow, shift);
    bed.hands().menu({"格式", "粗体"});
    bed.hands().key(USKeyboard::z, command);
    // Just the bold is undone. The replacement made before the key is a group of its own and
    // stays.
    EXPECT_EQ(bed.observe().body.text, "ab c");
    EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(4)}));
}

TEST(NotesSession, MarkedTextStandsInTheValueUntilItIsCommittedAndUndoesAsOneGroup) {
    SessionTestbed bed(noteOf("ab", {run(2)}));
    bed.hands().compose("zhou");
    // The letters being composed are part of the value already, although nothing has been
    // committed.
    EXPECT_EQ(attribute(bed, "AXValue"), SessionValue("abzhou"));
    EXPECT_EQ(attribute(bed, "AXTextInputMarkedRange"), SessionValue(UTF16Range{2_u16, 4_u16}));
    bed.hands().compose("周报", 1);
    // The second call replaces the marked text instead of adding to it, so the range still starts
    // at 2 and is now two units long. The 1 places the caret within it, at 2 + 1 = 3.
    EXPECT_EQ(attribute(bed, "AXTextInputMarkedRange"), SessionValue(UTF16Range{2_u16, 2_u16}));
    EXPECT_EQ(attribute(bed, "AXSelectedTextRange"), SessionValue(UTF16Range{3_u16, 0_u16}));
    bed.hands().commit("周报");
    EXPECT_EQ(attribute(bed, "AXValue"), SessionValue("ab周报"));
    // Committing ends the composition, and the marked range goes back to its "none" form, -1 with
    // length 0.
    EXPECT_EQ(attribute(bed, "AXTextInputMarkedRange"), SessionValue(UTF16Range{UTF16Offset(-1), 0_u16}));
    EXPECT_EQ(attribute(bed, "AXSelectedTextRange"), SessionValue(UTF16Range{4_u16, 0_u16}));

    // Any other action commits the composition first: here a return key.
    bed.hands().compose("x");
    bed.hands().key(USKeyboard::returnKey);
    // The "x" was kept and the return came after it; the key did not cancel the composition.
    EXPECT_EQ(bed.observe().body.text, "ab周报x\n");
    bed.hands().key(USKeyboard::z, command);
    bed.hands().key(USKeyboard::z, command);
    // The two undos took back the return and the committed "x", one group each.
    EXPECT_EQ(bed.observe().body.text, "ab周报");
    bed.hands().key(USKeyboard::z, command);
    // The letters "zhou" were replaced while composing, so a single undo passes over them and
    // removes the whole composition.
    EXPECT_EQ(bed.observe().body.text, "ab");
}

TEST(NotesSession, ReturnAtTheEndOfATitleStartsABodyParagraphInTheSameUndoGroup) {
    constexpr ParsedRun title{.styleType = StoredStyle::title};
    {
        SessionTestbed bed(noteOf("Plan\n正文", {run(5, title), run(2)}));
        // The end of the title's text, before its line feed at 4.
        bed.hands().select({4_u16, 0_u16});
        bed.hands().key(USKeyboard::returnKey);
        bed.hands().select({5_u16, 0_u16});  // the caret taken away and back: typing takes the paragraph's look
        bed.hands().type("x");
        // The return's line feed ends the title, which keeps five units. The "x", the old line
        // feed and "正文" make the four units of body text.
        EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(5, title), run(4)}));
        EXPECT_EQ(attributeAt(bed, 5, "AXStyleName"), SessionValue("正文"));
        bed.hands().key(USKeyboard::z, command);
        // One undo for the "x" and one for the return. The second must also give the title its old
        // line feed back, as the runs below show.
        bed.hands().key(USKeyboard::z, command);
        EXPECT_EQ(bed.observe().body.text, "Plan\n正文");
        EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(5, title), run(2)}));
    }
    // At the end of the note: the empty line after the title's line feed is body text too.
    SessionTestbed bed(noteOf("Plan", {run(4, title)}));
    bed.hands().key(USKeyboard::returnKey);
    // With the caret gone from the last line, its height cannot come from attributes held for
    // typing.
    bed.hands().select({0_u16, 0_u16});
    auto lines = bed.core().notes().layout()->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_LT(lines[1].height, lines[0].height) << "a body line, lower than the title's";
    bed.hands().select({5_u16, 0_u16});
    bed.hands().type("x");
    // Back on the empty line, typing starts as body text: the title keeps its line feed and the
    // "x" is plain.
    EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(5, title), run(1)}));
}

TEST(NotesSession, NotesConvertsListAndQuoteMarkersAsAnUndoGroupOfItsOwnUnlessSwitchedOff) {
    struct Case {
        std::string marker;
        ParsedRun paragraph;
    };
    const std::vector<Case> cases{
        {"-", {.styleType = StoredStyle::dashed}},   {"*", {.styleType = StoredStyle::bullet}},
        {"1.", {.styleType = StoredStyle::numbered}}, {">", {.blockQuote = 1}},
        {"》", {.blockQuote = 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker);
        SessionTestbed bed(noteOf("x\n", {run(2)}));
        bed.hands().type(c.marker);
        // The space triggers the conversion: the marker and the space go away, and the paragraph
        // takes the style instead. The "a" then lands at the start of the line.
        bed.hands().key(USKeyboard::space);
        bed.hands().type("a");
        EXPECT_EQ(bed.observe().body.text, "x\na");
        EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(2), run(1, c.paragraph)}));
        bed.hands().key(USKeyboard::z, command);
        // The first undo removes the "a", the second the conversion alone. The typed marker and
        // its space come back, so the user can keep them as text.
        bed.hands().key(USKeyboard::z, command);
        EXPECT_EQ(bed.observe().body.text, "x\n" + c.marker + " ");
        // Run lengths count UTF-16 units, while the string's own size would count bytes: "》" is
        // one unit but three bytes. For "1." the text is 2 + 3 = 5 units long.
        auto length = static_cast<int64_t>(Unicode::toUTF16(bed.observe().body.text).size());
        EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(length)}));
    }

    SessionTestbed off({.body = {"x\n", {run(2)}}, .guesses = {.convertsMarkers = false}});
    off.hands().type("- a");
    off.hands().select({2_u16, 0_u16});
    off.hands().type("> ");
    // With the switch off, both markers stay as typed, one put in front of the other: 2 + 2 + 3 =
    // 7 plain units.
    EXPECT_EQ(off.observe().body.text, "x\n> - a");
    EXPECT_EQ(off.observe().body.runs, (std::vector<ParsedRun>{run(7)}));
}

TEST(NotesSession, AScriptChangeMadeThroughTheSessionShowsInTheOpenNote) {
    SessionTestbed bed(noteOf("周报\nabc", {run(3, {.styleType = StoredStyle::title}), run(3)}));
    Notifications notifications(bed, {"AXValueChanged", "AXSelectedTextChanged"});
    bed.hands().select({2_u16, 0_u16});
    bed.hands().type("!");
    bed.settle();
    // Typing "!" has notified already. What is recorded from here on belongs to the script's
    // change.
    notifications.seen.clear();

    // The script sees the edit the save lag has not written yet.
    auto state = bed.scripts().state(bed.database());
    ASSERT_TRUE(state);
    const auto& note = (*state)["notes"].at(0);
    // The script's copy of the note has the "!" although the test has not advanced the clock since
    // it was typed.
    EXPECT_NE(note["html"].get<std::string>().find("周报!"), std::string::npos);
    // The change sends the whole body back with one more paragraph at its end, so the text before
    // it should come through as it was.
    nlohmann::json change{{"op", "set-body"}, {"pk", note["pk"]}, {"html", note["html"].get<std::string>() + "<div>def</div>"},
                          {"date", 1000}};
    ASSERT_TRUE(bed.scripts().apply(bed.database(), nlohmann::json::array({change}), false));

    auto seen = bed.observe();
    EXPECT_EQ(seen.body.text, "周报!\nabc\ndef");
    EXPECT_EQ(seen.selection, (UTF16Range{3_u16, 0_u16}));  // the caret stays with the text around it
    EXPECT_EQ(attribute(bed, "AXValue"), SessionValue("周报!\nabc\ndef"));
    bed.settle();
    // The value changed but the caret did not move, so no selection change is told.
    EXPECT_EQ(notifications.seen, std::vector<std::string>{"AXValueChanged"});
    // The "!" typed before can no longer be undone either.
    EXPECT_THROW(bed.hands().menu({"编辑", "撤销"}), SessionRefusal);  // a script's change is no user's action
    StoreReader store(bed.database());
    EXPECT_EQ(store.editorDocumentState(bed.noteUUID()).text(), "周报!\nabc\ndef");

    ScratchFolder elsewhere("other-library");
    EXPECT_EQ(bed.scripts().state(elsewhere.path() / "NoteStore.sqlite"), std::nullopt);  // not the session's
    nlohmann::json unknown{{"op", "erase-everything"}};
    // Caught by hand rather than with a throw macro, because the message itself is checked: it has
    // to name the change that was not known.
    try {
        bed.scripts().apply(bed.database(), nlohmann::json::array({unknown}), false);
        ADD_FAILURE() << "an unknown change was applied";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "不认识的改动“erase-everything”");
    }
}

TEST(NotesSession, AScriptShowingANoteBringsItUpInTheWindowWithNotesInFront) {
    SessionTestbed bed({.body = {"周报\nabc", {run(3, {.styleType = StoredStyle::title}), run(3)}},
                        .otherNotes = {ParsedNote{"购物清单\n牛奶", {run(5, {.styleType = StoredStyle::title}), run(2)}}}});
    // Starts with Notes behind another application, so the test can tell which change brings it to
    // the front.
    bed.hands().activate(std::string(SessionCore::otherBundleID));
    bed.settle();
    auto state = bed.scripts().state(bed.database());
    ASSERT_TRUE(state);
    nlohmann::json other;
    // The script's changes name notes by "pk", while the bed knows them by UUID. The state lists
    // both, so the note is looked up there.
    for (const auto& note : (*state)["notes"])
        if (note["uuid"] == bed.otherUUIDs().at(0)) other = note;
    // The value is still null if no note matched, and the changes below would then be built
    // without a key.
    ASSERT_TRUE(other.is_object());

    nlohmann::json edit{{"op", "set-body"}, {"pk", other["pk"]}, {"html", "<div>购物清单</div><div>牛奶</div>"}, {"date", 1000}};
    ASSERT_TRUE(bed.scripts().apply(bed.database(), nlohmann::json::array({edit}), false));
    EXPECT_EQ(bed.observe().uuid, bed.noteUUID());  // a change elsewhere leaves the window as it is
    // The edit did not bring Notes forward either.
    EXPECT_EQ(bed.core().frontmost().bundleIdentifier, SessionCore::otherBundleID);

    // The change that selects notes is the one that shows the note and activates Notes; the three
    // checks below look at both effects.
    nlohmann::json show{{"op", "select"}, {"notes", {other["pk"]}}};
    ASSERT_TRUE(bed.scripts().apply(bed.database(), nlohmann::json::array({show}), false));
    EXPECT_EQ(bed.observe().uuid, bed.otherUUIDs().at(0));
    EXPECT_EQ(bed.observe().body.text, "购物清单\n牛奶");
    EXPECT_EQ(bed.core().frontmost().bundleIdentifier, NotesApp::bundleID);
}

// A click in the note list moves the selection with the note it shows, as Notes does: a script asking
// for the selection (what `velloran current` and the publish window go by) names the clicked note at once.
TEST(NotesSession, ANoteClickedInTheListIsTheSelectedNoteForScriptsAtOnce) {
    SessionTestbed bed({.body = {"周报\nabc", {run(3, {.styleType = StoredStyle::title}), run(3)}},
                        .otherNotes = {ParsedNote{"购物清单\n牛奶", {run(5, {.styleType = StoredStyle::title}), run(2)}}}});
    auto pkOf = [&](const nlohmann::json& state, const std::string& uuid) {
        for (const auto& note : state["notes"])
            if (note["uuid"] == uuid) return note["pk"].get<int64_t>();
        ADD_FAILURE() << uuid;
        // The failure is recorded above, and the lambda still has to return. The type is spelled
        // out because both returns must have the same one.
        return int64_t{0};
    };
    // The bed opens with its own note, so the other is clicked first. Each click then really
    // changes the note shown.
    for (const auto& uuid : {bed.otherUUIDs().at(0), bed.noteUUID()}) {
        bed.hands().openNote(uuid);
        EXPECT_EQ(bed.observe().uuid, uuid);
        auto state = bed.scripts().state(bed.database());
        ASSERT_TRUE(state);
        // The list holds exactly the clicked note: the earlier one is no longer part of the
        // selection.
        EXPECT_EQ((*state)["selection"], nlohmann::json::array({pkOf(*state, uuid)}));
    }
}

namespace {

// The text is copied byte for byte, so binary data such as a PNG held in a string goes through
// unchanged, zero bytes included.
PasteboardItem itemOf(std::initializer_list<std::pair<std::string_view, std::string>> values) {
    PasteboardItem item;
    for (const auto& [type, text] : values) item.values.emplace(type, std::vector<uint8_t>(text.begin(), text.end()));
    return item;
}

// Serves twice: as rich text to paste, and as the style that the paste style command reads from
// the font pasteboard.
std::string boldRTF(const std::string& text) {
    TextAttributes bolded;
    bolded.bold = true;
    return RTF::write(AttributedText(text, bolded));
}

// A single red pixel is enough for a valid picture.
std::string tinyPNG() { return RGBAImage{1, 1, {255, 0, 0, 255}}.encodePNG(); }

}  // namespace

TEST(NotesSession, EachPasteTableDividerLinkAndStyleCommandPutsItsContentIn) {
    constexpr ParsedRun title{.styleType = StoredStyle::title};
    // Each case names what lies on the two pasteboards, the menu path to choose and where the
    // caret stands after it.
    struct Case {
        std::string name;
        std::vector<std::string> menu;
        UTF16Range selection;
        std::vector<PasteboardItem> general;
        std::vector<PasteboardItem> font;
        std::string text;
        std::vector<ParsedRun> runs;  // attachment identifiers are new ones: compared without them
        UTF16Range selectionAfter;
        int64_t at;  // where the attribute is read
        std::string attribute;
        SessionValue value;
    };
    const std::string body = "ab\ncd\nef";
    // Offsets 3 to 5 hold "cd". The table at 4 brings a line feed before and after itself, three
    // units, so the caret ends at 7. The divider at 5 uses the line feed already there and adds
    // two units, but the caret also steps over that line feed, to 8. HTML ending in a paragraph
    // adds "x\n", which moves the caret from 8 to 10.
    const std::vector<Case> cases{
        {"plain text takes the typing attributes", {"编辑", "粘贴"}, {1_u16, 0_u16}, {itemOf({{PasteboardType::plainText, "xy"}})}, {},
         "axyb\ncd\nef", {run(5, title), run(5)}, {3_u16, 0_u16}, 1, "AXStyleName", "标题"},
        {"HTML keeps its bold", {"编辑", "粘贴"}, {4_u16, 1_u16},
         {itemOf({{PasteboardType::html, "<b>xy</b>"}, {PasteboardType::plainText, "xy"}})},
         {}, "ab\ncxy\nef", {run(3, title), run(1), run(2, bold), run(3)}, {6_u16, 0_u16}, 4, "AXFontName", ".AppleSystemUIFontEmphasized"},
        {"an HTML link", {"编辑", "粘贴"}, {6_u16, 2_u16}, {itemOf({{PasteboardType::html, "<a href=\"https://x.cn\">文档</a>"}})}, {},
         "ab\ncd\n文档", {run(3, title), run(3), run(2, {.link = "https://x.cn"})}, {8_u16, 0_u16}, 6, "AXLink", "https://x.cn"},
        {"HTML ending in a paragraph ends its line", {"编辑", "粘贴"}, {8_u16, 0_u16}, {itemOf({{PasteboardType::html, "<p>x</p>"}})},
         {}, "ab\ncd\nefx\n", {run(3, title), run(7)}, {10_u16, 0_u16}, 8, "AXStyleName", "正文"},
        {"an empty HTML paragraph is an empty line", {"编辑", "粘贴"}, {6_u16, 0_u16}, {itemOf({{PasteboardType::html, "<p><br></p>"}})},
         {}, "ab\ncd\n\nef", {run(3, title), run(6)}, {7_u16, 0_u16}, 6, "AXStyleName", "正文"},
        {"RTF keeps its bold", {"编辑", "粘贴"}, {0_u16, 0_u16}, {itemOf({{PasteboardType::rtf, boldRTF("xy")}})}, {},
         "xyab\ncd\nef", {run(2, {.styleType = StoredStyle::title, .fontWeight = 1}), run(3, title), run(5)}, {2_u16, 0_u16}, 0, "AXStyleName",
         "标题"},
        {"several items one after another", {"编辑", "粘贴"}, {8_u16, 0_u16},
         {itemOf({{PasteboardType::plainText, "x"}}), itemOf({{PasteboardType::plainText, "y"}})}, {}, "ab\ncd\nefxy",
         {run(3, title), run(7)}, {10_u16, 0_u16}, 8, "AXStyleName", "正文"},
        {"a picture becomes an image attachment", {"编辑", "粘贴"}, {3_u16, 0_u16}, {itemOf({{PasteboardType::png, tinyPNG()}})}, {},
         "ab\n\uFFFCcd\nef", {run(3, title), run(1, {.attachmentUTI = "public.png"}), run(5)}, {4_u16, 0_u16}, 4, "AXStyleName", "正文"},
        {"match style takes the text only", {"编辑", "粘贴并匹配样式"}, {1_u16, 0_u16},
         {itemOf({{PasteboardType::html, "<b>xy</b>"}, {PasteboardType::png, tinyPNG()}})}, {}, "axyb\ncd\nef",
         {run(5, title), run(5)}, {3_u16, 0_u16}, 2, "AXFontName", ".AppleSystemUIFontEmphasized"},
        {"a table on a line of its own", {"格式", "表格"}, {4_u16, 0_u16}, {}, {}, "ab\nc\n\uFFFC\nd\nef",
         {run(3, title), run(2), run(1, {.attachmentUTI = "com.apple.notes.table"}), run(5)}, {7_u16, 0_u16}, 5, "AXStyleName", "正文"},
        {"a divider before the line feed there", {"编辑", "插入分隔线"}, {5_u16, 0_u16}, {}, {}, "ab\ncd\n\uFFFC\nef",
         {run(3, title), run(3), run(1, {.attachmentUTI = "com.apple.notes.inlinetextattachment.dividerline"}), run(3)}, {8_u16, 0_u16}, 6,
         "AXStyleName", "正文"},
        {"paste style restyles the selection", {"格式", "粘贴样式"}, {3_u16, 2_u16}, {},
         {itemOf({{PasteboardType::characterStyle, boldRTF("x")}})}, body,
         {run(3, title), run(2, bold), run(3)}, {3_u16, 2_u16}, 3, "AXFontName", ".AppleSystemUIFontEmphasized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The version matters for the divider case, whose menu item is absent before system 27.
        SessionTestbed bed({.body = {body, {run(3, title), run(5)}}, .systemVersion = {27, 0, 0}});
        auto& boards = bed.core().pasteboards();
        boards.writeItems(PasteboardName::general, c.general);
        // The font pasteboard is separate from the general one. The paste style case fills this
        // one alone, to show which board the command reads.
        boards.writeItems(PasteboardName::font, c.font);
        bed.hands().select(c.selection);
        // Lets what the selection caused run out before the recorder is made.
        bed.settle();
        Notifications notifications(bed, {"AXValueChanged"});

        bed.hands().menu(c.menu);
        auto seen = bed.observe();
        EXPECT_EQ(seen.body.text, c.text);
        auto runs = seen.body.runs;
        // An identifier made during the paste cannot be known in advance. The attachment's type
        // stays in the run and is compared.
        for (auto& placed : runs) placed.attachmentID.reset();
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(seen.selection, c.selectionAfter);
        EXPECT_EQ(attribute(bed, "AXValue"), SessionValue(c.text));
        EXPECT_EQ(attributeAt(bed, c.at, c.attribute), c.value);
        bed.settle();
        // One command tells of one change, even when it puts in several items.
        EXPECT_EQ(notifications.seen, std::vector<std::string>{"AXValueChanged"});
        bed.hands().menu({"编辑", "撤销"});  // one group
        EXPECT_EQ(bed.observe().body.text, body);
    }
}

TEST(NotesSession, TheEmptyLineAfterTheLastLineFeedIsABodyLineUnlessReturnStartedAnItemThere) {
    // A note stored ending with a list item's line feed, as Notes stores one, shows no further item.
    constexpr ParsedRun item{.styleType = StoredStyle::bullet};
    // Counts the list markers the layout draws, which shows whether the empty last line passes for
    // an item. The stored text and runs cannot tell, as that line has no character to carry a
    // style.
    auto markers = [](SessionTestbed& bed) {
        size_t count = 0;
        auto layout = bed.core().notes().layout();
        for (const auto& shown : layout->decorations())
            count += shown.kind == EditorLayout::Decoration::Kind::marker;
        return count;
    };
    {
        SessionTestbed bed(noteOf("ab\nx\n", {run(3), run(2, item)}));
        bed.hands().select({0_u16, 0_u16});
        EXPECT_EQ(markers(bed), 1u) << "the caret elsewhere";
        // Offset 5 is the empty line after the item's line feed.
        bed.hands().select({5_u16, 0_u16});
        EXPECT_EQ(markers(bed), 1u) << "the caret put on the empty line";
    }
    // A list pasted at the end: the caret after it stands on a body line.
    {
        SessionTestbed bed(noteOf("ab\n", {run(3)}));
        bed.core().pasteboards().writeItems(PasteboardName::general, {itemOf({{PasteboardType::html, "<ul><li>x</li><li>y</li></ul>"}})});
        bed.hands().menu({"编辑", "粘贴"});
        EXPECT_EQ(bed.observe().body.text, "ab\nx\ny\n");
        EXPECT_EQ(markers(bed), 2u);
        // The "z" lands at 7, after "ab\nx\ny\n", and does not take on the bullet of the item
        // before it.
        bed.hands().type("z");
        EXPECT_EQ(attributeAt(bed, 7, "AXStyleName"), SessionValue("正文"));
    }
    // Return at an item's end starts the next item, while the caret stays there.
    SessionTestbed bed(noteOf("ab\nx", {run(3), run(1, item)}));
    bed.hands().key(USKeyboard::returnKey);
    // The new item has no character yet, but its marker shows while the caret stands there.
    EXPECT_EQ(markers(bed), 2u);
    bed.hands().type("y");
    // The return's line feed and the "y" carry the bullet on, so "x\ny" is one run of three units.
    EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(3), run(3, item)}));
}

// Return on an empty item ends the list there, as Notes does: the line stays as body text and no item
// follows, at the note's end and between items alike; on an item with text it starts the next one.
TEST(NotesSession, ReturnOnAnEmptyItemEndsTheList) {
    constexpr ParsedRun item{.styleType = StoredStyle::checklist, .checklistDone = 0};
    constexpr ParsedRun bullet{.styleType = StoredStyle::bullet};
    {
        SessionTestbed bed(noteOf("ab\nx", {run(3), run(1, item)}));
        bed.hands().key(USKeyboard::returnKey);
        // The second return finds the item still empty. It adds no line feed, it just turns the
        // line into body text, as the "y" shows.
        bed.hands().key(USKeyboard::returnKey);
        bed.hands().type("y");
        EXPECT_EQ(bed.observe().body.text, "ab\nx\ny");
        EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(3), run(2, item), run(1)}));
    }
    for (ParsedRun style : {item, bullet}) {
        // An empty item between two others.
        SessionTestbed bed(noteOf("x\n\nz\n", {run(5, style)}));
        bed.hands().select({2_u16, 0_u16});
        bed.hands().key(USKeyboard::returnKey);
        EXPECT_EQ(bed.observe().body.text, "x\n\nz\n");
        // The empty item's line feed at 2 lost its style, which splits the single run of five into
        // 2 + 1 + 2. The items on both sides keep theirs.
        EXPECT_EQ(bed.observe().body.runs, (std::vector<ParsedRun>{run(2, style), run(1), run(2, style)}));
        EXPECT_EQ(bed.observe().selection, (UTF16Range{2_u16, 0_u16}));
    }
}

TEST(NotesSession, LinksStylesAndMenusFollowTheSelectionTheSystemAndTheLanguage) {
    // The address covers units 2 to 14 and is bold, so the tests can see which attributes survive
    // a link and a copied style.
    SessionTestbed bed(noteOf("见 https://x.cn 吧", {run(2), run(12, bold), run(2)}));
    // 添加链接… opens its sheet, which offers a selected web address; Return takes it.
    bed.hands().select({2_u16, 12_u16});
    bed.hands().menu({"编辑", "添加链接…"});
    // Valid while this sheet is open. The return below closes it, and the sheet is asked for anew
    // afterwards.
    const auto* sheet = bed.core().notes().linkSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->address(), u"https://x.cn");
    EXPECT_EQ(sheet->text(), u"https://x.cn");
    bed.hands().key(USKeyboard::returnKey);
    EXPECT_FALSE(bed.core().notes().linkSheet());
    EXPECT_EQ(bed.observe().body.runs,
              (std::vector<ParsedRun>{run(2), run(12, {.fontWeight = 1, .link = "https://x.cn"}), run(2)}));
    // Another selection: the user types the address; Return without one does nothing, Escape closes the
    // sheet and leaves the note as it was.
    bed.hands().select({0_u16, 1_u16});
    bed.hands().menu({"编辑", "添加链接…"});
    bed.hands().key(USKeyboard::returnKey);
    // The return had no address to take, so the sheet is still there for the typing that follows.
    ASSERT_TRUE(bed.core().notes().linkSheet());
    bed.hands().type("https://y.cn");
    EXPECT_EQ(bed.core().notes().linkSheet()->address(), u"https://y.cn");
    EXPECT_EQ(bed.observe().body.text, "见 https://x.cn 吧") << "the keys went to the sheet";
    bed.hands().key(USKeyboard::escape);
    EXPECT_FALSE(bed.core().notes().linkSheet());
    // The typed address was dropped with the sheet, and the first run has no link.
    EXPECT_EQ(bed.observe().body.runs[0], run(2));
    // With the text changed, that text stands in the note as the link; a caret gets one too.
    {
        SessionTestbed linked(noteOf("见 吧", {run(3)}));
        linked.hands().select({0_u16, 1_u16});
        linked.hands().menu({"编辑", "添加链接…"});
        linked.hands().type("https://y.cn");
        // Tab moves from the address to the text field, which holds the selected "见". One delete
        // empties it and the typed "看" takes its place.
        linked.hands().key(USKeyboard::tab);
        linked.hands().key(USKeyboard::deleteBackward);
        linked.hands().type("看");
        linked.hands().key(USKeyboard::returnKey);
        EXPECT_EQ(linked.observe().body.text, "看 吧");
        EXPECT_EQ(linked.observe().body.runs, (std::vector<ParsedRun>{run(1, {.link = "https://y.cn"}), run(2)}));
        linked.hands().select({3_u16, 0_u16});
        linked.hands().menu({"编辑", "添加链接…"});
        linked.hands().type("https://z.cn");
        linked.hands().key(USKeyboard::returnKey);
        // At a caret there is no selected text to offer. The address itself is put in as the
        // link's text, twelve units long.
        EXPECT_EQ(linked.observe().body.text, "看 吧https://z.cn");
        EXPECT_EQ(linked.observe().body.runs.back(), run(12, {.link = "https://z.cn"}));
    }

    // Copy style puts the bold of the first selected character on the font pasteboard.
    bed.hands().select({3_u16, 2_u16});
    bed.hands().menu({"格式", "拷贝样式"});
    bed.hands().select({14_u16, 2_u16});
    bed.hands().menu({"格式", "粘贴样式"});
    // The style came from text that is bold and linked, and just the bold arrived: the link is not
    // part of a copied style.
    EXPECT_EQ(bed.observe().body.runs.back(), run(2, bold));

    // Before system 27 there is no divider, in the menu or on its key; a third language has its own
    // titles, "Format" among them.
    EXPECT_FALSE(menuItem(bed, {"编辑", "插入分隔线"}));
    // On this system the key belongs to no command, so it must neither insert a divider nor type a
    // letter.
    bed.hands().key(37, command);
    EXPECT_EQ(bed.observe().body.text, "见 https://x.cn 吧");
    EXPECT_EQ(bed.desktop().systemInformation->operatingSystemVersion(), (OperatingSystem::Version{26, 0, 0}));
    // The running session takes the new version, and the menu looked up below has the item without
    // a new bed.
    bed.hands().setSystemVersion("27.0");
    EXPECT_EQ(bed.desktop().systemInformation->operatingSystemVersion(), (OperatingSystem::Version{27, 0, 0}));
    EXPECT_TRUE(menuItem(bed, {"编辑", "插入分隔线"}));
    // A version needs more than its first number: "27" is refused where "27.0" was accepted.
    EXPECT_THROW(bed.hands().setSystemVersion("27"), SessionRefusal);
    SessionTestbed french({.body = {"ab", {}}, .systemVersion = {27, 0, 0}, .language = MenuLanguage::french});
    EXPECT_TRUE(menuItem(french, {"Format", "Gras"}));
    EXPECT_TRUE(menuItem(french, {"Édition", "Insérer une ligne de séparation"}));
    // Titles are matched in the menu's own language, so the English path finds nothing here.
    EXPECT_FALSE(menuItem(french, {"Edit", "Paste"}));
}

TEST(NotesSession, EachFaultSwitchSurprisesTheInserterItsOwnWay) {
    // Each block below builds its own bed, so a fault and the undo history stay within that block.
    // The body is a title line and a line of plain text.
    auto bedWith = [](NotesFaults faults) {
        ParsedNote body{"ab\ncd", {run(3, {.styleType = StoredStyle::title}), run(2)}};
        return std::make_unique<SessionTestbed>(SessionTestbed::Options{.body = body, .faults = faults});
    };
    // Puts the text on the session's pasteboard and pastes it as the user would, through the menu.
    // A caret range inserts; a longer one would be replaced.
    auto pasteText = [](SessionTestbed& bed, const std::string& text, UTF16Range at) {
        bed.core().pasteboards().writeItems(PasteboardName::general, {itemOf({{PasteboardType::plainText, text}})});
        bed.hands().select(at);
        bed.hands().menu({"编辑", "粘贴"});
    };
    {
        auto bed = bedWith({.dropTrailingSpaces = true});
        pasteText(*bed, "x  ", {0_u16, 0_u16});
        // The "x" arrives and its two spaces do not.
        EXPECT_EQ(bed->observe().body.text, "xab\ncd");
    }
    {
        auto bed = bedWith({.delayPaste = true});
        pasteText(*bed, "x", {0_u16, 0_u16});
        // The paste is still pending after 0.3 seconds and has landed after 0.4.
        bed->advance(0.3);
        EXPECT_EQ(bed->observe().body.text, "ab\ncd");
        bed->advance(0.1);
        EXPECT_EQ(bed->observe().body.text, "xab\ncd");
    }
    {
        auto bed = bedWith({.neverShowImage = true});
        bed->core().pasteboards().writeItems(PasteboardName::general, {itemOf({{PasteboardType::png, tinyPNG()}})});
        bed->hands().menu({"编辑", "粘贴"});
        // The command is not refused. The body simply gains no attachment, so a caller has to look
        // at the text to notice.
        EXPECT_EQ(bed->observe().body.text, "ab\ncd");
    }
    {
        auto bed = bedWith({.changeNeighbour = true});
        pasteText(*bed, "x", {1_u16, 0_u16});
        // The "x" makes the title four units long, and the untouched second line has become a
        // title too: 4 + 2 = 6 in one run.
        EXPECT_EQ(bed->observe().body.runs, (std::vector<ParsedRun>{run(6, {.styleType = StoredStyle::title})}));
        bed->hands().menu({"编辑", "撤销"});  // with the paste
        EXPECT_EQ(bed->observe().body.runs, (std::vector<ParsedRun>{run(3, {.styleType = StoredStyle::title}), run(2)}));
    }
    {
        // One undo takes back the paste and the commands after it, but not what the user typed before.
        auto bed = bedWith({.groupUndo = true});
        bed->hands().select({5_u16, 0_u16});
        // Typed before the paste, to mark where the joined undo group has to stop.
        bed->hands().type("e");
        pasteText(*bed, "x\ny", {0_u16, 0_u16});
        bed->hands().menu({"格式", "小标题"});
        bed->hands().menu({"格式", "正文"});
        bed->hands().menu({"编辑", "撤销"});
        EXPECT_EQ(bed->observe().body.text, "ab\ncde");
        // The two styles applied after the paste are gone as well, and the first line is a title
        // again.
        EXPECT_EQ(bed->observe().body.runs.front(), run(3, {.styleType = StoredStyle::title}));
        bed->hands().menu({"编辑", "撤销"});
        EXPECT_EQ(bed->observe().body.text, "ab\ncd");
    }
    {
        auto bed = bedWith({.undoKeepsStyles = true});
        bed->hands().select({4_u16, 0_u16});
        bed->hands().menu({"格式", "小标题"});
        bed->hands().type("x");
        bed->hands().menu({"编辑", "撤销"});
        bed->hands().menu({"编辑", "撤销"});
        EXPECT_EQ(bed->observe().body.text, "ab\ncd");
        // Two undos took back the "x" and the heading command, but the heading is still in the
        // runs. Comparing the text alone would not show it.
        EXPECT_EQ(bed->observe().body.runs.back(), run(2, {.styleType = StoredStyle::heading}));
    }
    {
        auto bed = bedWith({.saveLate = true});
        StoreReader store(bed->database());
        bed->hands().type("x");
        bed->advance(5);
        // Far beyond the usual 0.3 seconds, and still unsaved. The store has the edit once eight
        // seconds have passed.
        EXPECT_EQ(store.editorDocumentState(bed->noteUUID()).text(), "ab\ncd");
        bed->advance(3);
        EXPECT_EQ(store.editorDocumentState(bed->noteUUID()).text(), "ab\ncdx");
    }
    {
        auto bed = bedWith({});
        // Switches can also be set by name in a running session. The refused name below leaves
        // these three in force, as the next checks show.
        bed->hands().setFaults({"refuse-menu", "no-identifier", "no-marked-range"});
        EXPECT_THROW(bed->hands().setFaults({"everything"}), SessionRefusal);
        auto bold = menuItem(*bed, {"格式", "粗体"});
        ASSERT_TRUE(bold);
        // The item is found, but the press fails. Finding an item does not mean that its command
        // will work.
        EXPECT_EQ(bed->desktop().accessibility->performAction(*bold, "AXPress"), AXError::cannotComplete);
        bed->hands().key(keyB, command);  // the key equivalent still works
        EXPECT_EQ(bed->desktop().accessibility->attribute(bed->body(), "AXIdentifier").error(), AXError::noValue);
        // A composition is under way here, so the missing marked range comes from the fault and
        // not from a lack of marked text.
        bed->hands().compose("zhou", 4);
        EXPECT_EQ(bed->desktop().accessibility->attribute(bed->body(), "AXTextInputMarkedRange").error(), AXError::noValue);
    }
}

TEST(NotesSession, PastedPicturesTablesAndDividersAreSavedWithTheirAttachmentsUnlessOneIsLost) {
    for (bool lose : {false, true}) {
        SCOPED_TRACE(lose ? "lost" : "kept");
        // The body ends with a line feed, and the menu commands add to it one after another at the
        // caret. System 27 is needed for the divider.
        SessionTestbed bed({.body = {"ab\n", {}}, .faults = {.loseAttachment = lose}, .systemVersion = {27, 0, 0}});
        StoreReader store(bed.database());
        bed.core().pasteboards().writeItems(PasteboardName::general, {itemOf({{PasteboardType::png, tinyPNG()}})});
        bed.hands().menu({"编辑", "粘贴"});
        bed.hands().menu({"格式", "表格"});
        bed.hands().menu({"编辑", "插入分隔线"});
        // One wait covers all three commands, as no time passes between them.
        bed.advance(0.3);
        auto blocks = store.note(bed.noteUUID()).blocks;
        // Takes any test on a block, so the same count serves the three kinds.
        auto count = [&](auto isKind) { return std::count_if(blocks.begin(), blocks.end(), isKind); };
        EXPECT_EQ(count([](const Block& block) { return block.is<TableBlock>(); }), 1);
        EXPECT_EQ(count([](const Block& block) { return block.is<DividerBlock>(); }), 1);
        // The fault costs the picture alone; the table and the divider above are saved in both
        // rounds.
        EXPECT_EQ(count([](const Block& block) { return block.is<ImageBlock>(); }), lose ? 0 : 1);
    }
}
