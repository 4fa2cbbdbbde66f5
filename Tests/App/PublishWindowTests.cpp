// The publish window over a real note service and library: its stored choices, the note list, the
// generation off the main thread, the preview it picks, its copies and the files it shows.
#include <gtest/gtest.h>

#include "App/AnswerOrder.h"
#include "App/PublishWindowView.h"
#include "Platform/Tasks/TaskRuntime.h"
#include "Platform/Timer.h"
#include "Platform/WebURL.h"
#include "PublishKit/PublishOptions.h"
#include "PublishKit/XThread.h"
#include "Tests/App/AppTestSupport.h"
#include "Tests/NoteService/SkillFixture.h"
#include "Tests/Support/Gate.h"
#include "Tests/Support/TestHTTPServer.h"

using namespace velloran;
using velloran::test::TestHTTPServer;

namespace {

class PublishWindowTest : public SkillTest {
protected:
    void TearDown() override {
        view.reset();
        tasks.settle();
        SkillTest::TearDown();
    }

    // The service over the library as it stands, indexed, and the window made over it (not yet shown).
    PublishWindowView& make() {
        library();
        shared = std::make_shared<NoteService>(setup());
        shared->syncIndex();
        view = std::make_unique<PublishWindowView>(PublishWindowView::Surroundings{
            .service = shared, .defaults = defaults, .pasteboard = pasteboard, .workspace = workspace, .tasks = tasks});
        return *view;
    }
    PublishWindowView& shown() {
        make().appear();
        tasks.settle();
        return *view;
    }
    void focus(const WrittenNote& note) {
        std::lock_guard guard(focusedMutex);
        focused = note.uuid;
    }
    std::vector<std::string> listedTitles() const {
        std::vector<std::string> titles;
        for (const auto& note : view->state().notes) titles.push_back(note.title);
        return titles;
    }
    // Generates and waits for the outcome.
    void generated(const std::string& platform) {
        view->setPlatform(platform);
        view->generate();
        tasks.settle();
    }
    ViewNode drawn() const { return view->body(); }
    std::vector<PasteboardItem> copiedItems() { return boards->items(PasteboardName::general); }
    std::string copiedText() {
        auto items = copiedItems();
        if (items.size() != 1) return "<" + std::to_string(items.size()) + " items>";
        const auto& bytes = items.front().values.at(std::string(PasteboardType::plainText));
        return {bytes.begin(), bytes.end()};
    }

    MainLoop loop{clock};
    TaskRuntime tasks{loop};
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(root / "defaults.json");
    std::shared_ptr<LocalPasteboards> boards = std::make_shared<LocalPasteboards>();
    std::shared_ptr<Pasteboard> pasteboard = std::make_shared<Pasteboard>(boards);
    std::shared_ptr<test::RecordingWorkspace> workspace = std::make_shared<test::RecordingWorkspace>();
    std::shared_ptr<NoteService> shared;
    std::unique_ptr<PublishWindowView> view;
};

}  // namespace

TEST(AnswerOrder, AppliesAnswersInTheOrderTheyWereAskedFor) {
    const std::vector<std::vector<uint64_t>> arrivals = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {0, 2, 1}};
    for (const auto& arrival : arrivals) {
        AnswerOrder order;
        for (int i = 0; i < 3; ++i) order.ask();
        std::vector<uint64_t> applied;
        for (auto number : arrival) order.arrive(number, [&applied, number] { applied.push_back(number); });
        EXPECT_EQ(applied, (std::vector<uint64_t>{0, 1, 2})) << testing::PrintToString(arrival);
    }
}

