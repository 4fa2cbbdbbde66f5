#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "EditorKit/SelectionSkill.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Unicode.h"
#include "Tests/EditorKit/TriggerBed.h"
#include "Tests/Support/Eventually.h"

namespace velloran {

// A user typing into the session's Notes at a pace, as the typing tests drive it.
namespace Typing {

inline constexpr std::string_view returnKey = "⏎";
// How far the clock moves at a time while the user waits between keys.
inline constexpr double keyStep = 0.005;

// Each character of the text, as a key of its own.
inline std::vector<std::string> keysOf(const std::string& text) {
    std::vector<std::string> keys;
    auto units = Unicode::toUTF16(text);
    for (size_t at = 0; at < units.size();) {
        size_t next = Unicode::nextCharacterBoundary(units, at);
        keys.push_back(Unicode::fromUTF16(units.substr(at, next - at)));
        at = next;
    }
    return keys;
}

// The clock moves in small steps, as real time does.
inline void wait(TriggerBed& bed, double seconds) {
    for (long step = std::lround(seconds / keyStep); step > 0; --step) bed.session.advance(keyStep);
}

// One key a character, ⏎ for Return, `gap` seconds apart.
inline void typeEach(TriggerBed& bed, const std::string& keys, double gap) {
    for (const auto& key : keysOf(keys)) {
        if (key == returnKey)
            bed.session.hands().key(USKeyboard::returnKey);
        else
            bed.session.hands().type(key);
        // The key reaches the taps now.
        bed.session.settle();
        wait(bed, gap);
    }
}

inline std::string stored(TriggerBed& bed, const std::string& uuid) {
    return bed.actions().library().store().editorDocumentState(uuid).text();
}
inline std::string stored(TriggerBed& bed) { return stored(bed, bed.session.noteUUID()); }

// Until the program's edit is over, every key held for it has landed and Notes has saved the note;
// at most 10 s on the clock. Whether it came to that.
[[nodiscard]] inline bool settleDown(TriggerBed& bed) {
    auto& runtime = *bed.runtime;
    // Keys just let go reach Notes a step later: the first look comes after one.
    constexpr double step = 0.01;
    bed.session.advance(step);
    return bed.session.advanceUntil(
        [&] {
            bool over = !runtime.insertionBusy() && !runtime.isProcessing() && runtime.keys().held().count() == 0;
            return over && stored(bed) == bed.text();
        },
        10 - step, step);
}

// A skill that answers at once with one sentence to put below the selection.
class OneAnswerSkill : public SelectionSkillProvider {
public:
    std::vector<SelectionSkill> skills() override { return {{"扩写", "写得更长", "automatic"}}; }
    SelectionSkillResult run(const std::string&, const std::string&, const std::string&,
                             const std::function<bool()>&) override {
        return {"补充", "automatic"};
    }
};

// "好天" typed on the empty line the caret is on (offset 5) at `gap` a key and selected, and 扩写 run on
// it: whether its result shows.
inline bool showSkillResult(TriggerBed& bed, double gap) {
    bed.runtime->toolbarRuntime().skillProvider = std::make_shared<OneAnswerSkill>();
    typeEach(bed, "好天", gap);
    bed.session.hands().select({5_u16, 2_u16});
    bed.session.settle();
    bed.runtime->toolbarRuntime().startSkill("扩写", bed.capture());
    return eventually([&] {
        bed.session.settle();
        return bed.runtime->toolbarRuntime().skillPanel().panel()->render().children.at(0).title == "「扩写」的结果";
    });
}

}  // namespace Typing

}  // namespace velloran
