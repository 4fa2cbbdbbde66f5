// How long a key the user types on while the program edits the note waits before Notes draws it: from
// the key typed 60 ms after the edit began to the key in the note, and from the program's text on screen
// to the key in the note, after a template, a skill's result put below its sentence and an inline form,
// each on a fresh note. Every call of the editor to the
// session takes 5 ms to answer, as a busy session does; the clock is the real one. Notes' text is looked at
// around each call the editor makes, so a change is seen within one call, not one turn of the loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "EditorKit/EditorRuntime.h"
#include "InsertingRuntime.h"
#include "NotesSim/LibraryWriter.h"
#include "Platform/Desktop/USKeyboard.h"
#include "SlowChannel.h"
#include "Tests/Support/SessionTestbed.h"

using namespace velloran;

namespace {

using Wall = std::chrono::steady_clock;

constexpr auto answerTime = std::chrono::milliseconds(5);
constexpr auto keyGap = std::chrono::milliseconds(60);

void require(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(what);
}

// A skill that answers at once.
class OneAnswerSkill : public SelectionSkillProvider {
public:
    std::vector<SelectionSkill> skills() override { return {{"扩写", "写得更长", "automatic"}}; }
    SelectionSkillResult run(const std::string&, const std::string&, const std::string&,
                             const std::function<bool()>&) override {
        return {"补充一句。", "automatic"};
    }
};

// The editor's end of the session's connection, telling `watch` around each line it sends from the main
// loop: the session answers inside send(), so Notes' text may change there.
class WatchedChannel : public SessionChannel {
public:
    WatchedChannel(std::unique_ptr<SessionChannel> inner, std::shared_ptr<std::function<void()>> watch)
        : inner_(std::move(inner)), watch_(std::move(watch)) {}

    void start(Receiver received, Ended ended) override { inner_->start(std::move(received), std::move(ended)); }
    bool send(std::string_view line) override {
        look();
        bool sent = inner_->send(line);
        look();
        return sent;
    }
    void close() override { inner_->close(); }

private:
    void look() {
        if (*watch_) (*watch_)();
    }

    std::unique_ptr<SessionChannel> inner_;
    std::shared_ptr<std::function<void()>> watch_;
};

// Made before the session, whose channel tells it.
struct Watch {
    std::shared_ptr<std::function<void()>> onCall = std::make_shared<std::function<void()>>();
};

// A running editor over a note "Plan\n今天天气很好。\n" with a template 会议记录 in the program's
// templates folder, the caret at the end of the note.
struct RunningEditor : Watch, EditorBed {
    RunningEditor()
        : EditorBed({.body = ParsedNote{"Plan\n今天天气很好。\n", {}},
                   .appChannel = [watch = onCall](std::unique_ptr<SessionChannel> inner) -> std::unique_ptr<SessionChannel> {
                       return std::make_unique<WatchedChannel>(
                           std::make_unique<SlowChannel>(std::move(inner), answerTime), watch);
                   }}) {
        useBuiltScriptHost();
        {
            LibraryWriter writer(session.database(), OpenExisting{});
            auto account = writer.addAccount("iCloud");
            auto program = writer.addFolder({.title = "Quorvel", .account = account});
            auto folder = writer.addFolder({.title = "模板", .account = account, .parent = program});
            writer.addNote({.title = "会议记录", .folder = folder, .account = account, .created = 10, .modified = 20,
                            .body = ParsedNote{"会议记录\n议题：{{cursor}}\n", {}}});
        }
        runtime.toolbarRuntime().skillProvider = std::make_shared<OneAnswerSkill>();
        settings->setEnabled(true);
        runtime.reload();
        session.settle();
        require(runtime.keys().isStarted(), "the editor did not start");
        session.hands().select({13_u16, 0_u16});
        turn(std::chrono::milliseconds(500));
    }

