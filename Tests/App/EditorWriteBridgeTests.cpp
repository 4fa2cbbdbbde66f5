// The editor write bridge: a socket thread waits for a write the main loop makes in the session's Notes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "App/EditorWriteBridge.h"
#include "IPC/IPCFailure.h"
#include "Tests/EditorKit/TriggerBed.h"
#include "Tests/Support/Eventually.h"

namespace velloran {
namespace {

struct BridgeBed {
    BridgeBed() {
        editor.settings->setEnabled(true);
        bridge = std::make_shared<EditorWriteBridge>(std::shared_ptr<EditorRuntime>(editor.runtime.get(), [](EditorRuntime*) {}),
                                                     editor.session.tasks());
    }
    ~BridgeBed() {
        bridge.reset();
        editor.session.settle();
    }

    // The request from a socket thread, the test serving the main loop (moving the clock by `step`
    // seconds each turn) until the answer is in.
    std::string request(IPCMethod method, IPCParams params, double timeout = 55, double step = 0) {
        std::atomic<bool> answered = false;
        std::string outcome;
        std::thread socket([&] {
            outcome = answer(method, params, timeout);
            answered = true;
        });
        for (int turn = 0; !answered && turn < 1'000'000; ++turn) {
            if (step > 0)
                editor.session.advance(step);
            else
                editor.session.settle();
        }
        socket.join();
        return outcome;
    }

    // What the socket thread calling gets.
    std::string answer(IPCMethod method, const IPCParams& params, double timeout) {
        try {
            auto result = bridge->run(method, params, timeout);
            std::string outcome = result.note ? "note " + result.note->uuid : "no note";
            if (result.notice) outcome += " notice " + *result.notice;
            return outcome;
        } catch (const IPCFailure& failure) {
            return failure.description();
        }
    }

