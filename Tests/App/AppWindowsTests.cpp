// The application's windows as the user opens them: each made once and kept, and told of every opening.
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

