/*
 * Answers questions about a method from its row in IPCMethods::table: facts() indexes the row by
 * case, while the name lookups scan the rows.
 */
#include "IPC/IPCMethod.h"

#include "IPC/IPCFailure.h"

namespace velloran {

std::string_view toString(IPCMethod method) { return IPCMethods::facts(method).wireName; }

std::optional<IPCMethod> parseIPCMethod(std::string_view name) {
    for (const IPCMethodFacts& row : IPCMethods::table)
        if (row.wireName == name) return row.method;
    return std::nullopt;
}

namespace IPCMethods {

std::optional<std::string_view> mcpName(IPCMethod method) {
    if (facts(method).mcpName.empty()) return std::nullopt;
    return facts(method).mcpName;
}

std::optional<IPCMethod> fromMCP(std::string_view toolName) {
    // Methods without a tool have an empty name in the table, so an empty name would otherwise
    // match the first of them, app.status.
    if (toolName.empty()) return std::nullopt;
    for (const IPCMethodFacts& row : table)
        if (row.mcpName == toolName) return row.method;
    return std::nullopt;
}

void refuseUnserved(IPCMethod method) {
    if (!facts(method).refusal.empty()) throw IPCFailure("NOT_FOUND", std::string(facts(method).refusal));
}

}  // namespace IPCMethods

}  // namespace velloran
