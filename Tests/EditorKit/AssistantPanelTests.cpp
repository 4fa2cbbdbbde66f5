// The assistant panel's drawing, keys, transcript and replay; what it reports and what it opens.
#include "EditorKit/AssistantPanel.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "EditorKit/TextPages.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/Unicode.h"
#include "Tests/EditorKit/FixedScreens.h"

using namespace velloran;

namespace {

// A workspace that records what it was asked to open.
class AssistantOpenedLinks final : public Workspace {
public:
    // Records the address before answering, so a test can see that an open was tried even when
    // `opens` is false.
    bool open(const std::string& url) override {
        opened.push_back(url);
        return opens;
    }
    bool revealFiles(const std::vector<std::string>&) override { return false; }
    bool isRunning(std::string_view) const override { return false; }
    std::optional<std::string> applicationVersion(std::string_view) const override { return std::nullopt; }
    std::optional<RunningApplication> frontmostApplication() const override { return std::nullopt; }
    std::vector<std::string> opened;
    bool opens = true;  // false: nothing here can open a link, as on a desktop without a browser
};

// The panel on a laptop screen, with every report it makes recorded as a line.
struct AssistantPanelBed {
    UIApplication ui;
    // Shared with the panel, so a test can change `opens` and read `opened` after the panel is
    // built.
    std::shared_ptr<AssistantOpenedLinks> links = std::make_shared<AssistantOpenedLinks>();
    // Members are built in the order declared, and the panel's constructor takes `placement` and
    // `links`, so both have to stand above it.
    PanelPlacement placement;
    AssistantPanel panel;
    std::vector<std::string> reports;

    explicit AssistantPanelBed(std::vector<Screen> screens = {laptopScreen})
        : placement(ui, std::make_shared<FixedScreens>(std::move(screens))), panel(placement, links) {
        auto& events = panel.events;
        // The handlers keep `this`, so a bed has to stay where it was built; a copied or moved one
        // would still report into the old `reports`.
        events.send = [this](const std::string& text) { reports.push_back("send " + text); };
        events.stop = [this] { reports.push_back("stop"); };
        events.close = [this] { reports.push_back("close"); };
        events.pickSuggestion = [this](const std::string& id) { reports.push_back("pick " + id); };
        events.pickHistory = [this](const std::string& id) { reports.push_back("history " + id); };
        // Written as the enum's number: 0 insert at the cursor, 1 replace the selection, 2 new
        // note, 3 copy.
        events.apply = [this](AssistantApply apply) { reports.push_back("apply " + std::to_string(static_cast<int>(apply))); };
        events.contextToggle = [this](const std::string& id) { reports.push_back("toggle " + id); };
    }
    // Renders a new tree for each call, so a test draws again to see a change.
    // `View::findIdentified` returns a pointer into the tree it is given: keep the tree in a local
    // for as long as that pointer is used.
    ViewNode drawn() const { return panel.panel()->render(); }
    std::string transcriptText() const { return panel.transcript().title; }
};

const std::vector<AssistantSuggestion> threeSkillRows{{"#润色", "skill:润色"}, {"#翻译", "skill:翻译"}, {"#总结", "skill:总结"}};

}  // namespace

