// quorvel's own windows, panels and status item in the desktop session, and the session's clicks on
// them back in the headless UI.
#include "Platform/UI/WindowPresenter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Desktop/SessionCodec.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Tests/Support/SessionTestbed.h"

using namespace velloran;

namespace {

// The one client that presented anything, and its scene.
struct Presented {
    // Stays 0, with an empty scene, when the session lists no client or more than one, so a test
    // that uses it then fails instead of reading some other client's scene.
    int64_t client = 0;
    SessionDict scene;
};

// The result owns its copy of the scene. The helpers below hand out references into it, so a test
// gives the result a name before it loops over the windows or keeps a reference past one
// statement.
Presented presentedBy(SessionHands& hands) {
    auto clients = hands.windows();
    if (clients.size() != 1) return {};
    const auto& entry = *clients.front().as<SessionDict>();
    return {*member(entry, "client")->integer(), *member(entry, "scene")->as<SessionDict>()};
}

// A panel that never takes the keys, as the editor's passive panels.
class KeylessPanel final : public UIPanel {
public:
    using UIPanel::UIPanel;
    // With this false the panel can be shown and clicked while isKey stays false.
    bool canBecomeKey() const override { return false; }
};

// These three dereference without a check: the name has to be present and hold the asked type.
// member gives nullptr for an absent name, so a test that expects an entry to be missing calls
// member itself.
const SessionArray& arrayOf(const SessionDict& dict, std::string_view name) { return *member(dict, name)->as<SessionArray>(); }
const SessionDict& dictOf(const SessionValue& value) { return *value.as<SessionDict>(); }
std::string textOf(const SessionDict& dict, std::string_view name) { return *member(dict, name)->text(); }

}  // namespace

// Follows one panel from added, to shown, to hidden, and compares the scene at each stage.
TEST(WindowPresenter, APanelShownByTheApplicationAppearsInTheSessionsScene) {
    SessionTestbed bed({.body = {"标题\n", {}}});
    UIApplication ui;
    WindowPresenter presenter(ui, bed.loop(), bed.desktop().connection, bed.desktop().screens);
    auto panel = std::make_shared<UIPanel>(UIRect{100, 608, 300, 70}, UIPanel::Style{.styleMask = 128, .level = 3});
    ui.addPanel(panel);
    int pressed = 0;
    panel->setContent([&] {
        auto message = View::text("正在写入，请不要操作键盘");
        // The range counts UTF-16 units. Each of these characters takes one, so 0 and 4 cover 正在写入
        // and leave the rest plain.
        message.runs = {ViewRun{.range = {0_u16, 4_u16}, .bold = true}};
        return View::view({0, 0, 300, 70}, {std::move(message), View::button("好", [&] { ++pressed; })});
    });

    // Even with nothing shown the presenter publishes a scene with a windows array, which is what
    // arrayOf reads on the next line.
    presenter.update();
    EXPECT_TRUE(arrayOf(presentedBy(bed.hands()).scene, "windows").empty());  // not shown yet
    EXPECT_EQ(bed.desktop().screens->screens(), PresentedWindows::defaultScreens());
    EXPECT_EQ(bed.desktop().screens->mouseLocation(), (SessionPoint{640, 400}));

    panel->orderFront();
    // No update call here: moving the clock on by lookInterval has to be enough for the presenter
    // to notice the panel on its own.
    bed.advance(std::chrono::duration<double>(WindowPresenter::lookInterval).count());
    auto presented = presentedBy(bed.hands());
    const auto& windows = arrayOf(presented.scene, "windows");
    // An assertion rather than an expectation, since front() on an empty array below would be
    // undefined.
    ASSERT_EQ(windows.size(), 1u);
    const auto& shown = dictOf(windows.front());
    EXPECT_EQ(textOf(shown, "kind"), "panel");
    EXPECT_EQ(*member(shown, "frame")->as<SessionRect>(), (SessionRect{100, 608, 300, 70}));
    const auto& content = dictOf(*member(shown, "content"));
    const auto& message = dictOf(arrayOf(content, "children").front());
    EXPECT_EQ(textOf(message, "title"), "正在写入，请不要操作键盘");
    EXPECT_EQ(*member(dictOf(arrayOf(message, "runs").front()), "range")->as<UTF16Range>(), (UTF16Range{0_u16, 4_u16}));

    // Node 2, depth first: the button. A click the page made on a layout that has changed since, where
    // something else stood at that number, acts on nothing.
    auto panelID = *member(shown, "id")->integer();
    // The root view is number 0, the text 1 and the button 2. The label sent is the text's title,
    // so it does not match the button that stands at 2, and pressed stays 0.
    bed.hands().clickDrawn(presented.client, panelID, 2, "label", "正在写入，请不要操作键盘");
    bed.settle();
    EXPECT_EQ(pressed, 0);
    // The same number without a label to compare presses the button.
    bed.hands().clickWindow(presented.client, panelID, 2);
    bed.settle();
    EXPECT_EQ(pressed, 1);

    panel->orderOut();
    presenter.update();
    EXPECT_TRUE(arrayOf(presentedBy(bed.hands()).scene, "windows").empty());
}

