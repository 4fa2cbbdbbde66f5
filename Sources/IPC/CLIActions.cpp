#include "IPC/CLIActions.h"

#include <ctime>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <regex>

#include <fmt/format.h>

#include "IPC/IPC.h"
#include "IPC/IPCFailure.h"
#include "IPC/IPCText.h"
#include "Platform/FileContents.h"
#include "Platform/ShownPath.h"
#include "Platform/Unicode.h"

namespace velloran::CLIActions {

namespace {

// The question asked while a request is waited for is a read, answered at once.
constexpr double statusQuestionTimeout = 1;
constexpr double statusQuestionWait = 0.2;

IPCResult send(const IPCClient& client, IPCMethod method, const IPCParams& params) {
    return client.callAll({{method, params}}, IPCMethods::answerWait(method)).front();
}

CLIOutput jsonOutput(const IPCResult& result) { return {IPCText::json(result) + "\n", ""}; }

std::string noticeLine(const std::optional<std::string>& notice) { return notice ? *notice + "\n" : ""; }

std::string nonEmptyNoticeLine(const std::optional<std::string>& notice) {
    return notice && !notice->empty() ? *notice + "\n" : "";
}

std::string endedLine(const std::string& text) {
    if (text.empty() || text.back() == '\n') return text;
    return text + "\n";
}

std::string lossLines(const std::optional<IPCNote>& note) {
    std::string lines;
    if (note)
        for (const std::string& loss : note->lossy) lines += loss + "\n";
    return lines;
}

// What the note did not keep of the text written is said as a read says it, and so is what the note's
// own notice says of how it was written.
CLIOutput noteWrite(const IPCResult& result, bool json, bool printNotice) {
    if (json) return jsonOutput(result);
    std::string said = lossLines(result.note);
    if (result.note) said += noticeLine(result.note->notice);
    return {IPCText::noteLine(result.note), said + (printNotice ? noticeLine(result.notice) : "")};
}

// A body in parts is told in the command line's words: the socket's notice names a tool of the MCP server.
// Each format is cut in its own places, so the next part is asked for in the same format.
std::string partLine(const IPCNote& note, std::int64_t part) {
    if (!note.truncated) return "这是正文的最后一部分（第 " + std::to_string(part) + " 部分）。\n";
    const std::string format = note.format && *note.format != "markdown" && *note.format != "md" ? " --format " + *note.format : "";
    return "正文超过 " + std::to_string(IPC::bodyLimit) + " 字节，分部分输出，这是第 " + std::to_string(part) +
           " 部分。下一部分：velloran get " + note.uuid + format + " --part " + std::to_string(part + 1) + "\n";
}

CLIOutput bodyOutput(const IPCResult& result, bool json, std::int64_t part = 1) {
    if (json) return jsonOutput(result);
    CLIOutput output;
    if (!result.note) return output;
    const IPCNote& note = *result.note;
    output.stdout = endedLine(note.body.value_or(""));
    output.stderr = lossLines(result.note);
    // A note read by its script id alone has no UUID to ask for its next part by.
    const bool parted = note.notice && IPC::isPartNotice(*note.notice) && !note.uuid.empty();
    output.stderr += parted ? partLine(note, part) : noticeLine(note.notice);
    return output;
}

// The application runs in a working folder of its own, so the folder a body's relative picture paths
// start from is sent with it: the file's own, or for standard input the folder the command was given in.
std::string markdownFolder(const Text& file) {
    auto folder = std::filesystem::current_path();
    return (file ? (folder / *file).lexically_normal().parent_path() : folder).string();
}

IPCParams bodyParams(const std::string& id, const Text& file, bool useStdin, bool interactive) {
    IPCParams params;
    params.id = id;
    params.markdown = readBody(file, useStdin);
    params.markdownFolder = markdownFolder(file);
    params.interactive = interactive;
    return params;
}

// The application runs in a working folder of its own, so a relative output folder is made absolute
// here, against the folder the command was given in. A blank one still means the standard folder.
Text outputFolder(const Text& out) {
    if (!out || Unicode::trimWhiteSpace(*out).empty() || out->starts_with('/')) return out;
    return (std::filesystem::current_path() / *out).string();
}

}  // namespace

CLIOutput folders(bool json, const IPCClient& client) {
    IPCResult result = send(client, IPCMethod::listFolders, {});
    if (json) return jsonOutput(result);
    return {IPCText::folders(result.folders.value_or(std::vector<IPCFolder>{}), 0), ""};
}

CLIOutput search(const Text& query, const Text& folder, const Text& tag, const Text& since, const Text& until,
                 const std::string& dateField, std::int64_t limit, bool json, const IPCClient& client) {
    IPCParams params;
    params.query = query;
    params.folder = folder;
    params.tag = tag;
    if (since) params.since = parseDay(*since, false);
    if (until) params.until = parseDay(*until, true);
    refuseEmptyRange(params.since, params.until, "--since", "--until");
    params.dateField = dateField;
    params.limit = limit;
    IPCResult result = send(client, IPCMethod::search, params);
    if (json) return jsonOutput(result);
    auto notes = result.notes.value_or(std::vector<IPCNote>{});
    // "No note matches" is said only when the index vouches for it; otherwise nothing found is told
    // together with why the answer may not be whole, where the answer is read.
    if (notes.empty() && result.notice) return {"没有搜到匹配的笔记。" + *result.notice + "\n", ""};
    return {IPCText::search(notes), noticeLine(result.notice)};
}

CLIOutput get(const std::string& id, const std::string& format, bool json, const IPCClient& client,
              std::int64_t part) {
    IPCParams params;
    params.id = id;
    params.format = format;
    if (part != 1) params.part = part;
    return bodyOutput(send(client, IPCMethod::get, params), json, part);
}

CLIOutput current(const std::string& format, bool json, const IPCClient& client) {
    IPCParams params;
    params.format = format;
    return bodyOutput(send(client, IPCMethod::current, params), json);
}

CLIOutput create(const std::string& folder, const Text& title, const Text& file, bool useStdin, bool json,
                 const IPCClient& client) {
    IPCParams params;
    params.markdown = readBody(file, useStdin);
    params.markdownFolder = markdownFolder(file);
    params.folder = folder;
    params.title = title;
    params.createFolder = false;
    return noteWrite(send(client, IPCMethod::create, params), json, true);
}

CLIOutput append(const std::string& id, const Text& file, bool useStdin, bool json, const IPCClient& client,
                 bool interactive) {
    IPCParams params = bodyParams(id, file, useStdin, interactive);
    return noteWrite(send(client, IPCMethod::append, params), json, true);
}

CLIOutput section(const std::string& id, const std::string& heading, const Text& file, bool useStdin, bool json,
                  const IPCClient& client, bool interactive) {
    IPCParams params = bodyParams(id, file, useStdin, interactive);
    params.heading = heading;
    return noteWrite(send(client, IPCMethod::upsertSection, params), json, false);
}

CLIOutput createFromTemplate(const std::string& folder, const std::string& templateName, const Vars& vars,
                             bool json, const IPCClient& client) {
    IPCParams params;
    params.folder = folder;
    params.templateName = templateName;
    params.vars = vars;
    return noteWrite(send(client, IPCMethod::createFromTemplate, params), json, true);
}

CLIOutput move(const std::string& id, const std::string& folder, bool json, const IPCClient& client) {
    IPCParams params;
    params.id = id;
    params.folder = folder;
    params.createFolder = false;
    return noteWrite(send(client, IPCMethod::move, params), json, false);
}

CLIOutput open(const std::string& id, const IPCClient& client) {
    IPCParams params;
    params.id = id;
    send(client, IPCMethod::open, params);
    return {"已打开。\n", ""};
}

CLIOutput listSkills(bool json, const IPCClient& client) {
    IPCResult result = send(client, IPCMethod::listSkills, {});
    if (json) return jsonOutput(result);
    return {IPCText::skills(result.skills.value_or(std::vector<IPCSkill>{})), noticeLine(result.notice)};
}

CLIOutput runSkill(const std::string& name, const std::string& note, const Vars& vars, bool json,
                   const IPCClient& client) {
    IPCParams params;
    params.skill = name;
    params.id = note;
    params.vars = vars;
    IPCResult result = send(client, IPCMethod::runSkill, params);
    if (json) return jsonOutput(result);
    return {endedLine(result.output.value_or("")), nonEmptyNoticeLine(result.notice)};
}

CLIOutput publish(const Text& id, const std::string& platform, const Text& theme, const Text& out,
                  std::int64_t choice, bool aiRewrite, bool json, const IPCClient& client) {
    IPCParams params;
    params.id = id;
    params.platform = platform;
    params.theme = theme;
    params.out = outputFolder(out);
    params.choice = choice;
    if (aiRewrite) params.aiRewrite = true;
    IPCResult result = send(client, IPCMethod::publish, params);
    if (json) return jsonOutput(result);
    CLIOutput output;
    if (result.publish)
        for (const std::string& file : result.publish->files) output.stdout += shownPath(file) + "\n";
    // The answer's notice is the record's notices joined on one line: each is said once, on its own.
    if (result.publish)
        for (const std::string& notice : result.publish->notices)
            if (!notice.empty()) output.stderr += notice + "\n";
    if (output.stderr.empty()) output.stderr = nonEmptyNoticeLine(result.notice);
    return output;
}

CLIOutput doctor(const IPCClient& client) {
    IPCResult result = send(client, IPCMethod::checkAutomation, {});
    if (!result.status) throw IPCFailure("READ_FAILED", "没有拿到状态。");
    const IPCStatus& s = *result.status;
    std::string text = "Quorvel 正在运行\n版本：" + s.version;
    text += "\n数据库：" + std::string(s.databaseReadable ? "可以读取" : "不能读取");
    if (!s.databaseReadable && s.databaseProblem) text += "（" + *s.databaseProblem + "）";
    text += "\n自动化：" + s.automation;
    text += "\n辅助功能（AXIsProcessTrusted）：";
    text += s.accessibilityTrusted ? (*s.accessibilityTrusted ? "已授权" : "未授权") : "未检测";
    text += "\n输入监控（IOHIDCheckAccess）：" + s.inputMonitoring.value_or("未检测");
    text += "\n编辑增强：";
    if (!s.editorRunning) {
        text += "未检测";
    } else {
        text += *s.editorRunning ? "运行中" : "未运行";
        if (s.editorStatus) text += "（" + *s.editorStatus + "）";
    }
    text += "\n索引：" + std::to_string(s.indexCount) + " 条";
    if (s.stateProblem) text += "\n状态库：" + *s.stateProblem;
    // How far the index is from the notes: being built, or notes it could not take.
    if (result.notice && !result.notice->empty()) text += "\n索引提醒：" + *result.notice;
    text += "\n只读模式：";
    text += s.readOnly ? "开" : "关";
    text += "\n";
    return {text, ""};
}

CLIOutput labRun(const std::string& name, const Text& noteID, const IPCClient& client) {
    IPCParams params;
    params.name = name;
    params.id = noteID;
    IPCResult result = send(client, IPCMethod::labRun, params);
    if (!result.output) throw IPCFailure("READ_FAILED", "实机测试没有返回结果。");
    return {*result.output + "\n", ""};
}

std::string waitingNotice(const IPCClient& client, const IPCClient::Request& request, double wait) {
    const auto& [method, params] = request;
    std::optional<bool> cardBrowserRunning;
    if (IPCText::drawsCards(method, params)) {
        try {
            // Never launching: the application is busy with the request, and a second copy would answer nothing.
            IPCClient asking(client.socketURL(), false);
            IPCResult answer = asking.call(IPCMethod::status, {}, statusQuestionTimeout, statusQuestionWait);
            if (answer.status) cardBrowserRunning = answer.status->cardBrowserRunning;
        } catch (const std::exception&) {
            // Without an answer the notice leaves open whether a browser has to start.
        }
    }
    return IPCText::waiting(method, params, wait, cardBrowserRunning);
}

std::string readBody(const Text& file, bool useStdin) {
    if (file) {
        // Up to what one request takes: a larger body could not be sent.
        auto content = FileContents::readFile(*file, IPC::requestLineLimit);
        if (!content.bytes) {
            // A pipe is refused rather than waited on: a writer may never come.
            auto why = FileContents::refusal(*file, content.refused);
            std::error_code error;
            if (std::filesystem::is_fifo(*file, error)) why += "要从管道读入正文，请用 --stdin。";
            throw IPCFailure("INVALID_ARGUMENT", "读不到 Markdown 文件：" + why);
        }
        if (!Unicode::isValidUTF8(*content.bytes))
            throw IPCFailure("INVALID_ARGUMENT", "读不到 Markdown 文件：“" + shownPath(*file) + "”不是 UTF-8 文本。");
        return std::move(*content.bytes);
    }
    if (useStdin) {
        std::string content((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        if (!Unicode::isValidUTF8(content)) throw IPCFailure("INVALID_ARGUMENT", "标准输入不是 UTF-8 文本。");
        return content;
    }
    throw IPCFailure("INVALID_ARGUMENT", "请用 --file 或 --stdin 提供正文。");
}

Date parseDay(const std::string& text, bool endOfDay) {
    static const std::regex form(R"(^(\d{4})-(\d{1,2})-(\d{1,2})$)");
    std::smatch match;
    IPCFailure bad("INVALID_ARGUMENT", "日期要用 yyyy-MM-dd，例如 2026-09-01。");
    if (!std::regex_match(text, match, form)) throw bad;
    int year = std::stoi(match[1]), month = std::stoi(match[2]), day = std::stoi(match[3]);
    auto localMidnight = [&](int dayOffset) {
        std::tm fields{};
        fields.tm_year = year - 1900;
        fields.tm_mon = month - 1;
        fields.tm_mday = day + dayOffset;
        fields.tm_isdst = -1;
        std::time_t seconds = std::mktime(&fields);
        return std::pair{seconds, fields};
    };
    auto [start, normalised] = localMidnight(0);
    if (start == -1 || normalised.tm_year != year - 1900 || normalised.tm_mon != month - 1 || normalised.tm_mday != day)
        throw bad;  // 2026-02-30 and the like
    if (!endOfDay) return Date::fromUnix(static_cast<double>(start));
    auto [next, ignored] = localMidnight(1);
    if (next == -1) return Date::fromUnix(static_cast<double>(start));
    return Date::fromUnix(static_cast<double>(next - 1));
}

void refuseEmptyRange(const std::optional<Date>& since, const std::optional<Date>& until, std::string_view sinceName,
                      std::string_view untilName) {
    if (since && until && *since > *until)
        throw IPCFailure("INVALID_ARGUMENT", fmt::format("{} 的日期在 {} 之后，这段时间是空的。", sinceName, untilName));
}

std::optional<std::pair<std::string, std::string>> unusedPublishOption(std::string_view platform, bool theme,
                                                                       bool choice) {
    if (theme && platform != "wechat" && platform != "xhs") return std::pair{"theme", "只用于 wechat 和 xhs"};
    if (choice && platform != "xhs") return std::pair{"choice", "只用于 xhs 的卡片"};
    return std::nullopt;
}

std::string tagName(std::string text) {
    text.erase(0, text.find_first_not_of('#'));
    return text;
}

Date parseDate(const std::string& text, bool endOfDay) {
    if (text.size() > 10)
        if (auto instant = Date::parseISO8601(text)) return *instant;
    return parseDay(text, endOfDay);
}

}  // namespace velloran::CLIActions