// Return and Escape mean different things by state. With suggestions open, Return picks and Escape
// empties the list; without them, Return sends, or stops while streaming, and Escape closes the
// panel. `command` returns false for a key the panel leaves to the field.
TEST(AssistantPanel, SuggestionsTakeTheArrowsReturnAndEscapeBeforeSendStopAndClose) {
    AssistantPanelBed bed;
    // The blanks around the text are trimmed before it is sent: the report below is "send 问一下".
    bed.panel.setInput("  问一下 \n");
    EXPECT_TRUE(bed.panel.command(TextCommand::insertNewline));
    bed.panel.setStreaming(true);
    EXPECT_TRUE(bed.panel.command(TextCommand::insertNewline));
    EXPECT_FALSE(bed.panel.command(TextCommand::moveDown)) << "no list: the field's own default";
    EXPECT_FALSE(bed.panel.command(TextCommand::insertLineBreak));
    EXPECT_EQ(bed.reports, (std::vector<std::string>{"send 问一下", "stop"}));
    bed.reports.clear();

    bed.panel.setSuggestions(threeSkillRows);
    // The first row is selected when the list appears, so two steps down reach row 2, the last.
    for (int i = 0; i < 2; ++i) bed.panel.command(TextCommand::moveDown);
    EXPECT_EQ(bed.panel.suggestionSelected(), 2);
    bed.panel.command(TextCommand::moveDown);
    EXPECT_EQ(bed.panel.suggestionSelected(), 0) << "down from the last wraps to the first";
    bed.panel.command(TextCommand::moveUp);
    EXPECT_EQ(bed.panel.suggestionSelected(), 2) << "up from the first wraps to the last";
    EXPECT_TRUE(bed.panel.command(TextCommand::insertNewline)) << "picks, neither sends nor stops while streaming";
    // The list is still drawn after the pick above. The panel reports a pick and leaves the rows
    // in place; here Escape is what empties them.
    auto drawn = bed.drawn();
    auto rows = View::findIdentified(drawn, "suggestions");
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->children[2].background, std::string(SystemColors::selectedContentBackground) + "40");
    EXPECT_TRUE(rows->children[0].background.empty());
    // A click picks the row under it, whichever row is selected: row 2 is highlighted, and 翻译 is
    // reported.
    View::click(rows->children[1]);

    EXPECT_TRUE(bed.panel.command(TextCommand::cancelOperation));
    EXPECT_TRUE(bed.panel.suggestions().empty());
    EXPECT_EQ(View::findIdentified(bed.drawn(), "suggestions"), nullptr) << "hidden with no rows";
    EXPECT_TRUE(bed.panel.command(TextCommand::cancelOperation));
    EXPECT_EQ(bed.reports, (std::vector<std::string>{"pick skill:总结", "pick skill:翻译", "close"}));
}

TEST(AssistantPanel, QuestionsAndAnswersBuildTheTranscriptWithSourcesAsNoteLinks) {
    AssistantPanelBed bed;
    bed.panel.appendQuestion("甲");
    EXPECT_EQ(bed.transcriptText(), "你：甲\n\n") << "no blank line before the first question";
    // Five UTF-16 units stand before the answer: 你, ：, 甲 and two line breaks. `finishAnswer` puts
    // the rendered answer in place of the streamed text from here on.
    EXPECT_EQ(bed.panel.answerStart(), 5);
    // The bold mark is split over two pieces, and no single piece can be rendered by itself.
    // `finishAnswer` is given the whole answer and renders that, which is why the marks are gone
    // below.
    bed.panel.appendAnswerText("**好");
    bed.panel.appendAnswerText("**");
    bed.panel.finishAnswer("**好**", {{"U1", "周报"}, {"U2", "计划"}});
    EXPECT_EQ(bed.transcriptText(), "你：甲\n\n好\n\n来源：周报、计划");
    auto runs = bed.panel.transcript().runs;
    ASSERT_GE(runs.size(), 2u);
    // The last three runs are the link 周报, the separator 、 and the link 计划, so the first source is
    // third from the end.
    EXPECT_EQ(runs[runs.size() - 3].link, "notes://showNote?identifier=U1");
    EXPECT_EQ(runs.back().link, "notes://showNote?identifier=U2");
    // Counted in UTF-16 units: 5 for the question, 1 for 好, 2 line breaks, 3 for 来源：, 2 for 周报 and
    // 1 for 、 make 14, and 计划 is 2 long.
    EXPECT_EQ(runs.back().range, (UTF16Range{14_u16, 2_u16}));
    EXPECT_TRUE(bed.panel.actionBarVisible());
    ASSERT_NE(View::findIdentified(bed.drawn(), "actions"), nullptr);

    bed.panel.appendQuestion("乙");
    EXPECT_FALSE(bed.panel.actionBarVisible()) << "a new question hides the apply buttons";
    bed.panel.finishAnswer("# 标题\n  \n", {});
    EXPECT_EQ(bed.transcriptText(), "你：甲\n\n好\n\n来源：周报、计划\n\n你：乙\n\n# 标题\n  \n");
    EXPECT_TRUE(bed.panel.actionBarVisible());
    bed.panel.appendQuestion("丙");
    bed.panel.finishAnswer(" \n\n ", {});
    EXPECT_FALSE(bed.panel.actionBarVisible()) << "a blank answer";
    // Takes away the question, the blank text after it and the gap before it, so the transcript is
    // again exactly what it was before 丙.
    bed.panel.withdrawQuestion();
    EXPECT_EQ(bed.transcriptText(), "你：甲\n\n好\n\n来源：周报、计划\n\n你：乙\n\n# 标题\n  \n") << "a question taken back";

    bed.panel.clearTranscript();
    bed.panel.appendQuestion("丁");
    bed.panel.clearTranscript();
    // The answer finishes after its question was cleared away. Rendering it would put text without
    // a question into an empty transcript.
    bed.panel.finishAnswer("迟到的答案", {});
    EXPECT_EQ(bed.transcriptText(), "") << "the transcript emptied meanwhile: nothing rendered";
}

