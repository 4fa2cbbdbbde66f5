#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace velloran {

// Every request the socket accepts, in wire order.
enum class IPCMethod {
    listFolders,
    search,
    get,
    getMany,
    current,
    create,
    createFromTemplate,
    append,
    upsertSection,
    move,
    open,
    listTags,
    listSkills,
    runSkill,
    publish,
    status,
    setReadOnly,
    checkAutomation,
    labRun,
};

// The wire name, e.g. "notes.getMany".
std::string_view toString(IPCMethod method);
// Exact, case-sensitive match of a wire name.
std::optional<IPCMethod> parseIPCMethod(std::string_view name);

namespace IPCMethods {

inline constexpr std::array<IPCMethod, 19> allCases = {
    IPCMethod::listFolders,   IPCMethod::search,    IPCMethod::get,
    IPCMethod::getMany,       IPCMethod::current,   IPCMethod::create,
    IPCMethod::createFromTemplate, IPCMethod::append, IPCMethod::upsertSection,
    IPCMethod::move,          IPCMethod::open,      IPCMethod::listTags,
    IPCMethod::listSkills,    IPCMethod::runSkill,  IPCMethod::publish,
    IPCMethod::status,        IPCMethod::setReadOnly, IPCMethod::checkAutomation,
    IPCMethod::labRun,
};

// The MCP tool name; none for the app.* methods and lab.run.
std::optional<std::string_view> mcpName(IPCMethod method);
std::optional<IPCMethod> fromMCP(std::string_view toolName);
bool writes(IPCMethod method);

}  // namespace IPCMethods

}  // namespace velloran
