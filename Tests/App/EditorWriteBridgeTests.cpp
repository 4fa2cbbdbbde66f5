// The editor write bridge: a socket thread waits for a write the main loop makes in the session's Notes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>

#include "App/EditorWriteBridge.h"
#include "App/StoreTargetReader.h"
#include "EditorKit/NativeWrites.h"
#include "IPC/IPCFailure.h"
#include "NoteKitCore/Document/MarkdownExporter.h"
#include "Platform/Text/StoredStyle.h"
#include "Platform/Timer.h"
#include "Platform/UUID.h"
#include "Tests/EditorKit/RecordedScriptNotes.h"
#include "Tests/EditorKit/TriggerBed.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/FailedCalls.h"

namespace velloran {
namespace {

struct BridgeBed {
    explicit BridgeBed(ParsedNote body = {"Plan\nab", {ParsedRun{.length = 7}}}, SessionTestbed::Options::AppChannel appChannel = {})
        : editor({.body = std::move(body), .otherNotes = {{"Other\ncd", {}}}, .appChannel = std::move(appChannel)}) {
        editor.settings->setEnabled(true);
        bridge = std::make_shared<EditorWriteBridge>(std::shared_ptr<EditorRuntime>(editor.runtime.get(), [](EditorRuntime*) {}),
                                                     editor.session.tasks());
    }
    ~BridgeBed() {
        bridge.reset();
        editor.session.settle();
    }

    // The client on a socket thread, the test serving the main loop (moving the clock by `step` seconds
    // each turn, unless held) until it is done.
    template <typename Client>
    void serve(Client client, double step = 0) {
        std::atomic<bool> done = false;
        std::thread socket([&] {
            client();
            done = true;
        });
        for (int turn = 0; !done && turn < 1'000'000; ++turn) {
            if (step > 0 && !clockHeld)
                editor.session.advance(step);
            else
                editor.session.settle();
        }
        socket.join();
    }

    // The editor runs with the caret at the end of "Plan", where the user goes on typing.
    void typingAtTheEnd() {
        editor.start();
        editor.session.hands().select({7_u16, 0_u16});
        editor.session.advance(0.5);
    }

    std::string request(IPCMethod method, IPCParams params, double timeout = 55, double step = 0) {
        std::string outcome;
        serve([&] { outcome = describe([&] { return bridge->run(method, params, Clock::seconds(timeout)); }); }, step);
        return outcome;
    }

    template <typename Call>
    static std::string describe(Call call) {
        try {
            auto result = call();
            std::string outcome = result.note ? "note " + result.note->uuid : "no note";
            if (result.note && result.note->channel) outcome += " by " + *result.note->channel;
            if (result.notice) outcome += " notice " + *result.notice;
            return outcome;
        } catch (const IPCFailure& failure) {
            return failure.description();
        }
    }

    TriggerBed editor;
    // Set by a client, cleared once its write is routed.
    std::atomic<bool> clockHeld = false;
    std::shared_ptr<EditorWriteBridge> bridge;
};

IPCParams appendTo(std::string id, std::string markdown, bool interactive = false) {
    return {.id = std::move(id), .markdown = std::move(markdown), .interactive = interactive};
}

// The background channel, which no write here should reach.
struct UnusedBackground : BackgroundWriting {
    std::atomic<int> writes = 0;
    IPCResult write(IPCMethod, const IPCParams&) override {
        ++writes;
        throw IPCFailure("WRITE_FAILED", "走了后台");
    }
};

// A note with a native checklist, behind the coordinator as the application routes socket writes: the
// channel's availability set at once and then once a second, formatted content going to the editor.
struct RoutedBed : BridgeBed {
    RoutedBed()
        : BridgeBed({"Plan\n牛奶", {ParsedRun{.length = 5}, ParsedRun{.length = 2, .styleType = StoredStyle::checklist, .checklistDone = 0}}}) {
        look();
        looks = Timer::repeating(editor.session.loop(), Clock::seconds(1), [this] { look(); });
    }