// Panels of one level stand in the order they were last brought to the front, whatever order the
// application made them in: quick open shown over the outline is not covered by it.
TEST(WindowPresenter, APanelBroughtForwardStandsInFrontOfThePanelsOfItsLevel) {
    SessionTestbed bed({.body = {"标题\n", {}}});
    UIApplication ui;
    WindowPresenter presenter(ui, bed.loop(), bed.desktop().connection, bed.desktop().screens);
    auto quickOpen = std::make_shared<UIPanel>(UIRect{330, 300, 620, 420}, UIPanel::Style{.styleMask = 128, .level = 3});
    // Both panels have level 3, so the level cannot decide between them and only the order of the
    // orderFront calls does.
    auto outline = std::make_shared<KeylessPanel>(UIRect{850, 600, 240, 296}, UIPanel::Style{.styleMask = 128, .level = 3});
    ui.addPanel(quickOpen);
    ui.addPanel(outline);
    quickOpen->setContent([] { return View::view({0, 0, 620, 420}, {View::text("快速打开")}); });
    outline->setContent([] { return View::view({0, 0, 240, 296}, {View::text("目录")}); });
    // Updates first, so that the last orderFront or orderOut is in the scene, then names each
    // window by the title of its first child. The scene lists windows from back to front: the last
    // title is the panel in front.
    auto backToFront = [&] {
        presenter.update();
        std::vector<std::string> shown;
        auto presented = presentedBy(bed.hands());
        for (const auto& window : arrayOf(presented.scene, "windows"))
            shown.push_back(textOf(dictOf(arrayOf(dictOf(*member(dictOf(window), "content")), "children").front()), "title"));
        return shown;
    };
    // Each in a turn of its own, as the presenter looks after every turn that changed them.
    outline->orderFront();
    EXPECT_EQ(backToFront(), (std::vector<std::string>{"目录"}));
    quickOpen->orderFront();
    EXPECT_EQ(backToFront(), (std::vector<std::string>{"目录", "快速打开"}));
    outline->orderFront();
    EXPECT_EQ(backToFront(), (std::vector<std::string>{"快速打开", "目录"}));
    // Hidden and shown again with no update between, so the presenter never sees the panel gone.
    // It must still count as brought forward: 快速打开 moves from the back to the front, behind 目录 no
    // longer.
    quickOpen->orderOut();
    quickOpen->orderFront();
    EXPECT_EQ(backToFront(), (std::vector<std::string>{"目录", "快速打开"}));
}

// Clicks the same row twice in a panel that cannot have the keys. Only the flag on the view
// differs between the two clicks.
TEST(WindowPresenter, AWindowWithoutTheKeysActsOnlyWhereTheViewTakesTheFirstClick) {
    SessionTestbed bed({.body = {"标题\n", {}}});
    UIApplication ui;
    WindowPresenter presenter(ui, bed.loop(), bed.desktop().connection, bed.desktop().screens);
    auto panel = std::make_shared<KeylessPanel>(UIRect{100, 300, 200, 100}, UIPanel::Style{.styleMask = 128});
    ui.addPanel(panel);
    // Captured by reference, so the content closure picks up the current value each time it builds
    // the row.
    bool firstClick = false;
    int chosen = 0;
    panel->setContent([&] {
        auto row = View::button("第一项", [&] { ++chosen; });
        row.acceptsFirstClick = firstClick;
        return View::vstack({std::move(row)});
    });
    panel->orderFront();
    presenter.update();
    auto presented = presentedBy(bed.hands());
    auto window = *member(dictOf(arrayOf(presented.scene, "windows").front()), "id")->integer();

    // Number 0 is the stack and 1 the button in it. The click hits the button, yet chosen stays 0
    // because the panel lacks the keys and the row does not take a first click.
    bed.hands().clickWindow(presented.client, window, 1);
    bed.settle();
    EXPECT_EQ(chosen, 0);
    // No update follows. The flag is read only while the content is built, so the next click acts
    // only if the content has been built again by then.
    firstClick = true;
    bed.hands().clickWindow(presented.client, window, 1);
    bed.settle();
    EXPECT_EQ(chosen, 1);
    // The second click ran the action without giving the panel the keys.
    EXPECT_FALSE(panel->isKey());
}