TEST_F(PublishWindowTest, ChoicesLoadFromTheDefaultsAreStoredWhenWatchedOnesChangeAndBecomeTheOptions) {
    auto& window = make();
    window.loadDefaults();
    // Nothing stored: the first opening's choices, which are the standard publishing options.
    EXPECT_EQ(window.state().platform, "wechat");
    EXPECT_EQ(window.state().theme, "简洁");
    EXPECT_TRUE(window.state().pageNumbers);
    EXPECT_EQ(window.options(), PublishOptions{});

    defaults->set("publishPlatform", "x");
    defaults->set("publishTheme", "未知主题");
    defaults->set("publishAI", true);
    defaults->set("publishLinkStyle", "footnote");
    defaults->set("publishImageMode", "remote");
    defaults->set("publishEnding", " 谢谢 ");
    window.loadDefaults();
    window.setPageNumbers(false);
    window.setChoice(2);
    auto options = window.options();
    EXPECT_EQ(window.state().platform, "x");
    EXPECT_TRUE(window.state().ai);
    EXPECT_FALSE(window.state().numbered);
    // A value outside the offered ones is kept as it was stored.
    EXPECT_EQ(options.theme, "未知主题");
    EXPECT_EQ(options.linkStyle, WeChatLinkStyle::footnote);
    EXPECT_EQ(options.imageMode, WeChatImageMode::remote);
    EXPECT_EQ(options.ending, " 谢谢 ");
    EXPECT_FALSE(options.showPageNumbers);
    EXPECT_EQ(options.choice, 2);
    EXPECT_EQ(options.omitHeadings, std::vector<std::string>{"整理版"});
    EXPECT_EQ(std::tuple(options.titleLimit, options.bodyLimit, options.tagLimit), std::tuple(20, 1000, 10));

    // Unknown link and image tags fall back.
    window.setLinkStyle("旁注");
    window.setImageMode("data");
    EXPECT_EQ(window.options().linkStyle, WeChatLinkStyle::inlined);
    EXPECT_EQ(window.options().imageMode, WeChatImageMode::folder);

    // An image mode alone is not stored; the next watched change stores all seven.
    window.setImageMode("dataURI");
    EXPECT_EQ(defaults->string("publishImageMode"), "remote");
    window.setAI(false);
    EXPECT_EQ(defaults->string("publishImageMode"), "dataURI");
    EXPECT_EQ(defaults->string("publishLinkStyle"), "旁注");
    EXPECT_EQ(defaults->boolean("publishAI"), false);
    EXPECT_EQ(defaults->boolean("publishNumbered"), false);
    EXPECT_EQ(defaults->string("publishEnding"), " 谢谢 ");
    // Page numbers and the title choice live only as long as the process.
    EXPECT_FALSE(defaults->object("pageNumbers") || defaults->object("publishPageNumbers") || defaults->object("publishChoice"));
}

TEST_F(PublishWindowTest, ListsTheRecentNotesWithTheOneOpenInNotesFirstAndSearches) {
    std::vector<WrittenNote> written;
    for (int i = 0; i < 12; ++i)
        written.push_back(addNote("笔记" + std::to_string(i), {"正文"}, std::nullopt, 100 + i));
    focus(written[0]);  // the oldest, not among the ten newest
    auto& window = shown();
    ASSERT_EQ(window.state().notes.size(), 11u);
    EXPECT_EQ(listedTitles().front(), "笔记0");
    EXPECT_EQ(listedTitles()[1], "笔记11");
    EXPECT_EQ(window.state().selectedNoteID, written[0].uuid);
    auto tree = drawn();
    const auto* picker = View::find(tree, "笔记");
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->choices.front(), (ViewChoice{"选择一条笔记", ""}));
    EXPECT_EQ(picker->choices[1], (ViewChoice{"笔记0 — iCloud/Notes", written[0].uuid}));

    // An empty search lists the ten newest; the chosen note is not among them, so the first is chosen.
    window.searchNotes();
    tasks.settle();
    EXPECT_EQ(window.state().notes.size(), 10u);
    EXPECT_EQ(window.state().message, "找到 10 条笔记。");
    EXPECT_EQ(window.state().selectedNoteID, written[11].uuid);

    // A search whose hits hold the chosen note keeps it; one without hits chooses none.
    window.selectNote(written[5].uuid);
    auto typed = drawn();
    ASSERT_TRUE(View::setText(typed, "搜索笔记", "笔记5"));
    ASSERT_TRUE(View::press(drawn(), "搜索"));
    tasks.settle();
    EXPECT_EQ(window.state().selectedNoteID, written[5].uuid);
    ASSERT_TRUE(View::setText(drawn(), "搜索笔记", "没有这个"));
    ASSERT_TRUE(View::findAll(drawn(), ViewNode::Kind::textField).front()->onCommand(TextCommand::insertNewline));
    tasks.settle();
    EXPECT_TRUE(window.state().notes.empty());
    EXPECT_EQ(window.state().selectedNoteID, "");
    EXPECT_EQ(window.state().message, "没有找到匹配的笔记。");
}

