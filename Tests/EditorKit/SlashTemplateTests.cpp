// Templates in the slash menu: loaded in the background and offered by their initials.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/SQLiteDatabase.h"
#include "Tests/EditorKit/RecordedScriptNotes.h"
#include "Tests/EditorKit/TemplateBed.h"
#include "Tests/EditorKit/TypingBed.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/FailedCalls.h"
#include "Tests/Support/Gate.h"

using namespace velloran;

namespace {

// Refused as RefusedScripts refuses, once the test lets the creation go on.
class HeldRefusal : public RefusedScripts {
public:
    WriteResult create(const std::string& folder, const std::string& markdown, const std::optional<std::string>& title,
                       bool createFolder) const override {
        reached = true;
        release.wait();
        return RefusedScripts::create(folder, markdown, title, createFolder);
    }
    mutable std::atomic<bool> reached = false;
    mutable Gate release;
};

// Script creations recorded; the first one puts the library in read-only mode, as the user may while
// the built-in templates are being made.
class ReadOnlyAfterOneCreation : public RecordedScriptNotes {
public:
    explicit ReadOnlyAfterOneCreation(std::atomic<bool>& readOnly) : readOnly_(readOnly) {}
    WriteResult create(const std::string& folder, const std::string& markdown, const std::optional<std::string>& title,
                       bool createFolder) const override {
        auto result = RecordedScriptNotes::create(folder, markdown, title, createFolder);
        readOnly_ = true;
        return result;
    }

private:
    std::atomic<bool>& readOnly_;
};

// Script creations recorded, the first two once the test lets each go on; `reached` counts those begun.
class HeldCreations : public RecordedScriptNotes {
public:
    WriteResult create(const std::string& folder, const std::string& markdown, const std::optional<std::string>& title,
                       bool createFolder) const override {
        int index = reached++;
        if (index < 2) release[index].wait();
        return RecordedScriptNotes::create(folder, markdown, title, createFolder);
    }
    mutable std::atomic<int> reached = 0;
    mutable Gate release[2];
};

// The text the open slash menu shows in place of its rows.
std::string menuSays(TemplateBed& bed) {
    auto drawn = bed.runtime->slashMenu().slashPanel().panel()->render();
    return drawn.children.empty() ? "" : drawn.children.front().title;
}

}  // namespace

// At a first launch the built-ins take a script run each: a query typed meanwhile is told they are being
// made, and finds each as soon as it is made.
TEST(SlashTemplates, WhileTheBuiltinsAreMadeTheMenuSaysSoAndOffersEachOnceMade) {
    TemplateBed bed;
    bed.type("/rb");
    ASSERT_TRUE(bed.runtime->slashMenu().shows());
    EXPECT_TRUE(bed.listed().empty());
    EXPECT_EQ(menuSays(bed), SlashPanel::emptyText) << "the built-ins could not be made";

    auto held = std::make_shared<HeldCreations>();
    bed.runtime->useScriptedNotes(held);
    bed.runtime->editorTemplates().refreshTemplates();
    auto reached = [&](int count) {
        return eventually([&] {
            bed.session.loop().runUntilIdle();
            return held->reached.load() == count;
        });
    };
    ASSERT_TRUE(reached(1));
    bed.runtime->process();
    EXPECT_TRUE(bed.runtime->slashMenu().shows());
    EXPECT_EQ(menuSays(bed), SlashPanel::templatesComingText);

    // The first missing built-in, 日报, is made; the next, 选题卡, is on its way.
    std::string daily;
    {
        LibraryWriter library(bed.session.database(), OpenExisting{});
        daily = library.addNote({.title = "日报", .folder = bed.templatesFolder, .account = bed.account, .created = 30,
                                 .modified = 30, .body = ParsedNote{"日报\n今日完成\n", {}}})
                    .uuid;
    }
    held->release[0].open();
    ASSERT_TRUE(reached(2));
    bed.runtime->process();
    EXPECT_EQ(bed.listed(), (std::vector<std::string>{"template:" + daily}));
    EXPECT_TRUE(bed.runtime->editorTemplates().creatingBuiltins());

    {
        LibraryWriter library(bed.session.database(), OpenExisting{});
        library.addNote({.title = "选题卡", .folder = bed.templatesFolder, .account = bed.account, .created = 31,
                         .modified = 31, .body = ParsedNote{"选题卡\n选题\n", {}}});
    }
    held->release[1].open();
    bed.session.settle();
    EXPECT_EQ(held->created().size(), 2u);
    EXPECT_FALSE(bed.runtime->editorTemplates().creatingBuiltins());
    std::vector<std::string> offered;
    for (const auto& item : bed.runtime->editorTemplates().templateItems()) offered.push_back(item.title);
    EXPECT_EQ(offered, (std::vector<std::string>{"会议记录", "日报", "选题卡"})) << "the list is read again after each";

    bed.type("zzz");
    EXPECT_EQ(menuSays(bed), SlashPanel::emptyText) << "once they are made, nothing matches";
}

