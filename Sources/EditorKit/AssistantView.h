#pragma once

#include <functional>
#include <string>
#include <vector>

#include "EditorKit/AssistantBackend.h"
#include "EditorKit/AssistantState.h"
#include "Platform/Desktop/SessionValue.h"

namespace velloran {

// The assistant panel as the runtime drives it: the panel shows and reports, the runtime decides what
// a question, an answer and a button do. Main thread only.
class AssistantView {
public:
    // What the user did, for the runtime to decide on; each does nothing while unset.
    struct Events {
        std::function<void(const std::string& question)> send;
        std::function<void()> stop;
        std::function<void()> newConversation;
        std::function<void()> history;
        std::function<void(const std::string& conversation)> pickHistory;
        std::function<void()> close;
        std::function<void(AssistantApply)> apply;
        std::function<void(const std::string& text)> inputChanged;
        std::function<void(const std::string& id)> pickSuggestion;
        // Escape took the "@" / "#" rows away.
        std::function<void()> suggestionsDismissed;
        std::function<void(const std::string& id)> contextToggle;
        std::function<void()> becameKey;
    };

    virtual ~AssistantView() = default;

    Events events;

    // Shows the panel beside the Notes window's frame (accessibility coordinates; zero when unknown)
    // with the keys in its input; hiding keeps what it shows.
    virtual void show(const SessionRect& beside) = 0;
    virtual void hide() = 0;
    virtual bool isShown() const = 0;
    // Shown with the keyboard focus in it.
    virtual bool hasKeys() const = 0;

    virtual std::string status() const = 0;
    virtual void setStatus(const std::string& text) = 0;
    virtual std::string input() const = 0;
    virtual void setInput(const std::string& text) = 0;
    // While an answer streams, the send button stops it and reads "停止"; otherwise it sends ("发送").
    virtual bool streaming() const = 0;
    virtual void setStreaming(bool streaming) = 0;
    // The buttons that apply the last answer.
    virtual void setActionBarVisible(bool visible) = 0;
    virtual void setContext(const std::vector<AssistantContextItem>& items) = 0;
    // The "@" / "#" rows under the input, the first one highlighted; none hides the list.
    virtual void setSuggestions(const std::vector<AssistantSuggestion>& rows) = 0;

    // A question block at the end of the transcript; the answer streams in after it.
    virtual void appendQuestion(const std::string& question) = 0;
    // One streamed piece, as plain text at the end of the transcript.
    virtual void appendAnswerText(const std::string& text) = 0;
    // The streamed text after the last question replaced by the answer drawn from its Markdown, with
    // its sources as links to the notes.
    virtual void finishAnswer(const std::string& answer, const std::vector<AssistantSource>& sources) = 0;
    // The last question block and what follows it taken out: the question goes back to be sent again.
    virtual void withdrawQuestion() = 0;
    virtual void clearTranscript() = 0;
    // The transcript replaced by a stored conversation.
    virtual void showTranscript(const std::vector<AssistantTurn>& turns) = 0;
    virtual void showHistory(const std::vector<AssistantHistoryRow>& rows, const std::string& current) = 0;

    // Keeps the panel on screen without the keyboard focus, so that the focus can go back to Notes.
    virtual void releaseKeyFocus() = 0;
};

}  // namespace velloran
