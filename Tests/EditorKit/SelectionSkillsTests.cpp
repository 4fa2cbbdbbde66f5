// Skills on the selection: the list kept fresh, a run shown as its result, and the result taken.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Pasteboard.h"
#include "Platform/UI/WindowPresenter.h"
#include "Platform/Unicode.h"
#include "Tests/EditorKit/TriggerBed.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/FailedCalls.h"
#include "Tests/Support/PageClick.h"

using namespace velloran;

namespace {

// Skills answered by the test: the list (or a failure), and each run's answer, the selection it got
// recorded. Lists come from the worker threads, runs from threads of their own.
class AnsweredSkills : public SelectionSkillProvider {
public:
    std::vector<SelectionSkill> list{{"润色", "改得更通顺", "edit"}};
    bool listFails = false;
    SelectionSkillResult answer{"今天天气不错。", "edit"};
    bool runFails = false;  // the run throws what no skill means to
    std::atomic<int> listings = 0;

    std::vector<SelectionSkill> skills() override {
        ++listings;
        if (listFails) throw VelloranError("LLM_FAILED", "模型请求没有完成。请检查网络后再试。");
        return list;
    }
    SelectionSkillResult run(const std::string& skill, const std::string& selection, const std::string&,
                             const std::function<bool()>&) override {
        std::lock_guard lock(mutex_);
        runs_.push_back(skill + ": " + selection);
        if (runFails) throw std::runtime_error("connection reset");
        return answer;
    }
    std::vector<std::string> runs() {
        std::lock_guard lock(mutex_);
        return runs_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> runs_;
};

// A note with one sentence selected, the key monitor counting the user's keys for the inserter, and the
// runtime's passes off, so that only the test's calls reach the skills.
struct SkillBed : TriggerBed {
    explicit SkillBed(SessionTestbed::Options::AppChannel appChannel = {})
        : TriggerBed({.body = ParsedNote{std::string(body), {ParsedRun{.length = static_cast<int64_t>(Unicode::utf16Length(body))}}},
                      .appChannel = std::move(appChannel)}) {
        runtime->toolbarRuntime().skillProvider = provider;
        runtime->keys().start();
        session.hands().select({5_u16, 7_u16});
        session.settle();
    }
    // Stored as Notes stores plain text: under one run.
    static constexpr std::string_view body = "Plan\n今天天气很好。\n尾";

    std::string stored() { return actions().library().store().editorDocumentState(session.noteUUID()).text(); }
    // Runs the loop until the condition holds, while a skill's answer comes from a thread of its own.
    bool until(const std::function<bool()>& condition) {
        return eventually([&] {
            session.settle();
            return condition();
        });
    }
    std::string panelTitle() { return runtime->toolbarRuntime().skillPanel().panel()->render().children.at(0).title; }

