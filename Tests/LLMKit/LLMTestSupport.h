/*
 * Builds expected text events and prints chat events readably when a GoogleTest comparison fails.
 * The printers are PrintTo overloads in namespace velloran, where GoogleTest finds them by
 * argument-dependent lookup; the one for tool-call events prints each call through the ToolCall
 * overload.
 */
#pragma once

#include <ostream>
#include <string>
#include <utility>

#include "LLMKit/ChatRecords.h"

namespace velloran {

// An expected text event.
inline ChatEvent text(std::string value) { return ChatTextEvent{std::move(value)}; }

// Readable failure output for events.
inline void PrintTo(const ToolCall& call, std::ostream* out) {
    *out << "ToolCall{" << call.id << ", " << call.name << ", " << call.arguments << "}";
}
inline void PrintTo(const ChatTextEvent& event, std::ostream* out) { *out << "text{" << event.text << "}"; }
inline void PrintTo(const ChatToolCallsEvent& event, std::ostream* out) {
    *out << "toolCalls{";
    for (const auto& call : event.calls) PrintTo(call, out);
    *out << "}";
}
inline void PrintTo(const ChatDoneEvent& event, std::ostream* out) {
    *out << "done{" << event.inputTokens << ", " << event.outputTokens << ", " << event.model << "}";
}

}  // namespace velloran