TEST_F(PublishWindowTest, TheNoteOpenInNotesIsChosenWhereItIsListed) {
    addNote("旧的", {"正文"}, std::nullopt, 100);
    auto open = addNote("打开的", {"正文"}, std::nullopt, 90);
    focus(open);
    auto& window = shown();
    EXPECT_EQ(listedTitles(), (std::vector<std::string>{"旧的", "打开的"}));
    EXPECT_EQ(window.state().selectedNoteID, open.uuid);
}

// Every opening, also of the window kept open, chooses the note open in Notes, and 生成 makes the note the
// picker shows; the choices stay as the user left them, and a note chosen before stays listed.
TEST_F(PublishWindowTest, EveryOpeningChoosesTheNoteOpenInNotesAndKeepsTheChoices) {
    std::vector<WrittenNote> recent;
    for (int i = 0; i < 10; ++i) recent.push_back(addNote("近期" + std::to_string(i), {"正文"}, std::nullopt, 200 + i));
    auto weekly = addNote("Weekly standup", {"周会"}, std::nullopt, 100);
    auto plan = addNote("Q3 项目计划", {"目标"}, std::nullopt, 90);
    focus(weekly);
    auto& window = shown();
    EXPECT_EQ(window.state().selectedNoteID, weekly.uuid);
    window.setImageMode("dataURI");  // stored with the next generation only

    for (const auto& [note, title] : std::vector<std::pair<WrittenNote, std::string>>{
             {plan, "Q3 项目计划"}, {weekly, "Weekly standup"}, {plan, "Q3 项目计划"}}) {
        focus(note);
        window.appear();
        tasks.settle();
        EXPECT_EQ(window.state().selectedNoteID, note.uuid);
        EXPECT_EQ(listedTitles().front(), title);
    }
    EXPECT_EQ(window.state().imageMode, "dataURI");

    // Nothing open in Notes: the note chosen stays, listed beside the ten newest.
    focus(WrittenNote{});
    window.appear();
    tasks.settle();
    EXPECT_EQ(window.state().selectedNoteID, plan.uuid);
    EXPECT_EQ(listedTitles().front(), "Q3 项目计划");
    EXPECT_EQ(window.state().notes.size(), 11u);
    generated("md");
    EXPECT_NE(window.state().bodyText.find("目标"), std::string::npos);

    // The note in front changes: the result made of the note before is neither shown nor copied as its own.
    focus(weekly);
    window.appear();
    tasks.settle();
    EXPECT_EQ(window.preview(), PublishWindowView::Preview::nothingYet);
    ASSERT_TRUE(View::press(drawn(), "在访达中显示"));
    EXPECT_EQ(window.state().message, "还没有文件。");
    generated("md");
    EXPECT_NE(window.state().bodyText.find("周会"), std::string::npos);
    EXPECT_EQ(window.preview(), PublishWindowView::Preview::text);
}