TEST(WindowPresenter, AClickOnAStatusMenuRowReachesTheMenusAction) {
    SessionTestbed bed({.body = {"标题\n", {}}});
    UIApplication ui;
    WindowPresenter presenter(ui, bed.loop(), bed.desktop().connection, bed.desktop().screens);
    auto item = ui.makeStatusItem(UIStatusItem::Length::square);
    item->menu = std::make_shared<UIMenu>();
    // The row that add returns is kept, so that willOpen can change its title after the menu is
    // built.
    auto status = item->menu->add({.title = "正在检查…", .enabled = false});
    int readOnly = 0;
    item->menu->add({.title = "只读模式", .action = [&] { ++readOnly; }});
    int opens = 0;
    // Has to run before the opened menu reaches the scene. Otherwise the row read below would
    // still say 正在检查…, the title it was made with.
    item->menu->willOpen = [&](UIMenu&) {
        ++opens;
        status->title = "数据库可读，索引 1 条";
    };
    presenter.update();

    auto presented = presentedBy(bed.hands());
    bed.hands().clickStatusItem(presented.client, 0);
    bed.settle();
    EXPECT_EQ(opens, 1);
    // Read anew, because the earlier result is a copy taken before the click and still holds the
    // old title.
    auto opened = presentedBy(bed.hands());
    const auto& items = arrayOf(opened.scene, "statusItems");
    ASSERT_EQ(items.size(), 1u);
    const auto& rows = arrayOf(dictOf(*member(dictOf(items.front()), "menu")), "rows");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(textOf(dictOf(rows[0]), "title"), "数据库可读，索引 1 条");
    EXPECT_EQ(*member(dictOf(rows[0]), "enabled")->boolean(), false);

    // Status item 0, row 1 and that row's title. Rows count from 0 and disabled ones are counted
    // too, so 只读模式 is 1.
    bed.hands().pickMenu(presented.client, 0, 1, "只读模式");
    bed.settle();
    EXPECT_EQ(readOnly, 1);
    // A disabled row does nothing.
    bed.hands().pickMenu(presented.client, 0, 0, "数据库可读，索引 1 条");
    bed.settle();
    EXPECT_EQ(readOnly, 1);
}

// A settings-like window: a tab view over a text field, a secure field, a picker and a default button.
struct FormWindow {
    // The window's builder reads these members each time it runs and its callbacks write them
    // back, so a test sees what reached the application by comparing them.
    std::string tab = "general";
    std::string name = "Deep";
    std::string key;
    std::string kind = "openai";
    int saved = 0;
    std::shared_ptr<UIWindow> window;

    explicit FormWindow(UIApplication& ui) {
        // The builder and the callbacks capture this, so a FormWindow must stay where it was made:
        // a copy or a move would leave them working on the old object.
        window = std::make_shared<UIWindow>("Quorvel 设置", UIWindow::Size{520, 640}, UIWindow::Style{}, [this] {
            // The same stack stands under both tabs, so the node numbers of the fields hold
            // whichever tab is chosen.
            return View::tabs({{"通用", "general"}, {"模型", "model"}}, tab, [this](const std::string& to) { tab = to; },
                              View::vstack({
                                  View::textField("名称", name, [this](const std::string& text) { name = text; }),
                                  View::secureField("API Key", key, [this](const std::string& text) { key = text; }),
                                  View::picker("服务商", {{"OpenAI 兼容", "openai"}, {"Anthropic", "anthropic"}}, kind,
                                               [this](const std::string& to) { kind = to; }),
                                  View::defaultButton("保存", [this] { ++saved; }),
                              }));
        });
        ui.addWindow(window);
    }
};

