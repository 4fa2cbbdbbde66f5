#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "Platform/Desktop/AppleEvents.h"

namespace velloran {

// Notes answering the editor's reads of a note's original through Apple Events, without a session: the
// test says what Notes holds for each scripting id, and may act while Notes answers (the read runs off
// the main thread, where the editor's backup runs).
class NotesOriginals : public AppleEvents {
public:
    struct Original {
        std::string title;
        std::string html;
        bool locked = false;
        bool shared = false;
    };

    void answer(const std::string& scriptID, Original original) {
        std::lock_guard lock(mutex_);
        originals_[scriptID] = std::move(original);
    }
    // From now on Notes reports every note renamed (unless `title` is empty) and shared as told.
    void changeEvery(const std::string& title, bool shared) {
        std::lock_guard lock(mutex_);
        for (auto& [id, original] : originals_) {
            if (!title.empty()) original.title = title;
            original.shared = shared;
        }
    }
    int reads() const { return reads_.load(); }

    std::function<void()> whileAnswering;

    std::variant<SessionDict, int32_t> send(std::string_view, const AppleEvent& event, Clock::Duration) override {
        ++reads_;
        if (whileAnswering) whileAnswering();
        std::lock_guard lock(mutex_);
        auto found = originals_.find(scriptIDOf(event));
        // Notes' "no such object".
        if (found == originals_.end()) return SessionDict{{"errn", -1728}};
        const auto& original = found->second;
        return SessionDict{{"----", SessionDict{{"pnam", original.title},
                                                {"body", original.html},
                                                {"pwpr", original.locked},
                                                {"shrd", original.shared}}}};
    }

private:
    // The note's id inside the properties' specifier.
    static std::string scriptIDOf(const AppleEvent& event) {
        const auto* properties = member(event.parameters, "----");
        const auto* propertiesRecord = properties ? properties->as<SessionDict>() : nullptr;
        const auto* note = propertiesRecord ? member(*propertiesRecord, "from") : nullptr;
        const auto* noteRecord = note ? note->as<SessionDict>() : nullptr;
        const auto* id = noteRecord ? member(*noteRecord, "seld") : nullptr;
        return id && id->text() ? *id->text() : "";
    }

    mutable std::mutex mutex_;
    std::map<std::string, Original> originals_;
    std::atomic<int> reads_ = 0;
};

}  // namespace velloran
