#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Unicode.h"
#include "Tests/EditorKit/RecordedAssistantView.h"
#include "Tests/EditorKit/TriggerBed.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/Gate.h"

namespace velloran {

// A back end whose answers the test writes: the next answer's pieces, then its end: complete, a
// failure, held until the reader stops it, or held and then slow to stop (until the test lets it). Asks and created notes are
// recorded; calls come from worker threads.
class ScriptedAssistant : public AssistantBackend {
public:
    enum class End { complete, fail, hold, holdThenLinger };
    struct Answer {
        std::vector<AssistantChunk> chunks;
        End end = End::complete;
        std::exception_ptr failure;
    };

    Answer next;
    std::vector<AssistantConversationItem> stored;
    std::map<std::string, std::vector<AssistantTurn>> storedTurns;
    bool listFails = false;
    std::optional<std::string> createFailure;  // a VelloranError's message
    // How many `holdThenLinger` answers have ended; a stopped one ends once the test opens `stopDone`.
    std::shared_ptr<std::atomic<int>> lingered = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<Gate> stopDone = std::make_shared<Gate>();

    AssistantChunks ask(const AssistantAsk& ask) override {
        {
            std::lock_guard lock(mutex_);
            asks_.push_back(ask);
        }
        return AssistantChunks([answer = next, lingered = lingered, stopDone = stopDone](AssistantChunks::Sink& sink) {
            for (const auto& chunk : answer.chunks) sink.yield(chunk);
            if (answer.end == End::fail) std::rethrow_exception(answer.failure);
            if (answer.end == End::hold || answer.end == End::holdThenLinger) holdUntilStopped(sink);
            if (answer.end == End::holdThenLinger) {
                stopDone->wait();
                ++*lingered;
            }
        });
    }
    std::string createNote(const std::string& markdown, const std::optional<std::string>& besideNote) override {
        std::lock_guard lock(mutex_);
        created_.emplace_back(markdown, besideNote.value_or("-"));
        if (createFailure) throw VelloranError("WRITE_FAILED", *createFailure);
        return "NEW-NOTE";
    }
    std::vector<AssistantConversationItem> conversations() override {
        if (listFails) throw VelloranError("READ_FAILED", "读不到");
        return stored;
    }
    std::vector<AssistantTurn> messages(const std::string& conversation) override {
        auto found = storedTurns.find(conversation);
        return found == storedTurns.end() ? std::vector<AssistantTurn>{} : found->second;
    }

    std::vector<AssistantAsk> asks() {
        std::lock_guard lock(mutex_);
        return asks_;
    }
    std::vector<std::pair<std::string, std::string>> created() {
        std::lock_guard lock(mutex_);
        return created_;
    }

private:
    static void holdUntilStopped(AssistantChunks::Sink& sink) {
        std::mutex mutex;
        std::condition_variable changed;
        bool stopped = false;
        sink.onCancel([&] {
            std::lock_guard lock(mutex);
            stopped = true;
            changed.notify_all();
        });
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stopped; });
        }
        sink.onCancel(nullptr);
    }

    std::mutex mutex_;
    std::vector<AssistantAsk> asks_;
    std::vector<std::pair<std::string, std::string>> created_;
};

inline Task<void> storeHistoryRows(Task<std::vector<AssistantHistoryRow>> task, std::vector<AssistantHistoryRow>* rows) {
    *rows = co_await std::move(task);
}

inline AssistantChunk answerText(std::string text) { return {AssistantChunk::Text{std::move(text)}}; }

// A runtime over the session's one note "Plan\n今天天气很好。\n尾" with the assistant's panel and back end
// the test's, and an anchor on that note with "今天天气很好。" selected.
struct AssistantBed : TriggerBed {
    explicit AssistantBed(std::vector<ParsedNote> otherNotes = {})
        : TriggerBed({.body = ParsedNote{"Plan\n今天天气很好。\n尾", {ParsedRun{.length = 14}}},
                      .otherNotes = std::move(otherNotes)}) {
        runtime->assistant().assistantBackend = backend;
        runtime->assistant().useAssistantView(view);
        runtime->keys().start();
        session.hands().select({5_u16, 7_u16});
        session.settle();
        runtime->assistant().assistantState().anchor =
            AssistantAnchor{session.noteUUID(), "Plan", "今天天气很好。", UTF16Range{5_u16, 7_u16}, SessionRect{}};
        runtime->assistant().newAssistantConversation();
    }

    // Runs the loop until the condition holds, without waiting for a held answer's read to end.
    bool until(const std::function<bool()>& condition) {
        return eventually([&] {
            session.loop().runUntilIdle();
            return condition();
        });
    }
    // Sends and runs the answer until it has ended.
    void ask(const std::string& question) {
        runtime->assistant().sendAssistant(question);
        ASSERT_TRUE(until([&] { return !runtime->assistant().isAnswering(); }));
    }
    // Runs a task of the runtime to its end in the same way.
    void run(Task<void> task) {
        TaskScope scope(session.tasks());
        scope.spawn(std::move(task));
        ASSERT_TRUE(until([&] { return scope.size() == 0; }));
    }
    AssistantState& state() { return runtime->assistant().assistantState(); }

    std::shared_ptr<ScriptedAssistant> backend = std::make_shared<ScriptedAssistant>();
    std::shared_ptr<RecordedAssistantView> view = std::make_shared<RecordedAssistantView>();
};

}  // namespace velloran