// A Return typed quickly after the first query, while the templates load and the menu lists nothing yet:
// it waits for the list, the keys typed after it with it, and then chooses what the list names, or ends
// the line when the list names nothing.
TEST(SlashTemplates, AReturnOnTheMenuWhileTheTemplatesLoadWaitsForTheList) {
    for (bool madeMeanwhile : {true, false}) {
        SCOPED_TRACE(madeMeanwhile ? "日报 made meanwhile" : "nothing named");
        TemplateBed bed;
        bed.type("/rb");
        ASSERT_TRUE(bed.runtime->slashMenu().shows());
        ASSERT_TRUE(bed.listed().empty());

        auto held = std::make_shared<HeldCreations>();
        bed.runtime->useScriptedNotes(held);
        bed.runtime->editorTemplates().refreshTemplates();
        // The creation waits on the pool, so nothing may wait for the pool to be idle meanwhile.
        auto turn = [&] {
            bed.session.clock().advance(0.05);
            bed.session.loop().runUntilIdle();
        };
        ASSERT_TRUE(eventually([&] {
            turn();
            return held->reached.load() == 1;
        }));
        bed.session.hands().key(USKeyboard::returnKey);
        turn();
        bed.session.hands().type("X");
        for (int i = 0; i < 20; ++i) turn();
        EXPECT_EQ(bed.text(), "Plan\n/rb\n尾") << "the Return and the key after it wait";

        if (madeMeanwhile) {
            LibraryWriter library(bed.session.database(), OpenExisting{});
            library.addNote({.title = "日报", .folder = bed.templatesFolder, .account = bed.account, .created = 30,
                             .modified = 30, .body = ParsedNote{"日报\n今日完成：{{cursor}}\n", {}}});
        }
        held->release[0].open();
        held->release[1].open();
        const std::string expected = madeMeanwhile ? "Plan\n日报\n今日完成：X\n尾" : "Plan\n/rb\nX\n尾";
        bed.session.advanceUntil([&] { return bed.text() == expected; }, 10, 0.1);
        EXPECT_EQ(bed.text(), expected);
        EXPECT_EQ(bed.runtime->keys().held().count(), 0u);
    }
}

TEST(SlashTemplates, LoadedAlthoughTheBuiltinsCouldNotBeMadeAndFoundByTheirInitials) {
    TemplateBed bed;
    ASSERT_EQ(bed.runtime->editorTemplates().templateItems().size(), 1u);
    EXPECT_EQ(bed.runtime->editorTemplates().templateItems().front().title, "会议记录");
    EXPECT_EQ(bed.runtime->status(), "没有自动化权限。") << "the built-ins' failure still shows";

    for (const char* typed : {"/hyjl", " /mb", " /template"}) {
        bed.type(typed);
        ASSERT_EQ(bed.listed(), (std::vector<std::string>{"template:" + bed.templateUUID})) << typed;
        EXPECT_EQ(bed.runtime->slashMenu().slashItems().front().group, "模板");
    }
}