    std::shared_ptr<AnsweredSkills> provider = std::make_shared<AnsweredSkills>();
};

}  // namespace

TEST(SelectionSkills, TheListIsAskedForAtMostEveryThirtySeconds) {
    SkillBed bed;
    bed.runtime->toolbarRuntime().refreshSkillList();
    bed.session.settle();
    EXPECT_EQ(bed.provider->listings, 1);
    EXPECT_EQ(bed.runtime->toolbarRuntime().toolbar().skills, bed.provider->list);

    bed.provider->listFails = true;
    bed.session.advance(30);
    bed.runtime->toolbarRuntime().refreshSkillList();
    bed.session.settle();
    EXPECT_EQ(bed.provider->listings, 1) << "30 s is not more than 30 s";

    bed.session.advance(1);
    bed.runtime->toolbarRuntime().refreshSkillList();
    bed.session.settle();
    EXPECT_EQ(bed.provider->listings, 2);
    EXPECT_TRUE(bed.runtime->toolbarRuntime().toolbar().skills.empty()) << "a failed list offers no skills";
    bed.runtime->toolbarRuntime().refreshSkillList();
    bed.session.settle();
    EXPECT_EQ(bed.provider->listings, 2) << "a failure is not asked again at once";
}

TEST(SelectionSkills, OnlyTheLastStartedSkillShowsItsResult) {
    SkillBed bed;
    bed.runtime->toolbarRuntime().startSkill("扩写", bed.capture());
    EXPECT_EQ(bed.panelTitle(), "正在执行「扩写」…");
    bed.runtime->toolbarRuntime().startSkill("润色", bed.capture());
    EXPECT_TRUE(bed.until([&] { return bed.panelTitle() == "「润色」的修改"; })) << bed.panelTitle();

    bed.runtime->toolbarRuntime().startSkill("扩写", bed.capture());
    bed.runtime->toolbarRuntime().closeSkill();
    bed.session.settle();
    EXPECT_FALSE(bed.runtime->toolbarRuntime().skillPanel().panel()->isVisible())
        << "a closed skill's result never shows";

    bed.runtime->toolbarRuntime().skillProvider = nullptr;
    bed.runtime->toolbarRuntime().startSkill("润色", bed.capture());
    EXPECT_EQ(bed.panelTitle(), "没有完成");
}

TEST(SelectionSkills, AnUnexpectedFailureShowsAsUnfinishedAndTheLogKeepsItsReason) {
    SkillBed bed;
    bed.provider->runFails = true;
    bed.runtime->toolbarRuntime().startSkill("润色", bed.capture());
    EXPECT_TRUE(bed.until([&] { return bed.panelTitle() == "没有完成"; })) << bed.panelTitle();
    ASSERT_FALSE(bed.log->entries().empty());
    EXPECT_EQ(bed.log->entries().back().message, "技能没有完成 skill=润色 reason=connection reset");
}

TEST(SelectionSkills, LooksLikeARewriteWhenHalfOfTheLongerTextIsKept) {
    struct Case {
        std::string selected;
        std::string result;
        bool rewrite;
    };
    const std::vector<Case> cases = {
        {"", "", false},  // nothing kept of a length counted as 1
        {"今天很好", "今天很好", true},
        {"甲乙丙丁", "甲乙戊己", true},       // exactly half
        {"甲乙丙丁", "甲戊己庚", false},
        {"甲乙", "甲乙丙丁", true},           // half of the longer result
        {"甲乙", "甲乙丙丁戊", false},
        {"hello world", "hello there", true},  // a word is one token: "hello" and " " kept, 6 of 11
        {"😀😀", "😀x", true},                // emoji count as one character each
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToolbarRuntime::looksLikeRewrite(c.selected, c.result), c.rewrite) << c.selected << " → " << c.result;
}

TEST(SelectionSkills, AWriteKeepsOthersOutAndCopyWorksWhileItRuns) {
    SkillBed bed;
    bed.runtime->toolbarRuntime().startSkill("润色", bed.capture());
    ASSERT_TRUE(bed.until([&] { return bed.panelTitle() == "「润色」的修改"; }));
    ASSERT_EQ(bed.provider->runs(), (std::vector<std::string>{"润色: 今天天气很好。"}));

    bed.runtime->toolbarRuntime().applySkill(SkillApply::replace);
    EXPECT_TRUE(bed.runtime->insertionBusy());
    EXPECT_FALSE(bed.runtime->toolbarRuntime().skillPanel().panel()->isVisible());
    bed.runtime->toolbarRuntime().applySkill(SkillApply::below);  // ignored: a write runs
    bed.runtime->toolbarRuntime().applySkill(SkillApply::copy);
    EXPECT_EQ(Pasteboard(bed.desktop.pasteboards).string(), "今天天气不错。");

    EXPECT_TRUE(bed.session.advanceUntil([&] { return !bed.runtime->insertionBusy(); }, 8, 0.02));
    EXPECT_FALSE(bed.runtime->isProcessing());
    EXPECT_EQ(bed.stored(), "Plan\n今天天气不错。\n尾");
}

TEST(SelectionSkills, AResultPutBelowTakesALineOfItsOwnAndNoMore) {
    SkillBed bed;
    bed.provider->answer = {"补充", "automatic"};
    bed.runtime->toolbarRuntime().startSkill("扩写", bed.capture());
    ASSERT_TRUE(bed.until([&] { return bed.panelTitle() == "「扩写」的结果"; }));
    bed.runtime->toolbarRuntime().applySkill(SkillApply::below);
    ASSERT_TRUE(bed.session.advanceUntil([&] { return !bed.runtime->insertionBusy(); }, 8, 0.02));
    EXPECT_EQ(bed.stored(), "Plan\n今天天气很好。\n补充\n尾");
}

TEST(SelectionSkills, AResultAppliedAfterTheTextChangedFailsWithTheConflict) {
    SkillBed bed;
    bed.runtime->toolbarRuntime().startSkill("润色", bed.capture());
    ASSERT_TRUE(bed.until([&] { return bed.panelTitle() == "「润色」的修改"; }));
    bed.session.hands().select({0_u16, 0_u16});
    bed.session.hands().type("x");
    bed.session.settle();
    bed.runtime->toolbarRuntime().applySkill(SkillApply::below);
    ASSERT_TRUE(bed.session.advanceUntil([&] { return !bed.runtime->insertionBusy(); }, 2, 0.02));
    EXPECT_EQ(bed.runtime->status(), VelloranError::conflict.message);
    EXPECT_EQ(bed.text(), "xPlan\n今天天气很好。\n尾");
    bed.runtime->toolbarRuntime().applySkill(SkillApply::copy);
    EXPECT_NE(Pasteboard(bed.desktop.pasteboards).string(), "今天天气不错。") << "the result went with the failed write";
}

TEST(SelectionSkills, AWriteThatWentWellTakesAnEarlierFailureOutOfTheStatus) {
    SkillBed bed;
    bed.runtime->toolbarRuntime().startSkill("润色", bed.capture());
    ASSERT_TRUE(bed.until([&] { return bed.panelTitle() == "「润色」的修改"; }));
    bed.session.hands().select({0_u16, 0_u16});
    bed.session.hands().type("x");
    bed.session.settle();
    bed.runtime->toolbarRuntime().applySkill(SkillApply::below);
    ASSERT_TRUE(bed.session.advanceUntil([&] { return !bed.runtime->insertionBusy(); }, 2, 0.02));
    ASSERT_EQ(bed.runtime->status(), VelloranError::conflict.message);

    bed.session.hands().select({6_u16, 7_u16});
    bed.session.settle();
    bed.runtime->toolbarRuntime().startSkill("润色", bed.capture());
    ASSERT_TRUE(bed.until([&] { return bed.panelTitle() == "「润色」的修改"; }));
    bed.runtime->toolbarRuntime().applySkill(SkillApply::below);
    ASSERT_TRUE(bed.session.advanceUntil([&] { return !bed.runtime->insertionBusy(); }, 8, 0.02));
    EXPECT_EQ(bed.text(), "xPlan\n今天天气很好。\n今天天气不错。\n尾");
    EXPECT_EQ(bed.runtime->status(), StatusLine::running);
}

// Each call to the session of a skill's result written below the selection fails in turn, answered with
// an error or timed out: nothing reaches the failure boundary, the write ends, the note holds the whole
// result or what it held before, told beside the caret and in the log, and a key typed after reaches the
// note. Of some 650 calls, the first 16, the first of each stretch of a method other than the focus
// readings and one in 17 are failed (some 90 runs; a test for
// each kind of failure).
namespace {

void skillWriteWithEachCallFailing(FailedCalls::Kind kind) {
    FailedCalls calls;
    BoundaryReports boundary;
    const std::string before(SkillBed::body);
    const std::string whole = "Plan\n今天天气很好。\n补充\n尾";
    calls.failInTurn(16, 17, kind, [&](uint64_t failing, FailedCalls::Kind failed) {
        SkillBed bed(calls.channel());
        bed.provider->answer = {"补充", "automatic"};
        bed.runtime->toolbarRuntime().startSkill("扩写", bed.capture());
        ASSERT_TRUE(bed.until([&] { return bed.panelTitle() == "「扩写」的结果"; }));
        const size_t logged = bed.failuresLogged();
        calls.arm(failing, failed, bed.session.clock());
        bed.runtime->toolbarRuntime().applySkill(SkillApply::below);
        ASSERT_TRUE(bed.session.advanceUntil([&] { return !bed.runtime->insertionBusy() && !bed.runtime->isProcessing(); }, 10, 0.02))
            << "the write never ended";
        bed.session.advance(1);
        calls.disarm();
        EXPECT_EQ(boundary.reports(), std::vector<std::string>{});

        const std::string text = bed.text();
        EXPECT_TRUE(text == whole || text == before) << text;
        if (text == before) {
            EXPECT_GT(bed.failuresLogged(), logged);
            EXPECT_TRUE(bed.runtime->panels().isVisible());
            EXPECT_EQ(bed.runtime->panels().message(), bed.runtime->status());
        }
        // The sentence may still be selected: the key takes its place.
        bed.session.hands().select({0_u16, 0_u16});
        bed.type("Z");
        EXPECT_EQ(bed.text(), "Z" + text) << "a key typed after never reached the note";
    });
}

}  // namespace

TEST(SelectionSkills, EachSessionCallOfAWriteAnsweredWithAnErrorInTurnLeavesTheNoteWholeOrAsItWasAndTheUserTold) {
    skillWriteWithEachCallFailing(FailedCalls::Kind::error);
}

TEST(SelectionSkills, EachSessionCallOfAWriteTimingOutInTurnLeavesTheNoteWholeOrAsItWasAndTheUserTold) {
    skillWriteWithEachCallFailing(FailedCalls::Kind::timeOut);
}

// A phrase in the lower half of a long note, the result above it with the toolbar back beside it: the
// result's buttons, clicked at their centres on the page, act on the result, never on the toolbar.
TEST(SelectionSkills, TheResultsButtonsTakeTheClicksAtTheirCentresBesideTheToolbar) {
    std::string body = "Plan\n";
    for (int line = 1; line <= 24; ++line) body += "第" + std::to_string(line) + "节第6行的一段文字\n";
    TriggerBed bed({.body = ParsedNote{body, {ParsedRun{.length = static_cast<int64_t>(Unicode::utf16Length(body))}}}});
    auto provider = std::make_shared<AnsweredSkills>();
    // Two pages, as one paragraph.
    std::string answer;
    for (int piece = 0; piece < 450; ++piece) answer += "修改后的文字，";
    provider->answer = {answer, "plain"};
    bed.runtime->toolbarRuntime().skillProvider = provider;
    WindowPresenter presenter(bed.ui, bed.session.loop(), bed.desktop.connection, bed.desktop.screens);
    bed.start();
    auto& toolbar = bed.runtime->toolbarRuntime();
    const double screenHeight = bed.desktop.screens->screens().front().frame.height;
    const auto units = Unicode::toUTF16(body);
    const auto at = units.find(u"第20节第6");
    ASSERT_NE(at, std::u16string::npos);

    // The clock moved in the steps of the focus check, so that a show it asks for comes due.
    auto wait = [&](double seconds) {
        for (double waited = 0; waited < seconds; waited += 0.1) bed.session.advance(0.1);
    };
    auto resultTitle = [&] { return toolbar.skillPanel().panel()->render().children.at(0).title; };
    // Clicks the result's button of that id at its centre: what the page hit there.
    auto clickResultButton = [&](std::string_view id) {
        bed.session.advance(0.1);  // the presenter's look
        auto frame = toolbar.skillPanel().panel()->frame();
        auto content = toolbar.skillPanel().panel()->render();
        const auto* button = View::findIdentified(content, id);
        EXPECT_TRUE(button) << id;
        if (!button) return std::string();
        SessionPoint centre{frame.x + button->frame->x + button->frame->width / 2,
                            screenHeight - frame.maxY() + button->frame->y + button->frame->height / 2};
        auto hit = clickAsThePage(bed.session.hands(), centre, screenHeight);
        bed.session.settle();
        return hit ? hit->title : std::string();
    };
    for (bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replace" : "turn the pages, then copy");
        bed.session.hands().select({UTF16Offset(at), 6_u16});
        wait(0.5);
        auto selected = bed.capture();
        ASSERT_TRUE(toolbar.toolbar().panel().isVisible());
        ASSERT_GT(selected.sessionBounds(selected.selection).y, screenHeight / 2) << "in the lower half";
        toolbar.runToolbar(ToolbarAction::skill("润色"));
        ASSERT_TRUE(eventually([&] {
            bed.session.settle();
            return resultTitle().ends_with("（第 1/2 页）");
        })) << resultTitle();
        wait(0.5);
        ASSERT_TRUE(toolbar.toolbar().panel().isVisible()) << "the toolbar is back at the selection";

        if (!replacing) {
            EXPECT_EQ(clickResultButton("nextPage"), "下一页");
            EXPECT_TRUE(resultTitle().ends_with("（第 2/2 页）")) << resultTitle();
            EXPECT_EQ(clickResultButton("previousPage"), "上一页");
            EXPECT_TRUE(resultTitle().ends_with("（第 1/2 页）")) << resultTitle();
            EXPECT_EQ(clickResultButton("copy"), "复制");
            EXPECT_EQ(Pasteboard(bed.desktop.pasteboards).string(), answer);
            EXPECT_FALSE(toolbar.skillPanel().panel()->isVisible());
        } else {
            EXPECT_EQ(clickResultButton("replace"), "替换原文");
            EXPECT_TRUE(bed.session.advanceUntil([&] { return !bed.runtime->insertionBusy(); }, 40, 0.02));
            EXPECT_EQ(bed.text(), Unicode::fromUTF16(units.substr(0, at)) + answer + Unicode::fromUTF16(units.substr(at + 6)));
        }
        EXPECT_EQ(bed.text().find("- [ ]"), std::string::npos) << "no checklist made by the toolbar";
    }
}
