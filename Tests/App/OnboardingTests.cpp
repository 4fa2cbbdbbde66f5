/*
 * Drives the first-run checklist window through a whole application launched in a harness. Each
 * test prepares permissions, defaults or notes before the launch, then reads the rendered steps
 * and presses buttons inside onMain. Steps are judged by the text of their dumps, found by
 * identifiers such as "step3". A permission changed after the launch shows once the harness clock
 * has moved by the refresh interval with the window open, or when the guide is opened again.
 */
#include <fstream>

#include "App/OnboardingState.h"
#include "Tests/App/AppTestSupport.h"

using namespace velloran;
using namespace velloran::test;

namespace {

// The dump of one step of the checklist.
std::string step(const UIWindow& window, int number) {
    // The rendered tree needs a name of its own: the node found below points into it, and only the
    // dumped string leaves this function.
    auto content = window.render();
    const auto* node = View::findIdentified(content, "step" + std::to_string(number));
    // An absent step gives an empty string, so a test expecting a label there fails instead of
    // dereferencing null.
    return node ? View::dump(*node) : std::string();
}

}  // namespace

TEST(Onboarding, AnUnreadableDatabaseAsksForTheFolderAndOffersTheRelaunchOnceItIsGranted) {
    AppHarness app;
    auto folder = app.root / "home" / "Library/Group Containers/group.com.apple.notes";
    std::filesystem::create_directories(folder);
    auto delegate = app.launch();
    app.onMain([&] {
        auto window = app.ui->window("欢迎使用 Quorvel");
        // ASSERT_NE returns from this lambda alone, so without a window the launch count after
        // onMain is still checked.
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_NE(step(*window, 1).find("选择文件夹"), std::string::npos);

        // The answer is queued before the press because the press is what opens the panel. An
        // empty optional stands for cancelling, and the step must keep its button so the user can
        // try again.
        app.ui->answerNextOpenPanel(std::nullopt);
        window->press("选择文件夹");  // cancelled: nothing was granted
        EXPECT_NE(step(*window, 1).find("选择文件夹"), std::string::npos);

        app.ui->answerNextOpenPanel(folder);
        window->press("选择文件夹");
        EXPECT_TRUE(app.ui->alerts().empty());  // the window shows the new state itself
        EXPECT_NE(step(*window, 1).find("已授权，重新打开 Quorvel 后生效。"), std::string::npos);
        window->press("重新打开 Quorvel");
    });
    EXPECT_EQ(app.relauncher->launches, 1);
}

TEST(Onboarding, StepsFollowThePermissionsAndTheModelState) {
    AppHarness app;
    app.addNote("周报");
    // One permission of step 3 is granted and the other is not, so the step has to report each by
    // itself.
    app.permissions->trusted = true;
    app.permissions->notesAutomation = false;
    app.defaults->set("editor.globalQuickOpen", "");
    auto delegate = app.launch();
    app.onMain([&] {
        auto window = app.ui->window("欢迎使用 Quorvel");
        ASSERT_NE(window, nullptr);
        EXPECT_NE(step(*window, 1).find("已能读取备忘录数据库。"), std::string::npos);
        auto automation = step(*window, 2);
        EXPECT_NE(automation.find("请求权限"), std::string::npos);
        EXPECT_NE(automation.find("打开系统设置"), std::string::npos);
        auto editor = step(*window, 3);
        EXPECT_NE(editor.find("辅助功能：已授权"), std::string::npos);
        EXPECT_NE(editor.find("输入监控：待授权"), std::string::npos);
        // A granted permission loses its settings button while the one still awaited keeps its
        // own.
        EXPECT_EQ(editor.find("辅助功能设置"), std::string::npos);
        EXPECT_NE(editor.find("输入监控设置"), std::string::npos);
        EXPECT_NE(step(*window, 4).find("配置模型"), std::string::npos);
        EXPECT_EQ(step(*window, 5).find("checkmark"), std::string::npos);
        EXPECT_NE(window->dump().find("未设置"), std::string::npos);

        window->press("打开系统设置");
        EXPECT_EQ(app.workspace->opened.back(),
                  "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation");
    });
}

// A desktop without the system's privacy panes: each button that would open one says it opened nothing.
TEST(Onboarding, ASettingsPaneThatCannotOpenIsSaidSo) {
    AppHarness app;
    app.addNote("周报");
    app.permissions->notesAutomation = false;
    app.workspace->opens = false;
    auto delegate = app.launch();
    app.onMain([&] {
        auto window = app.ui->window("欢迎使用 Quorvel");
        ASSERT_NE(window, nullptr);
        const std::string told = "系统设置没有打开：这台电脑上没有系统设置。给 Quorvel 的辅助功能、输入监控和发送按键权限，"
                                 "在桌面会话（notes-sim desktop）页面右侧抽屉的「会话控制」里勾选。";
        for (const char* button : {"打开系统设置", "辅助功能设置", "输入监控设置"}) EXPECT_TRUE(window->press(button)) << button;
        // The workspace records a request even when it refuses it, so three presses leave three
        // entries.
        EXPECT_EQ(app.workspace->opened.size(), 3u);
        // The count is asserted first, since the loop below would pass over an empty list without
        // checking anything.
        ASSERT_EQ(app.ui->alerts().size(), 3u);
        for (const auto& alert : app.ui->alerts()) EXPECT_EQ(alert.informativeText, told);
    });
}

