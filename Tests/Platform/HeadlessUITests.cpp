/*
 * Tests the user interface without a screen: views, menus, windows, alerts, panels and text
 * editing are plain objects that a test presses, types into and dumps as text. A view tree is a
 * snapshot of state; its controls report through callbacks and do not change themselves, so the
 * owner updates its state and the window draws anew. UIApplication keeps the order of windows, the
 * queue of alerts and the answers prepared for panels. Key handling is tested first on
 * TextFieldEditor alone, then through a window with focus.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/UI/ChangePublisher.h"
#include "Platform/UI/UIApplication.h"

using namespace velloran;

TEST(ChangePublisher, AnnouncesBeforeTheValueChangesUntilTheSubscriptionEnds) {
    ChangePublisher publisher;
    Published<std::string> line(publisher, "正在检查…");
    std::vector<std::string> seen;
    {
        // Reads the value inside the announcement, which comes before the change: two calls of
        // `set` therefore record the starting text and the first new one, not the second.
        auto subscription = publisher.subscribe([&] { seen.push_back(line.get()); });
        line.set("数据库可读，索引 0 条");
        line.set("数据库可读，索引 2 条");
    }
    // The subscription ended with its scope, so this change is stored but not recorded.
    line.set("数据库不可读，索引 2 条");
    EXPECT_EQ(seen, (std::vector<std::string>{"正在检查…", "数据库可读，索引 0 条"}));
    EXPECT_EQ(line.get(), "数据库不可读，索引 2 条");
}

TEST(ViewTree, FindsPressesSwitchesAndDumpsByTitle) {
    int done = 0;
    int other = 0;
    bool switched = false;
    auto tree = View::vstack({
        View::text("欢迎使用 Quorvel", {"title", "bold"}),
        View::hstack({View::button("选择文件夹", [&] { ++other; }), View::spacer()}),
        View::toggle("开启编辑增强", false, [&](bool on) { switched = on; }),
        View::label("辅助功能：待授权", "exclamationmark.circle", {"orange"}),
        View::defaultButton("完成", [&] { ++done; }),
    });
    // Shares the counter `other` with the folder button, so a press that got through to the
    // disabled button would show as 2.
    auto disabled = View::button("已关闭", [&] { ++other; });
    disabled.enabled = false;
    tree.children.push_back(disabled);

    ASSERT_NE(View::find(tree, "辅助功能：待授权"), nullptr);
    EXPECT_EQ(View::find(tree, "不存在"), nullptr);
    EXPECT_TRUE(View::press(tree, "选择文件夹"));
    EXPECT_FALSE(View::press(tree, "已关闭"));
    EXPECT_FALSE(View::press(tree, "欢迎使用 Quorvel"));  // a text is not a button
    // Goes by the button's default mark, with no title given.
    EXPECT_TRUE(View::pressDefault(tree));
    // Reports the new state to the callback but leaves the tree as drawn, which is why the dump
    // below still shows the toggle as off.
    EXPECT_TRUE(View::setToggle(tree, "开启编辑增强", true));
    EXPECT_EQ(done, 1);
    EXPECT_EQ(other, 1);
    EXPECT_TRUE(switched);
    // Counts at every depth, the button inside the hstack and the disabled one included.
    EXPECT_EQ(View::findAll(tree, ViewNode::Kind::button).size(), 3u);

    EXPECT_EQ(View::dump(tree),
              "vstack\n"
              "  text \"欢迎使用 Quorvel\" [title, bold]\n"
              "  hstack\n"
              "    button \"选择文件夹\"\n"
              "    spacer\n"
              "  toggle [ ] \"开启编辑增强\"\n"
              "  label \"辅助功能：待授权\" image=exclamationmark.circle [orange]\n"
              "  button \"完成\" (default)\n"
              "  button \"已关闭\" (disabled)\n");
}

TEST(ViewTree, FormControlsReportEditsChoicesAndNeverDumpASecret) {
    std::vector<std::string> events;
    // Makes a callback that labels what it reports. The prefix is captured by value because the
    // parameter is gone once `record` returns; `events` outlives the tree and is held by
    // reference.
    auto record = [&](std::string prefix) {
        return [&events, prefix](const std::string& value) { events.push_back(prefix + value); };
    };
    auto tree = View::tabs(
        {{"通用", "general"}, {"模型", "model"}}, "model", record("tab="),
        View::vstack({
            View::textField("名称", "Deep", record("name=")),
            View::secureField("API Key", "sk-秘密", record("key=")),
            View::picker("服务商", {{"OpenAI 兼容", "openai"}, {"Anthropic", "anthropic"}}, "openai", record("kind="),
                         ViewNode::PickerStyle::segmented),
            View::disclosure("斜杠菜单条目", false, [&](bool open) { events.push_back(open ? "open" : "close"); },
                             {View::toggle("标题", true, nullptr)}),
            View::divider(),
            View::webView("<p>预览</p>", {0, 0, 375, 520}),
        }));

    EXPECT_TRUE(View::setText(tree, "名称", "DeepSeek"));
    // The comparison is with the text in the tree, which is still "Deep" after the edit above. The
    // field was found, so the result is true.
    EXPECT_TRUE(View::setText(tree, "名称", "Deep"));  // unchanged: nothing reported
    EXPECT_TRUE(View::setText(tree, "API Key", "sk-1"));
    EXPECT_FALSE(View::setText(tree, "模型名", "x"));
    EXPECT_TRUE(View::select(tree, "服务商", "anthropic"));
    EXPECT_FALSE(View::select(tree, "服务商", "gemini"));  // not offered
    // The tabs carry no title of their own, so an empty title finds them; the choice is given by
    // value, "general", and not by the label shown.
    EXPECT_TRUE(View::select(tree, "", "general"));
    EXPECT_TRUE(View::setExpanded(tree, "斜杠菜单条目", true));
    EXPECT_EQ(View::find(tree, "标题"), nullptr);  // a closed group holds no children
    EXPECT_EQ(events, (std::vector<std::string>{"name=DeepSeek", "key=sk-1", "kind=anthropic", "tab=general", "open"}));

    // The nodes keep the values they were drawn with, so the edits above do not show. The web
    // view's size is in UTF-8 bytes: 7 for the tags and 3 for each of the two Chinese characters
    // make 13.
    EXPECT_EQ(View::dump(tree),
              "tabs = \"model\" [通用|模型]\n"
              "  vstack\n"
              "    textField \"名称\" = \"Deep\"\n"
              "    secureField \"API Key\" = \"•••••\"\n"
              "    picker \"服务商\" (segmented) = \"openai\" [OpenAI 兼容|Anthropic]\n"
              "    disclosure [+] \"斜杠菜单条目\"\n"
              "    divider\n"
              "    webView (13 bytes)\n");
}

TEST(UIMenu, OpensThroughItsDelegateAndChoosesOnlyRowsTheUserCanReach) {
    UIMenu menu;
    std::vector<std::string> chosen;
    // `add` returns the row, so the test can still change it after the menu is built.
    auto hidden = menu.add({.title = "新版本", .action = [&] { chosen.push_back("update"); }, .hidden = true});
    auto status = menu.add({.title = "状态", .enabled = false});
    menu.add({.title = "只读模式", .action = [&] { chosen.push_back("readOnly"); }});
    menu.add({.title = "退出", .action = [&] { chosen.push_back("quit"); }, .keyEquivalent = "⌘Q"});
    // Runs on `open`, before the rows are read, so a menu can bring its titles and check marks up
    // to date each time it is shown.
    menu.willOpen = [&](UIMenu& opening) {
        opening.item("只读模式")->checked = true;
        status->title = "数据库可读，索引 3 条";
    };

    menu.open();
    EXPECT_EQ(menu.dump(),
              "[ ] 数据库可读，索引 3 条 (disabled)\n"
              "[x] 只读模式\n"
              "[ ] 退出  ⌘Q\n");
    EXPECT_FALSE(menu.press("新版本"));
    // The row is found under the title `willOpen` has just given it, and refused because it is
    // disabled.
    EXPECT_FALSE(menu.press("数据库可读，索引 3 条"));
    EXPECT_TRUE(menu.press("只读模式"));
    EXPECT_TRUE(menu.performKeyEquivalent("⌘Q"));
    EXPECT_FALSE(menu.performKeyEquivalent("⌘W"));
    hidden->hidden = false;
    EXPECT_TRUE(menu.press("新版本"));
    EXPECT_EQ(chosen, (std::vector<std::string>{"readOnly", "quit", "update"}));
    // Disabled rows count as visible; with the hidden one shown again, that makes all four.
    EXPECT_EQ(menu.visibleItems().size(), 4u);
}

TEST(UIWindow, DrawsItsContentFromStateAndHidesWhenClosed) {
    UIApplication app;
    int count = 0;
    int closes = 0;
    auto window = std::make_shared<UIWindow>("反馈问题", UIWindow::Size{640, 560}, UIWindow::Style{},
                                             [&] {
                                                 return View::vstack({View::text(std::to_string(count)),
                                                                      View::button("重新收集", [&] { ++count; })});
                                             });
    window->onClose = [&] { ++closes; };
    app.addWindow(window);
    EXPECT_EQ(app.window("反馈问题"), window);

    window->makeKeyAndOrderFront();
    // The press raises `count`, and the content is drawn again from it: the dump shows 1, though
    // the window was built while it was 0.
    EXPECT_TRUE(window->press("重新收集"));
    EXPECT_EQ(window->dump(), "window \"反馈问题\" 640x560\nvstack\n  text \"1\"\n  button \"重新收集\"\n");
    window->close();
    // Closing a closed window does nothing, so `onClose` runs once.
    window->close();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(window->isVisible());

    // The application does not keep its windows alive: this was the last owner, and the closed
    // window, listed until now, drops out. A content callback that captured `window` itself would
    // keep it alive.
    window.reset();
    EXPECT_TRUE(app.windows().empty());
}

// As on the desktop: one window has the keys, and closing it hands them to the window that stood behind
// it, so the user's next click there acts; closing a window without the keys leaves them where they are.
TEST(UIApplication, ClosingTheKeyWindowGivesTheKeysToTheWindowBehindIt) {
    UIApplication app;
    auto make = [&](const std::string& title) {
        auto window = std::make_shared<UIWindow>(title, UIWindow::Size{400, 300}, UIWindow::Style{},
                                                 [] { return View::vstack({}); });
        app.addWindow(window);
        return window;
    };
    auto publish = make("发布");
    auto settings = make("Quorvel 设置");
    auto feedback = make("反馈问题");
    publish->makeKeyAndOrderFront();
    settings->makeKeyAndOrderFront();
    feedback->makeKeyAndOrderFront();
    publish->makeKeyAndOrderFront();  // back to the front: the others stand behind it, newest first
    // Lists the windows from back to front, with a star on the one that has the keys.
    auto titles = [&] {
        std::vector<std::string> order;
        for (const auto& window : app.windows()) order.push_back(window->title() + (window->isKey() ? "*" : ""));
        return order;
    };
    EXPECT_EQ(titles(), (std::vector<std::string>{"Quorvel 设置", "反馈问题", "发布*"}));

    publish->close();
    // The closed window keeps its place in the list, and the keys go to the visible window nearest
    // behind it.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Quorvel 设置", "反馈问题*", "发布"}));
    publish->makeKeyAndOrderFront();
    feedback->close();  // without the keys
    EXPECT_EQ(titles(), (std::vector<std::string>{"Quorvel 设置", "反馈问题", "发布*"}));
    // With the keys given up first, closing must not pass them on. Settings is the only window
    // still open, so it would be the one to take them wrongly.
    publish->resignKey();  // the user went to another application
    publish->close();
    EXPECT_FALSE(settings->isKey());
}

TEST(UIApplication, AnAlertWaitsForTheButtonPressedWhileDrawnAndIsToldElsewhereWhenNot) {
    UIApplication app;
    std::vector<std::string> drawn;
    std::vector<std::string> unseen;
    std::vector<std::string> answers;
    bool drawer = true;
    // The result tells the application whether anyone drew the alert; on false it goes to
    // `onUnseenAlert` instead.
    app.onAlert = [&](const UIAlert& alert) {
        if (drawer) drawn.push_back(alert.informativeText);
        return drawer;
    };
    app.onUnseenAlert = [&](const UIAlert& alert) { unseen.push_back(alert.informativeText); };
    auto answer = [&](std::string name) {
        return [&answers, name](size_t button) { answers.push_back(name + ":" + std::to_string(button)); };
    };

    // Does not block: the alert is queued and the callback gets the index of the pressed button,
    // counted from 0, so 1 is "取消".
    app.runModal({"Quorvel", "要替换吗？", {"替换", "取消"}}, answer("替换"));
    // A second alert waits behind the first; the first's answer is acted on before it shows.
    app.runModal({"Quorvel", "已复制：命令"}, answer("复制"));
    EXPECT_EQ(drawn, (std::vector<std::string>{"要替换吗？"}));
    ASSERT_NE(app.modalAlert(), nullptr);
    EXPECT_EQ(app.modalAlert()->informativeText, "要替换吗？");
    // An index past the last button is ignored, and the alert stays up for a real answer.
    app.answerModal(2);  // no such button
    EXPECT_TRUE(answers.empty());
    app.answerModal(1);
    EXPECT_EQ(answers, (std::vector<std::string>{"替换:1"}));
    EXPECT_EQ(drawn, (std::vector<std::string>{"要替换吗？", "已复制：命令"}));

    // The page went: the alert it showed is told elsewhere and confirmed, as is one that comes later.
    drawer = false;
    // Makes the application look again at the alert already up. With no drawer it is told
    // elsewhere and answered with button 0, so its caller is not left waiting.
    app.alertDrawerChanged();
    app.runModal({"Quorvel", "授权没有保存。"}, answer("授权"));
    EXPECT_EQ(unseen, (std::vector<std::string>{"已复制：命令", "授权没有保存。"}));
    EXPECT_EQ(answers, (std::vector<std::string>{"替换:1", "复制:0", "授权:0"}));
    EXPECT_EQ(app.modalAlert(), nullptr);
    // Answered alerts stay in this list, which works as a record and not as the queue.
    EXPECT_EQ(app.alerts().size(), 3u);
}

TEST(UIApplication, AnswersPanelsAsQueuedElseSaysNoneCouldShow) {
    UIApplication app;

    std::vector<std::pair<std::optional<std::filesystem::path>, bool>> answers;
    auto record = [&](UIPanelAnswer answer) { answers.emplace_back(answer.location, answer.unavailable); };
    // Prepared answers are used in the order given. Two are queued for three panels, so the third
    // finds none and reports `unavailable`; a cancelled panel has no location either, but leaves
    // that flag false.
    app.answerNextOpenPanel(std::filesystem::path("/data/notes"));
    app.answerNextOpenPanel(std::nullopt);  // the user cancelled
    app.beginOpenPanel({.canChooseFiles = false, .canChooseDirectories = true, .prompt = "授权"}, record);
    app.beginOpenPanel({}, record);
    app.beginOpenPanel({}, record);
    using Answers = decltype(answers);
    EXPECT_EQ(answers, (Answers{{"/data/notes", false}, {std::nullopt, false}, {std::nullopt, true}}));
    // Requests are recorded in order, so the front one is the first panel opened.
    EXPECT_EQ(app.openPanelRequests().front().prompt, "授权");
    auto saved = app.runSavePanel({.nameFieldValue = "a.txt"});
    EXPECT_TRUE(saved.unavailable);
    EXPECT_EQ(saved.location, std::nullopt);

    bool ended = false;
    app.onTerminate = [&] { ended = true; };
    // Only sets the flag and runs `onTerminate`; the process goes on.
    app.terminate();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(app.terminationRequested());
}

TEST(TextFieldEditor, EditsAsAMacTextFieldDoes) {
    constexpr uint64_t shift = EventFlags::shift;
    constexpr uint64_t command = EventFlags::command;
    struct Key {
        uint16_t code;
        uint64_t flags;
        // Characters given here are typed whatever the code is. When empty, the code and flags
        // decide: code 0 with shift types "A".
        std::u16string characters;
    };
    struct Case {
        const char* name;
        std::string start;
        std::vector<Key> keys;
        std::string text;
        // Start and length in UTF-16 units, so an emoji counts as two: backspace on "a😀" removes
        // both and leaves the caret at 1.
        UTF16Range selection;
    };
    const std::vector<Case> cases = {
        {"typed keys and text", "", {{USKeyboard::space, 0, u""}, {0, 0, u"字"}, {0, shift, u""}}, " 字A", {3_u16, 0_u16}},
        {"backspace takes one character", "a😀", {{USKeyboard::deleteBackward, 0, u""}}, "a", {1_u16, 0_u16}},
        {"backspace at the start", "ab", {{USKeyboard::leftArrow, command, u""}, {USKeyboard::deleteBackward, 0, u""}}, "ab", {0_u16, 0_u16}},
        {"forward delete", "abc", {{USKeyboard::leftArrow, 0, u""}, {USKeyboard::leftArrow, 0, u""}, {USKeyboard::deleteForward, 0, u""}}, "ac", {1_u16, 0_u16}},
        {"shift-arrows select, typing replaces",
         "abcd",
         {{USKeyboard::leftArrow, shift, u""}, {USKeyboard::leftArrow, shift, u""}, {0, 0, u"X"}},
         "abX",
         {3_u16, 0_u16}},
        {"an arrow collapses a selection", "abcd", {{USKeyboard::a, command, u""}, {USKeyboard::leftArrow, 0, u""}}, "abcd", {0_u16, 0_u16}},
        {"select all and delete", "abcd", {{USKeyboard::a, command, u""}, {USKeyboard::deleteBackward, 0, u""}}, "", {0_u16, 0_u16}},
        {"control keys type nothing", "a", {{USKeyboard::a, EventFlags::control, u""}}, "a", {1_u16, 0_u16}},
        {"command-up goes to the start", "abc", {{USKeyboard::upArrow, command, u""}}, "abc", {0_u16, 0_u16}},
        {"shift-command-down selects to the end",
         "abc",
         {{USKeyboard::leftArrow, 0, u""}, {USKeyboard::leftArrow, 0, u""}, {USKeyboard::downArrow, shift | command, u""}},
         "abc",
         {1_u16, 2_u16}},
    };
    for (const auto& each : cases) {
        // The caret starts at the end of the text, which is why backspace works at once and cases
        // about other places move it first.
        TextFieldEditor editor(each.start);
        for (const auto& key : each.keys) editor.key(key.code, key.flags, key.characters, {});
        EXPECT_EQ(editor.text(), each.text) << each.name;
        EXPECT_EQ(editor.selection(), each.selection) << each.name;
    }
}

// A field of several lines: ↑ and ↓ go a line up or down to the nearest place, past the first line to
// the start and past the last to the end, whether a line ends in a line break or wraps.
TEST(UIWindow, UpAndDownMoveTheCaretByALineInAFieldThatWraps) {
    struct Key {
        uint16_t code;
        uint64_t flags;
    };
    struct Case {
        const char* name;
        std::string text;
        std::vector<Key> keys;
        UTF16Range selection;
    };
    constexpr auto up = USKeyboard::upArrow;
    constexpr auto down = USKeyboard::downArrow;
    // 100 points of text: twelve latin letters to a line, seven Chinese characters.
    const std::vector<Case> cases = {
        {"up from the end of a second line", "abc\ndefgh", {{up, 0}}, {3_u16, 0_u16}},
        {"up from the first line goes to the start", "abc\ndefgh", {{up, 0}, {up, 0}}, {0_u16, 0_u16}},
        {"down from the start, then past the last line", "abc\ndefgh", {{up, 0}, {up, 0}, {down, 0}, {down, 0}}, {9_u16, 0_u16}},
        {"shift-up selects to the line above", "abc\ndefgh", {{up, EventFlags::shift}}, {3_u16, 6_u16}},
        {"a wrapped line", std::string(20, 'a'), {{up, 0}}, {8_u16, 0_u16}},
        {"a wrapped line ends before the next begins", std::string(24, 'a'), {{up, 0}}, {11_u16, 0_u16}},
        {"nearest place among wide characters", "问问问问问\nab", {{up, 0}}, {1_u16, 0_u16}},
    };
    for (const auto& each : cases) {
        // Plays the owner's state: the field is drawn from it and writes edits back to it.
        std::string text = each.text;
        UIWindow window("助手", {520, 640}, {}, [&] {
            auto field = View::textField("提问", text, [&](const std::string& typed) { text = typed; });
            field.frame = UIRect{0, 0, 114, 80};
            field.font = ViewFont{.size = 13};
            field.styles = {"placeholder", "wrapping"};
            // Turns every command down, so the field moves the caret itself.
            field.onCommand = [](TextCommand) { return false; };
            return View::view({0, 0, 520, 640}, {std::move(field)});
        });
        window.makeKeyAndOrderFront();
        ASSERT_TRUE(window.focus("提问"));
        for (const auto& key : each.keys) window.keyDown(key.code, key.flags, u"");
        EXPECT_EQ(window.fieldEditor()->selection(), each.selection) << each.name;
        // Moving the caret must never edit the text.
        EXPECT_EQ(text, each.text) << each.name;
    }
}

TEST(UIWindow, KeysReachTheFocusedFieldTabMovesOnAndReturnPressesTheDefaultButton) {
    std::string name = "Deep";
    std::string format = "yyyy";
    std::vector<std::string> stored;
    int saved = 0;
    int lineBreaks = 0;
    UIWindow window("设置", {520, 640}, {}, [&] {
        auto dateFormat = View::textField("模板日期格式", format, [&](const std::string& text) {
            format = text;
            stored.push_back(text);
        });
        // Claims only the line break. The increment runs for that command alone and gives a number
        // above 0, so the result is true and the break is counted; any other command is left to
        // the window.
        dateFormat.onCommand = [&](TextCommand command) { return command == TextCommand::insertLineBreak && ++lineBreaks; };
        return View::vstack({View::textField("名称", name, [&](const std::string& text) { name = text; }),
                             std::move(dateFormat), View::defaultButton("保存", [&] { ++saved; })});
    });
    window.makeKeyAndOrderFront();
    EXPECT_TRUE(window.focus("名称"));
    // Tab goes through the fields in the order they are drawn.
    window.keyDown(USKeyboard::tab, 0, u"");
    EXPECT_EQ(window.focusedField(), "模板日期格式");
    EXPECT_TRUE(window.type("模板日期格式", "-MM"));
    EXPECT_EQ(stored, (std::vector<std::string>{"yyyy-", "yyyy-M", "yyyy-MM"}));  // every keystroke

    // The owner changes the text in between: the next edit works on the owner's text.
    format = "dd";
    window.keyDown(0, 0, u"!");
    EXPECT_EQ(format, "dd!");

    // Text being composed, as by a Chinese input method, shows in the editor alone; the owner
    // hears nothing until `commit` puts the final character in place of "nian".
    window.compose(u"nian", 4);
    EXPECT_EQ(format, "dd!");
    EXPECT_EQ(window.fieldEditor()->text(), "dd!nian");
    window.commit(u"年");
    EXPECT_EQ(format, "dd!年");

    // Option-return arrives as the line break that `onCommand` claims, so the default button is
    // not pressed. The plain return below is not claimed and presses it.
    window.keyDown(USKeyboard::returnKey, EventFlags::option, u"");
    EXPECT_EQ(lineBreaks, 1);
    EXPECT_EQ(saved, 0);
    window.keyDown(USKeyboard::returnKey, 0, u"");
    EXPECT_EQ(saved, 1);
    window.keyDown(USKeyboard::tab, EventFlags::shift, u"");
    EXPECT_EQ(window.focusedField(), "名称");
    window.close();
    // Closing gives up the focus, so no field is left to receive keys.
    EXPECT_EQ(window.focusedField(), std::nullopt);
}
