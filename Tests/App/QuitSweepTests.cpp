// Quorvel quits at every step of a write into the note the user types in, as crash tests end a database at
// every step of a transaction: a template, a skill's result and a socket client's append, the user staying in
// the note or in another application for 1 s, 3 s or 15 s, the quit coming by a signal or by 退出. When the
// quit is over the process ends (here: the editor goes); the note is then whole or as before, and stays so,
// and the key typed during the write is in it or told to the user.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "App/EditorWriteBridge.h"
#include "App/QuitSequence.h"
#include "EditorKit/SelectionSkill.h"
#include "IPC/IPCFailure.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NotesSim/Session/SessionCore.h"
#include "Platform/QuitOnSignals.h"
#include "Tests/EditorKit/TemplateBed.h"
#include "Tests/EditorKit/TypingBed.h"
#include "Tests/Support/Eventually.h"

namespace velloran {
namespace {

using namespace Typing;

// One write, started with the user typing "X" as it goes, and the two notes it may leave (X in each): whole,
// or as before.
struct Write {
    const char* name;
    std::vector<std::string> faults;
    // Starts the write; a socket client's runs in `client` on a thread of its own, its answer told.
    std::function<void(TemplateBed& bed, std::shared_ptr<EditorWriteBridge>& bridge, std::function<std::string()>& client)> start;
    std::string whole;
    std::string before;
};

// Waits on the clock until the predicate holds, at most `seconds`.
bool until(TemplateBed& bed, const std::function<bool()>& holds, double seconds) {
    return bed.session.advanceUntil(holds, seconds, keyStep);
}

const std::vector<Write>& writes() {
    static const std::vector<Write> all{
        {"a template, Notes showing pastes late", {"delay-paste"},
         [](TemplateBed& bed, auto&, auto&) { typeEach(bed, "/mb⏎X", 0.02); },
         "Plan\n纪要\n议题：X\n尾", "Plan\n/mbX\n尾"},
        {"a skill's result below the selection", {},
         [](TemplateBed& bed, auto&, auto&) {
             ASSERT_TRUE(showSkillResult(bed, 0.02));
             bed.runtime->toolbarRuntime().applySkill(SkillApply::below);
             typeEach(bed, "X", 0.02);
         },
         "Plan\n好天\n补充X\n尾", "Plan\n好天X\n尾"},
        {"a socket client's append", {},
         [](TemplateBed& bed, std::shared_ptr<EditorWriteBridge>& bridge, std::function<std::string()>& client) {
             bridge = std::make_shared<EditorWriteBridge>(std::shared_ptr<EditorRuntime>(bed.runtime.get(), [](EditorRuntime*) {}),
                                                          bed.session.tasks());
             // The bridge goes with the runtime, as in quorvel: the client's thread has ended by then.
             client = [uuid = bed.session.noteUUID(), writes = bridge.get()]() -> std::string {
                 try {
                     writes->run(IPCMethod::append, {.id = uuid, .markdown = "追加的一行"}, WriteCoordinator::nativeTimeout);
                     return "written";
                 } catch (const IPCFailure& failure) {
                     return failure.description();
                 }
             };
         },
         // The key typed as it goes lands where the write leaves the caret, after the line.
         "Plan\n\n尾\n追加的一行\nX", "Plan\nX\n尾"},
    };
    return all;
}

enum class Way { signal, menu };
struct User {
    const char* name;
    std::optional<double> away;  // seconds in another application from the quit on; none: in the note
};
const std::vector<User> users{{"in the note", std::nullopt}, {"away 1 s", 1}, {"away 3 s", 3}, {"away 15 s", 15}};

// What one run left: the note on screen and as stored once the process has ended and the user is back,
// the keys told dropped, what a socket client heard, how many edits the write had sent when the quit came
// (all of them, without a quit), and whether the quit was over within its deadline.
struct Outcome {
    std::string text;
    std::string stored;
    std::string told;
    std::string answer;
    bool answeredInTime = true;
    uint64_t sent = 0;
    bool inTime = false;
};

// Runs the write; once it has sent `edits` edits to Notes (none: never), Quorvel quits `way`, the user
// staying or going as `user` says. The quit's editor step is the runtime's, the others stand in; once the
// quit is over the editor goes, as with the process.
Outcome run(const Write& write, std::optional<uint64_t> edits, const User& user, Way way, std::atomic<bool>& signalled) {
    // Stored as Notes stores plain text: under one run.
    TemplateBed bed(ParsedNote{"纪要\n议题：{{cursor}}\n", {}}, [](TemplateBed&) { return std::make_shared<RefusedScripts>(); }, {},
                    ParsedNote{"Plan\n\n尾", {ParsedRun{.length = 7}}});
    bed.session.hands().setFaults(write.faults);
    Outcome outcome;
    bed.runtime->onKeysDroppedAtQuit = [&outcome](const HeldKeys::Dropped& dropped, const std::string& title) {
        outcome.told += title + ":" + dropped.typed;
    };
    std::shared_ptr<EditorWriteBridge> bridge;
    auto& loop = bed.session.loop();
    auto editor = [&bed, &bridge](Clock::TimePoint by, std::function<void(std::string)> over) {
        if (bridge) bridge->stopWrites(by);
        bed.runtime->quit(by, [over] { over({}); });
    };
    auto standIn = [](Clock::TimePoint, std::function<void(std::string)> over) { over({}); };
    QuitSequence quit(loop, {QuitSequence::Work{.run = editor}, QuitSequence::Work{.run = standIn},
                             QuitSequence::Work{.run = standIn}, QuitSequence::Work{.run = standIn}},
                      nullptr);
    bool over = false;
    bed.ui.onTerminate = [&quit, &over] { quit.begin("menu", [&over] { over = true; }); };
    const auto base = bed.actions().editsSent();
    std::optional<Clock::TimePoint> quitAt;
    // The user goes once they have typed the key: typed in another application it would be that one's.
    bool keyTyped = false;
    bool leaving = false;
    auto leave = [&] { bed.session.hands().activate(std::string(SessionCore::otherBundleID)); };
    // At the write's step, once its call has returned: the user goes, and the quit comes.
    auto trigger = [&] {
        if (quitAt) return;
        quitAt = bed.session.clock().monotonicNow();
        outcome.sent = bed.actions().editsSent() - base;
        if (user.away) {
            if (keyTyped)
                leave();
            else
                leaving = true;
        }
        if (way == Way::menu) {
            bed.ui.terminate();
            return;
        }
        // The thread that takes the signal hands the quit to the main loop, as in quorvel; the clock stands
        // still until it has.
        ::kill(::getpid(), SIGTERM);
        EXPECT_TRUE(eventually([&] { return signalled.exchange(false); })) << "the signal was taken";
        quit.begin("signal", [&over] { over = true; });
    };
    bool triggerQueued = false;
    auto watch = [&] {
        if (triggerQueued || !edits || bed.actions().editsSent() - base < *edits) return;
        triggerQueued = true;
        loop.async(trigger);
    };
    bed.accessibility->settingCarriedOut = [&watch](std::string_view, const SessionValue& value) {
        watch();
        return value;
    };
    bed.accessibility->afterAction = [&watch](const AXElement&, std::string_view) { watch(); };
    bed.posting->afterKey = [&watch](const PostedKey&) { watch(); };

    std::function<std::string()> client;
    std::optional<std::thread> clientThread;
    write.start(bed, bridge, client);
    std::atomic<bool> answered = false;
    if (client) {
        clientThread.emplace([&outcome, &answered, client] {
            outcome.answer = client();
            answered = true;
        });
        // The clock stands until the write has taken the editor: a socket thread slow to start would
        // otherwise find the steps gone by.
        EXPECT_TRUE(eventually([&] {
            bed.session.settle();
            return bed.runtime->insertionBusy() || answered;
        }));
        typeEach(bed, "X", 0.02);
    }
    keyTyped = true;
    if (leaving) leave();
    auto ended = [&] {
        if (edits) return over;
        return !bed.runtime->insertionBusy() && bed.runtime->keys().held().count() == 0 && stored(bed) == bed.text();
    };
    until(bed, ended, 30);
    if (quitAt) outcome.inTime = over && bed.session.clock().monotonicNow() - *quitAt <= QuitSequence::deadline;
    if (!edits) outcome.sent = bed.actions().editsSent() - base;
    // The process ends: nothing of the editor's runs after this.
    if (clientThread) {
        // Told within the quit, without the main loop turning again.
        outcome.answeredInTime = !quitAt || eventually([&] { return answered.load(); });
        until(bed, [&] { return answered.load(); }, 60);
        clientThread->join();
    }
    bed.accessibility->settingCarriedOut = nullptr;
    bed.accessibility->afterAction = nullptr;
    bed.posting->afterKey = nullptr;
    bridge.reset();
    bed.runtime.reset();
    // The user comes back once their time away is up, and Notes saves.
    if (user.away && quitAt) {
        auto back = *quitAt + Clock::seconds(*user.away);
        auto now = bed.session.clock().monotonicNow();
        if (now < back) bed.session.advance(std::chrono::duration<double>(back - now).count());
        bed.session.hands().activate("com.apple.Notes");
    }
    bed.session.advance(2);
    outcome.text = bed.text();
    // Read as another program would: the runtime and its store have gone with the process.
    outcome.stored = StoreReader(bed.session.database()).editorDocumentState(bed.session.noteUUID()).text();
    return outcome;
}

std::string withoutTheKey(std::string text) {
    if (auto at = text.find('X'); at != std::string::npos) text.erase(at, 1);
    return text;
}

// At every edit of the write: the note whole or as before, and as stored; the key typed during the write
// in it, or told; a client told what became of its append.
void sweep(const Write& write) {
    // Before any other thread, so that every thread leaves SIGTERM to the one that takes it.
    std::atomic<bool> signalled = false;
    QuitOnSignals signals([&signalled] { signalled = true; });
    const auto clean = run(write, std::nullopt, users.front(), Way::menu, signalled);
    ASSERT_EQ(clean.text, write.whole) << "the write, with no quit";
    ASSERT_GT(clean.sent, 0);
    for (uint64_t step = 0; step <= clean.sent; ++step) {
        for (const auto& user : users) {
            for (Way way : {Way::signal, Way::menu}) {
                auto outcome = run(write, step, user, way, signalled);
                SCOPED_TRACE(std::string(write.name) + ", quit at edit " + std::to_string(outcome.sent) + " of " +
                             std::to_string(clean.sent) + ", the user " + user.name + ", by " +
                             (way == Way::signal ? "a signal" : "退出"));
                EXPECT_TRUE(outcome.inTime) << "the quit is over within its deadline";
                EXPECT_EQ(outcome.stored, outcome.text) << "stored as shown";
                const bool keyIn = outcome.text == write.whole || outcome.text == write.before;
                const bool keyTold = outcome.told == "Plan:X" && (outcome.text == withoutTheKey(write.whole) ||
                                                                  outcome.text == withoutTheKey(write.before));
                EXPECT_TRUE(keyIn || keyTold) << "the note: " << outcome.text << "\ntold: " << outcome.told;
                EXPECT_TRUE(outcome.told.empty() || keyTold) << "told: " << outcome.told;
                EXPECT_TRUE(outcome.answeredInTime) << "the client told within the quit";
                if (!outcome.answer.empty()) {
                    const bool written = outcome.text == write.whole || outcome.text == withoutTheKey(write.whole);
                    EXPECT_EQ(outcome.answer == "written", written) << outcome.answer;
                    if (!written) {
                        EXPECT_NE(outcome.answer.find("没有写入笔记「Plan」，它保持原样。"), std::string::npos) << outcome.answer;
                    }
                }
            }
        }
    }
}

}  // namespace

TEST(QuitSweep, ATemplate) { sweep(writes()[0]); }
TEST(QuitSweep, ASkillsResult) { sweep(writes()[1]); }
TEST(QuitSweep, ASocketClientsAppend) { sweep(writes()[2]); }

}  // namespace velloran