// Node numbers, depth first: 0 tabs, 1 vstack, 2 名称, 3 API Key, 4 服务商, 5 保存.
TEST(WindowPresenter, AWindowsFieldsTakeTheSessionsKeysAndItsPickersTheirChoices) {
    SessionTestbed bed({.body = {"标题\n", {}}});
    UIApplication ui;
    // Made over the session's own pasteboards and handed to the presenter, so that ⌘V in a field
    // finds what this test puts there.
    auto pasteboard = std::make_shared<Pasteboard>(bed.desktop().pasteboards);
    WindowPresenter presenter(ui, bed.loop(), bed.desktop().connection, bed.desktop().screens, pasteboard);
    FormWindow form(ui);
    form.window->makeKeyAndOrderFront();
    presenter.update();
    auto presented = presentedBy(bed.hands());
    auto number = *member(dictOf(arrayOf(presented.scene, "windows").front()), "id")->integer();

    // The click gives 名称 the focus with the caret at the end of its text, so typing Seek after
    // Deep makes DeepSeek.
    bed.hands().clickWindow(presented.client, number, 2);
    bed.settle();
    EXPECT_EQ(form.window->focusedField(), "名称");
    bed.hands().type("Seek");
    bed.settle();
    EXPECT_EQ(form.name, "DeepSeek");
    // Delete takes the last letter, leaving DeepSee. The composed letters are only marked, so the
    // name must not change until the commit adds 深 in their place.
    bed.hands().key(USKeyboard::deleteBackward);
    bed.hands().compose("shen", 4);
    bed.settle();
    EXPECT_EQ(form.name, "DeepSee");  // marked text is not the field's yet
    bed.hands().commit("深");
    bed.settle();
    EXPECT_EQ(form.name, "DeepSee深");
    EXPECT_EQ(bed.observe().body.text, "标题\n");  // Notes got none of it

    // Tab to the secure field; ⌘V pastes the session's pasteboard; the scene never holds the key.
    bed.hands().key(USKeyboard::tab);
    pasteboard->clearContents();
    pasteboard->setString("sk-secret");
    // Tab and ⌘V settle together, so they have to be handled in the order they were sent. Were the
    // paste handled first, it would land in 名称.
    bed.hands().key(USKeyboard::v, EventFlags::command);
    bed.settle();
    EXPECT_EQ(form.key, "sk-secret");
    auto scene = presentedBy(bed.hands()).scene;
    // The whole scene is encoded and searched, so the key would be found under whatever name it
    // had slipped in, not just in the field read below.
    auto line = SessionCodec::encode(SessionEvent{"scene", scene});
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    const auto& content = dictOf(*member(dictOf(arrayOf(scene, "windows").front()), "content"));
    // The content is the tab view, its first child the stack, and the stack's second child the
    // secure field.
    const auto& field = dictOf(arrayOf(dictOf(arrayOf(content, "children").front()), "children")[1]);
    // The scene tells only how long the text is: sk-secret has 9 characters.
    EXPECT_EQ(*member(field, "length")->integer(), 9);
    EXPECT_EQ(*member(field, "focused")->boolean(), true);

    // A choice is sent by its value, not by its title: 4 is the picker and 0 the tab view.
    bed.hands().chooseInWindow(presented.client, number, 4, "anthropic");
    bed.hands().chooseInWindow(presented.client, number, 0, "model");
    // No choice has this value, so the picker keeps anthropic from two lines above.
    bed.hands().chooseInWindow(presented.client, number, 4, "gemini");  // not offered
    // The secure field still has the focus, yet Return reaches the default button and saves once.
    bed.hands().key(USKeyboard::returnKey);
    bed.settle();
    EXPECT_EQ(form.kind, "anthropic");
    EXPECT_EQ(form.tab, "model");
    EXPECT_EQ(form.saved, 1);
}

TEST(WindowPresenter, WindowsStackAsBroughtForwardGiveUpTheKeysToNotesAndCloseButStay) {
    SessionTestbed bed({.body = {"标题\n", {}}});
    UIApplication ui;
    WindowPresenter presenter(ui, bed.loop(), bed.desktop().connection, bed.desktop().screens);
    // Both windows have the same content, so only the id and the keys tell them apart in the
    // scene.
    FormWindow first(ui);
    FormWindow second(ui);
    first.window->makeKeyAndOrderFront();
    second.window->makeKeyAndOrderFront();
    presenter.update();
    // Only reads the scene and does not update it, so each change needs an update or a settle
    // before this is called.
    auto order = [&] {
        std::vector<std::pair<int64_t, bool>> shown;  // id, key
        auto scene = presentedBy(bed.hands()).scene;
        for (const auto& window : arrayOf(scene, "windows"))
            shown.emplace_back(*member(dictOf(window), "id")->integer(), *member(dictOf(window), "key")->boolean());
        return shown;
    };
    auto initial = order();
    ASSERT_EQ(initial.size(), 2u);
    // The scene runs from back to front: entry 0 is the first window, now behind, and entry 1 the
    // second, which was shown last and has the keys.
    EXPECT_FALSE(initial[0].second);
    EXPECT_TRUE(initial[1].second);
    auto client = presentedBy(bed.hands()).client;

    // A click on the one behind brings it forward with the keys.
    bed.hands().clickWindow(client, initial[0].first, 2);
    bed.settle();
    EXPECT_EQ(order(), (std::vector<std::pair<int64_t, bool>>{{initial[1].first, false}, {initial[0].first, true}}));
    // One click was enough. Typing goes to the first form's 名称 without a second click to focus it,
    // and the second form keeps Deep.
    bed.hands().type("Seek");
    bed.settle();
    EXPECT_EQ(first.name, "DeepSeek");
    EXPECT_EQ(second.name, "Deep");

    // Notes comes forward: the window gives up the keys and typing goes to Notes again.
    bed.hands().activate("com.apple.Notes");
    bed.settle();
    EXPECT_FALSE(first.window->isKey());
    bed.hands().type("x");
    bed.settle();
    EXPECT_EQ(first.name, "DeepSeek");
    // Checks only that the letter arrived in the note, which had no x before, and not where it was
    // put.
    EXPECT_NE(bed.observe().body.text.find('x'), std::string::npos);

    bed.hands().closeWindow(client, initial[0].first);
    bed.settle();
    EXPECT_FALSE(first.window->isVisible());
    // The closed window leaves the scene, and the one still listed is the second.
    EXPECT_EQ(order().size(), 1u);
    first.window->makeKeyAndOrderFront();  // kept: the same window comes back
    presenter.update();
    // The id is the one from before the close, so a number the session holds stays good when the
    // window is shown again.
    EXPECT_EQ(order().back(), (std::pair<int64_t, bool>{initial[0].first, true}));
}

