// Writes for socket clients through the open note: when they may run, how the note is brought on screen,
// the focus given back, the keystroke guard, and a new note's fallback to a script write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Platform/UUID.h"
#include "Platform/Unicode.h"
#include "Tests/EditorKit/RecordedScriptNotes.h"
#include "Tests/EditorKit/TaskOutcome.h"
#include "Tests/EditorKit/TriggerBed.h"
#include "Tests/Support/FailureOf.h"

namespace velloran {
namespace {

// A body stored as Notes stores it, with a run.
const ParsedNote planBody{"Plan\nab", {ParsedRun{.length = 7}}};

// An editor runtime over the session's Notes with the enhancement enabled but its passes stopped, and
// script writes recorded.
struct NativeWriteBed : TriggerBed {
    explicit NativeWriteBed(SessionTestbed::Options options = {.body = planBody}) : TriggerBed(std::move(options)) {
        settings->setEnabled(true);
        runtime->useScriptedNotes(scripts);
    }

    // Runs the write to its end, the clock moving 5 ms at a time while it waits, for up to 10 s.
    template <typename T>
    std::string finishWrite(Task<T> task) {
        return outcomeOf(session.tasks(), discardingValue(std::move(task)), [this] { session.advance(0.005); }, 2000);
    }
    template <typename T>
    static Task<void> discardingValue(Task<T> task) {
        co_await std::move(task);
    }
    size_t fallbacksLogged() const {
        size_t count = 0;
        for (const auto& entry : log->entries()) count += entry.message.starts_with("原生写入改走后台");
        return count;
    }
    // What the focus check (stopped here) does with the note Notes shows: it reads it, and the keys
    // waiting for that note go.
    void focusCheck() {
        actions().notesAX().capture();
        runtime->keys().held().releaseWaiting();
        session.advance(1);
    }

    std::shared_ptr<RecordedScriptNotes> scripts = std::make_shared<RecordedScriptNotes>();
};

// The user works in Plan while a client writes into another note, 日记, with `more` notes beside them.
struct OtherNoteWriteBed : NativeWriteBed {
    explicit OtherNoteWriteBed(std::vector<ParsedNote> more = {})
        : NativeWriteBed({.body = planBody, .otherNotes = withDiary(std::move(more))}) {
        originals->answer(*StoreReader().metaForUUID(other).ref.scriptID, {"日记", "<div>日记</div><div>cd</div>"});
    }
    static std::vector<ParsedNote> withDiary(std::vector<ParsedNote> more) {
        more.insert(more.begin(), {"日记\ncd", {ParsedRun{.length = 5}}});
        return more;
    }
    Task<void> appendToOther() {
        return discardingValue(runtime->nativeWrites().appendNatively(other, "新的一行", std::nullopt));
    }
    std::string otherText() { return actions().library().store().editorDocumentState(other).text(); }

