#include "EditorKit/PanelHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EditorKit/EditorEnvironment.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Unicode.h"
#include "Tests/EditorKit/FixedScreens.h"
#include "Tests/Support/FailureOf.h"
#include "Tests/Support/SessionTestbed.h"

using namespace velloran;

namespace {

const Screen& laptop = laptopScreen;

// The session's Notes in front, as the editor asks the workspace.
class NotesInFront : public DesktopWorkspace {
public:
    std::optional<RunningApplication> frontmostApplication() const override {
        return RunningApplication{SessionTestbed::notesPID, "com.apple.Notes"};
    }
};

// The message panel over a session's Notes in front, showing `body`.
struct HostBed {
    explicit HostBed(const std::string& body) : session({.body = {body, {}}}) {}
    SessionTestbed session;
    EditorEnvironment environment{session.loop(), session.desktop().pasteboards};
    DesktopServices desktop = [this] {
        auto services = session.desktop();
        services.workspace = std::make_shared<NotesInFront>();
        return services;
    }();
    NotesAX notesAX{desktop, environment};
    UIApplication ui;
    PanelPlacement placement{ui, desktop.screens};
    PanelHost host{placement};
};

std::string describe(const UIRect& rect) {
    return std::to_string(rect.x) + "," + std::to_string(rect.y) + " " + std::to_string(rect.width) + "x" + std::to_string(rect.height);
}

}  // namespace

TEST(PanelHost, ShowsTheMessageWithoutTakingTheKeyFocus) {
    UIApplication ui;
    PanelPlacement placement{ui, std::make_shared<FixedScreens>(std::vector{laptop})};
    PanelHost host{placement};
    ASSERT_EQ(ui.panels().size(), 1u);
    int checks = 0;
    host.show("正在写入，请不要操作键盘", [&] { ++checks; }, [] { return SessionRect{100, 200, 50, 18}; });
    EXPECT_EQ(checks, 2);
    EXPECT_TRUE(host.isVisible());
    // One line: as wide as its twelve characters and one more.
    EXPECT_EQ(host.panel().frame(), (UIRect{100, 635, 193, 43}));
    auto content = host.panel().render();
    EXPECT_EQ(content.cornerRadius, 8);
    EXPECT_EQ(content.material, "popover");
    ASSERT_EQ(content.children.size(), 1u);
    EXPECT_EQ(content.children[0].title, "正在写入，请不要操作键盘");
    EXPECT_EQ(content.children[0].frame, (UIRect{12, 12, 169, 19}));

    ui.panels().front()->click();
    EXPECT_FALSE(host.panel().isKey());
    EXPECT_FALSE(host.panel().isOpaque());
    host.hide();
    EXPECT_FALSE(host.isVisible());
}

// A long message wraps within the panel's width and the panel grows to show every line of it, on a
// narrow screen in more lines; it stays on the screen.
TEST(PanelHost, ALongMessageIsShownWhole) {
    const std::string leftNote = "笔记「Plan」：写入前已离开，模板「纪要」没有插入，「/mb」仍留在原处。";
    const std::string readBack =
        "写入后的附件或原有格式校验失败。 未能确认已自动撤销，请检查当前笔记，必要时按 ⌘Z 撤销；修改前的原文已备份。";
    const Screen narrow{.frame = {0, 0, 200, 900}, .visibleFrame = {0, 80, 200, 795}};
    struct Case {
        const std::string& message;
        Screen screen;
        SessionRect selection;
        UIRect panel;
    };
    const Case cases[] = {
        {leftNote, laptop, {100, 200, 50, 18}, {100, 900 - 218 - 4 - 62, 360, 62}},     // two lines
        {readBack, laptop, {100, 200, 50, 18}, {100, 900 - 218 - 4 - 81, 360, 81}},     // three lines
        {readBack, laptop, {1400, 200, 10, 18}, {1440 - 360, 900 - 218 - 4 - 81, 360, 81}},
        {leftNote, narrow, {100, 200, 50, 18}, {0, 900 - 218 - 4 - 81, 200, 81}},       // three lines
        {readBack, narrow, {100, 820, 50, 18}, {0, 900 - 820 + 4, 200, 119}},           // five lines, above the caret
    };
    for (const auto& c : cases) {
        UIApplication ui;
        PanelPlacement placement{ui, std::make_shared<FixedScreens>(std::vector{c.screen})};
        PanelHost host{placement};
        host.show(c.message, [] {}, [&] { return c.selection; });
        EXPECT_EQ(describe(host.panel().frame()), describe(c.panel)) << c.message;
        auto label = host.panel().render().children.at(0);
        EXPECT_EQ(label.title, c.message);
        EXPECT_EQ(label.frame, (UIRect{12, 12, c.panel.width - 24, c.panel.height - 24}));
    }
}

