#include "IPC/IPCMethod.h"

namespace velloran {

namespace {

struct Entry {
    std::string_view wireName;
    std::string_view mcpName;  // empty: no MCP tool
    bool writes;
};

constexpr std::array<Entry, IPCMethods::allCases.size()> table = {{
    {"notes.listFolders", "notes_list_folders", false},
    {"notes.search", "notes_search", false},
    {"notes.get", "notes_get", false},
    {"notes.getMany", "notes_get_many", false},
    {"notes.current", "notes_current", false},
    {"notes.create", "notes_create", true},
    {"notes.createFromTemplate", "notes_create_from_template", true},
    {"notes.append", "notes_append", true},
    {"notes.upsertSection", "notes_upsert_section", true},
    {"notes.move", "notes_move", true},
    {"notes.open", "notes_open", false},
    {"notes.listTags", "notes_list_tags", false},
    {"skills.list", "skills_list", false},
    {"skills.run", "skills_run", true},
    {"notes.publish", "publish_note", false},
    {"app.status", "", false},
    {"app.setReadOnly", "", false},
    {"app.checkAutomation", "", false},
    {"lab.run", "", true},
}};

const Entry& entry(IPCMethod method) { return table[static_cast<size_t>(method)]; }

}  // namespace

std::string_view toString(IPCMethod method) { return entry(method).wireName; }

std::optional<IPCMethod> parseIPCMethod(std::string_view name) {
    for (IPCMethod method : IPCMethods::allCases)
        if (entry(method).wireName == name) return method;
    return std::nullopt;
}

namespace IPCMethods {

std::optional<std::string_view> mcpName(IPCMethod method) {
    if (entry(method).mcpName.empty()) return std::nullopt;
    return entry(method).mcpName;
}

std::optional<IPCMethod> fromMCP(std::string_view toolName) {
    if (toolName.empty()) return std::nullopt;
    for (IPCMethod method : allCases)
        if (entry(method).mcpName == toolName) return method;
    return std::nullopt;
}

bool writes(IPCMethod method) { return entry(method).writes; }

}  // namespace IPCMethods

}  // namespace velloran