    const std::string other = session.otherUUIDs().front();
};

// Each thing that keeps a write from running is named, as a refused write tells the user.
TEST(NativeWrites, CanWriteOnlyWhenEnabledPermittedIdleAndTheUserWasActiveWithin300Seconds) {
    struct Case {
        const char* name;
        std::string grants = "all";
        bool enabled = true;
        bool paused = false;
        double idle = 0;
        std::optional<std::string> block;
    };
    const Case cases[] = {
        {.name = "all there"},
        {.name = "off", .enabled = false, .block = "设置中已关闭"},
        {.name = "paused", .paused = true, .block = "设置中已暂停"},
        {.name = "no accessibility", .grants = "input,post", .block = "缺少辅助功能授权"},
        {.name = "no key posting", .grants = "accessibility,input", .block = "缺少发送按键授权"},
        // The key tap needs input monitoring: without it no write would be guarded.
        {.name = "no input monitoring", .grants = "accessibility,post", .block = "缺少输入监控授权"},
        {.name = "idle 299 s", .idle = 299},
        {.name = "idle 300 s", .idle = 300, .block = "最近 5 分钟未检测到真实键鼠操作（HID 硬件事件）"},
    };
    for (const auto& c : cases) {
        NativeWriteBed bed({.body = planBody, .grants = c.grants});
        bed.settings->setEnabled(c.enabled);
        bed.settings->setPaused(c.paused);
        bed.session.hands().setIdle(c.idle);
        EXPECT_EQ(bed.runtime->nativeWrites().writeBlock(), c.block) << c.name;
        EXPECT_EQ(bed.runtime->nativeWrites().canWriteNatively(), !c.block) << c.name;
    }
}

TEST(NativeWrites, AppendsAsWrittenGivesTheFocusBackAndStopsTheTapItStarted) {
    NativeWriteBed bed;
    bed.session.hands().activate(std::string(SessionCore::otherBundleID));
    NoteMeta meta;
    std::string outcome = bed.finishWrite([](NativeWriteBed* bed, NoteMeta* meta) -> Task<void> {
        *meta = co_await bed->runtime->nativeWrites().appendNatively("Plan", "写到 {{cursor}} 这里", std::nullopt);
    }(&bed, &meta));
    EXPECT_EQ(outcome, "no failure");
    EXPECT_EQ(meta.ref.uuid, bed.session.noteUUID());
    // A client's braces are text: nothing of them is taken as a template.
    EXPECT_EQ(bed.text(), "Plan\nab\n写到 {{cursor}} 这里\n");
    EXPECT_EQ(bed.session.core().frontmost().bundleIdentifier, SessionCore::otherBundleID);
    EXPECT_FALSE(bed.runtime->keys().isStarted());
    EXPECT_FALSE(bed.runtime->insertionBusy());
}

TEST(NativeWrites, EverySpaceOfTheTextLandsAsWritten) {
    struct Case {
        const char* name;
        std::string markdown;
        std::string lands;
    };
    const Case cases[] = {
        {"two spaces in a heading", "## p  q", "p  q"},
        {"two spaces left in a quote where Markdown drops a tag", "> x <c> y", "x  y"},
        // Markdown drops the spaces at a paragraph's ends that are written as spaces.
        {"a leading space", "&#32;lead", " lead"},
        {"a tab", "a\tb", "a\tb"},
        {"no-break and ideographic spaces", "a\u00A0\u00A0b\u3000\u3000c", "a\u00A0\u00A0b\u3000\u3000c"},
        {"in a list item and a link", "- [p  q](https://e.com)  r", "p  q  r"},
        {"trailing spaces", "trail&#32;&#32;", "trail  "},
    };
    for (const auto& c : cases) {
        NativeWriteBed bed;
        EXPECT_EQ(bed.finishWrite(bed.runtime->nativeWrites().appendNatively("Plan", c.markdown, std::nullopt)),
                  "no failure")
            << c.name;
        EXPECT_EQ(bed.text(), "Plan\nab\n" + c.lands + "\n") << c.name;
    }
}

// The editor finds the note the way the note service does: the same trimming, scripting ids and errors.
TEST(NativeWrites, FindsTheNoteByUUIDScriptingIDOrTitleAsTheServiceDoes) {
    NativeWriteBed bed;
    const std::string uuid = bed.session.noteUUID();
    const std::pair<std::string, std::string> cases[] = {
        {"Plan", uuid},
        {" \u3000Plan \r\n", uuid},
        {Unicode::lowercased(uuid), uuid},
        {"\n" + bed.session.noteScriptID() + " ", uuid},
        {"x-coredata://STORE/ICNote/p999", "NOT_FOUND: 找不到笔记“x-coredata://STORE/ICNote/p999”。"},
        {"Pl an", "NOT_FOUND: 找不到笔记“Pl an”。"},
        {" \n", "INVALID_ARGUMENT: 笔记 id 不能为空。"},
    };
    for (const auto& [given, expected] : cases) {
        std::string found;
        std::string failure = failureOf([&] { found = bed.runtime->editorTemplates().resolveInteractiveNote(given); });
        EXPECT_EQ(found.empty() ? failure : found, expected) << given;
    }
}

TEST(NativeWrites, WritesASectionUnderItsHeading) {
    NativeWriteBed bed;
    EXPECT_EQ(bed.finishWrite(bed.runtime->nativeWrites().upsertNatively("Plan", "进展", "一半", std::nullopt)),
              "no failure");
    EXPECT_EQ(bed.text(), "Plan\nab\n进展\n一半\n");
    EXPECT_EQ(bed.finishWrite(bed.runtime->nativeWrites().upsertNatively("Plan", "进展", "全部", std::nullopt)),
              "no failure");
    EXPECT_EQ(bed.text(), "Plan\nab\n进展\n全部\n");
}

TEST(NativeWrites, ChecksTheExpectedModificationDateWithinOneAndAHalfSeconds) {
    for (auto [offset, expected] : {std::pair{1.0, "no failure"}, {-2.0, "CONFLICT: 笔记在读取之后被修改过。请重新读取后再写入。"}}) {
        NativeWriteBed bed;
        bed.session.hands().activate(std::string(SessionCore::otherBundleID));
        auto stored = StoreReader().metaForUUID(bed.session.noteUUID()).modified;
        EXPECT_EQ(bed.finishWrite(
                      bed.runtime->nativeWrites().appendNatively(bed.session.noteUUID(), "x", stored.adding(offset))),
                  expected)
            << offset;
        // Back to the application that was in front, after a refusal too.
        EXPECT_EQ(bed.session.core().frontmost().bundleIdentifier, SessionCore::otherBundleID) << offset;
        EXPECT_FALSE(bed.runtime->insertionBusy());
    }
}

TEST(NativeWrites, NeverWritesWithoutTheKeystrokeGuard) {
    // Allowed to post keys but not to listen to them: the tap cannot run.
    NativeWriteBed bed({.body = planBody, .grants = "accessibility,post"});
    auto outcome = bed.finishWrite(
        bed.runtime->nativeWrites().insertInteractively(bed.session.noteUUID(), EndPosition{}, "x", std::nullopt));
    EXPECT_EQ(outcome, "EDITOR_UNAVAILABLE: 编辑增强暂时不能写入。");
    EXPECT_EQ(bed.text(), "Plan\nab");
    EXPECT_FALSE(bed.runtime->insertionBusy());
}

// An interactive write goes in at Notes' caret: into another note than the one open, or with Notes not in
// front, nothing is written, and the caller hears which note is open, or that none has the caret.
TEST(NativeWrites, AnInteractiveWriteIntoANoteNotOpenSaysWhichIsAndHowToGoOn) {
    OtherNoteWriteBed bed;
    auto interactive = [&] {
        return bed.finishWrite(bed.runtime->nativeWrites().insertInteractively(bed.other, EndPosition{}, "x", std::nullopt));
    };
    EXPECT_EQ(interactive(), "CONFLICT: 交互写入写在备忘录正文的光标处，但备忘录里打开的是「Plan」，不是「日记」，没有写入。"
                             "请先打开「日记」（velloran open），再写入。");
    bed.session.hands().activate(std::string(SessionCore::otherBundleID));
    EXPECT_EQ(interactive(), "CONFLICT: 交互写入写在备忘录正文的光标处，但备忘录不在前台，或正文里没有光标，没有写入。"
                             "请在备忘录里点进「日记」的正文，再写入。");
    EXPECT_EQ(bed.text(), "Plan\nab");
    EXPECT_EQ(bed.otherText(), "日记\ncd");
    EXPECT_FALSE(bed.runtime->insertionBusy());
}

TEST(NativeWrites, ClicksIntoANoteThatDoesNotTakeTheFocusAtMostEvery1_5SecondsFrom0_6AndGivesUpAt6) {
    NativeWriteBed bed({.body = planBody, .otherNotes = {{"Other\ncd", {ParsedRun{.length = 8}}}}});
    // The body never answers as focused, whatever is clicked.
    bed.accessibility->bodyAnswers.emplace("AXValue", AXResult<SessionValue>(AXError::cannotComplete));
    const auto start = bed.session.clock().monotonicNow();
    std::vector<double> clickTimes;
    size_t seen = 0;
    std::string outcome = outcomeOf(bed.session.tasks(),
                                    bed.runtime->nativeWrites().presentForWriting(bed.session.otherUUIDs().front()),
                                    [&] {
                                        bed.session.advance(0.05);
                                        for (; seen < bed.posting->clicks.size(); ++seen)
                                            if (bed.posting->clicks[seen].down)
                                                clickTimes.push_back(std::round(
                                                    std::chrono::duration<double>(bed.session.clock().monotonicNow() - start).count() * 100) / 100);
                                    });
    EXPECT_EQ(outcome, "PERMISSION_AX: 没能在备忘录里打开并聚焦这条笔记。");
    EXPECT_EQ(clickTimes, (std::vector<double>{0.75, 2.4, 4.05, 5.7}));
    EXPECT_EQ(bed.session.observe().uuid, bed.session.otherUUIDs().front());
    ASSERT_FALSE(bed.log->entries().empty());
    EXPECT_EQ(bed.log->entries().back().message, "笔记没能打开以写入 clicked=true reason=无法读取正文与选区。");
}

TEST(NativeWrites, AnAppendToANoteThatNeverShowsIsUnavailableAndTheLogSaysWhy) {
    NativeWriteBed bed({.body = planBody, .otherNotes = {{"Other\ncd", {ParsedRun{.length = 8}}}}});
    bed.accessibility->bodyAnswers.emplace("AXValue", AXResult<SessionValue>(AXError::cannotComplete));
    auto& writes = bed.runtime->nativeWrites();
    std::string outcome = bed.finishWrite(writes.appendNatively(bed.session.otherUUIDs().front(), "x", std::nullopt));
    EXPECT_EQ(outcome, "EDITOR_UNAVAILABLE: 编辑增强暂时不能写入。");
    ASSERT_FALSE(bed.log->entries().empty());
    EXPECT_EQ(bed.log->entries().back().message, "原生写入不可用 reason=没能在备忘录里打开并聚焦这条笔记。");
}

// The user types in one note at a key every 60 ms while a client's write brings another on screen: the
// keys wait from before that note shows and land in the note they were typed in, where they were typed;
// the other note gets only the written text.
TEST(NativeWrites, KeysTypedWhileAWriteBringsAnotherNoteOnScreenLandInTheirOwnNote) {
    OtherNoteWriteBed bed;
    bed.session.hands().select({7_u16, 0_u16});
    bed.session.settle();
    const std::string keys = "abcdefgh";
    size_t typed = 0;
    long steps = 0;
    auto typeNext = [&] {
        bed.session.hands().type(keys.substr(typed++, 1));
        bed.session.settle();
    };
    typeNext();
    std::string outcome = outcomeOf(bed.session.tasks(), bed.appendToOther(), [&] {
        if (++steps % 12 == 0 && typed < keys.size()) typeNext();
        bed.session.advance(0.005);
    }, 2000);
    EXPECT_EQ(outcome, "no failure");
    EXPECT_EQ(typed, keys.size()) << "the write was over before the user stopped typing";
    while (typed < keys.size()) typeNext();
    bed.session.advance(1);
    EXPECT_EQ(bed.otherText(), "日记\ncd\n新的一行\n");
    // The user's note is back, and the focus check (stopped here) lets its keys go.
    EXPECT_EQ(bed.session.observe().uuid, bed.session.noteUUID());
    bed.focusCheck();
    EXPECT_EQ(bed.text(), "Plan\nababcdefgh");
    EXPECT_EQ(bed.runtime->keys().held().count(), 0u);
}

// A client appends to the note the user types in at a key every 60 ms: the append waits for them to
// pause, holding none of their keys; when they type on for seconds, the client is told so.
TEST(NativeWrites, AnAppendToTheNoteTheUserTypesInWaitsForAPauseAndHoldsNoKey) {
    struct Case {
        const char* name;
        size_t keys;
        std::string outcome;
        std::string appended;
    };
    const Case cases[] = {
        {"a pause after 8 keys", 8, "no failure", "\n新的一行\n"},
        {"typing on", 100, "CONFLICT: " + std::string(NativeWrites::typingMessage), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeWriteBed bed;
        ASSERT_TRUE(bed.runtime->keys().start());
        bed.session.hands().select({7_u16, 0_u16});
        bed.session.settle();
        bed.actions().notesAX().capture();  // as the focus check (stopped here) would
        std::string typed;
        size_t mostHeld = 0;
        long steps = 0;
        auto typeNext = [&] {
            typed += static_cast<char>('a' + typed.size() % 26);
            bed.session.hands().type(typed.substr(typed.size() - 1));
            bed.session.settle();
        };
        typeNext();
        std::string outcome = outcomeOf(bed.session.tasks(),
                                        NativeWriteBed::discardingValue(
                                            bed.runtime->nativeWrites().appendNatively("Plan", "新的一行", std::nullopt)),
                                        [&] {
                                            if (++steps % 12 == 0 && typed.size() < c.keys) typeNext();
                                            mostHeld = std::max(mostHeld, bed.runtime->keys().held().count());
                                            bed.session.advance(0.005);
                                        },
                                        2000);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(mostHeld, 0u);
        bed.session.advance(0.5);
        EXPECT_EQ(bed.text(), "Plan\nab" + typed + c.appended);
    }
}

// Notes shows the user's note again some time after the write asked for it: keys typed meanwhile,
// with the written note still on screen, land in the user's note behind those that waited for it.
TEST(NativeWrites, KeysTypedWhileTheUsersNoteComesBackLandInIt) {
    OtherNoteWriteBed bed;
    bed.session.hands().select({6_u16, 0_u16});
    bed.session.settle();
    const std::string usersLink = NoteRef{.uuid = bed.session.noteUUID()}.notesURL();
    bed.workspace->holdsOpen = [&](const std::string& url) { return url == usersLink; };
    std::string typed;
    auto type = [&](const std::string& key) {
        bed.session.hands().type(key);
        bed.session.settle();
        typed += key;
    };
    std::string outcome = outcomeOf(bed.session.tasks(), bed.appendToOther(), [&] {
        if (typed.empty()) type("x");
        if (bed.workspace->heldOpen && typed == "x") type("y");
        else if (bed.workspace->heldOpen) bed.workspace->letOpen();
        bed.session.advance(0.005);
    }, 2000);
    EXPECT_EQ(outcome, "no failure");
    ASSERT_EQ(typed.substr(0, 1), "x");
    // The write answered before the user's note was back: the user types on meanwhile.
    if (typed == "x") type("y");
    bed.workspace->letOpen();
    bed.session.advance(1);
    EXPECT_EQ(bed.session.observe().uuid, bed.session.noteUUID());
    bed.focusCheck();
    EXPECT_EQ(bed.otherText(), "日记\ncd\n新的一行\n");
    EXPECT_EQ(bed.text(), "Plan\naxyb") << "where the caret stood when the write began";
    EXPECT_EQ(bed.runtime->keys().held().count(), 0u);
}

// The user goes to another application while the write shows its note, and comes back once the write
// gave up: Notes, its focus kept on the written note, would take their keys there. Their note comes back
// first, and the keys typed in it before and after land in it, in order.
TEST(NativeWrites, AUserAwayDuringAWriteComesBackToTheirOwnNote) {
    OtherNoteWriteBed bed;
    // Running, as for the user: its focus checks follow them away and back.
    bed.start();
    bed.session.hands().select({7_u16, 0_u16});
    bed.session.settle();
    std::string typed;
    int away = 0;  // steps of 5 ms spent in the other application
    auto user = [&] {
        if (typed.empty()) {
            bed.session.hands().type("x");
            typed = "x";
        } else if (typed == "x" && bed.session.observe().uuid == bed.other) {
            bed.session.hands().activate(std::string(SessionCore::otherBundleID));
            typed = "x>";
        } else if (typed == "x>" && ++away == 2000) {
            bed.session.hands().activate("com.apple.Notes");
            bed.session.advance(0.06);
            bed.session.hands().type("W");
            typed = "x>W";
        }
        bed.session.advance(0.005);
    };
    auto outcome = outcomeOf(bed.session.tasks(), bed.appendToOther(), user, 4000);
    while (typed != "x>W") user();
    bed.session.advance(1);
    // The written note never showed with the user away: the editor took nothing, and said so.
    EXPECT_EQ(outcome, VelloranError::editorUnavailable.description());
    EXPECT_EQ(bed.session.observe().uuid, bed.session.noteUUID());
    EXPECT_EQ(bed.otherText(), "日记\ncd");
    EXPECT_EQ(bed.text(), "Plan\nabxW");
    EXPECT_EQ(bed.runtime->keys().held().count(), 0u);
}

// A write long enough to use most of the 30 s its hold on the user's keys has, ending with the user in
// another application: the wait for them holds their keys on a deadline of its own, so that a key they
// type as they come back, while Notes still shows the written note, is their own note's all the same.
TEST(NativeWrites, AUserAwayAsALongWriteEndsStillComesBackToTheirOwnNote) {
    OtherNoteWriteBed bed;
    // Running: coming back to Notes, the user is seen in its body before the key they type then.
    bed.start();
    bed.session.hands().select({7_u16, 0_u16});
    bed.session.hands().setFaults({"delay-paste"});
    bed.session.settle();
    bool pasted = false;
    bed.accessibility->afterAction = [&](const AXElement&, std::string_view action) { pasted = pasted || action == "AXPress"; };
    // The user types x in Plan, is away while the paste lands (20 s), back until the text has shown for
    // half a second, away again (12 s), and types W the moment they are back.
    enum class Step { typing, writing, away, back, awayAgain, done } step = Step::typing;
    int away = 0;  // steps of 5 ms
    int back = 0;
    auto user = [&] {
        const auto shows = bed.session.observe();
        if (step == Step::typing) {
            bed.session.hands().type("x");
            step = Step::writing;
        } else if (step == Step::writing && pasted) {
            bed.session.hands().activate(std::string(SessionCore::otherBundleID));
            step = Step::away;
        } else if (step == Step::away && ++away == 4000) {
            bed.session.hands().activate("com.apple.Notes");
            step = Step::back;
        } else if (step == Step::back && shows.body.text.find("新的一行") != std::string::npos && ++back == 100) {
            bed.session.hands().activate(std::string(SessionCore::otherBundleID));
            away = 0;
            step = Step::awayAgain;
        } else if (step == Step::awayAgain && ++away == 2400) {
            bed.session.hands().activate("com.apple.Notes");
            bed.session.hands().type("W");
            step = Step::done;
        }
        bed.session.advance(0.005);
    };
    outcomeOf(bed.session.tasks(), bed.appendToOther(), user, 10000);
    while (step != Step::done) user();
    bed.session.advance(3);
    bed.focusCheck();
    EXPECT_EQ(bed.session.observe().uuid, bed.session.noteUUID());
    EXPECT_EQ(bed.text(), "Plan\nabxW");
    EXPECT_EQ(bed.otherText().find('W'), std::string::npos);
    EXPECT_EQ(bed.runtime->keys().held().count(), 0u);
}

// The user leaves the written note for a third one while the write goes on and types there: those keys
// are that note's, the user stays where they went, and is told there which note the others wait for.
TEST(NativeWrites, KeysTypedInANoteTheUserOpensDuringAWriteStayInIt) {
    OtherNoteWriteBed bed({ParsedNote{"第三条\nef", {}}});
    const std::string third = bed.session.otherUUIDs().at(1);
    // The tap is the running editor's, as the focus check that lets the x go is: a write's own tap goes
    // with the write, and keys still kept then with it.
    ASSERT_TRUE(bed.runtime->keys().start());
    bed.session.hands().select({7_u16, 0_u16});
    bed.session.settle();
    std::string typed;
    std::string outcome = outcomeOf(bed.session.tasks(), bed.appendToOther(), [&] {
        if (typed.empty()) {
            bed.session.hands().type("x");
            typed = "x";
        } else if (typed == "x" && bed.session.observe().uuid == bed.other) {
            bed.session.hands().openNote(third);
            bed.session.hands().type("z");
            typed = "xz";
        }
        bed.session.advance(0.005);
    }, 2000);
    ASSERT_EQ(typed, "xz") << outcome;
    bed.session.advance(1);
    EXPECT_EQ(bed.session.observe().uuid, third) << "not taken back to the first note";
    bed.focusCheck();
    EXPECT_NE(bed.text().find('z'), std::string::npos) << bed.text();
    EXPECT_EQ(bed.actions().library().store().editorDocumentState(bed.session.noteUUID()).text(), "Plan\nab");
    EXPECT_EQ(bed.runtime->keys().held().count(), 1u) << "the x waits for the first note";
    EXPECT_TRUE(bed.runtime->panels().isVisible());
    EXPECT_EQ(bed.runtime->panels().message(), CaretMessage::keysWaitingMessage("Plan"));
}

// The caller is told the user left the note, not that someone changed it, and that nothing went in.
TEST(NativeWrites, AWriteTheUserLeftTheNoteBeforeItsFirstEditSaysSo) {
    OtherNoteWriteBed bed({ParsedNote{"第三条\nef", {}}});
    const std::string third = bed.session.otherUUIDs().at(1);
    // The note opens at the next read of the focus once the note's backup was read.
    std::atomic<bool> armed = false;
    bool opened = false;
    bed.originals->whileAnswering = [&] { armed = true; };
    bed.accessibility->attributeChange = [&](std::string_view name, AXResult<SessionValue>&) {
        if (opened || !armed || name != "AXFocusedUIElement") return;
        opened = true;
        bed.session.hands().openNote(third);
    };
    std::string outcome = bed.finishWrite(bed.appendToOther());
    ASSERT_TRUE(opened) << outcome;
    EXPECT_EQ(outcome, "CONFLICT: 笔记「日记」写入时，备忘录里换到了别的笔记或别的程序，没有写入，笔记保持原样。请稍后重试。");
    bed.accessibility->attributeChange = nullptr;
    bed.session.advance(1);
    EXPECT_EQ(bed.otherText(), "日记\ncd");
}

// The user opens another note as the write's paste goes in: the paste cannot be read back, and the caller
// is told the user left the note and that part of the write may be in it, not only that a read failed.
TEST(NativeWrites, AWriteWhosePasteTheUserLeftTheNoteDuringSaysSo) {
    NativeWriteBed bed({.body = planBody, .otherNotes = {{"第三条\nef", {}}}});
    const std::string third = bed.session.otherUUIDs().at(0);
    bool opened = false;
    bed.accessibility->afterAction = [&](const AXElement&, std::string_view action) {
        if (opened || action != "AXPress") return;
        opened = true;
        bed.session.hands().openNote(third);
    };
    std::string outcome = bed.finishWrite(bed.runtime->nativeWrites().appendNatively(bed.session.noteUUID(), "新的一行", std::nullopt));
    ASSERT_TRUE(opened) << outcome;
    EXPECT_EQ(outcome, "CONFLICT: 笔记「Plan」写入时，备忘录里换到了别的笔记或别的程序，写入中途停止，无法确认是否已写入一部分，请先检查这条笔记。");
    bed.accessibility->afterAction = nullptr;
}

// The editor is paused or turned off as a write's paste goes in: the write stops and takes back what it
// wrote, and the caller is told it stopped, not that it dragged on past its time.
TEST(NativeWrites, AWriteTheEditorStoppedUnderSaysItStopped) {
    NativeWriteBed bed;
    bool stopped = false;
    bed.accessibility->afterAction = [&](const AXElement&, std::string_view action) {
        if (stopped || action != "AXPress") return;
        stopped = true;
        bed.runtime->stop();
    };
    std::string outcome = bed.finishWrite(bed.runtime->nativeWrites().appendNatively(bed.session.noteUUID(), "新的一行", std::nullopt));
    ASSERT_TRUE(stopped) << outcome;
    EXPECT_EQ(outcome, "WRITE_FAILED: 写入已停止，请检查当前笔记。 本次插入已撤销。");
    bed.accessibility->afterAction = nullptr;
}

TEST(NativeWrites, CreationWithOnlyATitleMakesTheNoteByScriptAndNothingElse) {
    NativeWriteBed bed;
    bed.scripts->answer = StoreReader().metaForUUID(bed.session.noteUUID());
    std::string outcome = bed.finish([](NativeWriteBed* bed) -> Task<void> {
        auto created =
            co_await bed->runtime->nativeWrites().createNatively("Notes", "# 只有标题\n\n  \n", std::nullopt, false);
        EXPECT_FALSE(created.notice);
    }(&bed));
    EXPECT_EQ(outcome, "no failure");
    EXPECT_EQ(bed.scripts->created(), (std::vector<RecordedScriptNotes::Creation>{{"Notes", "# 只有标题\n", std::nullopt, false}}));
    EXPECT_TRUE(bed.scripts->appended().empty());
    EXPECT_TRUE(bed.posting->keys.empty());
}

TEST(NativeWrites, CreationFallsBackToAScriptAppendWithANoticeWhenTheNoteNeverTookTheFocus) {
    NativeWriteBed bed;
    // A note the window cannot open: the body write fails before anything of the note was read.
    bed.scripts->answer.ref.uuid = newUUIDString();
    std::optional<NativeWrites::NativeCreation> created;
    std::string outcome = bed.finishWrite([](NativeWriteBed* bed, std::optional<NativeWrites::NativeCreation>* created) -> Task<void> {
        *created = co_await bed->runtime->nativeWrites().createNatively("Notes", "正文一行", "新笔记", false);
    }(&bed, &created));
    ASSERT_EQ(outcome, "no failure");
    EXPECT_EQ(bed.scripts->created(), (std::vector<RecordedScriptNotes::Creation>{{"Notes", "# 新笔记\n", std::nullopt, false}}));
    EXPECT_EQ(bed.scripts->appended(), (std::vector<std::string>{bed.scripts->answer.ref.uuid + ": 正文一行"}));
    EXPECT_EQ(created->notice, "没能在备忘录里原位插入（没能在备忘录里打开并聚焦这条笔记。），已改用后台写入，部分格式在 iPhone 上可能显示不正常。");
    EXPECT_EQ(bed.fallbacksLogged(), 1u);
    EXPECT_EQ(bed.log->entries().back().message, "原生写入改走后台 code=PERMISSION_AX");
}

// Neither way put the body in: the caller hears that the note stands with its title alone, and both
// reasons, not only the last one's.
TEST(NativeWrites, ACreationWhoseBodyNeitherWayWentInSaysTheNoteHoldsItsTitleAlone) {
    NativeWriteBed bed;
    bed.scripts->answer.ref.uuid = newUUIDString();
    bed.scripts->answer.title = "新笔记";
    bed.scripts->appendFailure = VelloranError::readFailed("写入备忘录失败，请确认备忘录正常运行后重试。");
    EXPECT_EQ(bed.finishWrite(bed.runtime->nativeWrites().createNatively("Notes", "正文一行", "新笔记", false)),
              "READ_FAILED: 笔记「新笔记」已新建，只有标题：正文没能在备忘录里原位插入（没能在备忘录里打开并聚焦这条笔记。），"
              "改用后台写入也没有成功（写入备忘录失败，请确认备忘录正常运行后重试。）。");
    EXPECT_EQ(bed.scripts->appended().size(), 1u);
}

TEST(NativeWrites, ACreationGivenUpOnFallsBackToNothing) {
    NativeWriteBed bed;
    bed.scripts->answer.ref.uuid = newUUIDString();
    auto stop = std::make_shared<InsertStop>();
    stop->stop(InsertStop::Reason::timedOut);
    EXPECT_EQ(bed.finishWrite(bed.runtime->nativeWrites().createNatively("Notes", "正文", "新笔记", false, stop)),
              "WRITE_FAILED: 写入已超时，请检查当前笔记。");
    EXPECT_TRUE(bed.scripts->appended().empty());
    EXPECT_EQ(bed.fallbacksLogged(), 0u);
}

}  // namespace
}  // namespace velloran