// A 2 MB answer goes to the screen a page at a time, the last page following what comes, and earlier
// pages a press away.
TEST(AssistantPanel, ALongTranscriptIsDrawnAPageAtATime) {
    AssistantPanelBed bed;
    bed.panel.appendQuestion("写长一点");
    std::string line = "很长的回答中的一行，";  // 10 characters
    // 70,000 pieces of 10 characters, with a line break after every tenth, make about 707,000
    // UTF-16 units, or some 2.1 MB at three bytes a character. More than 200 pages therefore means
    // fewer than about 3,535 units a page on average. The last piece ends a line, which the check
    // on the newest text relies on.
    for (int piece = 0; piece < 70000; ++piece) bed.panel.appendAnswerText(piece % 10 == 9 ? line + "\n" : line);
    // Holds the tree in a local while reading from it, and gives "(none)" if the transcript is not
    // drawn, so a comparison fails instead of the test crashing.
    auto drawnText = [&] {
        auto content = bed.drawn();
        const auto* scroll = View::findIdentified(content, "transcript");
        return scroll ? scroll->children.at(0).title : std::string("(none)");
    };
    // The page index counts from zero and comes with the number of pages; the counter on the
    // screen counts from one, so the last page reads as the same number twice.
    auto pages = bed.panel.transcriptPage();
    EXPECT_GT(pages.second, 200u);
    EXPECT_EQ(pages.first, pages.second - 1) << "the last page, where the answer grows";
    auto last = drawnText();
    EXPECT_LE(static_cast<int64_t>(Unicode::utf16Length(last)), TextPages::pageLength);
    EXPECT_TRUE(last.ends_with(line + "\n")) << "the newest text is drawn";
    auto content = bed.drawn();
    const auto* counter = View::findIdentified(content, "pages");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->children.at(0).title, "第 " + std::to_string(pages.second) + "/" + std::to_string(pages.second) + " 页");

    // Turned back, the page stays while the answer grows; on to the last page, it follows again.
    ASSERT_TRUE(View::press(bed.drawn(), "上一页"));
    // One page back from the last: index `second - 2`. From here the view no longer follows the
    // answer until the last page is reached again.
    EXPECT_EQ(bed.panel.transcriptPage().first, pages.second - 2);
    auto earlier = drawnText();
    EXPECT_NE(earlier, last);
    bed.panel.appendAnswerText("新来的");
    EXPECT_EQ(drawnText(), earlier);
    ASSERT_TRUE(View::press(bed.drawn(), "下一页"));
    EXPECT_TRUE(drawnText().ends_with("新来的"));
    bed.panel.appendAnswerText("再来");
    EXPECT_TRUE(drawnText().ends_with("新来的再来"));

    bed.panel.clearTranscript();
    bed.panel.appendQuestion("短问");
    EXPECT_EQ(View::findIdentified(bed.drawn(), "pages"), nullptr) << "one page needs no turning";
    EXPECT_EQ(drawnText(), "你：短问\n\n");
}

TEST(AssistantPanel, AReplayedConversationPairsQuestionsWithTheirAnswers) {
    AssistantPanelBed bed;
    bed.panel.setStatus("旧的状态");
    // The empty answer to A still takes its place, so four line breaks stand between A and B: two
    // after the question and two before the next one. The last question is empty and is shown as a
    // use of a skill.
    bed.panel.showTranscript({{"user", "A"}, {"assistant", ""}, {"user", "B"}, {"assistant", "C"}, {"user", ""}});
    EXPECT_EQ(bed.transcriptText(), "你：A\n\n\n\n你：B\n\nC\n\n你：（使用 Skill）\n\n");
    EXPECT_FALSE(bed.panel.actionBarVisible()) << "the last question has no answer";
    EXPECT_EQ(bed.panel.status(), "");
    // Replaces the earlier transcript instead of adding to it, and leaves out the turn that is
    // neither the user's nor the assistant's. The conversation now ends on an answer, so the apply
    // buttons are back.
    bed.panel.showTranscript({{"system", "x"}, {"user", "B"}, {"assistant", "C"}});
    EXPECT_EQ(bed.transcriptText(), "你：B\n\nC");
    EXPECT_TRUE(bed.panel.actionBarVisible());
}