// While the note open in Notes is asked for, the window chooses no note: the picker and preview say it is
// reading, nothing acts on the note chosen before, and a press of 生成 makes the note in front once known.
// A note the user picks meanwhile is theirs.
TEST_F(PublishWindowTest, UntilTheNoteInFrontIsKnownNothingActsOnTheNoteChosenBefore) {
    auto before = addNote("Weekly standup", {"周会"}, std::nullopt, 100);
    auto front = addNote("代码片段", {"片段"}, std::nullopt, 90);
    focus(before);
    auto& window = shown();
    generated("md");
    ASSERT_EQ(window.state().resultNoteID, before.uuid);

    focus(front);
    std::unique_lock reading(focusedMutex);
    window.appear();
    auto tree = drawn();
    const auto* picker = View::find(tree, "笔记");
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->selection, "");
    EXPECT_EQ(picker->choices.front(), (ViewChoice{std::string(PublishWindowView::readingFrontLabel), ""}));
    EXPECT_EQ(window.preview(), PublishWindowView::Preview::readingFront);
    ASSERT_TRUE(View::press(drawn(), "在访达中显示"));
    EXPECT_EQ(window.state().message, PublishWindowView::readingFrontLabel);
    EXPECT_TRUE(workspace->revealed.empty());
    ASSERT_TRUE(View::press(drawn(), "生成"));
    loop.runUntilIdle();
    EXPECT_FALSE(window.isGenerating());
    EXPECT_EQ(window.state().message, "正在读取备忘录里打开的笔记，读到后就生成。");
    reading.unlock();
    tasks.settle();
    EXPECT_FALSE(window.isReadingFront());
    EXPECT_EQ(window.state().selectedNoteID, front.uuid);
    EXPECT_EQ(window.state().resultNoteID, front.uuid);
    EXPECT_NE(window.state().bodyText.find("片段"), std::string::npos);
    EXPECT_EQ(window.state().message, "已生成。");

    // Picked by the user while the answer is awaited: the answer lists the note in front, and chooses nothing.
    focus(before);
    reading.lock();
    window.appear();
    ASSERT_TRUE(View::press(drawn(), "生成"));
    window.selectNote(front.uuid);
    EXPECT_FALSE(window.isReadingFront());
    EXPECT_EQ(window.state().message, "");
    reading.unlock();
    tasks.settle();
    EXPECT_EQ(window.state().selectedNoteID, front.uuid);
    EXPECT_FALSE(window.isGenerating());
    EXPECT_EQ(window.preview(), PublishWindowView::Preview::text);
}

TEST_F(PublishWindowTest, GeneratesOffTheMainThreadAndPreviewsInTheChosenPlatformsForm) {
    auto& window = make();
    // No note chosen: nothing is asked.
    window.generate();
    EXPECT_EQ(window.state().message, "请先选择一条笔记。");
    EXPECT_FALSE(window.isGenerating());
    EXPECT_EQ(window.preview(), PublishWindowView::Preview::nothingYet);

    addNote("周末计划", {"周六爬山", "周日读书"});
    shared->syncIndex();
    window.appear();
    tasks.settle();
    generated("wechat");
    EXPECT_EQ(window.state().message, "已生成。");
    EXPECT_EQ(window.preview(), PublishWindowView::Preview::article);
    auto tree = drawn();
    const auto* frame = View::findIdentified(tree, "article");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->frame, (UIRect{0, 0, 375, 520}));
    EXPECT_TRUE(frame->html.starts_with("<html><head><meta charset=\"utf-8\"><style>body{width:375px;"));
    EXPECT_NE(frame->html.find(window.state().html), std::string::npos);
    EXPECT_NE(window.state().html.find("周六爬山"), std::string::npos);
    // Generating saved the choices first.
    EXPECT_EQ(defaults->string("publishPlatform"), "wechat");

    // A refusal keeps the last result and shows the service's sentence.
    auto article = window.state().html;
    window.setAI(true);
    window.generate();
    tasks.settle();
    EXPECT_EQ(window.state().message, "这个平台没有改写 Skill。");
    EXPECT_EQ(window.state().html, article);
    window.setAI(false);

    generated("md");
    EXPECT_EQ(window.preview(), PublishWindowView::Preview::text);
    EXPECT_NE(window.state().bodyText.find("周日读书"), std::string::npos);
    // Another platform shows no result of its own, not the Markdown run's body, and acts on none.
    for (const auto* other : {"wechat", "xhs", "x"}) {
        window.setPlatform(other);
        EXPECT_EQ(window.preview(), PublishWindowView::Preview::nothingYet) << other;
        EXPECT_TRUE(View::findIdentified(drawn(), "nothing")) << other;
    }
    window.setPlatform("xhs");
    ASSERT_TRUE(View::press(drawn(), "在访达中显示"));
    EXPECT_EQ(window.state().message, "还没有文件。");
    ASSERT_TRUE(View::press(drawn(), "复制正文"));
    EXPECT_EQ(window.state().message, "还没有生成。");
    EXPECT_TRUE(copiedItems().empty());
    window.setPlatform("md");
    EXPECT_EQ(window.preview(), PublishWindowView::Preview::text);

    generated("x");
    ASSERT_FALSE(window.state().posts.empty());
    tree = drawn();
    const auto* thread = View::findIdentified(tree, "thread");
    ASSERT_TRUE(thread);
    auto left = "剩余 " + std::to_string(280 - XThread::weight(window.state().posts.front()));
    EXPECT_TRUE(View::find(*thread, left)) << View::dump(*thread);
}

