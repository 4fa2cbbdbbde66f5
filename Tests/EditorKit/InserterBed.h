#pragma once

#include <cstdint>
#include <string>

#include "EditorKit/SafeInserter.h"
#include "EditorLogic/NativePastePlan.h"
#include "NoteKitCore/Document/MarkdownParser.h"
#include "Platform/Unicode.h"
#include "Tests/EditorKit/TriggerBed.h"

namespace velloran {

template <typename T>
Task<void> keepResult(Task<T> task, std::optional<T>* result) {
    result->emplace(co_await std::move(task));
}

// A safe inserter over the session's Notes showing one note. The real-keystroke counter is the test's:
// `typed` moves it, and `typedAfterCalls` moves it once the inserter has read it that many times.
class InserterBed : public TriggerBed {
public:
    explicit InserterBed(ParsedNote body, NotesFaults faults = {}, OperatingSystem::Version system = {26, 0, 0})
        : TriggerBed({.body = std::move(body), .faults = faults, .systemVersion = system}) {}
    // Plain body text, stored as Notes stores it: with a run.
    explicit InserterBed(const std::string& body, NotesFaults faults = {}, OperatingSystem::Version system = {26, 0, 0})
        : InserterBed(plainNote(body), faults, system) {}

    static ParsedNote plainNote(const std::string& text) {
        return {text, {ParsedRun{.length = static_cast<int64_t>(Unicode::utf16Length(text))}}};
    }

    // Markdown rendered as written.
    static NativePastePlan plan(const std::string& markdown, bool block = true) {
        return NativePastePlan::renderAsWritten(MarkdownParser::blocks(markdown), block);
    }

    // Runs an insertion to its end, the clock moving while it waits; how it ended.
    std::string run(Task<void> task) {
        return outcomeOf(session.tasks(), std::move(task), [this] { session.advance(0.02); }, 1500);
    }
    template <typename T>
    std::string run(Task<T> task, std::optional<T>& result) {
        return run(keepResult(std::move(task), &result));
    }
    std::string insert(UTF16Range range, NativePastePlan plan, bool block = true, bool labOnly = false) {
        return run(inserter.insert(capture(), range, std::move(plan), block, labOnly, stop));
    }

    size_t insertFailuresLogged() const {
        size_t count = 0;
        for (const auto& entry : log->entries()) count += entry.message.starts_with("插入失败");
        return count;
    }

    // Notes counts attachments by script.
    ScopedEnv scriptHost{"VELLORAN_OSASCRIPT", VELLORAN_BINARY_DIR "/NotesSim/osascript"};
    int64_t typed = 0;
    int64_t typedAfterCalls = -1;
    int64_t serialReads = 0;
    std::shared_ptr<InsertStop> stop = std::make_shared<InsertStop>();
    SafeInserter inserter{actions(), runtime->panels(),
                          [this] {
                              if (serialReads++ == typedAfterCalls) ++typed;
                              return typed;
                          },
                          [] { return true; }};
};

}  // namespace velloran