TEST(AssistantPanel, OnlyWebAndNoteLinksOfAnAnswerOpen) {
    struct Case {
        std::string url;
        bool opens;
    };
    const std::vector<Case> cases{
        {"https://example.com/a", true},      {"HTTP://example.com", true},
        {"notes://showNote?identifier=AB-1", true}, {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},       {"notes://showNote?identifier=", false},
        {"notes://deleteNote?identifier=A", false}, {"https://", false},
        {"https://a.example/\nx", false},     {"smb://server/share", false},
    };
    for (const auto& each : cases) EXPECT_EQ(AssistantPanel::opensLink(each.url), each.opens) << each.url;

    AssistantPanelBed bed;
    bed.panel.appendQuestion("链接");
    // The local link keeps its link in the transcript and is refused when followed. The address
    // with a blank is opened with %20 in its place.
    bed.panel.finishAnswer("[本地](file:///etc/passwd) 与 [网页](https://example.com) 和 [空格](<https://example.com/a b>)",
                           {{"U1", "周报"}});
    auto transcript = bed.panel.transcript();
    // Follows the links in text order, sources included, as they use the same handler. The local
    // one comes first, so the refusal still in the status afterwards shows that later opens do not
    // clear it.
    for (const auto& run : transcript.runs)
        if (!run.link.empty()) transcript.onLink(run.link);
    EXPECT_EQ(bed.links->opened, (std::vector<std::string>{"https://example.com", "https://example.com/a%20b",
                                                           "notes://showNote?identifier=U1"}));
    EXPECT_EQ(bed.panel.status(), AssistantPanel::refusedLink);
}

TEST(AssistantPanel, ALinkThatNothingCanOpenSaysSo) {
    AssistantPanelBed bed;
    bed.links->opens = false;
    bed.panel.appendQuestion("链接");
    bed.panel.finishAnswer("[网页](https://example.com)", {});
    auto transcript = bed.panel.transcript();
    for (const auto& run : transcript.runs)
        if (!run.link.empty()) transcript.onLink(run.link);
    // The address passed the check and was handed to the workspace, which could not open it; the
    // status therefore differs from the one for a refused link.
    EXPECT_EQ(bed.links->opened, std::vector<std::string>{"https://example.com"});
    EXPECT_EQ(bed.panel.status(), AssistantPanel::unopenedLink);
}

TEST(AssistantPanel, StandsBesideTheNotesWindowOrOverlapsItsRightPart) {
    struct Case {
        const char* name;
        SessionRect window;  // accessibility coordinates
        UIRect expected;
    };
    // The laptop screen: frame 1440 × 900, visible from y 80 to 875, so the top edge is at 900.
    const std::vector<Case> cases{
        {"room on the right", {100, 50, 600, 1000}, {708, 130, 400, 720}},
        {"a short window", {100, 50, 600, 300}, {708, 390, 400, 460}},
        {"within 408 of the right edge", {500, 100, 540, 500}, {628, 300, 400, 500}},
        {"a window reaching into the dock", {100, 700, 600, 500}, {708, 80, 400, 500}},
        {"the zero rectangle", {0, 0, 0, 0}, {8, 440, 400, 460}},
    };
    for (const auto& each : cases) {
        AssistantPanelBed bed;
        bed.panel.show(each.window);
        EXPECT_EQ(bed.panel.panel()->frame(), each.expected) << each.name;
        EXPECT_TRUE(bed.panel.panel()->isKey()) << each.name;
        EXPECT_EQ(bed.panel.panel()->focusedField(), AssistantPanel::inputKey) << each.name;
    }
    AssistantPanelBed wide;
    wide.panel.show({1000, 100, 420, 500});
    // The window ends at 1420, which leaves no room for the panel, so x is 1420 - 400 - 12 = 1008.
    EXPECT_EQ(wide.panel.panel()->frame().x, 1008) << "12 points in from the right edge";
    AssistantPanelBed narrow({Screen{.frame = {0, 0, 600, 900}, .visibleFrame = {0, 80, 600, 795}}});
    narrow.panel.show({0, 100, 300, 500});
    // Overlapping the window would give 300 - 400 - 12 = -112, so x is held at the frame's left
    // edge.
    EXPECT_EQ(narrow.panel.panel()->frame().x, 0) << "never left of the visible frame";
}