TEST(PanelHost, ANoteChangedWhileShowingHidesThePanelAgain) {
    UIApplication ui;
    PanelPlacement placement{ui, std::make_shared<FixedScreens>(std::vector{laptop})};
    PanelHost host{placement};
    int checks = 0;
    auto typedMeanwhile = [&] {
        if (++checks == 2) throw VelloranError::conflict;
    };
    EXPECT_THROW(host.show("转换失败", typedMeanwhile, [] { return SessionRect{100, 200, 50, 18}; }), VelloranError);
    EXPECT_FALSE(host.isVisible());

    // A failure before the panel moves leaves it where and as it was.
    host.show("第一条", [] {}, [] { return SessionRect{100, 200, 50, 18}; });
    EXPECT_THROW(host.show("第二条", [] {}, []() -> SessionRect { throw VelloranError::readFailed("无法定位正文选区。"); }),
                 VelloranError);
    EXPECT_TRUE(host.isVisible());
    EXPECT_EQ(host.panel().render().children[0].title, "第一条");
}

TEST(PanelHost, AppearsBesideTheCaretsLineAsNotesLaysItOutUntilTheNoteChanges) {
    HostBed bed("标题\n正文\n");
    auto& [session, environment, desktop, notesAX, ui, placement, host] = bed;

    session.hands().select({3_u16, 0_u16});
    session.settle();
    auto snapshot = notesAX.capture();
    host.show("转换失败", snapshot, notesAX);
    // The body's second line spans heights 138 to 156 from the top of the 800 points high screen: the
    // message stands level with it, after its text and the room to type on.
    auto line = snapshot.sessionBounds({3_u16, 2_u16});
    EXPECT_EQ(host.panel().frame(), (UIRect{line.x + line.width + PanelHost::typingRoom + 4, 800 - 156, 89, 43}));

    session.hands().type("x");
    session.settle();
    EXPECT_EQ(failureOf([&] { host.show("转换失败", snapshot, notesAX); }), VelloranError::conflict.description());
}

// The user types on a line between others: the message stands level with that line, after its text and
// the room to type on, and leaves every line around it readable.
TEST(PanelHost, StandsBesideTheLineTheUserTypesOnNotOverTheLinesAround) {
    const std::string body = "标题\n第一行的文字\n第二行\n正文\n第三行的文字\n第四行的文字\n";
    HostBed bed(body);
    auto& [session, environment, desktop, notesAX, ui, placement, host] = bed;

    auto units = Unicode::toUTF16(body);
    UTF16Offset caret(static_cast<int64_t>(units.find(u"正文") + 2));
    session.hands().select({caret, 0_u16});
    session.settle();
    auto snapshot = notesAX.capture();
    host.show("正在写入：内容已放好，正在核对，可以继续输入", snapshot, notesAX);
    auto frame = host.panel().frame();
    double top = desktop.screens->screens().front().frame.height;
    auto onScreen = [&](const SessionRect& rect) { return UIRect{rect.x, top - rect.y - rect.height, rect.width, rect.height}; };
    auto line = onScreen(snapshot.sessionBounds({caret - 2_u16, 2_u16}));
    EXPECT_TRUE(frame.y < line.maxY() && frame.maxY() > line.y) << "level with the caret's line: " << describe(frame);
    EXPECT_GE(frame.x, line.maxX() + PanelHost::typingRoom) << "after the room to type on";
    for (size_t start = 0; start < units.size();) {
        size_t end = units.find(u'\n', start);
        auto shown = onScreen(snapshot.sessionBounds({UTF16Offset(static_cast<int64_t>(start)), UTF16Offset(static_cast<int64_t>(end - start))}));
        EXPECT_FALSE(PanelPlacement::overlap(frame, shown)) << Unicode::fromUTF16(units.substr(start, end - start));
        start = end + 1;
    }
}