// The checklist asks again only while someone looks at it; reopened, it shows the same window read anew.
TEST(Onboarding, CompletingRecordsItAndClosingStopsTheRefresh) {
    AppHarness app;
    auto delegate = app.launch();
    auto accessibility = [&] {
        // The window is looked up by title even after it was closed, so this reads what a hidden
        // window would show.
        return app.onMain([&] { return step(*app.ui->window("欢迎使用 Quorvel"), 3).find("辅助功能：已授权") != std::string::npos; });
    };
    // Held outside the lambda so that the reopened window can be compared with it by identity.
    std::shared_ptr<UIWindow> window;
    app.onMain([&] {
        window = app.ui->window("欢迎使用 Quorvel");
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->pressReturn());
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(app.defaults->integer("onboarding.completedVersion"), 1);
    });
    // The grant comes after the closing, and a full interval passes. The step still reading as not
    // granted shows that the refresh has stopped.
    app.permissions->trusted = true;
    app.clock.advance(OnboardingState::refreshInterval);
    EXPECT_FALSE(accessibility());

    app.onMain([&] {
        app.statusItem()->click()->press("使用引导…");
        EXPECT_EQ(app.ui->window("欢迎使用 Quorvel"), window);
        EXPECT_TRUE(window->isVisible());
    });
    // The clock has not moved since the reopening, so the grant was picked up by opening the guide
    // and not by a tick.
    EXPECT_TRUE(accessibility());
    // Taking the permission back and waiting one interval shows that the refresh runs again.
    app.permissions->trusted = false;
    app.clock.advance(OnboardingState::refreshInterval);
    EXPECT_FALSE(accessibility());
}

// 完成 with a settings file that cannot be written (its folder a file, a full disk) closes the guide and
// says it will open again: the failure left the button's handler and ended Quorvel.
TEST(Onboarding, CompletingWithoutASettingsFileSaysTheGuideComesBack) {
    AppHarness app;
    // Replaced before the launch, so the application starts with the defaults that cannot be
    // written.
    app.defaults = app.unwritableDefaults();
    auto delegate = app.launch();
    app.onMain([&] {
        auto window = app.ui->window("欢迎使用 Quorvel");
        ASSERT_NE(window, nullptr);
        EXPECT_NO_THROW(window->pressReturn());
        EXPECT_FALSE(window->isVisible());
        ASSERT_FALSE(app.ui->alerts().empty());
        EXPECT_EQ(app.ui->alerts().back().informativeText,
                  "使用引导没有记下已完成：设置文件“" + app.defaults->file().string() +
                      "”写不进去，下次启动时还会打开。");
    });
}

TEST(Onboarding, TheChecklistFollowsWhatTheUserGrantsWhileItIsOpen) {
    AppHarness app;
    auto delegate = app.launch();
    auto accessibility = [&] {
        return app.onMain([&] { return step(*app.ui->window("欢迎使用 Quorvel"), 3).find("辅助功能：已授权") != std::string::npos; });
    };
    // The starting state is checked first; otherwise the final expectation could hold without any
    // refresh.
    EXPECT_FALSE(accessibility());
    app.permissions->trusted = true;
    app.clock.advance(OnboardingState::refreshInterval);
    app.drainMain();
    EXPECT_TRUE(accessibility());
}

TEST(Onboarding, TheModelButtonIsEnabledOnceASessionStartedAfterTheApplicationBuildsTheEditorLayer) {
    AppHarness app;
    // The test keeps its own pointer to the layer it hands over, so it can change the flag while
    // the application runs.
    auto layer = std::make_shared<StandInEditorLayer>();
    layer->built = false;
    app.editorLayer = layer;
    auto delegate = app.launch();
    auto modelButtonEnabled = [&] {
        auto window = app.ui->window("欢迎使用 Quorvel");
        auto content = window->render();
        const auto* step = View::findIdentified(content, "step4");
        for (const auto* node : View::flatten(*step))
            if (node->kind == ViewNode::Kind::button) return node->enabled;
        // ADD_FAILURE is used because this lambda returns a value, and the ASSERT macros need a
        // function returning void.
        ADD_FAILURE() << "no button in step 4";
        return false;
    };
    EXPECT_FALSE(app.onMain(modelButtonEnabled));
    app.onMain([&] {
        // The flag is set before the notification so that the window finds the layer built when it
        // reads it again. The clock stays still, so the button's change comes from the
        // notification.
        layer->built = true;
        delegate->editorLayerChanged();
    });
    EXPECT_TRUE(app.onMain(modelButtonEnabled));
}