TEST(SlashTemplates, AListThatCannotBeReadIsToldBesideTheCaretAndTheOldOneStays) {
    TemplateBed bed;
    SQLiteDatabase(bed.session.database().string()).write([](SQLiteConnection& db) {
        db.execute("DROP TABLE ZICCLOUDSYNCINGOBJECT");
    });
    bed.type("/");
    EXPECT_EQ(bed.runtime->status(), EditorTemplates::templatesUnreadableStatus);
    EXPECT_TRUE(bed.runtime->panels().isVisible()) << "where the user types, not only in the status menu";
    EXPECT_EQ(bed.runtime->panels().message(), EditorTemplates::templatesUnreadableStatus);
    EXPECT_EQ(bed.runtime->editorTemplates().templateItems().size(), 1u);
}

// A template note that cannot be read is left out of the menu, and the user told which it is at each
// new query.
TEST(SlashTemplates, ATemplateThatCannotBeReadIsNamedBesideTheCaretAndTheOthersListed) {
    TemplateBed bed;
    LibraryWriter(bed.session.database(), OpenExisting{})
        .addNote({.title = "周报", .folder = bed.templatesFolder, .account = bed.account, .modified = 20,
                  .storedBody = std::vector<uint8_t>{0x1f, 0x8b, 1, 2, 3}});
    const std::string told = "模板「周报」无法读取（笔记正文解压失败），没有放进斜杠菜单。";
    bed.type("/");
    EXPECT_EQ(bed.runtime->status(), told);
    EXPECT_EQ(bed.runtime->panels().message(), told);
    auto listed = bed.listed();
    EXPECT_NE(std::find(listed.begin(), listed.end(), "template:" + bed.templateUUID), listed.end());
    EXPECT_EQ(bed.runtime->editorTemplates().templateItems().size(), 1u);

    bed.key(USKeyboard::escape);
    EXPECT_FALSE(bed.runtime->panels().isVisible());
    bed.type("x /");
    EXPECT_EQ(bed.runtime->status(), told);
    EXPECT_EQ(bed.runtime->panels().message(), told);
}

TEST(SlashTemplates, ReadOnlyModeComingOnWhileTheBuiltinsAreMadeStopsTheNextCreation) {
    std::shared_ptr<ReadOnlyAfterOneCreation> scripts;
    TemplateBed bed("会议记录\n时间：{{date}}\n议题：{{cursor}}\n", [&](TemplateBed& made) {
        scripts = std::make_shared<ReadOnlyAfterOneCreation>(made.readOnly);
        return scripts;
    });
    ASSERT_GT(TemplateCatalog::builtins.size(), 1u);
    EXPECT_EQ(scripts->created().size(), 1u);
    EXPECT_EQ(bed.runtime->status(), VelloranError::readOnlyMode.message);
    EXPECT_EQ(bed.runtime->editorTemplates().templateItems().size(), 1u) << "the user's own template still loads";
}

TEST(SlashTemplates, TheBuiltinsFailureLeavesTheStatusOfALaterReload) {
    TemplateBed bed;
    auto held = std::make_shared<HeldRefusal>();
    bed.runtime->useScriptedNotes(held);
    bed.runtime->reload();  // loads the templates again: the built-ins' creation waits
    ASSERT_TRUE(eventually([&] {
        bed.session.loop().runUntilIdle();
        return held->reached.load();
    }));

    bed.settings->setPaused(true);
    bed.runtime->reload();
    held->release.open();
    bed.session.settle();
    EXPECT_EQ(bed.runtime->status(), EditorRuntime::pausedStatus) << "the failure came from the run the reload ended";
    EXPECT_EQ(bed.runtime->editorTemplates().templateItems().size(), 1u);
}