    void look() { bridge->setAvailable(editor.runtime->nativeWrites().canWriteNatively()); }
    std::string append(int item) {
        return describe([&] {
            return coordinator.run(IPCMethod::append, appendTo(editor.session.noteUUID(), "## 第" + std::to_string(item) + "项\n内容"));
        });
    }
    std::string stored() {
        editor.session.advance(1);
        return MarkdownExporter::exportDocument(StoreReader().note(editor.session.noteUUID())).markdown;
    }

    std::shared_ptr<UnusedBackground> background = std::make_shared<UnusedBackground>();
    WriteCoordinator coordinator{[] { return std::make_unique<StoreTargetReader>(std::make_shared<StoreReader>()); },
                                 [this] {
                                     bridge->refuseIfStopped();
                                     bool available = bridge->available();
                                     clockHeld = false;
                                     return available;
                                 },
                                 [] { return true; },
                                 bridge,
                                 background,
                                 [](const std::string&) {},
                                 [] { return false; }};
    std::unique_ptr<Timer> looks;
};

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
         "NOT_FOUND: 找不到模板“ ”。模板文件夹“Quorvel/模板”里还没有模板。"},
        {"create without folder", IPCMethod::create, {.folder = " \n"}, invalid + "文件夹不能为空。"},
        {"interactive create", IPCMethod::create, {.folder = "工作", .interactive = true}, invalid + "交互写入参数不完整。"},
        {"append without id", IPCMethod::append, {.markdown = "x"}, invalid + "交互写入参数不完整。"},
        {"section with a blank heading", IPCMethod::upsertSection, {.id = "Plan", .heading = " "}, invalid + "交互写入参数不完整。"},
        {"interactive section with a blank heading", IPCMethod::upsertSection,
         {.id = "Plan", .markdown = "x", .heading = " ", .interactive = true}, invalid + "小节标题不能为空。"},
        {"interactive append of blanks", IPCMethod::append, appendTo("Plan", " \n", true), invalid + "正文不能为空。"},
        {"interactive append to no note", IPCMethod::append, appendTo("没有这条", "x", true), "NOT_FOUND: 找不到笔记“没有这条”。"},
        {"another method", IPCMethod::search, {.query = "x"}, invalid + "交互写入参数不完整。"},
    };
    BridgeBed bed;
    for (const auto& c : cases) EXPECT_EQ(bed.request(c.method, c.params), c.outcome) << c.name;
    EXPECT_EQ(bed.editor.text(), "Plan\nab");
}

TEST(EditorWriteBridge, AnInteractiveAppendLandsAtTheCaret) {
    BridgeBed bed;
    bed.editor.start();
    bed.editor.session.hands().select({6_u16, 0_u16});  // "Plan\na|b"
    EXPECT_EQ(bed.request(IPCMethod::append, appendTo("Plan", "x", true), 55, 0.05), "note " + bed.editor.session.noteUUID());
    EXPECT_EQ(bed.editor.text(), "Plan\naxb");
}

