/*
 * Keeps what callers set on the assistant panel in plain public fields, so that a test can read it
 * back without a window. The transcript is one string, with two byte offsets into it that mark
 * where the latest question and its answer begin. A question sets both offsets and streamed text
 * is appended behind them. Finishing the answer or withdrawing the question then cuts the string
 * back to one of the offsets, so streamed text lasts only until the final answer replaces it.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "EditorKit/AssistantView.h"
#include "Platform/Unicode.h"

namespace velloran {

// The assistant panel as a test reads it: the transcript as text ("你：" before a question, the final
// answer with its sources in brackets) and every setting the runtime made.
class RecordedAssistantView : public AssistantView {
public:
    std::string statusText;
    std::string inputText;
    bool isStreaming = false;
    bool actionBar = false;
    std::string transcript;
    std::vector<AssistantContextItem> context;
    // Empty until showHistory() is called, so a history shown with no rows differs from one that
    // was not shown.
    std::optional<std::vector<AssistantHistoryRow>> historyShown;
    std::string historyCurrent;
    int keyReleases = 0;
    bool shown = false;
    bool key = false;
    std::vector<AssistantSuggestion> suggestions;

    void show(const SessionRect&) override { shown = key = true; }
    void hide() override { shown = key = false; }
    bool isShown() const override { return shown; }
    bool hasKeys() const override { return shown && key; }
    std::string status() const override { return statusText; }
    void setStatus(const std::string& text) override { statusText = text; }
    std::string input() const override { return inputText; }
    void setInput(const std::string& text) override { inputText = text; }
    bool streaming() const override { return isStreaming; }
    void setStreaming(bool streaming) override { isStreaming = streaming; }
    void setActionBarVisible(bool visible) override { actionBar = visible; }
    void setContext(const std::vector<AssistantContextItem>& items) override { context = items; }
    void setSuggestions(const std::vector<AssistantSuggestion>& rows) override { suggestions = rows; }
    void appendQuestion(const std::string& question) override {
        questionStart_ = transcript.size();
        transcript += "你：" + question + "\n";
        // Just past the question's line feed: for "q" in an empty transcript this is 8, as the
        // prefix takes 6 bytes in UTF-8.
        answerStart_ = transcript.size();
        actionBar = false;
    }
    void appendAnswerText(const std::string& text) override { transcript += text; }
    void finishAnswer(const std::string& answer, const std::vector<AssistantSource>& sources) override {
        if (transcript.size() < answerStart_) return;
        // Drops the streamed text, so that the final answer takes its place instead of following
        // it.
        transcript.resize(answerStart_);
        transcript += answer;
        for (const auto& source : sources) transcript += " [" + source.title + "]";
        transcript += "\n";
        // An answer of nothing but white space leaves the bar hidden.
        actionBar = !Unicode::trimWhiteSpace(answer).empty();
    }
    void withdrawQuestion() override {
        if (transcript.size() >= answerStart_) transcript.resize(answerStart_ = questionStart_);
    }
    void clearTranscript() override {
        transcript.clear();
        answerStart_ = 0;
    }
    void showTranscript(const std::vector<AssistantTurn>& turns) override {
        clearTranscript();
        for (const auto& turn : turns) transcript += (turn.role == "user" ? "你：" : "") + turn.content + "\n";
        // Past the restored turns, so that an answer finished without a new question follows them
        // and cuts none of them off.
        answerStart_ = transcript.size();
    }
    void showHistory(const std::vector<AssistantHistoryRow>& rows, const std::string& current) override {
        historyShown = rows;
        historyCurrent = current;
    }
    void releaseKeyFocus() override {
        ++keyReleases;
        // The panel stays shown; only hasKeys() turns false.
        key = false;
    }

private:
    size_t questionStart_ = 0;
    size_t answerStart_ = 0;
};

}  // namespace velloran
