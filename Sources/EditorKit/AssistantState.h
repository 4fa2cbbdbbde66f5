#pragma once

#include <optional>
#include <string>
#include <vector>

#include "EditorKit/AssistantBackend.h"
#include "EditorKit/SelectionSkill.h"
#include "Platform/Desktop/SessionValue.h"
#include "Platform/Text/UTF16Range.h"

namespace velloran {

// The note, selection and Notes window the assistant works on, as captured when it was opened.
struct AssistantAnchor {
    std::string uuid;
    std::string title;      // "当前笔记" when the store does not know the note
    std::string selection;  // empty when nothing was selected
    UTF16Range selectionRange;
    SessionRect window;  // the Notes window's frame in accessibility coordinates; zero when never known
    bool operator==(const AssistantAnchor&) const = default;
};

// A note mentioned with "@".
struct AssistantMention {
    std::string uuid;
    std::string title;
    bool operator==(const AssistantMention&) const = default;
};

// A note an answer drew on.
using AssistantSource = AssistantChunk::Source;

// One row of the history menu.
struct AssistantHistoryRow {
    std::string title;
    std::string id;
    bool operator==(const AssistantHistoryRow&) const = default;
};

// One switch of the panel's context bar: "selection", "note", "mention:" + UUID or "skill".
struct AssistantContextItem {
    std::string id;
    std::string title;
    bool on = false;
    bool operator==(const AssistantContextItem&) const = default;
};

// One row of the "@" / "#" suggestions: what it shows, and what picking it reports ("skill:" + name,
// or "note:" + UUID + "|" + title).
struct AssistantSuggestion {
    std::string title;
    std::string id;
    bool operator==(const AssistantSuggestion&) const = default;
};

// What the assistant keeps for the life of the runtime: the note it works on, what goes with the next
// question, and the conversation it belongs to.
struct AssistantState {
    std::optional<AssistantAnchor> anchor;
    std::string conversation;  // empty until the first opening starts one
    // The turns that go with the next question, each question followed by its answer.
    std::vector<AssistantTurn> history;
    // The latest answer as far as it has arrived: what the apply buttons take.
    std::string lastAnswer;
    std::vector<AssistantMention> mentions;
    std::optional<std::string> skill;
    bool includeNote = true;
    bool includeSelection = true;
};

}  // namespace velloran