TEST(AssistantPanel, TheHistoryMenuMarksTheCurrentConversationAndReportsAPick) {
    AssistantPanelBed bed;
    bed.panel.showHistory({}, "C1");
    // An empty history still opens a menu, with one disabled row that says so, and an id that
    // matches no row is harmless.
    EXPECT_EQ(bed.panel.historyMenu()->dump(), "[ ] 还没有历史对话 (disabled)\n");
    bed.panel.showHistory({{"05-01 16:30  周报 · 2 轮", "C1"}, {"05-02 09:00  计划 · 1 轮", "C2"}}, "C1");
    // Copies the node, because the tree it was found in is gone at the end of this statement.
    auto history = *View::findIdentified(bed.drawn(), "history");
    ASSERT_NE(history.menu, nullptr);
    EXPECT_TRUE(history.menu->items()[0]->checked);
    EXPECT_FALSE(history.menu->items()[1]->checked);
    EXPECT_TRUE(View::pick(history, 1));
    EXPECT_EQ(bed.reports, std::vector<std::string>{"history C2"});
    EXPECT_EQ(bed.panel.historyMenu(), nullptr) << "closed by the pick";

    // Anything else done in the panel closes the menu, as a click beside it would; Escape only that.
    bed.panel.showHistory({{"05-01 16:30  周报 · 2 轮", "C1"}}, "C1");
    // The bed records nothing for this button, so the pick is still the one report at the end.
    EXPECT_TRUE(View::press(bed.drawn(), "新对话"));
    EXPECT_EQ(bed.panel.historyMenu(), nullptr);
    EXPECT_EQ(View::findIdentified(bed.drawn(), "history")->menu, nullptr);
    bed.panel.showHistory({{"05-01 16:30  周报 · 2 轮", "C1"}}, "C1");
    EXPECT_TRUE(bed.panel.command(TextCommand::cancelOperation));
    EXPECT_EQ(bed.panel.historyMenu(), nullptr);
    EXPECT_EQ(bed.reports, std::vector<std::string>{"history C2"}) << "Escape closed the menu, not the panel";
}

TEST(AssistantPanel, TheInputGrowsWithItsWrappedLinesToItsLimitAndTheTranscriptKeepsItsLeastHeight) {
    AssistantPanelBed bed;
    // A fixed height makes the sums exact: what the input gains, the transcript has to lose.
    bed.panel.panel()->setFrame({0, 0, AssistantPanel::width, 600});
    auto heights = [&](const std::string& question) {
        bed.panel.setInput(question);
        auto drawn = bed.drawn();
        return std::pair{View::findIdentified(drawn, AssistantPanel::inputIdentifier)->frame->height,
                         View::findIdentified(drawn, "transcript")->frame->height};
    };
    // One line sets the base that the cases compare with: an input of 44, its least height, and
    // the transcript at its full height.
    auto [shortInput, transcript] = heights("今天做了什么？");
    EXPECT_EQ(shortInput, 44);
    struct Case {
        const char* name;
        std::string question;
        double input;
    };
    // A field of n lines is n * 18 + 8 high and at least 44. Two lines give 2 * 18 + 8 = 44 and so
    // change nothing; 70 characters at 23 to a line need four lines, 80; three short lines give
    // 62.
    const std::vector<Case> cases = {
        {"two lines fit the least height", std::string(20, 'a') + "\n" + std::string(20, 'b'), 44},
        // 23 wide characters to a line of the field.
        {"70 Chinese characters take four lines", [] {
             // Built in a loop because the character takes several bytes in UTF-8, and
             // `std::string(n, c)` repeats a single `char`.
             std::string text;
             for (int i = 0; i < 70; ++i) text += "问";
             return text;
         }(), 4 * 18 + 8},
        {"three lines of their own", "一\n二\n三", 3 * 18 + 8},
    };
    for (const auto& c : cases) {
        auto [input, shrunk] = heights(c.question);
        EXPECT_EQ(input, c.input) << c.name;
        EXPECT_EQ(shrunk, transcript - (c.input - 44)) << c.name << ": the transcript gives the room";
    }
    // A 1500-character question takes eight lines and scrolls inside them.
    std::string endless;
    for (int i = 0; i < 1500; ++i) endless += "问";
    auto [input, left] = heights(endless);
    // At 23 to a line, 1500 characters need 66 lines. The field stops at eight, 152 high, and the
    // transcript gives up 152 - 44 = 108.
    EXPECT_EQ(input, 8 * 18 + 8);
    EXPECT_EQ(left, transcript - (input - 44));
    // In the least panel, with suggestions under the transcript, it still keeps its least height.
    bed.panel.panel()->setFrame({0, 0, AssistantPanel::width, AssistantPanel::minimumHeight});
    bed.panel.setSuggestions(std::vector<AssistantSuggestion>(6, {"周报", "N1"}));
    auto [squeezed, kept] = heights(endless);
    // Here there is not room for everything. The transcript stops shrinking at 120, and the input
    // gets less than its eight lines but no less than 44.
    EXPECT_EQ(kept, 120);
    EXPECT_GE(squeezed, 44);
}

