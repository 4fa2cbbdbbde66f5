/*
 * Lays out answers as text for a terminal: tabs part the fields of a line, continuation lines are
 * indented by two spaces, and the lists of hits and skills say so in words when they are empty.
 * Folder paths pass through joinedPath() and snippets through oneLine(). The waiting and launch
 * messages are built from facts the caller hands in, while json() encodes a whole result instead.
 * No state is kept between calls.
 */
#include "IPC/IPCText.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace velloran::IPCText {

namespace {

std::string joinedPath(const std::vector<std::string>& names) { return fmt::format("{}", fmt::join(names, "/")); }

// A snippet spans the lines of the note it is cut from; in the list it keeps to its one line, where a
// line of its own would read as the start of another hit.
std::string oneLine(std::string text) {
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

}  // namespace

// Depth first: a folder's line comes before those of its children, which the recursive call
// indents one step more, so the grandchildren of a folder at indent 0 start after four spaces. A
// negative indent would turn into a huge size_t.
std::string folders(const std::vector<IPCFolder>& list, int indent) {
    std::string text;
    std::string prefix(static_cast<size_t>(indent) * 2, ' ');
    for (const IPCFolder& folder : list) {
        text += fmt::format("{}{}\t{}\n", prefix, folder.noteCount, folder.name);
        text += folders(folder.children, indent + 1);
    }
    return text;
}

std::string search(const std::vector<IPCNote>& notes) {
    if (notes.empty()) return "没有匹配的笔记。\n";
    std::string text;
    for (const IPCNote& note : notes)
        text += fmt::format("{}\t{}\n  {}\n  {}\n", note.uuid, note.title, joinedPath(note.folderPath),
                            oneLine(note.snippet.value_or("")));
    return text;
}

std::string noteLine(const std::optional<IPCNote>& note) {
    if (!note) return "\n";
    return fmt::format("{}\t{}\t{}\n", note->uuid, note->title, joinedPath(note->folderPath));
}

std::string skills(const std::vector<IPCSkill>& list) {
    if (list.empty()) return "没有 Skill。\n";
    std::string text;
    for (const IPCSkill& skill : list) {
        std::string label = skill.writeHeading ? "写回小节「" + *skill.writeHeading + "」" : "只返回结果";
        text += fmt::format("{}\t{}\t{}\n  {}\n", skill.name, skill.output, label, skill.description);
    }
    return text;
}

bool drawsCards(IPCMethod method, const IPCParams& params) {
    return method == IPCMethod::publish && params.platform == "xhs";
}

std::string waiting(IPCMethod method, const IPCParams& params, double seconds, std::optional<bool> cardBrowserRunning) {
    // Rounded up so that the bound shown is not shorter than the real one: 119.2 becomes 120 and
    // reads (120 + 59) / 60 = 2 minutes, 121 reads 3 minutes, and 90.5 stays in seconds as 91.
    auto whole = static_cast<long long>(std::ceil(seconds));
    std::string bound = whole < 120 ? fmt::format("{} 秒", whole) : fmt::format("{} 分钟", (whole + 59) / 60);
    if (!drawsCards(method, params))
        return fmt::format("正在等待 Quorvel {}（最长 {}）…\n", IPCMethods::facts(method).waitingFor, bound);
    // A browser that has to start first takes tens of seconds; an older application does not say.
    if (!cardBrowserRunning)
        return fmt::format("正在等待 Quorvel 生成卡片：画卡片的浏览器没在运行的话要先启动它，可能要等一会儿（最长 {}）…\n",
                           bound);
    if (!*cardBrowserRunning)
        return fmt::format("正在等待 Quorvel 生成卡片：要先启动画卡片的浏览器，可能要等一会儿（最长 {}）…\n", bound);
    return fmt::format("正在等待 Quorvel 生成卡片（最长 {}）…\n", bound);
}

std::string launched(const std::filesystem::path& program, std::optional<int64_t> process) {
    if (!process) return fmt::format("已在后台启动 {}。\n", program.string());
    return fmt::format("已在后台启动 {}（进程 {}）。它会一直运行，要停止它：kill {}\n", program.string(), *process,
                       *process);
}

std::string json(const IPCResult& result) {
    // Only errors of the JSON library turn into the empty object; other exceptions reach the
    // caller.
    try {
        return IPCJSON::encodePretty(IPCJSON::write(result));
    } catch (const IPCJSON::JSON::exception&) {
        return "{}";
    }
}

}  // namespace velloran::IPCText