    std::string text() { return session.observe().body.text; }
    // Turns the loop in real time, the clock following, until `done` or the time is up.
    void turnUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        velloran::turnUntil(session, done, limit);
    }
    void turn(std::chrono::milliseconds span) { turnUntil([] { return false; }, span); }
    void type(const std::string& keys) {
        for (char key : keys) {
            session.hands().type(std::string(1, key));
            turn(keyGap);
        }
    }
    // Types "X" and returns the milliseconds until Notes shows it, from the key typed and from the
    // program's text on screen (`shows` says when it is; the key typed, when it was before).
    std::pair<double, double> typeAndWait(const std::function<bool(const std::string&)>& shows) {
        auto sent = Wall::now();
        std::optional<Wall::time_point> shown, drawn;
        auto look = [&] {
            if (drawn) return;
            auto seen = session.core().notes().observe();
            if (!seen) return;
            const auto& now = seen->body.text;
            if (!shown && shows(now)) shown = Wall::now();
            if (now.find('X') != std::string::npos) drawn = Wall::now();
        };
        look();
        if (shown) shown = sent;
        *onCall = [&] {
            if (session.loop().isCurrent()) look();
        };
        session.hands().type("X");
        turnUntil(
            [&] {
                look();
                return drawn.has_value();
            },
            std::chrono::seconds(30));
        *onCall = nullptr;
        require(drawn.has_value(), "the key never landed");
        // A key after an edit that wrote nothing times an ordinary key, not the one the case names.
        require(shown.has_value(), "the edit was not in the note when the key landed");
        auto ms = [](Wall::duration span) { return std::chrono::duration<double, std::milli>(span).count(); };
        return {ms(*drawn - sent), ms(*drawn - *shown)};
    }
};

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())))];
}

// Each sample on a fresh editor: `begin` starts the edit, then the key comes 60 ms later; `shows` tells
// the edit's text on screen.
void timeHeldKey(benchmark::State& state, int samples, const std::function<void(RunningEditor&)>& begin,
                 const std::function<bool(const std::string&)>& shows) {
    std::vector<double> typed, shown;
    for (auto _ : state) {
        for (int sample = 0; sample < samples; ++sample) {
            RunningEditor editor;
            begin(editor);
            editor.turn(keyGap);
            auto [fromTyped, fromShown] = editor.typeAndWait(shows);
            typed.push_back(fromTyped);
            shown.push_back(fromShown);
        }
    }
    state.counters["median_ms"] = percentile(typed, 0.5);
    state.counters["p90_ms"] = percentile(typed, 0.9);
    state.counters["shown_median_ms"] = percentile(shown, 0.5);
    state.counters["shown_p90_ms"] = percentile(shown, 0.9);
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

void BM_AfterTemplate(benchmark::State& state) {
    timeHeldKey(state, 10, [](RunningEditor& editor) {
        editor.type("/mb");
        require(editor.runtime.slashMenu().shows(), "the slash menu did not open");
        editor.session.hands().key(USKeyboard::returnKey);
    }, [](const std::string& text) { return contains(text, "议题："); });
}

void BM_AfterSkillWrite(benchmark::State& state) {
    timeHeldKey(state, 10, [](RunningEditor& editor) {
        editor.session.hands().select({5_u16, 7_u16});
        editor.turn(std::chrono::milliseconds(100));
        editor.runtime.toolbarRuntime().startSkill("扩写", editor.runtime.actions().notesAX().capture());
        editor.turnUntil([&] { return editor.runtime.toolbarRuntime().skillPanel().panel()->render().children.at(0).title ==
                                      "「扩写」的结果"; },
                         std::chrono::seconds(10));
        editor.runtime.toolbarRuntime().applySkill(SkillApply::below);
        require(editor.runtime.insertionBusy(), "the skill's write did not start");
    }, [](const std::string& text) { return contains(text, "补充一句。"); });
}

void BM_AfterInlineForm(benchmark::State& state) {
    timeHeldKey(state, 20, [](RunningEditor& editor) { editor.type("v **b**"); },
                [](const std::string& text) { return contains(text, "v b") && !contains(text, "*"); });
}

}  // namespace

BENCHMARK(BM_AfterTemplate)->Name("HeldKey/after-template")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AfterSkillWrite)->Name("HeldKey/after-skill-write")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AfterInlineForm)->Name("HeldKey/after-inline-form")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
