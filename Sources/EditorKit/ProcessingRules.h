#pragma once

#include <array>
#include <string_view>

namespace velloran {

// The decisions of the processing pass as rows tried in order: the first row that holds decides; none
// holding, the last step runs. The pass gathers the facts, the rows say what follows from them, and the
// tests walk the rows one by one. An edit the pass started may, as it ends, report only while the run
// it started in lasts, and free the pass's task slot (asking for the next pass) only while the slot
// still holds it: a stop, an undo or lost focus took it otherwise.
namespace ProcessingRules {

// What the runtime is doing as a reading of the body comes in. A fact not known yet keeps its
// default, which no row acts on.
struct PassFacts {
    bool monitoring = true;  // the focus timer runs
    bool undoPending = false;  // an undo key passed and its body is not read yet
    bool insertionBusy = false;  // a program-made edit runs
    bool readOnly = false;
    bool markdownOn = true;
    bool undoAwaitingReading = false;  // the undo's body could not be read when it passed
    bool undoHeldOnNote = false;  // the reading is of the note an undo holds
    bool slashMenuShown = false;
};

enum class PassStep {
    ignore,         // the body is not even read
    followOnly,     // the message, the slash menu and the toolbar follow the reading; no trigger
    adoptReading,   // taken as observed and seen without a comparison: the body an undo left
    adoptSeen,      // observed and taken as seen: nothing fires on it
    observeOnly,    // observed; the slash menu's query is no Markdown
    matchTriggers,  // observed, then matched against the triggers
};

struct PassRow {
    std::string_view when;
    bool PassFacts::*fact;
    bool value;
    PassStep step;
};

inline constexpr std::array<PassRow, 8> passRows{{
    {"the editor is stopped", &PassFacts::monitoring, false, PassStep::ignore},
    {"an undo key has just passed", &PassFacts::undoPending, true, PassStep::ignore},
    {"a program-made edit runs", &PassFacts::insertionBusy, true, PassStep::ignore},
    {"the library is read-only", &PassFacts::readOnly, true, PassStep::ignore},
    {"Markdown is switched off", &PassFacts::markdownOn, false, PassStep::followOnly},
    {"the undo's body is still to be read", &PassFacts::undoAwaitingReading, true, PassStep::adoptReading},
    {"an undo holds the note", &PassFacts::undoHeldOnNote, true, PassStep::adoptSeen},
    {"the slash menu shows", &PassFacts::slashMenuShown, true, PassStep::observeOnly},
}};

// Whether an observed reading may start a trigger: what the pass knows of it once Notes' own
// conversions are checked.
struct StartFacts {
    bool taskRuns = false;  // a program-made edit of the pass still runs
    bool changed = true;  // new text in the same note, or a composition committed
    bool confirmed = false;  // Notes made a list, quote or divider conversion itself
    bool composing = false;
    bool caretOnly = true;  // an empty selection
    bool seen = false;  // the runtime has taken this state as seen
    bool suppressed = false;  // this state is the one an undo left
    // Either of the two that make a reading new.
    bool isNew() const { return changed || confirmed; }
    // Seen, and Notes' own conversion does not ask for another look.
    bool seenBefore() const { return seen && !confirmed; }
};

enum class StartStep {
    leave,     // not a state to act on; not taken as seen
    markSeen,  // taken as seen, nothing starts
    start,     // taken as seen, the undo's state forgotten, and the match goes on
};

struct StartRow {
    std::string_view when;
    bool (*holds)(const StartFacts&);
    StartStep step;
};

inline constexpr std::array<StartRow, 6> startRows{{
    {"an edit of the pass still runs", [](const StartFacts& f) { return f.taskRuns; }, StartStep::leave},
    {"nothing new in the note", [](const StartFacts& f) { return !f.isNew(); }, StartStep::leave},
    {"a composition is going on", [](const StartFacts& f) { return f.composing; }, StartStep::leave},
    {"text is selected", [](const StartFacts& f) { return !f.caretOnly; }, StartStep::leave},
    {"the state was seen", [](const StartFacts& f) { return f.seenBefore(); }, StartStep::markSeen},
    {"the undo left this state", [](const StartFacts& f) { return f.suppressed; }, StartStep::markSeen},
}};

// Notes' own conversions the pass expects, by kind.
struct Intents {
    bool list = false;
    bool quote = false;
    bool divider = false;
    bool operator==(const Intents&) const = default;
};

// When expected conversions are given up.
enum class IntentEvent {
    anotherNote,          // the reading is of another note
    dividerImplausible,   // the body is none a divider marker can lead to
    listRecorded,         // Notes' list conversion was recorded
    quoteRecorded,        // Notes' quote conversion was recorded
    dividerUsed,          // Notes' em dash became the divider trigger
    ownEdit,              // the program changed the note itself
    undone,               // an undo key passed
    stopped,              // the runtime stopped
};

struct IntentRow {
    IntentEvent event;
    Intents dropped;
};

inline constexpr Intents allIntents{true, true, true};

inline constexpr std::array<IntentRow, 8> intentRows{{
    {IntentEvent::anotherNote, allIntents},
    {IntentEvent::dividerImplausible, {.divider = true}},
    {IntentEvent::listRecorded, {.list = true}},
    {IntentEvent::quoteRecorded, {.quote = true}},
    {IntentEvent::dividerUsed, {.divider = true}},
    {IntentEvent::ownEdit, allIntents},
    {IntentEvent::undone, allIntents},
    {IntentEvent::stopped, allIntents},
}};

PassStep passStep(const PassFacts& facts);
StartStep startStep(const StartFacts& facts);
Intents dropped(IntentEvent event);

}  // namespace ProcessingRules

}  // namespace velloran
