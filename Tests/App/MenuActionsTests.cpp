#include <fstream>

#include "NoteKitCore/Store/StoreReader.h"
#include "Tests/App/AppTestSupport.h"
#include "Tests/Support/Eventually.h"

using namespace velloran;
using namespace velloran::test;

namespace {

// The informative texts of the alerts shown so far.
std::vector<std::string> sentences(const UIApplication& ui) {
    // Each call also checks the heading of every alert so far, so a wrong heading fails the test
    // even where only the last text is compared.
    std::vector<std::string> result;
    for (const auto& alert : ui.alerts()) {
        EXPECT_EQ(alert.messageText, "Quorvel");
        result.push_back(alert.informativeText);
    }
    return result;
}

void makeProgram(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // its permissions are set.
    std::ofstream(path) << "#!/bin/sh\n";
    // The owner's execute bit is included, which a newly written file does not get by itself.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace

TEST(MenuActions, InstallingTheCommandLineLinksItIntoTheHomeFolder) {
    AppHarness app;
    makeProgram(app.root / "bin" / "velloran");
    auto delegate = app.launch();
    app.onMain([&] { app.statusItem()->click()->press("安装命令行"); });
    auto link = app.root / "home" / ".local/bin/velloran";
    EXPECT_EQ(std::filesystem::read_symlink(link), app.root / "bin" / "velloran");
    EXPECT_EQ(sentences(*app.ui).back(),
              "命令行已安装到 " + link.string() + "。如果终端找不到，请把 ~/.local/bin 加入 PATH。");
}

TEST(MenuActions, TheMCPCommandGoesToThePasteboardQuoted) {
    AppHarness app;
    makeProgram(app.root / "bin" / "velloran");
    auto delegate = app.launch();
    app.onMain([&] { app.statusItem()->click()->press("复制 MCP 配置命令"); });
    // The same string is expected twice: alone on the pasteboard, and after “已复制：” in the alert.
    auto command = "claude mcp add velloran -- " + (app.root / "bin" / "velloran").string() + " mcp";
    EXPECT_EQ(app.pasteboard->string(), command);
    EXPECT_EQ(sentences(*app.ui).back(), "已复制：" + command);
}

// From the settings window, the onboarding window closed.
TEST(MenuActions, ChoosingTheDatabaseFolderSavesTheGrantOnlyWhenThePanelWasConfirmed) {
    AppHarness app;
    app.editorLayer = std::make_shared<StandInEditorLayer>();
    auto delegate = app.launch();
    auto bookmark = StoreReader::bookmarkURLs().front();
    auto folder = app.root / "home" / "Library/Group Containers/group.com.apple.notes";
    std::filesystem::create_directories(folder);
    app.onMain([&] {
        app.ui->window("欢迎使用 Quorvel")->close();
        ASSERT_TRUE(app.statusItem()->click()->press("设置…"));
        auto settings = app.ui->window("Quorvel 设置");
        ASSERT_NE(settings, nullptr);
        auto choose = [&] { EXPECT_TRUE(settings->press("选择备忘录数据库文件夹")); };
        // An answer is queued before the press that uses it, and serves one panel only. An empty
        // one stands for the user cancelling.
        app.ui->answerNextOpenPanel(std::nullopt);
        choose();  // cancelled
        EXPECT_FALSE(std::filesystem::exists(bookmark));
        // This can only be checked here, before the later steps add alerts of their own.
        EXPECT_TRUE(app.ui->alerts().empty());
        // The cancel has used up the queued answer, so this second press finds none.
        choose();  // no panel could be shown
        EXPECT_FALSE(std::filesystem::exists(bookmark));
        EXPECT_EQ(sentences(*app.ui).back(), "这个桌面不能显示选择文件夹的面板，没有选择备忘录数据库文件夹。");
        // The newest request is the one from the press without an answer; it was recorded although
        // no panel was shown.
        const auto& request = app.ui->openPanelRequests().back();
        EXPECT_FALSE(request.canChooseFiles);
        EXPECT_TRUE(request.canChooseDirectories);
        EXPECT_EQ(request.prompt, "授权");
        EXPECT_EQ(request.directory, folder);

        // Nothing in this test creates “gone”. The refusal must come before the successful grant,
        // since the bookmark is expected to be absent until then.
        app.ui->answerNextOpenPanel(app.root / "gone");  // a folder that is not there cannot be granted
        choose();
        EXPECT_FALSE(std::filesystem::exists(bookmark));
        EXPECT_EQ(sentences(*app.ui).back(), "授权没有保存。");

        app.ui->answerNextOpenPanel(folder);
        choose();
        EXPECT_TRUE(std::filesystem::exists(bookmark));
        EXPECT_EQ(sentences(*app.ui).back(), "已保存数据库授权。请重新打开 Quorvel。");
    });
}

// Without the script host nothing is sent; sent, it says so; with control of Notes allowed already, there
// is nothing to ask and it says that.
TEST(MenuActions, AnAutomationRequestSaysWhatHappened) {
    struct Case {
        bool scriptHost;
        // False means Notes is running without control being allowed, which is the case where a
        // request is sent.
        std::optional<bool> allowed;  // none: Notes is not running
        std::string said;
    };
    const std::vector<Case> cases = {
        {false, std::nullopt, "没有发出自动化请求。"},
        {true, false, "已向备忘录发出自动化请求。如果系统询问，请选「允许」。"},
        {true, true, "Quorvel 已经可以控制备忘录，不用再请求。"},
    };
    // Every row gets a harness of its own, so an alert from one row cannot satisfy the next.
    for (const auto& row : cases) {
        AppHarness app;
        if (row.scriptHost) makeProgram(app.root / "bin" / "osascript");
        app.editorLayer = std::make_shared<StandInEditorLayer>();
        app.permissions->notesAutomation = row.allowed;
        auto delegate = app.launch();
        app.onMain([&] {
            // A failed ASSERT leaves only this lambda, not the test; the lines after onMain still
            // run.
            ASSERT_TRUE(app.statusItem()->click()->press("设置…"));
            EXPECT_TRUE(app.ui->window("Quorvel 设置")->press("请求自动化权限"));
        });
        auto told = sentences(*app.ui);
        // With no alert at all, the placeholder makes the comparison fail readably instead of
        // calling back() on an empty vector.
        EXPECT_EQ(told.empty() ? std::string("nothing said") : told.back(), row.said);
    }
}

TEST(MenuActions, ALoginItemThatCannotChangeKeepsItsMark) {
    AppHarness app;
    app.loginItem->fails = true;
    auto delegate = app.launch();
    app.onMain([&] {
        app.statusItem()->click()->press("开机时启动");
        // The menu is opened a second time, so the mark is read after the failed change and not
        // from the menu that was pressed.
        EXPECT_FALSE(app.statusItem()->click()->item("开机时启动")->checked);
    });
    EXPECT_EQ(sentences(*app.ui).back(), app.loginItem->failureMessage()) << "the desktop's own words";
}

TEST(MenuActions, ALoginItemRefusedSaysWhy) {
    AppHarness app;
    app.loginItem->refusal = "“quorvel.desktop”不是 Quorvel 写的。";
    auto delegate = app.launch();
    app.onMain([&] { app.statusItem()->click()->press("开机时启动"); });
    EXPECT_EQ(sentences(*app.ui).back(), "“quorvel.desktop”不是 Quorvel 写的。");
}

TEST(MenuActions, RebuildingTheIndexSaysItIsDoneOrWhyNot) {
    {
        AppHarness app;
        app.addNote("周报");
        app.defaults->set("onboarding.completedVersion", 1);
        // Declared inside the block, so it is destroyed before the second harness below is built.
        ScopedEnv noIndex("VELLORAN_NO_INDEX", "1");
        auto delegate = app.launch();
        app.onMain([&] { app.statusItem()->click()->press("重建索引"); });
        // The press does not wait for the rebuild, so the alert count is polled, on the main
        // thread each time. The one note added above gives the “1 条” in both texts below.
        EXPECT_TRUE(eventually([&] { return app.onMain([&] { return app.ui->alerts().size(); }) == 1; }));
        EXPECT_EQ(sentences(*app.ui).back(), "索引已重建，共 1 条笔记。");
        EXPECT_EQ(app.onMain([&] { return app.shownStatusLine(); }), "数据库可读，索引 1 条");
    }
    // This harness gets no note and no grant, so the same menu item must end in the refusal.
    AppHarness unreadable;
    auto delegate = unreadable.launch();
    unreadable.onMain([&] { unreadable.statusItem()->click()->press("重建索引"); });
    EXPECT_TRUE(eventually([&] { return unreadable.onMain([&] { return unreadable.ui->alerts().size(); }) == 1; }));
    EXPECT_EQ(sentences(*unreadable.ui).back(), "索引没有重建。请先授权备忘录数据库。");
}

// From the onboarding window, once the Notes folder is granted.
TEST(MenuActions, RelaunchStartsANewCopyAndEndsThisOne) {
    AppHarness app;
    auto folder = app.root / "home" / "Library/Group Containers/group.com.apple.notes";
    std::filesystem::create_directories(folder);
    auto delegate = app.launch();
    app.onMain([&] {
        auto window = app.ui->window("欢迎使用 Quorvel");
        // Queued before “选择文件夹” is pressed; the grant has to come first, as the relaunch follows
        // it in the same window.
        app.ui->answerNextOpenPanel(folder);
        EXPECT_TRUE(window->press("选择文件夹"));
        EXPECT_TRUE(window->press("重新打开 Quorvel"));
    });
    // Both halves are checked: exactly one new copy started, and this one asked to end.
    EXPECT_EQ(app.relauncher->launches, 1);
    EXPECT_TRUE(app.ui->terminationRequested());
}