    ScopedEnv scriptHost{"VELLORAN_OSASCRIPT", VELLORAN_BINARY_DIR "/NotesSim/osascript"};
    TriggerBed editor{{.body = {"Plan\nab", {ParsedRun{.length = 7}}}, .otherNotes = {{"Other\ncd", {}}}}};
    std::shared_ptr<EditorWriteBridge> bridge;
};

IPCParams appendTo(std::string id, std::string markdown, bool interactive = false) {
    return {.id = std::move(id), .markdown = std::move(markdown), .interactive = interactive};
}

TEST(EditorWriteBridge, ChecksEachMethodsParametersBeforeItWrites) {
    const std::string invalid = "INVALID_ARGUMENT: ";
    struct Case {
        const char* name;
        IPCMethod method;
        IPCParams params;
        std::string outcome;
    };
    const Case cases[] = {
        {"template without folder", IPCMethod::createFromTemplate, {.folder = "  ", .templateName = "日报"}, invalid + "请指定文件夹和模板。"},
        {"template with empty name", IPCMethod::createFromTemplate, {.folder = "工作", .templateName = ""}, invalid + "请指定文件夹和模板。"},
        // Blanks are a name, and an interactive template creation is still one.
        {"template named by blanks", IPCMethod::createFromTemplate, {.folder = "工作", .interactive = true, .templateName = " "},
         "NOT_FOUND: 找不到模板。"},
        {"create without folder", IPCMethod::create, {.folder = " \n"}, invalid + "文件夹不能为空。"},
        {"interactive create", IPCMethod::create, {.folder = "工作", .interactive = true}, invalid + "交互写入参数不完整。"},
        {"append without id", IPCMethod::append, {.markdown = "x"}, invalid + "交互写入参数不完整。"},
        {"section with a blank heading", IPCMethod::upsertSection, {.id = "Plan", .heading = " "}, invalid + "交互写入参数不完整。"},
        {"interactive section with a blank heading", IPCMethod::upsertSection,
         {.id = "Plan", .markdown = "x", .heading = " ", .interactive = true}, invalid + "小节标题不能为空。"},
        {"interactive append of blanks", IPCMethod::append, appendTo("Plan", " \n", true), invalid + "正文不能为空。"},
        {"interactive append to no note", IPCMethod::append, appendTo("没有这条", "x", true), "NOT_FOUND: 找不到笔记。"},
        {"another method", IPCMethod::search, {.query = "x"}, invalid + "交互写入参数不完整。"},
    };
    BridgeBed bed;
    for (const auto& c : cases) EXPECT_EQ(bed.request(c.method, c.params), c.outcome) << c.name;
    EXPECT_EQ(bed.editor.text(), "Plan\nab");
}

TEST(EditorWriteBridge, AnInteractiveAppendLandsAtTheCaret) {
    BridgeBed bed;
    bed.editor.start();
    bed.editor.session.hands().select({6, 0});  // "Plan\na|b"
    // The write first asks the script host, a process of its own, within Notes' answer limit in real
    // time; on a machine busy with other tests it can miss it, before anything is written. It is asked
    // again then, as a user would.
    std::string outcome;
    for (int attempt = 0; attempt < 3; ++attempt) {
        outcome = bed.request(IPCMethod::append, appendTo("Plan", "x", true), 55, 0.05);
        if (!outcome.starts_with("READ_FAILED: 备忘录超过")) break;
        EXPECT_EQ(bed.editor.text(), "Plan\nab");
    }
    EXPECT_EQ(outcome, "note " + bed.editor.session.noteUUID());
    EXPECT_EQ(bed.editor.text(), "Plan\naxb");
}

TEST(EditorWriteBridge, PassesTheEditorsRefusalOnWithItsCodeAndRefusesTheMainThread) {
    BridgeBed bed;
    bed.editor.settings->setEnabled(false);
    EXPECT_EQ(bed.request(IPCMethod::append, appendTo("Plan", "x")), "EDITOR_UNAVAILABLE: 编辑增强暂时不能写入。");

    std::string onMain;
    bed.editor.session.loop().async([&] {
        try {
            bed.bridge->run(IPCMethod::append, appendTo("Plan", "x"), 55);
        } catch (const IPCFailure& failure) {
            onMain = failure.description();
        }
    });
    bed.editor.session.settle();
    EXPECT_EQ(onMain, "CONFLICT: 请从命令行或 MCP 发起交互写入。");
}

TEST(EditorWriteBridge, AWriteThatOutlastsItsTimeOutIsReportedAndNeverLands) {
    BridgeBed bed;
    // Notes never shows the body as focused: the write waits for it.
    bed.editor.accessibility->bodyAnswers.emplace("AXValue", AXResult<SessionValue>(AXError::cannotComplete));
    auto other = bed.editor.session.otherUUIDs().front();
    EXPECT_EQ(bed.request(IPCMethod::append, appendTo(other, "迟到的内容"), 1, 0.05), "WRITE_FAILED: 写入已超时，请检查当前笔记。");

    // Notes comes round: the stalled write ends without writing.
    bed.editor.accessibility->bodyAnswers.clear();
    bed.editor.session.advance(7);
    EXPECT_FALSE(bed.editor.runtime->insertionBusy());
    EXPECT_EQ(bed.editor.session.observe().body.text.find("迟到的内容"), std::string::npos);

    // A later request gets its own answer.
    EXPECT_EQ(bed.request(IPCMethod::append, {.markdown = "x"}), "INVALID_ARGUMENT: 交互写入参数不完整。");
}

// The editor goes with its desktop session: a socket thread waiting on a write is answered then, not at
// its time-out, and a write that comes later is answered at once.
TEST(EditorWriteBridge, AWithdrawnBridgeAnswersTheWriteInHandAndLaterOnesAtOnce) {
    BridgeBed bed;
    bed.editor.accessibility->bodyAnswers.emplace("AXValue", AXResult<SessionValue>(AXError::cannotComplete));
    auto other = bed.editor.session.otherUUIDs().front();
    std::atomic<bool> answered = false;
    std::string outcome;
    std::thread socket([&] {
        outcome = bed.answer(IPCMethod::append, appendTo(other, "不该写入"), 55);
        answered = true;
    });
    // In hand: the write has brought its note up and waits for Notes to show it.
    EXPECT_TRUE(eventually([&] {
        bed.editor.session.settle();
        return bed.editor.session.observe().uuid == other;
    }));

    bed.bridge->withdraw();
    // No time passes: the answer comes from the withdrawal, not from the time-out.
    EXPECT_TRUE(eventually([&] {
        bed.editor.session.settle();
        return answered.load();
    })) << "still waiting for its time-out";
    while (!answered) bed.editor.session.advance(60);
    socket.join();
    EXPECT_EQ(outcome, "WRITE_FAILED: 写入没有返回结果。");

    EXPECT_EQ(bed.request(IPCMethod::append, appendTo("Plan", "x")), "WRITE_FAILED: 写入没有返回结果。");
    EXPECT_EQ(bed.editor.session.observe().body.text.find("不该写入"), std::string::npos);
}

}  // namespace
}  // namespace velloran
