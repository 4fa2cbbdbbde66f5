#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "EditorLogic/NativePastePlan.h"
#include "NoteKitCore/Document/MarkdownParser.h"
#include "NotesSim/ScriptLibrary.h"
#include "Platform/Unicode.h"
#include "Tests/EditorKit/InserterFaultBed.h"

namespace velloran {

template <typename T>
Task<void> keepResult(Task<T> task, std::optional<T>* result) {
    result->emplace(co_await std::move(task));
}

// The fault bed over a note given as text or stored runs, with Markdown plans, and a count of real keys
// that the test moves: it grows by one when the inserter reads it for the `typedAfterCalls`-th time
// (counted from 0).
class InserterBed : public InserterFaultBed {
public:
    explicit InserterBed(ParsedNote body, NotesFaults faults = {})
        : InserterFaultBed({.body = std::move(body), .faults = faults}) {
        inserter = std::make_unique<SafeInserter>(actions(), runtime->panels(),
                                                  [this] {
                                                      if (serialReads++ == typedAfterCalls) ++typed;
                                                      return typed;
                                                  },
                                                  [] { return true; });
    }
    // Plain text, stored as Notes stores it: under a run.
    explicit InserterBed(const std::string& body, NotesFaults faults = {})
        : InserterBed(ParsedNote{body, {ParsedRun{.length = static_cast<int64_t>(Unicode::utf16Length(body))}}}, faults) {}

    // Markdown rendered as written.
    static NativePastePlan plan(const std::string& markdown, bool block = true) {
        return NativePastePlan::renderAsWritten(MarkdownParser::blocks(markdown), block);
    }

    // From now on Notes answers the reads of the note's original with what it has stored, as the
    // session's Notes renders it for scripts.
    void originalsAsStored() {
        originals->whileAnswering = [this, database = session.database(), scriptID = session.noteScriptID()] {
            auto state = ScriptLibrary::state(database);
            for (const auto& note : state.at("notes")) {
                if (!scriptID.ends_with("/ICNote/p" + std::to_string(note.at("pk").get<int64_t>()))) continue;
                originals->answer(scriptID, {note.at("name").get<std::string>(), note.at("html").get<std::string>(), false, false});
            }
        };
    }

    // Runs a task of the inserter to its end, the clock moving while it waits; how it ended.
    std::string run(Task<void> task) {
        return outcomeOf(session.tasks(), std::move(task), [this] { session.advance(0.01); }, 3000);
    }
    template <typename T>
    std::string run(Task<T> task, std::optional<T>& result) {
        return run(keepResult(std::move(task), &result));
    }

    // A caller's way to give up on a run.
    std::shared_ptr<InsertStop> stop = std::make_shared<InsertStop>();
    int64_t typed = 0;
    int64_t typedAfterCalls = -1;
    int64_t serialReads = 0;
};

}  // namespace velloran
