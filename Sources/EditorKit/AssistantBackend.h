#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "EditorKit/SelectionSkill.h"
#include "Platform/Date.h"
#include "Platform/EventStream.h"

namespace velloran {

// One message of an assistant conversation: "user" for a question, "assistant" for an answer.
struct AssistantTurn {
    std::string role;
    std::string content;
    bool operator==(const AssistantTurn&) const = default;
};

// One question as the editor hands it to the back end.
struct AssistantAsk {
    std::string conversation;
    std::optional<std::string> noteUUID;   // the note the assistant was opened on
    std::optional<std::string> selection;  // its selected text, while the user keeps it in the context
    bool includeNote = false;
    std::vector<std::string> mentions;  // UUIDs of the notes mentioned with "@", in order
    std::optional<std::string> skill;
    std::vector<AssistantTurn> history;  // oldest first, each question followed by its answer
    std::string question;                // empty only with a skill
    bool operator==(const AssistantAsk&) const = default;
};

// One piece of a streamed answer.
struct AssistantChunk {
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct Source {
        std::string uuid;
        std::string title;
        bool operator==(const Source&) const = default;
    };
    struct Status {
        std::string text;
        bool operator==(const Status&) const = default;
    };
    struct Notice {
        std::string text;
        bool operator==(const Notice&) const = default;
    };

    std::variant<Text, Source, Status, Notice> value;
    bool operator==(const AssistantChunk&) const = default;
};

// One stored conversation as the history menu lists it.
struct AssistantConversationItem {
    std::string id;
    std::optional<std::string> noteUUID;
    std::string firstQuestion;
    Date updated;
    int64_t turns = 0;
    bool operator==(const AssistantConversationItem&) const = default;
};

// What the user wants done with the last answer.
enum class AssistantApply { insert, replace, newNote, copy };

// A stream of chunks that its consumer stopped.
struct AssistantStopped : std::exception {
    const char* what() const noexcept override { return "assistant answer stopped"; }
};
using AssistantChunks = EventStream<AssistantChunk, AssistantStopped>;

// The assistant as the editor reaches it. Calls may come from any thread, several at once; failures
// are VelloranError, except ask(), which never fails itself: its failures end the stream.
class AssistantBackend {
public:
    virtual ~AssistantBackend() = default;
    // Returns at once; stopping the stream stops the work behind it.
    virtual AssistantChunks ask(const AssistantAsk& ask) = 0;
    virtual std::string createNote(const std::string& markdown, const std::optional<std::string>& besideNote) = 0;
    // A back end without stored history lists none.
    virtual std::vector<AssistantConversationItem> conversations() { return {}; }
    virtual std::vector<AssistantTurn> messages(const std::string&) { return {}; }
};

}  // namespace velloran