// The line under 生成 speaks of the note and platform chosen, or of none in particular: the outcome of
// one note's run is not told under another's, nor under another platform.
TEST_F(PublishWindowTest, TheMessageSpeaksOfTheNoteAndPlatformChosenOnly) {
    auto code = addNote("代码片段", {"一段代码"});
    auto standup = addNote("Weekly standup", {"本周进展"});
    auto& window = shown();
    auto shownLine = [&] {
        auto tree = drawn();
        const auto* line = View::findIdentified(tree, "message");
        return line ? line->title : std::string();
    };
    window.selectNote(code.uuid);
    generated("md");
    EXPECT_EQ(shownLine(), "已生成。");

    window.selectNote(standup.uuid);
    EXPECT_EQ(shownLine(), "");
    EXPECT_TRUE(View::find(*View::findIdentified(drawn(), "nothing"), "还没有生成。"));
    window.selectNote(code.uuid);
    window.setPlatform("xhs");
    EXPECT_EQ(shownLine(), "");
    window.setPlatform("md");
    EXPECT_EQ(shownLine(), "已生成。") << "back at the note and platform it speaks of";

    // Said of the choice then, it stays with it.
    window.setPlatform("x");
    ASSERT_TRUE(View::press(drawn(), "复制全部"));
    EXPECT_EQ(shownLine(), "还没有生成。");
    window.selectNote(standup.uuid);
    EXPECT_EQ(shownLine(), "");
    // A search speaks of no note: it shows whatever is chosen.
    window.setSearchQuery("本周");
    window.searchNotes();
    tasks.settle();
    EXPECT_EQ(shownLine(), "找到 1 条笔记。");
}

TEST_F(PublishWindowTest, ThePostsLeftCountStopsAtZero) {
    EXPECT_EQ(PublishWindowView::remaining(""), 280);
    EXPECT_EQ(PublishWindowView::remaining(std::string(280, 'a')), 0);
    EXPECT_EQ(PublishWindowView::remaining(std::string(300, 'a')), 0);
    EXPECT_EQ(PublishWindowView::remaining("一二"), 276);
}

TEST_F(PublishWindowTest, AModelRunDuringGenerationLeavesTheMainLoopTickingAndASecondGenerateIsIgnored) {
    Gate answer;
    TestHTTPServer server([&answer](auto& exchange) {
        answer.wait();
        exchange.reply(200, openAIReply("周末别躺平"));
    });
    provider(server.url("/v1"));
    addSkill("X 开头", {}, "开头：{{note.title}}");
    addNote("周末计划", {"周六爬山"});
    auto& window = shown();
    window.setPlatform("x");
    window.setAI(true);

    int ticks = 0;
    auto focusTimer = Timer::repeating(loop, Clock::seconds(0.2), [&ticks] { ++ticks; });
    window.generate();
    loop.runUntilIdle();
    EXPECT_EQ(window.state().message, "正在生成…");
    // The result it will replace is not shown meanwhile.
    EXPECT_EQ(window.preview(), PublishWindowView::Preview::generating);
    auto tree = drawn();
    ASSERT_TRUE(View::findIdentified(tree, "result"));
    EXPECT_TRUE(View::find(*View::findIdentified(tree, "result"), "正在生成…"));
    // Both runs would write the one dated folder: the second press does nothing while the first runs.
    window.generate();
    for (int step = 0; step < 10; ++step) {
        clock.advance(0.2);
        loop.runUntilIdle();
    }
    EXPECT_EQ(ticks, 10);
    EXPECT_TRUE(window.isGenerating());
    answer.open();
    tasks.settle();
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(window.isGenerating());
    EXPECT_EQ(window.state().message, "已生成。");
    EXPECT_NE(window.state().posts.front().find("周末别躺平"), std::string::npos);
}