TEST(WindowPresenter, AnAlertIsASheetOnTheKeyWindowThatTakesItsClicksUntilAButtonAnswersIt) {
    SessionTestbed bed({.body = {"标题\n", {}}});
    UIApplication ui;
    // Held in an optional so that the test can end the presenter while the application and the
    // session are still there.
    std::optional<WindowPresenter> presenter(std::in_place, ui, bed.loop(), bed.desktop().connection, bed.desktop().screens);
    std::vector<std::string> unseen;
    // Collects alerts that no session could show to the end. Those answered on screen must not
    // appear here.
    ui.onUnseenAlert = [&](const UIAlert& alert) { unseen.push_back(alert.informativeText); };
    FormWindow form(ui);
    form.window->makeKeyAndOrderFront();
    presenter->update();
    std::vector<size_t> answers;
    // An answer is the button's position in the alert's list: 0 is 替换 and 1 is 取消.
    auto record = [&](size_t button) { answers.push_back(button); };

    ui.runModal({"Quorvel", "要替换吗？", {"替换", "取消"}}, record);
    // runModal returns before there is an answer, which comes later through record. Settling is
    // enough to put the alert in the scene, with no update call.
    bed.settle();
    auto presented = presentedBy(bed.hands());
    auto window = *member(dictOf(arrayOf(presented.scene, "windows").front()), "id")->integer();
    // Stops the test when there is no alert, since the next line dereferences it.
    ASSERT_NE(member(presented.scene, "alert"), nullptr);
    const auto& sheet = dictOf(*member(presented.scene, "alert"));
    EXPECT_EQ(textOf(sheet, "message"), "Quorvel");
    EXPECT_EQ(textOf(sheet, "informative"), "要替换吗？");
    EXPECT_EQ(arrayOf(sheet, "buttons"), (SessionArray{"替换", "取消"}));
    // The sheet names its window by the same id the windows array uses.
    EXPECT_EQ(member(sheet, "window")->integer(), window);

    // The window under the sheet, its close button and the status item wait for the answer.
    bed.hands().clickWindow(presented.client, window, 5);
    bed.hands().closeWindow(presented.client, window);
    bed.settle();
    // Number 5 is 保存, so without the sheet this click would have made saved 1.
    EXPECT_EQ(form.saved, 0);
    EXPECT_TRUE(form.window->isVisible());
    bed.hands().answerAlert(presented.client, 1);
    bed.settle();
    EXPECT_EQ(answers, (std::vector<size_t>{1}));
    // Once answered the entry is gone from the scene altogether, not left there empty.
    EXPECT_EQ(member(presentedBy(bed.hands()).scene, "alert"), nullptr);
    bed.hands().clickWindow(presented.client, window, 5);
    bed.settle();
    // One and not two: the click made under the sheet was dropped, not kept until the answer came.
    EXPECT_EQ(form.saved, 1);

    // Return presses the default button.
    ui.runModal({"Quorvel", "已复制：命令"}, record);
    bed.settle();
    bed.hands().key(USKeyboard::returnKey);
    bed.settle();
    // This alert named no buttons, and Return still answers it with 0.
    EXPECT_EQ(answers, (std::vector<size_t>{1, 0}));

    // The session goes while an alert shows: it is told elsewhere and confirmed.
    ui.runModal({"Quorvel", "授权没有保存。"}, record);
    bed.settle();
    // Ending the presenter reports the open alert through onUnseenAlert and also answers it with
    // 0, so that code waiting on record is not left hanging. The two alerts answered earlier are
    // not reported.
    presenter.reset();
    EXPECT_EQ(unseen, (std::vector<std::string>{"授权没有保存。"}));
    EXPECT_EQ(answers, (std::vector<size_t>{1, 0, 0}));
}