TEST(EditorWriteBridge, PassesTheEditorsRefusalOnWithItsCodeAndRefusesTheMainThread) {
    BridgeBed bed;
    bed.editor.settings->setEnabled(false);
    EXPECT_EQ(bed.request(IPCMethod::append, appendTo("Plan", "x")), "EDITOR_UNAVAILABLE: 编辑增强暂时不能写入。");

    std::string onMain;
    bed.editor.session.loop().async([&] {
        try {
            bed.bridge->run(IPCMethod::append, appendTo("Plan", "x"), WriteCoordinator::nativeTimeout);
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
        outcome = BridgeBed::describe([&] { return bed.bridge->run(IPCMethod::append, appendTo(other, "不该写入"), WriteCoordinator::nativeTimeout); });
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

// Each call to the session of an append a client makes through the editor fails in turn, answered with an
// error or timed out: nothing reaches the failure boundary, the note holds the whole line or what it held
// before, and then the client was answered with the failure and the log has it; a key typed after reaches
// the note, and a later append lands. Of some 900 calls, the first 12, the first of each stretch of a
// method other than the focus readings and one in 41 are failed (some 70 runs; a test for
// each kind of failure).
void appendWithEachCallFailing(FailedCalls::Kind kind) {
    FailedCalls calls;
    BoundaryReports boundary;
    calls.failInTurn(12, 41, kind, [&](uint64_t failing, FailedCalls::Kind failed) {
        BridgeBed bed({"Plan\nab", {ParsedRun{.length = 7}}}, calls.channel());
        bed.typingAtTheEnd();
        const std::string written = "note " + bed.editor.session.noteUUID();
        const size_t logged = bed.editor.failuresLogged();
        calls.arm(failing, failed, bed.editor.session.clock());
        const auto outcome = bed.request(IPCMethod::append, appendTo("Plan", "追加一行"), 55, 0.05);
        bed.editor.session.advance(1);
        calls.disarm();
        EXPECT_EQ(boundary.reports(), std::vector<std::string>{});

        const std::string text = bed.editor.text();
        if (outcome == written) {
            EXPECT_EQ(text, "Plan\nab\n追加一行\n");
        } else {
            EXPECT_EQ(text, "Plan\nab") << outcome;
            EXPECT_GT(bed.editor.failuresLogged(), logged) << outcome;
        }
        bed.editor.type("Z");
        auto typed = bed.editor.text();
        auto z = typed.find('Z');
        ASSERT_NE(z, std::string::npos) << "a key typed after never reached the note";
        EXPECT_EQ(std::string(typed).erase(z, 1), text);
        EXPECT_EQ(bed.request(IPCMethod::append, appendTo("Plan", "再一行"), 55, 0.05), written);
        EXPECT_EQ(bed.editor.text(), typed + "\n再一行\n");
    });
}

TEST(EditorWriteBridge, EachSessionCallOfAnAppendAnsweredWithAnErrorInTurnLeavesTheNoteWholeOrAsItWasAndTheClientTold) {
    appendWithEachCallFailing(FailedCalls::Kind::error);
}

TEST(EditorWriteBridge, EachSessionCallOfAnAppendTimingOutInTurnLeavesTheNoteWholeOrAsItWasAndTheClientTold) {
    appendWithEachCallFailing(FailedCalls::Kind::timeOut);
}

TEST(EditorWriteBridge, AppendsBackToBackToANoteWithANativeChecklistAllGoThroughTheEditor) {
    RoutedBed bed;
    std::vector<std::string> outcomes;
    bed.serve([&] {
        for (int item = 1; item <= 4; ++item) {
            outcomes.push_back(bed.append(item));
            // The next write comes at once: no time passes until it is routed.
            bed.clockHeld = true;
        }
    }, 0.05);
    EXPECT_EQ(outcomes, std::vector<std::string>(4, "note " + bed.editor.session.noteUUID() + " by native"));
    EXPECT_EQ(bed.background->writes, 0);
    EXPECT_EQ(bed.stored(), "Plan\n\n- [ ] 牛奶\n\n## 第1项\n\n内容\n\n## 第2项\n\n内容\n\n## 第3项\n\n内容\n\n## 第4项\n\n内容\n");
}

TEST(EditorWriteBridge, TwoWritesAtOnceTakeTheEditorInTurn) {
    RoutedBed bed;
    std::string first;
    std::string second;
    bed.serve([&] {
        std::thread other([&] { second = bed.append(2); });
        first = bed.append(1);
        other.join();
    }, 0.05);
    EXPECT_EQ(first, "note " + bed.editor.session.noteUUID() + " by native");
    EXPECT_EQ(second, first);
    // In either order, each whole.
    const std::string stored = bed.stored();
    EXPECT_TRUE(stored == "Plan\n\n- [ ] 牛奶\n\n## 第1项\n\n内容\n\n## 第2项\n\n内容\n" ||
                stored == "Plan\n\n- [ ] 牛奶\n\n## 第2项\n\n内容\n\n## 第1项\n\n内容\n")
        << stored;
}

TEST(EditorWriteBridge, ACreationWhoseBodyWentByScriptSaysSo) {
    BridgeBed bed;
    auto scripts = std::make_shared<RecordedScriptNotes>();
    bed.editor.runtime->useScriptedNotes(scripts);
    // A new note the window cannot open: its body is appended by script.
    scripts->answer.ref.uuid = newUUIDString();
    std::string outcome = bed.request(IPCMethod::create, {.folder = "Notes", .markdown = "正文一行", .title = "新笔记"}, 55, 0.05);
    EXPECT_TRUE(outcome.starts_with("note " + scripts->answer.ref.uuid + " by background notice 没能在备忘录里原位插入")) << outcome;
    EXPECT_EQ(scripts->appended(), (std::vector<std::string>{scripts->answer.ref.uuid + ": 正文一行"}));
}

// Quorvel quits as a write goes on: the main loop turns until the editor's share of the quit is over (3 s),
// as quorvel's does, and then stands still, as quorvel's does once its server waits for the requests in
// hand; the client waits for its answer.
struct QuitBed : BridgeBed {
    // As the application quits: the writes stop, then the editor, both within the editor's share.
    void quit() {
        quitting = true;
        quitBy = editor.session.clock().monotonicNow() + std::chrono::seconds(3);
        bridge->stopWrites(*quitBy);
        editor.runtime->quit(*quitBy, [] {});
    }

    // The append's answer: "written to 「title」" or the failure. `quitWhen` is asked between turns, unless
    // a hook of the test quits first.
    std::string appendQuitting(const std::string& id, const std::function<bool()>& quitWhen) {
        std::atomic<bool> answered = false;
        std::string outcome;
        std::thread socket([&] {
            try {
                auto result = bridge->run(IPCMethod::append, appendTo(id, line), WriteCoordinator::nativeTimeout);
                outcome = "written to 「" + result.note->title + "」";
            } catch (const IPCFailure& failure) {
                outcome = failure.description();
            }
            answered = true;
        });
        // The clock stands until the write has taken the editor: a socket thread slow to start would
        // otherwise find the stages gone by.
        EXPECT_TRUE(eventually([&] {
            editor.session.settle();
            return editor.runtime->insertionBusy() || answered;
        }));
        for (int turn = 0; !answered && !quitting && turn < 1'000'000; ++turn) {
            editor.session.advance(0.005);
            if (!quitting && quitWhen()) quit();
        }
        while (!answered && quitBy && editor.session.clock().monotonicNow() < *quitBy) editor.session.advance(0.005);
        bool inTime = eventually([&] { return answered.load(); });
        if (!inTime) quitting = false;  // the loop turns again, so that the thread ends
        while (!answered) editor.session.advance(0.05);
        socket.join();
        return inTime ? outcome : "answered only once the main loop turned again: " + outcome;
    }
    bool showsLine(const std::string& uuid) {
        return StoreReader().editorDocumentState(uuid).text().find(line) != std::string::npos;
    }

    const std::string line = "退出时的一行";
    bool quitting = false;
    std::optional<Clock::TimePoint> quitBy;
};

TEST(EditorWriteBridge, AQuitAtEachStageOfAnAppendTellsWhetherItWentInNamingTheNote) {
    {
        SCOPED_TRACE("before the paste, as the write waits for its note to show");
        QuitBed bed;
        // Notes never shows the body as focused: the write waits for it.
        bed.editor.accessibility->bodyAnswers.emplace("AXValue", AXResult<SessionValue>(AXError::cannotComplete));
        auto other = bed.editor.session.otherUUIDs().front();
        EXPECT_EQ(bed.appendQuitting(other, [&] { return bed.editor.session.observe().uuid == other; }),
                  "WRITE_FAILED: Quorvel 正在退出，没有写入笔记「Other」，它保持原样。");
        // Notes comes round, and the main loop turns on: the stopped write ends without writing.
        bed.editor.accessibility->bodyAnswers.clear();
        bed.editor.session.advance(7);
        EXPECT_FALSE(bed.editor.runtime->insertionBusy());
        EXPECT_EQ(bed.editor.session.observe().body.text.find(bed.line), std::string::npos);
        EXPECT_FALSE(bed.showsLine(other));
    }
    {
        SCOPED_TRACE("as the paste goes to Notes, before the text is read back");
        QuitBed bed;
        bed.editor.accessibility->afterAction = [&](const AXElement&, std::string_view action) {
            if (!bed.quitting && action == "AXPress") bed.quit();
        };
        bool shown = false;
        bed.editor.accessibility->attributeChange = [&](std::string_view name, AXResult<SessionValue>& answer) {
            const auto* text = answer.ok() ? answer.value().text() : nullptr;
            if (bed.quitting && name == "AXValue" && text && text->find(bed.line) != std::string::npos) shown = true;
        };
        // The paste lands after the quit came: the write reads it back and takes it back within the quit.
        EXPECT_EQ(bed.appendQuitting(bed.editor.session.noteUUID(), [] { return false; }),
                  "WRITE_FAILED: Quorvel 正在退出，没有写入笔记「Plan」，它保持原样。");
        ASSERT_TRUE(bed.quitting);
        EXPECT_FALSE(bed.editor.runtime->insertionBusy());
        EXPECT_TRUE(shown) << "Notes never showed the line";
        EXPECT_EQ(bed.editor.text(), "Plan\nab");
        bed.editor.accessibility->afterAction = nullptr;
        bed.editor.accessibility->attributeChange = nullptr;
    }
    {
        SCOPED_TRACE("once the text is placed, as it is checked");
        QuitBed bed;
        auto& panels = bed.editor.runtime->panels();
        EXPECT_EQ(bed.appendQuitting(bed.editor.session.noteUUID(),
                                     [&] { return panels.isVisible() && panels.message() == SafeInserter::checkingMessage; }),
                  "written to 「Plan」");
        ASSERT_TRUE(bed.quitting);
        // It stays, also when the main loop turns on: nobody is left to be told that it was taken back.
        bed.editor.session.advance(10);
        EXPECT_FALSE(bed.editor.runtime->insertionBusy());
        EXPECT_EQ(bed.editor.text(), "Plan\nab\n" + bed.line + "\n");
        EXPECT_TRUE(bed.showsLine(bed.editor.session.noteUUID()));
    }
}

TEST(EditorWriteBridge, AfterTheQuitWritesAreRefusedWithNothingDoneAndTheEditorTakesNone) {
    QuitBed bed;
    bed.quit();
    EXPECT_EQ(bed.request(IPCMethod::append, appendTo("Plan", "x")), "WRITE_FAILED: Quorvel 正在退出，这次写入没有进行。");
    EXPECT_THROW(bed.bridge->refuseIfStopped(), IPCFailure);
    bool available = true;
    EXPECT_NO_THROW(available = bed.bridge->available());
    EXPECT_FALSE(available) << "a stopped editor takes no write";
    EXPECT_EQ(bed.editor.text(), "Plan\nab");
}

// A write by script into the note the user types in at a key every 60 ms waits until they pause, as an
// editor write does; typing on for seconds, its client is told so. A script write into another note
// does not wait.
TEST(EditorWriteBridge, AScriptWriteIntoTheNoteTheUserTypesInWaitsForAPause) {
    struct Case {
        const char* name;
        size_t keys;
        bool intoTheTypedNote;
        std::string outcome;
    };
    const Case cases[] = {
        {"a pause after 8 keys", 8, true, "paused"},
        {"typing on", 200, true, "CONFLICT: " + std::string(NativeWrites::typingMessage)},
        {"another note", 200, false, "paused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeBed bed;
        bed.typingAtTheEnd();
        const std::string note = c.intoTheTypedNote ? "Plan" : bed.editor.session.otherUUIDs().front();
        std::string outcome;
        // Counted in steps of the clock, which a sum of doubles would blur at the pause's edge.
        std::optional<long> answeredAt;
        long lastKeyAt = 0;
        size_t typed = 0;
        auto typeNext = [&](long at) {
            bed.editor.session.hands().type(std::string(1, static_cast<char>('a' + typed++ % 26)));
            bed.editor.session.settle();
            lastKeyAt = at;
        };
        // The user types before the write comes.
        typeNext(0);
        std::atomic<bool> done = false;
        std::thread socket([&] {
            outcome = "paused";
            try {
                bed.bridge->untilTypingPauses(note);
            } catch (const IPCFailure& failure) {
                outcome = failure.description();
            }
            done = true;
        });
        // The clock reads `step` steps of 5 ms once the step's advance is done; a key typed before it is
        // typed at step - 1.
        for (long step = 1; !answeredAt && step < 4000; ++step) {
            if (step % 12 == 0 && typed < c.keys) typeNext(step - 1);
            bed.editor.session.advance(0.005);
            if (done) answeredAt = step;
        }
        socket.join();
        EXPECT_EQ(outcome, c.outcome);
        ASSERT_TRUE(answeredAt) << "answered within 20 s";
        if (c.intoTheTypedNote && c.keys == 8) {
            EXPECT_GE(*answeredAt, lastKeyAt + 100) << "it waited for the pause";
        }
        if (!c.intoTheTypedNote) {
            EXPECT_LT(*answeredAt, 100) << "it waited for nothing";
        }
        EXPECT_EQ(bed.editor.runtime->keys().held().count(), 0u);
    }
}

// A script write into the note the user types in, when they type on after a pause: their keys change the
// note between the script's read and its write, and the script refuses, writing nothing. The write then
// runs again at their next pause, and the client hears of the note being typed in only when the user
// keeps resuming; a change by another hand is the client's to hear of at once.
TEST(EditorWriteBridge, AScriptWriteTheUsersKeysRefusedRunsAgainAtTheirNextPause) {
    // Keys every 60 ms, `keys` of them in a burst, bursts `gap` seconds apart.
    auto bursts = [](int count, int keys, double gap) {
        std::vector<double> times;
        for (int burst = 0; burst < count; ++burst)
            for (int key = 0; key < keys; ++key) times.push_back(burst * ((keys - 1) * 0.06 + gap) + key * 0.06);
        return times;
    };
    const std::string changed = "CONFLICT: " + VelloranError::conflict.message;
    struct Case {
        const char* name;
        std::vector<double> keyTimes;
        bool otherHand;  // the note changes under every write, keys or not
        std::string outcome;
        int runs;
    };
    const Case cases[] = {
        {"a pause of 0.7 s, then typing on", bursts(2, 12, 0.7), false, "written", 2},
        {"pausing and resuming for long", bursts(12, 8, 0.7), false,
         "CONFLICT: " + std::string(NativeWrites::typingMessage), 5},
        {"no typing, another hand changes the note", {}, true, changed, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeBed bed;
        bed.typingAtTheEnd();
        std::atomic<size_t> typed = 0;
        std::atomic<long> steps = 0;
        std::atomic<int> runs = 0;
        std::optional<long> writtenAt;  // in steps of 5 ms
        // The script: it reads the note, works 0.4 s, and refuses when the note changed since its read.
        auto scriptWrite = [&]() -> IPCResult {
            ++runs;
            const size_t read = typed;
            const long start = steps;
            while (steps < start + 80) std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (typed != read || c.otherHand) throw IPCFailure(VelloranError::conflict.code, VelloranError::conflict.message);
            writtenAt = start;
            return IPCResult{};
        };
        auto typeDue = [&](double now) {
            while (typed < c.keyTimes.size() && c.keyTimes[typed] <= now) {
                bed.editor.session.hands().type(std::string(1, static_cast<char>('a' + typed % 26)));
                bed.editor.session.settle();
                ++typed;
            }
        };
        // The user types before the write comes.
        typeDue(0);
        std::string outcome;
        std::atomic<bool> done = false;
        std::thread socket([&] {
            try {
                writeInTypingPause(*bed.bridge, "Plan", scriptWrite);
                outcome = "written";
            } catch (const IPCFailure& failure) {
                outcome = failure.description();
            }
            done = true;
        });
        for (long step = 0; !done && step < 6000; ++step) {
            typeDue(step * 0.005);
            // Counted before the advance: a script that the advance lets start reads the clock's new time.
            steps = step + 1;
            bed.editor.session.advance(0.005);
        }
        socket.join();
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(runs, c.runs);
        if (writtenAt && !c.keyTimes.empty()) {
            EXPECT_EQ(typed, c.keyTimes.size()) << "written once the user was done";
            EXPECT_GE(*writtenAt, std::lround(c.keyTimes.back() / 0.005) + 100) << "in a pause";
        }
    }
}

}  // namespace
}  // namespace velloran