TEST_F(PublishWindowTest, CopyButtonsPutOneTextOnThePasteboardAndTheTitleCopiedIsTheOneUsed) {
    TestHTTPServer server([](auto& exchange) {
        exchange.reply(200, openAIReply(R"({"titles":["第一个标题","第二个标题"],"body":"周末这样过","tags":["周末","爬山"]})"));
    });
    provider(server.url("/v1"));
    addNote("周末计划", {"周六爬山"});
    auto& window = shown();
    window.setPlatform("xhs");
    window.setAI(true);
    window.setChoice(1);
    window.generate();
    tasks.settle();
    ASSERT_EQ(window.state().titles, (std::vector<std::string>{"第一个标题", "第二个标题"}));

    // The cover was made with the second, which the picker shows.
    auto tree = drawn();
    const auto* titles = View::find(tree, "标题");
    ASSERT_TRUE(titles);
    EXPECT_EQ(titles->selection, "1");
    ASSERT_TRUE(View::press(drawn(), "复制标题"));
    EXPECT_EQ(copiedText(), "第二个标题");
    EXPECT_EQ(window.state().message, "已复制。");
    ASSERT_TRUE(View::press(drawn(), "复制正文"));
    EXPECT_EQ(copiedText(), "周末这样过");
    ASSERT_TRUE(View::press(drawn(), "复制话题"));
    EXPECT_EQ(copiedText(), "#周末 #爬山");
    EXPECT_NE(View::dump(*View::findIdentified(drawn(), "cards")).find("01.png"), std::string::npos);

    window.setPlatform("x");
    window.setAI(false);
    window.generate();
    tasks.settle();
    ASSERT_FALSE(window.state().posts.empty());
    ASSERT_TRUE(View::press(drawn(), "复制全部"));
    std::string all;
    for (const auto& post : window.state().posts) all += (all.empty() ? "" : "\n\n") + post;
    EXPECT_EQ(copiedText(), all);
    ASSERT_TRUE(View::press(drawn(), "复制"));
    EXPECT_EQ(copiedText(), window.state().posts.front());

    window.setPlatform("wechat");
    window.generate();
    tasks.settle();
    ASSERT_TRUE(View::press(drawn(), "复制到公众号"));
    auto items = copiedItems();
    ASSERT_EQ(items.size(), 1u);
    const auto& html = items.front().values.at(std::string(PasteboardType::html));
    const auto& plain = items.front().values.at(std::string(PasteboardType::plainText));
    EXPECT_EQ(std::string(html.begin(), html.end()), window.state().html);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), window.state().bodyText);
    EXPECT_EQ(window.state().message, "已复制。粘贴到公众号后台后再看排版。");
}

