// The method table is checked while compiling: a wrong row fails the build, not a test run.

#include <cstddef>

#include "IPC/IPCMethod.h"
#include "Platform/EnumCase.h"

namespace velloran {
namespace {

using IPCMethods::table;

// The guard behind the table's completeness: a value past the last case names no case.
enum class Sample { first, last };
static_assert(isEnumCase<Sample::first>() && isEnumCase<Sample::last>());
static_assert(!isEnumCase<static_cast<Sample>(2)>());

constexpr unsigned maskOf(bool IPCMethodFacts::*column) {
    unsigned mask = 0;
    for (std::size_t bit = 0; bit < table.size(); ++bit)
        if (table[bit].*column) mask |= 1u << bit;
    return mask;
}

constexpr bool everyRow(bool (*holds)(const IPCMethodFacts&)) {
    for (const IPCMethodFacts& row : table)
        if (!holds(row)) return false;
    return true;
}

static_assert(table.size() == 19);
static_assert(maskOf(&IPCMethodFacts::writes) == 0x423E0);
// create, createFromTemplate, append, upsertSection and move.
static_assert(maskOf(&IPCMethodFacts::changesNotes) == 0x3E0);
static_assert(everyRow([](const IPCMethodFacts& row) { return !row.changesNotes || row.writes; }));
// A write to notes needs a library to write into.
static_assert(everyRow([](const IPCMethodFacts& row) { return !row.changesNotes || row.needsNotes; }));

// A caller never gives up on a write as early as on a read: the write may still be made.
static_assert(everyRow([](const IPCMethodFacts& row) { return !row.writes || row.answerWait >= IPCWait::write; }));
static_assert(everyRow([](const IPCMethodFacts& row) { return row.answerWait >= IPCWait::read; }));
// Publishing 88 cards took about a minute; a rewrite by the model comes first.
static_assert(IPCMethods::answerWait(IPCMethod::publish) >= IPCWait::modelCall + 10 * 60);
static_assert(IPCMethods::answerWait(IPCMethod::runSkill) >= IPCWait::modelCall + IPCWait::write);

// Only lab.run is refused, and it is no MCP tool.
static_assert(everyRow([](const IPCMethodFacts& row) { return row.refusal.empty() == (row.method != IPCMethod::labRun); }));
static_assert(IPCMethods::facts(IPCMethod::labRun).mcpName.empty());

}  // namespace
}  // namespace velloran