TEST(WindowPresenter, BroughtToTheFrontTheApplicationsFrontWindowTakesTheKeysAndTheFirstClickActs) {
    SessionTestbed bed({.body = {"标题\n", {}}});
    UIApplication ui;
    WindowPresenter presenter(ui, bed.loop(), bed.desktop().connection, bed.desktop().screens);
    FormWindow behind(ui);
    FormWindow front(ui);
    behind.window->makeKeyAndOrderFront();
    front.window->makeKeyAndOrderFront();
    presenter.update();
    auto presented = presentedBy(bed.hands());
    // The last entry is the window in front, here the one shown second.
    auto frontID = *member(dictOf(arrayOf(presented.scene, "windows").back()), "id")->integer();

    // The user goes to Notes, then comes back through the dock.
    bed.hands().activate("com.apple.Notes");
    bed.settle();
    EXPECT_FALSE(front.window->isKey());
    // Activating the application's own identifier stands for the dock. No window is clicked, so
    // the presenter has to give the keys back to the front window itself.
    bed.hands().activate("com.velloran.Velloran");
    bed.settle();
    EXPECT_TRUE(front.window->isKey());
    EXPECT_FALSE(behind.window->isKey());
    // The window already has the keys by now, so this click presses 保存 instead of being spent on
    // bringing the window forward.
    bed.hands().clickWindow(presented.client, frontID, 5);
    bed.settle();
    EXPECT_EQ(front.saved, 1);
}

// A session that starts after the application opened its welcome window shows that window in front of
// Notes, where clicks reach it, as a window opened while the session runs is shown.
TEST(WindowPresenter, AWindowShownBeforeTheSessionCameStandsInFrontOfNotes) {
    SessionTestbed bed({.body = {"标题\n", {}}});
    UIApplication ui;
    // The application asks to come forward through this hook, and here it is wired to the
    // session's workspace so that the request really changes which application is in front.
    ui.onActivate = [&] { bed.desktop().workspace->activate({.bundleIdentifier = "com.velloran.Velloran"}); };
    auto frontmost = [&] { return bed.core().frontmost().bundleIdentifier; };
    {
        // Lives only in this block, so that it is gone before the welcome window is made. With
        // nothing to show, it must leave Notes in front.
        WindowPresenter presenter(ui, bed.loop(), bed.desktop().connection, bed.desktop().screens);
        bed.settle();
        EXPECT_EQ(frontmost(), "com.apple.Notes");  // nothing to show yet
    }
    FormWindow welcome(ui);
    welcome.window->makeKeyAndOrderFront();
    // Made after the window was shown, so it has to find a window that is already open rather than
    // see it opening.
    WindowPresenter presenter(ui, bed.loop(), bed.desktop().connection, bed.desktop().screens);
    bed.settle();
    EXPECT_EQ(frontmost(), "com.velloran.Velloran");
    // The count covers the whole test: the presenter without windows asked for none, and the
    // welcome window led to exactly one.
    EXPECT_EQ(ui.activations(), 1);
    presenter.update();
    auto presented = presentedBy(bed.hands());
    auto number = *member(dictOf(arrayOf(presented.scene, "windows").front()), "id")->integer();
    bed.hands().clickWindow(presented.client, number, 2);
    bed.hands().type("Seek");
    bed.settle();
    EXPECT_EQ(welcome.name, "DeepSeek");
}

TEST(WindowPresenter, WithoutASessionDoesNothing) {
    UIApplication ui;
    ManualClock clock;
    MainLoop loop{clock};
    // A null connection stands for having no session.
    WindowPresenter presenter(ui, loop, nullptr, std::make_shared<UnservedScreens>());
    ui.makeStatusItem(UIStatusItem::Length::square);
    presenter.update();
    // There is a status item that could be shown, yet after an update nothing has been left on the
    // loop to run.
    EXPECT_EQ(loop.runUntilIdle(), 0u);
}

