#include "App/AppMenu.h"
#include "Tests/App/AppTestSupport.h"

using namespace velloran;
using namespace velloran::test;

namespace {

// A copy of what a menu row shows, so that a whole menu can be compared with a table of expected
// values.
struct Row {
    std::string title;
    bool hidden;
    bool enabled;
    bool checked;
    std::string key;
};

// Hidden rows are copied too, so positions match the menu's own order and not what the user sees.
std::vector<Row> rows(const UIMenu& menu) {
    std::vector<Row> result;
    for (const auto& item : menu.items())
        result.push_back({item->title, item->hidden, item->enabled, item->checked, item->keyEquivalent});
    return result;
}

}  // namespace

TEST(StatusMenu, RowsAndTheirStatesAfterAFreshLaunch) {
    AppHarness app;
    app.addNote("周报");
    app.defaults->set("onboarding.completedVersion", 1);
    // Set before launch and kept until the test ends. The database holds a note, yet the status
    // line is expected to count 0 indexed.
    ScopedEnv noIndex("VELLORAN_NO_INDEX", "1");
    auto delegate = app.launch();
    app.onMain([&] {
        auto* menu = app.statusItem()->click();
        // title, hidden, enabled, checked, key: the rows that need the editor layer are disabled in this build
        std::vector<std::tuple<std::string, bool, bool, bool, std::string>> expected = {
            {"新版本", true, true, false, ""},
            {"数据库可读，索引 0 条", false, false, false, ""},
            {"设置…", false, false, false, "⌘,"},
            {"使用引导…", false, true, false, ""},
            {"发布当前笔记", false, false, false, ""},
            {"安装命令行", false, true, false, ""},
            {"复制 MCP 配置命令", false, true, false, ""},
            {"只读模式", false, true, false, ""},
            {"暂停编辑增强", false, false, false, ""},
            {"开机时启动", false, true, false, ""},
            {"重建索引", false, true, false, ""},
            {"反馈问题…", false, true, false, ""},
            {"退出", false, true, false, "⌘Q"},
        };
        auto actual = rows(*menu);
        // An ASSERT, because the loop below indexes both lists by the same number and would run
        // past the end of a shorter menu. It returns from the closure only.
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            auto [title, hidden, enabled, checked, key] = expected[i];
            EXPECT_EQ(actual[i].title, title) << i;
            EXPECT_EQ(actual[i].hidden, hidden) << title;
            EXPECT_EQ(actual[i].enabled, enabled) << title;
            EXPECT_EQ(actual[i].checked, checked) << title;
            EXPECT_EQ(actual[i].key, key) << title;
        }
        // There are 13 rows, and the one for a new version is hidden until there is something to
        // offer, which leaves 12.
        EXPECT_EQ(menu->visibleItems().size(), 12u);
        const auto& button = app.statusItem()->button;
        EXPECT_EQ(button.imageName, "note.text");
        EXPECT_TRUE(button.imageIsTemplate);
        EXPECT_EQ(button.imageSize, 18);
    });
}

TEST(StatusMenu, TogglesFollowTheirStateEachTimeTheMenuOpens) {
    AppHarness app;
    app.addNote("周报");
    auto layer = std::make_shared<StandInEditorLayer>();
    // The layer has to be handed over before launch, which is when the application takes its
    // editor and the first reload happens.
    app.editorLayer = layer;
    auto delegate = app.launch();
    app.onMain([&] {
        // Each step opens the menu again, so the tick is read as drawn for the current state and
        // not left over from the last opening.
        ASSERT_TRUE(app.statusItem()->click()->press("只读模式"));
        EXPECT_TRUE(app.statusItem()->click()->item("只读模式")->checked);
        ASSERT_TRUE(app.statusItem()->click()->press("只读模式"));
        EXPECT_FALSE(app.statusItem()->click()->item("只读模式")->checked);

        ASSERT_TRUE(app.statusItem()->click()->press("暂停编辑增强"));
        EXPECT_EQ(app.defaults->boolean("editor.paused"), true);
        EXPECT_EQ(layer->editor->reloads, 2);  // once at launch, once for the pause
        EXPECT_TRUE(app.statusItem()->click()->item("暂停编辑增强")->checked);
        ASSERT_TRUE(app.statusItem()->click()->press("暂停编辑增强"));
        EXPECT_EQ(app.defaults->boolean("editor.paused"), false);
        EXPECT_EQ(layer->editor->reloads, 3);

        ASSERT_TRUE(app.statusItem()->click()->press("开机时启动"));
        // Read without another click: the row has its tick straight after the press.
        EXPECT_TRUE(app.statusItem()->menu->item("开机时启动")->checked);
    });
    app.drainMain();
    // A stored false, not a missing value: an unset key would not compare equal. It is what the
    // second of the two presses left.
    EXPECT_EQ(app.defaults->boolean("readOnlyMode"), false);
}

TEST(StatusMenu, WithAnEditorTheRowUnderTheStatusLineSaysHowTheEditorIsWhenTheMenuOpens) {
    AppHarness app;
    app.addNote("周报");
    auto layer = std::make_shared<StandInEditorLayer>();
    layer->editor->ownStatus = "编辑增强已开启";
    app.editorLayer = layer;
    auto delegate = app.launch();
    app.onMain([&] {
        const auto& rows = app.statusItem()->click()->items();
        ASSERT_GE(rows.size(), 3u);
        EXPECT_EQ(rows[2]->title, "编辑增强已开启");
        EXPECT_FALSE(rows[2]->enabled);
        // The status changes while the application runs. The row must ask the editor again at the
        // next opening instead of keeping the text from launch.
        layer->editor->ownStatus = "请授权辅助功能和输入监控";
        EXPECT_EQ(app.statusItem()->click()->items()[2]->title, "请授权辅助功能和输入监控");
        // The rows that need the editor are enabled.
        EXPECT_TRUE(app.statusItem()->menu->item("暂停编辑增强")->enabled);
    });
}

TEST(StatusMenu, TheBadgeShowsTheBacklinkCountBesideTheIcon) {
    AppHarness app;
    app.addNote("周报");
    auto layer = std::make_shared<StandInEditorLayer>();
    app.editorLayer = layer;
    auto delegate = app.launch();
    app.onMain([&] {
        auto& item = *app.statusItem();
        // As the editor tells the backlinks of the note being edited.
        layer->launch.onBacklinkCount(3);
        EXPECT_EQ(item.button.title, " 3");
        EXPECT_EQ(item.button.imagePosition, UIStatusItem::ImagePosition::imageLeading);
        EXPECT_EQ(item.length, UIStatusItem::Length::variable);
        // A count of 0 is not drawn as a number: the title empties and the item returns to its
        // square shape with the icon alone.
        layer->launch.onBacklinkCount(0);
        EXPECT_EQ(item.button.title, "");
        EXPECT_EQ(item.button.imagePosition, UIStatusItem::ImagePosition::imageOnly);
        EXPECT_EQ(item.length, UIStatusItem::Length::square);
    });
}

TEST(StatusMenu, QuitTerminatesFromTheMenuAndItsKey) {
    AppHarness app;
    auto delegate = app.launch();
    app.onMain([&] {
        // The key is sent to a menu that was never opened, so the shortcut must not depend on a
        // click having prepared the rows.
        EXPECT_TRUE(app.statusItem()->menu->performKeyEquivalent("⌘Q"));
        EXPECT_TRUE(app.ui->terminationRequested());
    });
}
