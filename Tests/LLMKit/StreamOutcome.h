#pragma once

#include <exception>
#include <string>
#include <vector>

#include "LLMKit/ChatStream.h"
#include "NoteKitCore/Document/VelloranError.h"

namespace velloran {

// What a model's event stream delivered, and how it ended.
template <typename Event>
struct StreamOutcome {
    std::vector<Event> events;
    std::exception_ptr error;

    // "CODE message" of a VelloranError, "cancelled" for a cancellation, "other" for any other failure,
    // "" for a normal end.
    std::string failure() const {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const VelloranError& failure) {
            return failure.code + " " + failure.message;
        } catch (const ChatCancelled&) {
            return "cancelled";
        } catch (...) {
            return "other";
        }
        return "";
    }
};

// Reads the stream to its end, or to the error that ends it.
template <typename Event>
StreamOutcome<Event> drain(EventStream<Event, ChatCancelled> stream) {
    StreamOutcome<Event> outcome;
    try {
        while (auto event = stream.next()) outcome.events.push_back(*event);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

}  // namespace velloran