TEST(WindowPresenter, AKeyPanelTakesTheSessionsKeysForItsFieldUntilNotesComesForward) {
    SessionTestbed bed({.body = {"标题\n", {}}});
    UIApplication ui;
    WindowPresenter presenter(ui, bed.loop(), bed.desktop().connection, bed.desktop().screens);
    auto panel = std::make_shared<UIPanel>(UIRect{100, 300, 300, 80}, UIPanel::Style{.styleMask = 128, .level = 3});
    ui.addPanel(panel);
    std::string question = "问";
    std::vector<TextCommand> commands;
    panel->setContent([&] {
        auto field = View::textField("提问", question, [&](const std::string& text) { question = text; });
        field.identifier = "input";
        // Returning true means the owner has dealt with the command, and false leaves it to the
        // field. Only a line break is left to the field, which then types the newline itself.
        field.onCommand = [&](TextCommand command) {
            commands.push_back(command);
            // Return sends the question, as the assistant does, and the owner empties the field.
            if (command == TextCommand::insertNewline) question.clear();
            return command != TextCommand::insertLineBreak;
        };
        return View::view({0, 0, 300, 80}, {std::move(field)});
    });
    panel->orderFront();
    ASSERT_TRUE(panel->focus("#input"));  // known by its identifier
    presenter.update();
    auto presented = presentedBy(bed.hands());
    EXPECT_EQ(*member(dictOf(arrayOf(presented.scene, "windows").front()), "key")->boolean(), true);

    // The typed 题 goes after the 问 already there, while ma is only marked, so the question reads
    // 问题 until 吗 is committed.
    bed.hands().type("题");
    bed.hands().compose("ma", 2);
    bed.settle();
    EXPECT_EQ(question, "问题");
    bed.hands().commit("吗");
    bed.hands().key(USKeyboard::returnKey, EventFlags::option);  // a line break the field types itself
    bed.settle();
    EXPECT_EQ(question, "问题吗\n");
    // Return reaches onCommand as insertNewline, which empties the question and adds no newline.
    // Escape comes in as cancelOperation.
    bed.hands().key(USKeyboard::returnKey);
    bed.hands().key(USKeyboard::escape);
    bed.settle();
    EXPECT_EQ(question, "");
    EXPECT_EQ(commands, (std::vector<TextCommand>{TextCommand::insertLineBreak, TextCommand::insertNewline,
                                                  TextCommand::cancelOperation}));
    // The owner changed the text, not the session, and no update is called here. The scene must
    // follow all the same, or the field would go on showing the text that was sent.
    auto scene = presentedBy(bed.hands()).scene;
    const auto& shown = dictOf(arrayOf(scene, "windows").front());
    const auto& shownField = dictOf(arrayOf(dictOf(*member(shown, "content")), "children").front());
    EXPECT_EQ(textOf(shownField, "text"), "") << "the owner's emptied text shows before the next key";
    EXPECT_EQ(bed.observe().body.text, "标题\n");  // Notes got none of it

    bed.hands().activate("com.apple.Notes");
    bed.settle();
    EXPECT_FALSE(panel->isKey());
    EXPECT_TRUE(panel->isVisible());
    bed.hands().type("x");
    bed.settle();
    // The panel is still visible, but without the keys it must not get the x.
    EXPECT_EQ(question, "");
}

namespace {

// A key panel with one text field, as quick open and the assistant have.
struct FieldPanel {
    std::string text;
    // Both panels of the test below get this same frame and level, so only the order of showing
    // and the keys tell them apart.
    std::shared_ptr<UIPanel> panel = std::make_shared<UIPanel>(UIRect{100, 300, 300, 80}, UIPanel::Style{.styleMask = 128, .level = 3});

    FieldPanel(UIApplication& ui, const std::string& identifier) {
        // The identifier is captured by value, since the parameter is a reference that may not
        // outlive the constructor while the content is built later. this is captured too, so the
        // panel object must not be moved.
        panel->setContent([this, identifier] {
            auto field = View::textField("", text, [this](const std::string& typed) { text = typed; });
            field.identifier = identifier;
            return View::view({0, 0, 300, 80}, {std::move(field)});
        });
        ui.addPanel(panel);
    }
    // The identifier must be the one given to the constructor, or focus finds no field. The scene
    // is not updated here: the caller does that.
    void show(const std::string& identifier) {
        panel->orderFront();
        panel->focus("#" + identifier);
    }
};

}  // namespace

