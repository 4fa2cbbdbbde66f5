/*
 * Looks up the processing pass's rule tables: the first matching row wins, so a stopped editor
 * with Markdown off gives ignore, not followOnly; an event without a row drops nothing.
 */
#include "EditorKit/ProcessingRules.h"

namespace velloran::ProcessingRules {

PassStep passStep(const PassFacts& facts) {
    for (const auto& row : passRows)
        if (facts.*row.fact == row.value) return row.step;
    return PassStep::matchTriggers;
}

StartStep startStep(const StartFacts& facts) {
    for (const auto& row : startRows)
        if (row.holds(facts)) return row.step;
    return StartStep::start;
}

Intents dropped(IntentEvent event) {
    for (const auto& row : intentRows)
        if (row.event == event) return row.dropped;
    return {};
}

}  // namespace velloran::ProcessingRules
