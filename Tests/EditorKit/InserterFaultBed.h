#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EditorKit/SafeInserter.h"
#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Tests/EditorKit/TaskOutcome.h"
#include "Tests/EditorKit/TriggerBed.h"

namespace velloran {

// A safe inserter over the session's Notes, made as the runtime makes it, for surprising it through the
// session's switches: the key monitor counts the user's real keys, while the runtime's own passes stay
// off so that nothing else edits the note.
class InserterFaultBed : public TriggerBed {
public:
    explicit InserterFaultBed(SessionTestbed::Options options) : TriggerBed(std::move(options)) {
        runtime->keys().start();
        inserter = std::make_unique<SafeInserter>(
            actions(), runtime->panels(),
            [this] {
                if (onSerialRead) onSerialRead();
                return runtime->keys().userInputSerial();
            },
            [this] { return inputMonitoring; });
    }

    // Inserts the plan over `range` of the body as it stands, the clock moving 5 ms at a time while the
    // run waits (`between` runs before each step), and says how the run ended.
    std::string insert(UTF16Range range, NativePastePlan plan, bool block = false,
                       std::shared_ptr<const InsertStop> stop = nullptr, const std::function<void()>& between = nullptr) {
        auto task = inserter->insert(capture(), range, std::move(plan), block, false, std::move(stop));
        return outcomeOf(session.tasks(), std::move(task), [&] {
            if (between) between();
            session.advance(0.005);
        }, 6000);
    }

    int64_t undoKeys() const { return posting->presses(USKeyboard::z, EventFlags::command); }
    // The inserter's failure lines, as logged.
    std::vector<std::string> failureLines() const {
        std::vector<std::string> lines;
        for (const auto& entry : log->entries())
            if (entry.message.starts_with("插入失败")) lines.push_back(entry.message);
        return lines;
    }
    // The note's text as Notes shows it.
    std::string shown() { return session.observe().body.text; }

    bool inputMonitoring = true;
    // Runs each time the inserter reads the count of the user's keys.
    std::function<void()> onSerialRead;
    std::unique_ptr<SafeInserter> inserter;
};

// A plan whose paste is the HTML body `html` and adds `text`.
inline NativePastePlan pastePlan(std::string text, const std::string& html) {
    NativePastePlan plan;
    plan.html = "<html><head><meta charset=\"utf-8\"></head><body>" + html + "</body></html>";
    plan.text = std::move(text);
    return plan;
}

}  // namespace velloran