TEST(SlashTemplates, HiddenTemplatesAndAMissingOne) {
    TemplateBed bed;
    bed.settings->setHiddenCommands("templates");
    bed.type("/mb");
    EXPECT_TRUE(bed.listed().empty()) << "every template command hidden";

    auto gone = SlashCommand{.id = "template:0E0A1B2C-0000-0000-0000-000000000000", .title = "周报", .group = "模板"};
    EXPECT_EQ(bed.finish(bed.runtime->slashMenu().executeSlash(gone, {5_u16, 3_u16}, bed.capture())), "NOT_FOUND: 找不到模板。");
    EXPECT_EQ(bed.text(), "Plan\n/mb\n尾");
}

TEST(SlashTemplates, EverySpaceOfATemplateLandsAsWritten) {
    const std::string spaced = "p  q\n lead\na\tb\nx\u00A0\u00A0y\n全\u3000\u3000角\ntrail  ";
    TemplateBed bed("空白\n" + spaced + "\n");
    bed.type("/kb");
    auto command = SlashCommand{.id = "template:" + bed.templateUUID, .title = "空白", .group = "模板"};
    EXPECT_EQ(bed.finish(bed.runtime->slashMenu().executeSlash(command, {5_u16, 3_u16}, bed.capture())), "no failure");
    // The template takes the command's line: no empty line is left after it.
    EXPECT_EQ(bed.text(), "Plan\n空白\n" + spaced + "\n尾");
}

TEST(SlashTemplates, OneUndoTakesATemplateBackWithTheFormatsItsInsertionApplied) {
    // The checklist is pressed after the paste.
    TemplateBed bed(ParsedNote{"清单\n买菜\n", {ParsedRun{.length = 3}, ParsedRun{.length = 3, .styleType = StoredStyle::checklist, .checklistDone = 0}}},
                    [](TemplateBed&) { return std::make_shared<RefusedScripts>(); });
    bed.type("/qd");
    auto typed = bed.session.observe().body;
    auto command = SlashCommand{.id = "template:" + bed.templateUUID, .title = "清单", .group = "模板"};
    ASSERT_EQ(bed.finish(bed.runtime->slashMenu().executeSlash(command, {5_u16, 3_u16}, bed.capture())), "no failure");
    ASSERT_EQ(bed.text(), "Plan\n清单\n买菜\n尾");
    EXPECT_EQ(bed.runAt(8).styleType, StoredStyle::checklist);
    bed.key(USKeyboard::z, EventFlags::command);
    EXPECT_EQ(bed.session.observe().body, typed) << "the query is back as typed";
}

// Counting the note's attachments by script takes Notes a few hundred milliseconds, which keys typed after
// the Return would wait for: it is done as the query opens the menu, and the template takes that count,
// unless an edit went to Notes since or the count failed.
TEST(SlashTemplates, TheAttachmentsCountedAsTheQueryOpensTheMenuServeItsTemplate) {
    {
        TemplateBed bed;
        bed.type("/hyjl");
        ASSERT_TRUE(bed.runtime->slashMenu().shows());
        bed.session.settle();
        EXPECT_EQ(bed.attachmentCounts->load(), 1) << "counted as the menu opened";
        bed.key(USKeyboard::returnKey);
        bed.session.advanceUntil([&] { return bed.attachmentCounts->load() >= 2; }, 10, 0.1);
        bed.session.advance(1);
        EXPECT_TRUE(bed.text().starts_with("Plan\n会议记录\n时间：")) << bed.text();
        EXPECT_EQ(bed.attachmentCounts->load(), 2) << "counted again only to check the note after the paste";
        EXPECT_EQ(bed.failuresLogged(), 0u);
    }
    struct Case {
        const char* name;
        std::optional<int64_t> count;
        uint64_t editsSince;
        const char* outcome;
    };
    const Case cases[] = {
        {"the count taken", 7, 0, "READ_FAILED: 写入后的附件或原有格式校验失败。"},
        {"an edit sent since", 7, 1, "no failure"},
        {"the count failed", std::nullopt, 0, "no failure"},
    };
    for (const auto& [name, count, editsSince, outcome] : cases) {
        SCOPED_TRACE(name);
        TemplateBed bed;
        bed.type("/hyjl");
        auto ahead = std::make_shared<AttachmentCountAhead>(AttachmentCountAhead{
            .uuid = bed.capture().uuid, .editsSent = bed.actions().editsSent() - editsSince, .count = count, .ended = true});
        auto command = SlashCommand{.id = "template:" + bed.templateUUID, .title = "会议记录", .group = "模板"};
        // A failed check takes the template back, which takes its time.
        auto told = outcomeOf(bed.session.tasks(), bed.runtime->slashMenu().executeSlash(command, {5_u16, 5_u16}, bed.capture(), ahead),
                              [&] { bed.session.advance(0.05); }, 400);
        EXPECT_TRUE(told.starts_with(outcome)) << told;
    }
}

