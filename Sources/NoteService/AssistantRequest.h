#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "LLMKit/ChatRecords.h"
#include "LLMKit/ChatStream.h"
#include "Platform/EventStream.h"

namespace velloran {

// One question of the assistant panel, with what it is about.
struct AssistantRequest {
    std::string conversation;  // chosen by the caller; groups the stored turns
    std::optional<std::string> noteUUID;
    std::optional<std::string> selection;
    bool includeNote = false;
    std::vector<std::string> mentions;  // ids of further notes, in order
    std::optional<std::string> skill;
    std::vector<ChatMessage> history;  // earlier turns, oldest first, sent as they are
    std::string question;              // may be empty only when a skill is given
};

// The next piece of answer text.
struct AssistantTextEvent {
    std::string text;
    bool operator==(const AssistantTextEvent&) const = default;
};

// A note the model read through the read tool.
struct AssistantSourceEvent {
    std::string uuid;
    std::string title;
    bool operator==(const AssistantSourceEvent&) const = default;
};

// The line shown while a tool runs.
struct AssistantStatusEvent {
    std::string text;
    bool operator==(const AssistantStatusEvent&) const = default;
};

// A remark about context that was not sent.
struct AssistantNoticeEvent {
    std::string text;
    bool operator==(const AssistantNoticeEvent&) const = default;
};

using AssistantEvent =
    std::variant<AssistantTextEvent, AssistantSourceEvent, AssistantStatusEvent, AssistantNoticeEvent>;

// The events of one answer. It ends normally once the turns are stored, with the error of the
// preparation or of the model, or with ChatCancelled when its consumer cancels or drops it.
using AssistantStream = EventStream<AssistantEvent, ChatCancelled>;

}  // namespace velloran