// Each rewrite brings titles of its own: the picker, the cover and 复制标题 show one title, the one the
// cover was made with, also when the choice was past the new titles; with one title there is no choice.
TEST_F(PublishWindowTest, ThePickerTheCoverAndTheCopiedTitleAgreeAfterEveryRewrite) {
    std::atomic<int> asked = 0;
    TestHTTPServer server([&asked](auto& exchange) {
        const char* replies[] = {R"({"titles":["甲","乙","丙"],"body":"正文","tags":[]})",
                                 R"({"titles":["丁","戊"],"body":"正文","tags":[]})",
                                 R"({"titles":["己"],"body":"正文","tags":[]})"};
        exchange.reply(200, openAIReply(replies[asked++ % 3]));
    });
    provider(server.url("/v1"));
    addNote("周末计划", {"周六爬山"});
    auto& window = shown();
    window.setPlatform("xhs");
    EXPECT_FALSE(View::find(drawn(), "标题"));
    window.setAI(true);
    struct Run {
        int64_t picked;
        std::string shown, notice;
        bool picker;
    };
    for (const auto& run : {Run{0, "甲", "", true}, Run{2, "戊", "候选标题只有 2 个，封面用了最后一个「戊」。", true},
                            Run{1, "己", "候选标题只有 1 个，封面用了它「己」。", false}}) {
        if (run.picked > 0) {
            ASSERT_TRUE(View::select(drawn(), "标题", std::to_string(run.picked))) << run.shown;
        }
        window.generate();
        tasks.settle();
        // Later runs also say the cards of the one before were replaced; no word of a choice the window
        // never names.
        const auto& message = window.state().message;
        if (run.notice.empty()) {
            EXPECT_EQ(message.find("候选标题"), std::string::npos) << message;
        } else {
            EXPECT_TRUE(message.starts_with(run.notice)) << message;
        }
        EXPECT_EQ(message.find("choice"), std::string::npos) << message;
        auto tree = drawn();
        const auto* picker = View::find(tree, "标题");
        ASSERT_EQ(picker != nullptr, run.picker) << run.shown;
        if (picker) {
            auto chosen = std::find_if(picker->choices.begin(), picker->choices.end(),
                                       [&](const ViewChoice& choice) { return choice.value == picker->selection; });
            ASSERT_NE(chosen, picker->choices.end()) << run.shown;
            EXPECT_EQ(chosen->title, run.shown);
        }
        ASSERT_TRUE(View::press(drawn(), "复制标题"));
        EXPECT_EQ(copiedText(), run.shown);
    }
}

TEST_F(PublishWindowTest, RevealShowsTheFilesThatStillExist) {
    addNote("周末计划", {"周六爬山"});
    auto& window = shown();
    window.setPlatform("md");
    ASSERT_TRUE(View::press(drawn(), "在访达中显示"));
    EXPECT_EQ(window.state().message, "还没有文件。");
    EXPECT_TRUE(workspace->revealed.empty());

    window.generate();
    tasks.settle();
    const auto files = window.state().files;
    ASSERT_FALSE(files.empty());
    ASSERT_TRUE(View::press(drawn(), "在访达中显示"));
    std::vector<std::string> urls;
    for (const auto& file : files) urls.push_back(WebURL::fileURL(file));
    EXPECT_EQ(workspace->revealed, std::vector<std::vector<std::string>>{urls});
    EXPECT_EQ(window.state().message, "已生成。");

    // A desktop with nothing to show the folder: the press said nothing, as if it had opened.
    workspace->opens = false;
    ASSERT_TRUE(View::press(drawn(), "在访达中显示"));
    EXPECT_EQ(window.state().message, "文件夹没有打开。文件在“" +
                                          std::filesystem::path(files.front()).parent_path().string() + "”。");
    workspace->opens = true;

    // The article's HTML file alone, or all the files.
    generated("wechat");
    const auto article = window.state().files;
    ASSERT_EQ(std::filesystem::path(article.front()).filename(), "公众号.html");
    ASSERT_TRUE(View::press(drawn(), "另存 HTML"));
    EXPECT_EQ(workspace->revealed.back(), std::vector<std::string>{WebURL::fileURL(article.front())});
    ASSERT_TRUE(View::press(drawn(), "在访达中显示"));
    EXPECT_EQ(workspace->revealed.back().size(), article.size());

    // Files written and gone since are not "none yet".
    auto folder = std::filesystem::path(article.front()).parent_path();
    std::filesystem::remove_all(folder);
    auto revealed = workspace->revealed.size();
    for (const auto* label : {"另存 HTML", "在访达中显示"}) {
        ASSERT_TRUE(View::press(drawn(), label));
        EXPECT_EQ(window.state().message, "生成的文件已经不在“" + folder.string() + "”里了，请重新生成。") << label;
    }
    EXPECT_EQ(workspace->revealed.size(), revealed);
}