// Each call to the session from the Return on the menu to the end of the template's insertion fails in
// turn, answered with an error or timed out: nothing reaches the failure boundary, the edit ends, and the note holds the whole template or the
// query as typed, told beside the caret and in the log; or, when the menu could not be told of the Return,
// Notes had it as a line break, as any key the editor cannot place. A key typed after reaches the note.
// The run makes some 1100 calls, most of them readings of the focus repeated as the write waits for Notes:
// the first 12, the first of each stretch of another method and one in 41 are failed (some 85 runs; a test for
// each kind of failure).
namespace {

void templateWithEachCallFailing(FailedCalls::Kind kind) {
    FailedCalls calls;
    BoundaryReports boundary;
    const ParsedNote meeting{"会议记录\n议题：{{cursor}}\n", {}};
    const std::string before = "Plan\n/hyjl\n尾";
    const std::string returnPassed = "Plan\n/hyjl\n\n尾";
    const std::string whole = "Plan\n会议记录\n议题：\n尾";
    calls.failInTurn(12, 41, kind, [&](uint64_t failing, FailedCalls::Kind failed) {
        TemplateBed bed(meeting, [](TemplateBed&) { return std::make_shared<RecordedScriptNotes>(); }, {},
                        ParsedNote{"Plan\n\n尾", {}}, calls.channel());
        bed.type("/hyjl");
        ASSERT_TRUE(bed.runtime->slashMenu().shows());
        const size_t logged = bed.failuresLogged();
        calls.arm(failing, failed, bed.session.clock());
        bed.key(USKeyboard::returnKey);
        ASSERT_TRUE(Typing::settleDown(bed)) << "the edit never ended";
        bed.session.advance(1);
        calls.disarm();
        EXPECT_EQ(boundary.reports(), std::vector<std::string>{});

        const std::string text = bed.text();
        EXPECT_TRUE(text == whole || text == before || text == returnPassed) << text;
        if (text == before) {
            EXPECT_GT(bed.failuresLogged(), logged);
            EXPECT_TRUE(bed.runtime->panels().isVisible());
            EXPECT_EQ(bed.runtime->panels().message(), bed.runtime->status());
        }
        bed.type("Z");
        auto typed = bed.text();
        auto z = typed.find('Z');
        ASSERT_NE(z, std::string::npos) << "a key typed after never reached the note";
        EXPECT_EQ(typed.erase(z, 1), text);
    });
}

}  // namespace

TEST(SlashTemplates, EachSessionCallOfATemplateAnsweredWithAnErrorInTurnLeavesTheNoteWholeOrAsItWasAndTheUserTold) {
    templateWithEachCallFailing(FailedCalls::Kind::error);
}

TEST(SlashTemplates, EachSessionCallOfATemplateTimingOutInTurnLeavesTheNoteWholeOrAsItWasAndTheUserTold) {
    templateWithEachCallFailing(FailedCalls::Kind::timeOut);
}
