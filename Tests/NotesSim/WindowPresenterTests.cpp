// quorvel's own windows, panels and status item in the desktop session, and the session's clicks on
// them back in the headless UI.
#include "Platform/UI/WindowPresenter.h"

#include <gtest/gtest.h>

#include <string>

#include "Tests/Support/SessionTestbed.h"

using namespace velloran;

namespace {

// The one client that presented anything, and its scene.
struct Presented {
    int64_t client = 0;
    SessionDict scene;
};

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
    bool canBecomeKey() const override { return false; }
};

const SessionArray& arrayOf(const SessionDict& dict, std::string_view name) { return *member(dict, name)->as<SessionArray>(); }
const SessionDict& dictOf(const SessionValue& value) { return *value.as<SessionDict>(); }
std::string textOf(const SessionDict& dict, std::string_view name) { return *member(dict, name)->text(); }

}  // namespace

TEST(WindowPresenter, APanelShownByTheApplicationAppearsInTheSessionsScene) {
    SessionTestbed bed({.body = {"标题\n", {}}});
    UIApplication ui;
    WindowPresenter presenter(ui, bed.loop(), bed.desktop().connection, bed.desktop().screens);
    auto panel = std::make_shared<UIPanel>(UIRect{100, 608, 300, 70}, UIPanel::Style{.styleMask = 128, .level = 3});
    ui.addPanel(panel);
    int pressed = 0;
    panel->setContent([&] {
        auto message = View::text("正在写入，请不要操作键盘");
        message.runs = {ViewRun{.range = {0, 4}, .bold = true}};
        return View::view({0, 0, 300, 70}, {std::move(message), View::button("好", [&] { ++pressed; })});
    });

    presenter.update();
    EXPECT_TRUE(arrayOf(presentedBy(bed.hands()).scene, "windows").empty());  // not shown yet
    EXPECT_EQ(bed.desktop().screens->screens(), PresentedWindows::defaultScreens());
    EXPECT_EQ(bed.desktop().screens->mouseLocation(), (SessionPoint{640, 400}));

    panel->orderFront();
    bed.advance(std::chrono::duration<double>(WindowPresenter::lookInterval).count());
    auto presented = presentedBy(bed.hands());
    const auto& windows = arrayOf(presented.scene, "windows");
    ASSERT_EQ(windows.size(), 1u);
    const auto& shown = dictOf(windows.front());
    EXPECT_EQ(textOf(shown, "kind"), "panel");
    EXPECT_EQ(*member(shown, "frame")->as<SessionRect>(), (SessionRect{100, 608, 300, 70}));
    const auto& content = dictOf(*member(shown, "content"));
    const auto& message = dictOf(arrayOf(content, "children").front());
    EXPECT_EQ(textOf(message, "title"), "正在写入，请不要操作键盘");
    EXPECT_EQ(*member(dictOf(arrayOf(message, "runs").front()), "range")->as<UTF16Range>(), (UTF16Range{0, 4}));

    // Node 2, depth first: the button.
    bed.hands().clickWindow(presented.client, *member(shown, "id")->integer(), 2);
    bed.settle();
    EXPECT_EQ(pressed, 1);

    panel->orderOut();
    presenter.update();
    EXPECT_TRUE(arrayOf(presentedBy(bed.hands()).scene, "windows").empty());
}

TEST(WindowPresenter, AWindowWithoutTheKeysActsOnlyWhereTheViewTakesTheFirstClick) {
    SessionTestbed bed({.body = {"标题\n", {}}});
    UIApplication ui;
    WindowPresenter presenter(ui, bed.loop(), bed.desktop().connection, bed.desktop().screens);
    auto panel = std::make_shared<KeylessPanel>(UIRect{100, 300, 200, 100}, UIPanel::Style{.styleMask = 128});
    ui.addPanel(panel);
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

    bed.hands().clickWindow(presented.client, window, 1);
    bed.settle();
    EXPECT_EQ(chosen, 0);
    firstClick = true;
    bed.hands().clickWindow(presented.client, window, 1);
    bed.settle();
    EXPECT_EQ(chosen, 1);
    EXPECT_FALSE(panel->isKey());
}

TEST(WindowPresenter, AClickOnAStatusMenuRowReachesTheMenusAction) {
    SessionTestbed bed({.body = {"标题\n", {}}});
    UIApplication ui;
    WindowPresenter presenter(ui, bed.loop(), bed.desktop().connection, bed.desktop().screens);
    auto item = ui.makeStatusItem(UIStatusItem::Length::square);
    item->menu = std::make_shared<UIMenu>();
    auto status = item->menu->add({.title = "正在检查…", .enabled = false});
    int readOnly = 0;
    item->menu->add({.title = "只读模式", .action = [&] { ++readOnly; }});
    int opens = 0;
    item->menu->willOpen = [&](UIMenu&) {
        ++opens;
        status->title = "数据库可读，索引 1 条";
    };
    presenter.update();

    auto presented = presentedBy(bed.hands());
    bed.hands().clickStatusItem(presented.client, 0);
    bed.settle();
    EXPECT_EQ(opens, 1);
    auto opened = presentedBy(bed.hands());
    const auto& items = arrayOf(opened.scene, "statusItems");
    ASSERT_EQ(items.size(), 1u);
    const auto& rows = arrayOf(dictOf(*member(dictOf(items.front()), "menu")), "rows");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(textOf(dictOf(rows[0]), "title"), "数据库可读，索引 1 条");
    EXPECT_EQ(*member(dictOf(rows[0]), "enabled")->boolean(), false);

    bed.hands().pickMenu(presented.client, 0, 1, "只读模式");
    bed.settle();
    EXPECT_EQ(readOnly, 1);
    // A disabled row does nothing.
    bed.hands().pickMenu(presented.client, 0, 0, "数据库可读，索引 1 条");
    bed.settle();
    EXPECT_EQ(readOnly, 1);
}

TEST(WindowPresenter, WithoutASessionDoesNothing) {
    UIApplication ui;
    ManualClock clock;
    MainLoop loop{clock};
    WindowPresenter presenter(ui, loop, nullptr, std::make_shared<UnservedScreens>());
    ui.makeStatusItem(UIStatusItem::Length::square);
    presenter.update();
    EXPECT_EQ(loop.runUntilIdle(), 0u);
}