TEST(WindowPresenter, ThePanelKeyedLastHasTheKeysAndNotesOrAWindowTakesThemFromIt) {
    SessionTestbed bed({.body = {"标题\n", {}}});
    UIApplication ui;
    WindowPresenter presenter(ui, bed.loop(), bed.desktop().connection, bed.desktop().screens);
    FieldPanel assistant(ui, "assistant");
    FieldPanel quickOpen(ui, "quickOpen");
    // Settles after each piece, so that the keys arrive before the next change of who holds them.
    auto typeAndSettle = [&](const std::string& text) {
        bed.hands().type(text);
        bed.settle();
    };
    assistant.show("assistant");
    presenter.update();
    typeAndSettle("问");
    quickOpen.show("quickOpen");
    presenter.update();
    EXPECT_FALSE(assistant.panel->isKey());
    EXPECT_TRUE(assistant.panel->isVisible()) << "a panel without the keys stays on screen";
    typeAndSettle("周");
    EXPECT_EQ(assistant.text, "问");
    EXPECT_EQ(quickOpen.text, "周");

    // Quick open goes: the keys go back to Notes, not to the panel that had them before.
    quickOpen.panel->orderOut();
    // The assistant is still on screen and had the keys earlier, so this shows that hiding a key
    // panel does not pass them to the next one.
    presenter.update();
    typeAndSettle("x");
    EXPECT_EQ(bed.observe().body.text, "标题\nx");

    // A click on the assistant gives it the keys again; Notes coming forward takes them.
    auto client = presentedBy(bed.hands()).client;
    // Quick open is hidden by now, so the only window listed is the assistant.
    auto number = *member(dictOf(arrayOf(presentedBy(bed.hands()).scene, "windows").front()), "id")->integer();
    bed.hands().clickWindow(client, number, 1);
    bed.settle();
    typeAndSettle("题");
    EXPECT_EQ(assistant.text, "问题");
    bed.hands().activate("com.apple.Notes");
    bed.settle();
    typeAndSettle("y");
    // The y follows the x from before, and the 题 typed in between went to the panel alone.
    EXPECT_EQ(bed.observe().body.text, "标题\nxy");
    EXPECT_TRUE(assistant.panel->isVisible());

    // A window brought forward takes the keys from a key panel.
    bed.hands().clickWindow(client, number, 1);
    bed.settle();
    ASSERT_TRUE(assistant.panel->isKey());
    FormWindow form(ui);
    form.window->makeKeyAndOrderFront();
    // Focused by its label, as this field has no identifier. The panels' fields are found with #
    // and their identifier.
    form.window->focus("名称");
    presenter.update();
    EXPECT_FALSE(assistant.panel->isKey());
    typeAndSettle("Seek");
    EXPECT_EQ(form.name, "DeepSeek");
    EXPECT_EQ(assistant.text, "问题");
}

// A window opens centred, or beside a floating panel shown where it would open under it (the settings
// under the assistant, which floats above every window), and stays where it opened as panels come and go.
TEST(WindowPresenter, AWindowOpensBesideTheFloatingPanelItWouldOpenUnder) {
    SessionTestbed bed({.body = {"标题\n", {}}});
    UIApplication ui;
    WindowPresenter presenter(ui, bed.loop(), bed.desktop().connection, bed.desktop().screens);
    // Covers x from 688 to 1088 and floats at level 3, so a centred window would open partly under
    // it.
    auto assistant = std::make_shared<UIPanel>(UIRect{688, 40, 400, 700}, UIPanel::Style{.styleMask = 128, .level = 3});
    assistant->setContent([] { return View::view({0, 0, 400, 700}, {}); });
    ui.addPanel(assistant);
    auto settings = std::make_shared<UIWindow>("设置", UIWindow::Size{520, 560}, UIWindow::Style{},
                                               [] { return View::text("通用"); });
    settings->center();
    ui.addWindow(settings);
    // Picks the entry by its kind, because the assistant's panel may be in the scene as well. If
    // no window is shown it gives an empty rectangle, whose x is 0.
    auto settingsFrame = [&] {
        auto presented = presentedBy(bed.hands());
        for (const auto& shown : arrayOf(presented.scene, "windows"))
            if (textOf(dictOf(shown), "kind") == "window") return *member(dictOf(shown), "frame")->as<SessionRect>();
        return SessionRect{};
    };
    const auto visible = PresentedWindows::defaultScreens().front().visibleFrame;
    const double centredX = visible.x + (visible.width - 520) / 2;

    settings->makeKeyAndOrderFront();
    presenter.update();
    EXPECT_EQ(settingsFrame().x, centredX) << "no panel: centred";
    // Closed so that the next makeKeyAndOrderFront counts as opening again. A window that is
    // already open keeps its place.
    settings->close();

    assistant->orderFront();
    settings->makeKeyAndOrderFront();
    presenter.update();
    // This is 160: the window spans 160 to 680 and leaves a gap of 8 before the panel at 688.
    EXPECT_EQ(settingsFrame().x, 688 - 8 - 520) << "left of the assistant";
    assistant->orderOut();
    presenter.update();
    EXPECT_EQ(settingsFrame().x, 688 - 8 - 520) << "where it opened";
}