// A status of two lines, as the question before a large answer is written, stands whole between the
// transcript and the question field; the transcript gives the room.
TEST(AssistantPanel, AStatusOfTwoLinesStandsWholeAboveTheInput) {
    AssistantPanelBed bed;
    bed.panel.panel()->setFrame({0, 0, AssistantPanel::width, 600});
    auto frames = [&](const std::string& status) {
        bed.panel.setStatus(status);
        auto drawn = bed.drawn();
        return std::tuple{*View::findIdentified(drawn, "status")->frame, *View::findIdentified(drawn, "transcript")->frame,
                          *View::findIdentified(drawn, AssistantPanel::inputIdentifier)->frame};
    };
    // One line of status gives the three frames that the longer status is measured against.
    auto [line, transcript, input] = frames("已插入。");
    auto [twoLines, shorter, sameInput] =
        frames("回答有 162499 个字符，写入「助手-big-insert-leave」要几分钟，笔记也会变得很长。确定要写入，请再点一次。");
    EXPECT_EQ(twoLines.height, 2 * line.height);
    // The lower edge stays where it was, so the second line grows towards the transcript, which
    // loses exactly one line's height while the input keeps its own.
    EXPECT_EQ(twoLines.maxY(), line.maxY()) << "ending where one line ends, above the input";
    EXPECT_EQ(shorter.height, transcript.height - line.height);
    EXPECT_EQ(sameInput.height, input.height);
}

TEST(AssistantPanel, ButtonsAndSwitchesReportTheirIds) {
    AssistantPanelBed bed;
    bed.panel.setContext({{"selection", "选中的 4 字", true}, {"note", "整篇「周报」", false}});
    bed.panel.appendQuestion("问");
    // The apply buttons appear after an answer that is not blank, so one is finished before the
    // panel is drawn.
    bed.panel.finishAnswer("答", {});
    auto drawn = bed.drawn();
    EXPECT_EQ(View::titles(*View::findIdentified(drawn, "context")), (std::vector<std::string>{"☑ 选中的 4 字", "☐ 整篇「周报」"}));
    // All five presses go to one drawing: a press reports its id, and nothing has to be drawn
    // again in between.
    for (const auto* title : {"☐ 整篇「周报」", "插入到光标处", "替换选区", "新建笔记", "复制"}) EXPECT_TRUE(View::press(drawn, title)) << title;
    EXPECT_EQ(bed.reports, (std::vector<std::string>{"toggle note", "apply 0", "apply 1", "apply 2", "apply 3"}));
    EXPECT_EQ(View::find(drawn, "发送")->identifier, "send");
    bed.panel.setStreaming(true);
    // The earlier drawing still holds the send button, so the panel is drawn again to see it turn
    // into 停止.
    drawn = bed.drawn();
    EXPECT_NE(View::find(drawn, "停止"), nullptr);
}
