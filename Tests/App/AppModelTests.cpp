#include <fstream>

#include "Tests/App/AppTestSupport.h"

using namespace velloran;
using namespace velloran::test;

TEST(AppModel, StatusLineSaysWhetherTheDatabaseIsReadableAndCountsTheIndex) {
    AppHarness app;
    app.addNote("周报");
    auto model = app.makeModel();
    EXPECT_EQ(model->statusLine(), "正在检查…");
    EXPECT_EQ(model->settingsTab(), "general");
    EXPECT_EQ(model->editor(), nullptr);
    EXPECT_FALSE(model->readOnly());

    app.onMain([&] { model->refresh(); });
    EXPECT_EQ(model->statusLine(), "数据库可读，索引 0 条");
}

TEST(AppModel, AnUnreadableDatabaseStillShowsWhatTheIndexHolds) {
    AppHarness app;
    for (int i = 0; i < 12; ++i) {
        NoteDoc doc;
        doc.meta.ref.uuid = "6C3A0E9E-0B64-4E8A-9C39-8B1F0F5D2A" + std::to_string(10 + i);
        doc.meta.title = "旧笔记 " + std::to_string(i);
        app.index->upsert(doc);
    }
    auto model = app.makeModel();
    std::vector<std::string> announced;
    auto subscription = model->changes().subscribe([&] { announced.push_back(model->statusLine()); });
    app.onMain([&] { model->refresh(); });
    EXPECT_EQ(model->statusLine(), "数据库不可读，索引 12 条");
    EXPECT_EQ(announced.back(), "正在检查…");  // told before the new line is stored
}

TEST(ReadOnlyFlag, ChangesAtOnceAndIsStoredOnTheMainQueue) {
    AppHarness app;
    auto model = app.makeModel();
    EXPECT_FALSE(model->flag().value());

    // Held on the main thread, the flag changes while the stored default still waits.
    app.onMain([&] {
        model->flag().set(true);
        EXPECT_TRUE(model->flag().value());
        EXPECT_EQ(app.defaults->boolean("readOnlyMode"), std::nullopt);
    });
    app.drainMain();
    EXPECT_EQ(app.defaults->boolean("readOnlyMode"), true);

    app.onMain([&] { model->refresh(); });
    EXPECT_TRUE(model->readOnly());
    EXPECT_TRUE(app.makeModel()->readOnly());  // the next launch reads the stored value
}

// Read-only mode turned on from the menu when the settings file cannot be written (its folder a file, a
// full disk) holds for this run, and the user is told it will not hold after a restart: the failure
// went to the log alone, and the next launch quietly let writes in again.
TEST(ReadOnlyFlag, AValueThatCannotBeStoredIsTold) {
    AppHarness app;
    app.defaults = app.unwritableDefaults();
    auto delegate = app.launch();
    app.onMain([&] { EXPECT_TRUE(app.statusItem()->click()->press("只读模式")); });
    app.drainMain();
    app.onMain([&] {
        EXPECT_TRUE(app.statusItem()->click()->item("只读模式")->checked);
        ASSERT_FALSE(app.ui->alerts().empty());
        EXPECT_EQ(app.ui->alerts().back().informativeText,
                  "只读模式这次已经打开，但没有记下：设置文件“" + app.defaults->file().string() +
                      "”写不进去，下次启动时会回到关闭。");
    });
}
