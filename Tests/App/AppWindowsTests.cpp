// The application's windows as the user opens and closes them: each made once and kept, told of every
// opening, and the keys handed to the window behind one that closes.
#include "Tests/App/AppTestSupport.h"

using namespace velloran;
using namespace velloran::test;

namespace {

// The visible windows, back to front, the key one marked. Main thread.
std::vector<std::string> shown(const UIApplication& ui) {
    std::vector<std::string> titles;
    for (const auto& window : ui.windows())
        if (window->isVisible()) titles.push_back(window->title() + (window->isKey() ? "*" : ""));
    return titles;
}

}  // namespace

// 发布当前笔记 chosen again, with the window closed or still open, tells the same window of the opening:
// it shows the note in front then, not the one of its first opening.
TEST(AppWindows, EveryOpeningOfTheKeptPublishWindowIsToldToIt) {
    AppHarness app;
    auto layer = std::make_shared<StandInEditorLayer>();
    app.editorLayer = layer;
    app.defaults->set("onboarding.completedVersion", 1);
    app.addNote("周报");
    auto delegate = app.launch();
    app.onMain([&] {
        ASSERT_TRUE(app.statusItem()->click()->press("发布当前笔记"));
        auto window = app.ui->window("发布");
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->dump(), "window \"发布\" 880x560\ntext \"打开了 1 次\"\n");
        ASSERT_TRUE(app.statusItem()->click()->press("发布当前笔记"));
        window->close();
        ASSERT_TRUE(app.statusItem()->click()->press("发布当前笔记"));
        EXPECT_EQ(app.ui->window("发布"), window);
        EXPECT_EQ(layer->publishOpenings, 3);
        EXPECT_EQ(shown(*app.ui), std::vector<std::string>{"发布*"});
    });
}

// Closing a window hands the keys to the window behind it, so that the user's first click there acts: 设置
// over 发布, 反馈问题 over 设置, and the settings opened from the guide's 配置模型 over the guide.
TEST(AppWindows, TheWindowBehindOneThatClosesTakesTheKeys) {
    AppHarness app;
    app.editorLayer = std::make_shared<StandInEditorLayer>();
    app.addNote("周报");
    auto delegate = app.launch();
    app.onMain([&] {
        auto menu = [&](const char* row) { ASSERT_TRUE(app.statusItem()->click()->press(row)); };
        auto close = [&](const char* title) { app.ui->window(title)->close(); };
        ASSERT_EQ(shown(*app.ui), std::vector<std::string>{"欢迎使用 Quorvel*"});
        ASSERT_TRUE(app.ui->window("欢迎使用 Quorvel")->press("配置模型"));
        EXPECT_EQ(shown(*app.ui), (std::vector<std::string>{"欢迎使用 Quorvel", "Quorvel 设置*"}));
        close("Quorvel 设置");
        EXPECT_EQ(shown(*app.ui), std::vector<std::string>{"欢迎使用 Quorvel*"});

        close("欢迎使用 Quorvel");
        menu("发布当前笔记");
        menu("设置…");
        menu("反馈问题…");
        EXPECT_EQ(shown(*app.ui), (std::vector<std::string>{"发布", "Quorvel 设置", "反馈问题*"}));
        close("反馈问题");
        EXPECT_EQ(shown(*app.ui), (std::vector<std::string>{"发布", "Quorvel 设置*"}));
        close("Quorvel 设置");
        EXPECT_EQ(shown(*app.ui), std::vector<std::string>{"发布*"});
    });
}
