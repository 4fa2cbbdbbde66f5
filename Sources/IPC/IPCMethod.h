#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "Platform/EnumCase.h"

namespace velloran {

// Every request the socket accepts, in wire order. A new case needs a row in IPCMethods::table.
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

// How long a caller waits for an answer, in seconds, by what the application does to make it.
namespace IPCWait {

// Answered from what the application holds, or after one short script.
inline constexpr double read = 60;
// One background write takes at most about 100 s: a read script (25 s for one note) and a write script
// (60 s), each with 2 s to stop it, then a read-back of up to 8 s. The service makes writes one at a
// time, so this also lets two writes queued ahead of this one finish.
inline constexpr double write = 300;
// A language-model call: up to three attempts of 125 s with pauses of 1 s and 2 s.
inline constexpr double modelCall = 378;
// A skill asks the model, then may write its answer into the note.
inline constexpr double skillRun = modelCall + write;
// A publish may have the model rewrite the note first; then every card is drawn, one after the other,
// so a long note takes minutes (88 cards took about one).
inline constexpr double publish = modelCall + 15 * 60;

}  // namespace IPCWait

// What one method is, on both ends of the socket.
struct IPCMethodFacts {
    IPCMethod method;
    std::string_view wireName;
    std::string_view mcpName;  // empty: no MCP tool
    // The protocol's write flag.
    bool writes;
    // Changes notes, so read-only mode refuses it on every channel.
    bool changesNotes;
    // Reads or writes the user's notes, so it cannot be served without a Notes library.
    bool needsNotes;
    // How long a caller waits for the answer (IPCWait).
    double answerWait;
    // What the caller waits for Quorvel to do, as the user is told (IPCText::waiting).
    std::string_view waitingFor;
    // Not empty: this build has no entry for the method and refuses it with this sentence.
    std::string_view refusal = {};
};

namespace IPCMethods {

// clang-format off
inline constexpr std::array<IPCMethodFacts, 19> table = {{
    // method                     wire name                   MCP tool                      writes changes notes  answer wait         waiting for, refusal
    {IPCMethod::listFolders,        "notes.listFolders",        "notes_list_folders",         false, false, true,  IPCWait::read,     "列出文件夹"},
    {IPCMethod::search,             "notes.search",             "notes_search",               false, false, true,  IPCWait::read,     "搜索笔记"},
    {IPCMethod::get,                "notes.get",                "notes_get",                  false, false, true,  IPCWait::read,     "读取笔记"},
    {IPCMethod::getMany,            "notes.getMany",            "notes_get_many",             false, false, true,  IPCWait::read,     "读取笔记"},
    {IPCMethod::current,            "notes.current",            "notes_current",              false, false, true,  IPCWait::read,     "读取当前笔记"},
    {IPCMethod::create,             "notes.create",             "notes_create",               true,  true,  true,  IPCWait::write,    "新建笔记"},
    {IPCMethod::createFromTemplate, "notes.createFromTemplate", "notes_create_from_template", true,  true,  true,  IPCWait::write,    "用模板新建笔记"},
    {IPCMethod::append,             "notes.append",             "notes_append",               true,  true,  true,  IPCWait::write,    "追加内容"},
    {IPCMethod::upsertSection,      "notes.upsertSection",      "notes_upsert_section",       true,  true,  true,  IPCWait::write,    "写入小节"},
    {IPCMethod::move,               "notes.move",               "notes_move",                 true,  true,  true,  IPCWait::write,    "移动笔记"},
    {IPCMethod::open,               "notes.open",               "notes_open",                 false, false, true,  IPCWait::read,     "打开笔记"},
    {IPCMethod::listTags,           "notes.listTags",           "notes_list_tags",            false, false, true,  IPCWait::read,     "列出标签"},
    {IPCMethod::listSkills,         "skills.list",              "skills_list",                false, false, false, IPCWait::read,     "列出 Skill"},
    // Refused in read-only mode by the service, and only when the skill writes back.
    {IPCMethod::runSkill,           "skills.run",               "skills_run",                 true,  false, true,  IPCWait::skillRun, "运行 Skill"},
    {IPCMethod::publish,            "notes.publish",            "publish_note",               false, false, true,  IPCWait::publish,  "发布笔记"},
    {IPCMethod::status,             "app.status",               "",                           false, false, false, IPCWait::read,     "报告状态"},
    {IPCMethod::setReadOnly,        "app.setReadOnly",          "",                           false, false, false, IPCWait::read,     "切换只读模式"},
    {IPCMethod::checkAutomation,    "app.checkAutomation",      "",                           false, false, false, IPCWait::read,     "检查权限"},
    // This build has no live-test entry.
    {IPCMethod::labRun,             "lab.run",                  "",                           true,  false, false, IPCWait::write,    "运行实机测试", "这个版本不含实机测试。"},
}};
// clang-format on

// One row per case, in case order: a row out of place, or a case after the last row, fails here.
static_assert([] {
    for (std::size_t index = 0; index < table.size(); ++index)
        if (table[index].method != static_cast<IPCMethod>(index) || table[index].wireName.empty() ||
            table[index].waitingFor.empty())
            return false;
    return true;
}(), "the rows follow the cases in order, each with a wire name and a waiting text");
static_assert(!isEnumCase<static_cast<IPCMethod>(table.size())>(), "an IPCMethod case has no row in the table");

inline constexpr std::array<IPCMethod, table.size()> allCases = [] {
    std::array<IPCMethod, table.size()> cases{};
    for (std::size_t index = 0; index < table.size(); ++index) cases[index] = table[index].method;
    return cases;
}();

constexpr const IPCMethodFacts& facts(IPCMethod method) { return table[static_cast<std::size_t>(method)]; }

// The MCP tool name; none for the app.* methods and lab.run.
std::optional<std::string_view> mcpName(IPCMethod method);
std::optional<IPCMethod> fromMCP(std::string_view toolName);
constexpr bool writes(IPCMethod method) { return facts(method).writes; }
constexpr bool changesNotes(IPCMethod method) { return facts(method).changesNotes; }
constexpr bool needsNotes(IPCMethod method) { return facts(method).needsNotes; }
constexpr double answerWait(IPCMethod method) { return facts(method).answerWait; }
// Throws the IPCFailure (NOT_FOUND) with which this build refuses a method it has no entry for.
void refuseUnserved(IPCMethod method);

}  // namespace IPCMethods

}  // namespace velloran
