// A section written in place by the safe inserter into a note of 1,000 lines with a heading every 100,
// in-process against the session's Notes, measured as safe_insert_bench measures an append: the main
// thread's CPU time (an upper bound, the simulated Notes runs on that thread too) and the end-to-end
// wall time. Beside them, what reading the note's headings alone costs the main thread and how many
// requests it makes of the session.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "EditorKit/EditorEnvironment.h"
#include "EditorKit/EditorLibrary.h"
#include "EditorKit/EditorRuntime.h"
#include "EditorKit/SafeInserter.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "Platform/ResourceFolder.h"
#include "Platform/Tasks/TaskScope.h"
#include "Platform/Text/StoredStyle.h"
#include "Platform/UI/UIApplication.h"
#include "Platform/Unicode.h"
#include "Platform/UserDefaults.h"
#include "Tests/Support/SessionTestbed.h"

using namespace velloran;

namespace {

constexpr int lineCount = 1000;
constexpr int linesPerSection = 100;

double threadCPUMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Lines of text, every hundredth a heading "节 n", each line under its own run as Notes stores it.
ParsedNote longNote() {
    ParsedNote note;
    for (int line = 0; line < lineCount; ++line) {
        bool heading = line % linesPerSection == 0;
        std::string text = heading ? "节 " + std::to_string(line / linesPerSection)
                                   : "第" + std::to_string(line) + "行：记录一些日常的文字。";
        text += line + 1 < lineCount ? "\n" : "";
        note.text += text;
        note.runs.push_back({.length = static_cast<int64_t>(Unicode::utf16Length(text)),
                             .styleType = heading ? std::optional(StoredStyle::heading) : std::nullopt});
    }
    return note;
}

// Counts the requests made of the session's accessibility.
class CountedAccessibility : public Accessibility {
public:
    explicit CountedAccessibility(std::shared_ptr<Accessibility> inner) : inner_(std::move(inner)) {}
    int requests = 0;

    AXResult<SessionValue> attribute(const AXElement& element, std::string_view name) override {
        ++requests;
        return inner_->attribute(element, name);
    }
    std::vector<AXResult<SessionValue>> attributes(const AXElement& element, const std::vector<std::string_view>& names) override {
        ++requests;
        return inner_->attributes(element, names);
    }
    AXResult<SessionValue> parameterizedAttribute(const AXElement& element, std::string_view name,
                                                  const SessionValue& parameter) override {
        ++requests;
        return inner_->parameterizedAttribute(element, name, parameter);
    }
    AXError setAttribute(const AXElement& element, std::string_view name, const SessionValue& value) override {
        ++requests;
        return inner_->setAttribute(element, name, value);
    }
    AXError performAction(const AXElement& element, std::string_view action) override {
        ++requests;
        return inner_->performAction(element, action);
    }
    AXResult<AXElement> elementAtPosition(const AXElement& element, SessionPoint point) override {
        ++requests;
        return inner_->elementAtPosition(element, point);
    }
    AXResult<std::unique_ptr<AXObservation>> observe(const AXElement& element, const std::string& notification,
                                                     NotificationHandler handler) override {
        return inner_->observe(element, notification, std::move(handler));
    }

private:
    std::shared_ptr<Accessibility> inner_;
};

// Turns the loop until `done` or the time is up, the virtual clock following the real one.
void turnUntil(SessionTestbed& session, const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto started = std::chrono::steady_clock::now();
    auto last = started;
    while (!done() && std::chrono::steady_clock::now() - started < limit) {
        session.loop().runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto now = std::chrono::steady_clock::now();
        session.clock().advance(std::chrono::duration<double>(now - last).count());
        last = now;
    }
}

Task<void> writeSection(SafeInserter& inserter, std::string uuid, bool* done) {
    InsertPosition position = ReplaceSectionPosition{"节 5"};
    co_await inserter.insert(std::move(uuid), std::move(position), "新的内容。\n\n- 一\n- 二", std::nullopt, false);
    *done = true;
}

void BM_SectionWrite(benchmark::State& state) {
    auto scriptHost = ResourceFolder::executableFolder().parent_path() / "NotesSim" / "osascript";
    setenv("VELLORAN_OSASCRIPT", scriptHost.c_str(), 1);
    for (auto _ : state) {
        SessionTestbed session({.body = longNote()});
        auto desktop = session.desktop();
        auto counted = std::make_shared<CountedAccessibility>(desktop.accessibility);
        desktop.accessibility = counted;
        auto environment = std::make_shared<EditorEnvironment>(session.loop(), desktop.pasteboards);
        auto home = session.database().parent_path();
        auto settings = std::make_shared<EditorSettings>(std::make_shared<UserDefaults>(home / "defaults.json"),
                                                         desktop.permissions);
        auto library = std::make_shared<EditorLibrary>(std::make_shared<StoreReader>(), home / "backups", true,
                                                       [] { return false; }, desktop.appleEvents, session.clock());
        UIApplication ui;
        EditorRuntime runtime(settings, library, std::make_shared<FocusedNoteBox>(),
                              EditorRuntime::Surroundings{desktop, environment, ui, session.tasks()});
        SafeInserter inserter(runtime.actions(), runtime.panels(), [] { return int64_t{0}; }, [] { return true; });

        auto snapshot = runtime.actions().notesAX().capture();
        int requestsBefore = counted->requests;
        double headingsStarted = threadCPUMilliseconds();
        if (SafeInserter::headings(snapshot).size() != lineCount / linesPerSection)
            throw std::runtime_error("the headings were not found");
        state.counters["headings_ms"] = threadCPUMilliseconds() - headingsStarted;
        state.counters["headings_requests"] = counted->requests - requestsBefore;

        auto startedWall = std::chrono::steady_clock::now();
        double startedCPU = threadCPUMilliseconds();
        bool done = false;
        TaskScope scope(session.tasks());
        scope.spawn(writeSection(inserter, session.noteUUID(), &done));
        turnUntil(session, [&] { return done; }, std::chrono::seconds(60));
        double real = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - startedWall).count();
        if (!done || !inserter.lastReport()) throw std::runtime_error("the section write did not succeed");
        state.counters["main_thread_ms"] = threadCPUMilliseconds() - startedCPU;
        state.counters["end_to_end_ms"] = real;
    }
}

}  // namespace

BENCHMARK(BM_SectionWrite)->Name("SafeInsert/section1000lines")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
