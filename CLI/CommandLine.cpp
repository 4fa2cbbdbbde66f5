/*
 * Turns the program's arguments into one call on CLIActions, or into an MCP server on standard
 * input, and reports the outcome as text and an exit status. Each subcommand binds its options to
 * locals of run(), and its callback stores an Action that reads them later; mcp sets a flag
 * instead. Parsing therefore ends, with its errors worded by CommandLineWords, before an IPCClient
 * is made. The order counts: declare the commands, apply the Chinese wording, parse, then act.
 */
#include "CLI/CommandLine.h"

#include <CLI/CLI.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>

#include "CLI/MCPServer.h"
#include "CLI/CommandLineWords.h"
#include "IPC/CLIActions.h"
#include "IPC/IPC.h"
#include "IPC/IPCFailure.h"
#include "IPC/IPCText.h"
#include "Platform/Unicode.h"
#include "PublishKit/ThemeNames.h"

namespace velloran::CommandLine {

namespace {

using CommandLineWords::oneOf;
using CommandLineWords::parseFailure;
using CommandLineWords::wholeNumber;

const char* const description =
    "velloran 通过 Quorvel 读写“备忘录”里的笔记。\n"
    "它经本地连接与 Quorvel 通话；Quorvel 没有在运行时，它会在后台启动 Quorvel。\n"
    "velloran mcp 把同样的操作作为 MCP 工具提供给 AI 助手。\n";

const char* const footer =
    "运行 velloran 命令 --help 查看一个命令的选项。\n"
    "NOTE（笔记）可以写它的 UUID、备忘录脚本 id（x-coredata://...）或完整的标题。\n"
    "\n"
    "退出状态：\n"
    "  0  完成\n"
    "  1  输入有误，或其他失败\n"
    "  2  Quorvel 没有在运行、缺少权限，或只读模式已打开\n"
    "  3  找不到笔记、笔记有密码，或是只读的共享笔记\n"
    "  4  写入被拒绝：笔记在读取之后被修改过，或这次写入会丢失内容\n"
    "\n"
    "环境变量：\n"
    "  VELLORAN_SOCKET=PATH     使用 PATH 处的本地连接；这时不会启动 Quorvel\n"
    "  VELLORAN_SKIP_LAUNCH=1   Quorvel 没有在运行时不启动它\n"
    "\n"
    "例子：\n"
    "  velloran search 周报 --since 2026-09-01\n"
    "  velloran get 购物清单 --format text\n"
    "  echo '- 牛奶' | velloran append 购物清单 --stdin\n"
    "  claude mcp add velloran -- velloran mcp";

// Seconds without an answer before the user is told what the command waits for.
constexpr double waitingNoticeAfter = 2;

const char* const noteHelp = "笔记：它的 UUID、x-coredata:// 脚本 id 或完整的标题";

// What one command does once its arguments are parsed.
using Action = std::function<CLIOutput(const IPCClient&)>;

// Splits NAME=VALUE options into the map a template or skill takes. A name given twice is refused: the
// map would keep one of its values without a word.
CLIActions::Vars parseVars(const std::vector<std::string>& entries) {
    // nameValue has already refused entries without "=", so `equals` is a real position here; with
    // npos the whole entry would become both name and value. The first "=" splits: "a=b=c" gives
    // the name "a" and the value "b=c".
    CLIActions::Vars vars;
    for (const std::string& entry : entries) {
        auto equals = entry.find('=');
        std::string name = entry.substr(0, equals);
        if (vars.contains(name)) {
            // Counting with the "=" attached keeps longer names out: for "a=1", "ab=2", "a=3" the
            // count for "a" is 2. The error is a CLI11 type, so run() words it like a failed
            // option check.
            auto times = std::count_if(entries.begin(), entries.end(),
                                       [&](const std::string& other) { return other.starts_with(name + "="); });
            throw CLI::ValidationError("--var", fmt::format("的名字“{}”只能给一次（给了 {} 次）", name, times));
        }
        vars[name] = entry.substr(equals + 1);
    }
    return vars;
}

// A validator returns an empty string to accept and a message to refuse. The messages leave out
// the option's name and the full stop, because parseFailure adds both. "x=" passes and gives x an
// empty value, while "=x" and "x" are refused.
const auto nameValue = CLI::Validator(
    [](std::string& value) {
        auto equals = value.find('=');
        return equals == std::string::npos || equals == 0 ? "要写成 名字=值（收到“" + value + "”）" : std::string();
    },
    "");

// A value given empty would count as not given: the folder or tag filter would be dropped, the default
// folder or theme taken, the title made from the text.
const auto nonBlank = CLI::Validator(
    [](std::string& value) { return Unicode::trimWhiteSpace(value).empty() ? "不能是空的" : std::string(); }, "");

// Heading marks alone name no section, as a blank heading names none.
const auto headingText = CLI::Validator(
    [](std::string& value) {
        // Spaces alone would also match the second test, so blank text is taken out first to get
        // its own message. "##" stops at the second test; "# Plan" passes, and check() leaves it
        // as typed, mark included.
        if (Unicode::trimWhiteSpace(value).empty()) return std::string("不能是空的");
        if (value.find_first_not_of("# \t") == std::string::npos) return "要有标题的文字（收到“" + value + "”）";
        return std::string();
    },
    "");

// Notes shows a tag with its "#", and a user types it so; the name is what follows.
const auto tagName = CLI::Validator(
    [](std::string& value) {
        // Rewrites the value in place, which is why --tag attaches this with transform(): check()
        // would discard the change. The blank test comes after, so a tag with nothing left after
        // the rewrite is refused.
        value = CLIActions::tagName(value);
        return Unicode::trimWhiteSpace(value).empty() ? "不能是空的" : std::string();
    },
    "");

// Where a writing command takes its Markdown from. One instance in run() serves create, append and
// section. The parser also accepts neither option being given; both members then go to CLIActions
// as they stand.
struct BodyOptions {
    std::optional<std::string> file;
    bool useStdin = false;

    void addTo(CLI::App* command) {
        auto* fromFile = command->add_option("--file", file, "从这个文件读取 Markdown 正文")->type_name("PATH");
        // Given both, one of the two texts would be dropped without a word.
        command->add_flag("--stdin", useStdin, "从标准输入读取 Markdown 正文")->excludes(fromFile);
    }
};

}  // namespace

// The locals declared here are captured by reference throughout, so no Action or client callback
// may be kept beyond this call.
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    CLI::App app(description, "velloran");
    app.footer(footer);
    // A minimum of zero lets the bare program parse and reach the help further down. A maximum of
    // one is what allows the commands to share the variables declared below.
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", std::string(IPC::appVersion), "显示版本并退出");
    app.get_formatter()->column_width(28);

    Action action;
    bool json = false;
    auto jsonFlag = [&json](CLI::App* command) {
        command->add_flag("--json", json, "把完整的回答按 JSON 输出");
    };
    // Shared between commands: `folder` is the target of create, from-template and move, and
    // `templateName` also holds the name of a skill or a lab test. A default set here is what a
    // command starts from when its option is left out.
    std::string id, folder, heading, templateName, format = "markdown", dateField = "modified", platform;
    std::optional<std::string> query, folderFilter, tag, since, until, title, theme, out_, noteID, publishID;
    std::vector<std::string> vars;
    CLIActions::Vars namedVars;
    std::int64_t limit = IPC::searchLimitDefault, choice = 0, part = 1;
    bool interactive = false, aiRewrite = false;
    BodyOptions body;
    const std::string formatHelp = "正文格式：markdown（默认）、md、html、text 或 json";

    auto* folders = app.add_subcommand("folders", "列出文件夹和其中的笔记数");
    jsonFlag(folders);
    // The callback runs inside app.parse() and just stores the call. The inner lambda refers to
    // run()'s locals, so it sees their final values when it is invoked after the parse.
    folders->callback([&] { action = [&](const IPCClient& c) { return CLIActions::folders(json, c); }; });

    auto* search = app.add_subcommand("search", "按文字、文件夹、标签和日期搜索笔记");
    search->add_option("query", query, "要找的文字；用引号括起来时只找这个词组（不给时只按条件筛选）");
    search->add_option("--folder", folderFilter, "只找这个文件夹里的笔记，例如 \"工作/2026\"")
        ->check(nonBlank)
        ->type_name("PATH");
    search->add_option("--tag", tag, "只找有这个标签的笔记，# 可写可不写")->transform(tagName)->type_name("TAG");
    search->add_option("--since", since, "只找这一天及以后的笔记")->type_name("YYYY-MM-DD");
    search->add_option("--until", until, "只找这一天及以前的笔记")->type_name("YYYY-MM-DD");
    search->add_option("--date-field", dateField, "--since 和 --until 用哪个日期：modified（修改，默认）或 created（创建）")
        ->check(oneOf({"modified", "created"}))
        ->type_name("FIELD");
    search->add_option("--limit", limit,
                       fmt::format("最多列出几条，1 到 {}（默认 {}）", IPC::searchLimitMax, IPC::searchLimitDefault))
        ->check(wholeNumber(1, IPC::searchLimitMax))
        ->type_name("N");
    jsonFlag(search);
    search->callback([&] {
        action = [&](const IPCClient& c) {
            return CLIActions::search(query, folderFilter, tag, since, until, dateField, limit, json, c);
        };
    });

    auto* get = app.add_subcommand("get", "输出一条笔记的正文");
    get->add_option("note", id, noteHelp)->required()->type_name("NOTE");
    get->add_option("--format", format, formatHelp)->type_name("FORMAT");
    get->add_option("--part", part, "正文超过 100000 字节时分部分输出：输出第几部分，从 1 数起（默认 1）")
        ->check(wholeNumber(1, std::nullopt))
        ->type_name("N");
    jsonFlag(get);
    get->callback([&] { action = [&](const IPCClient& c) { return CLIActions::get(id, format, json, c, part); }; });

    auto* current = app.add_subcommand("current", "输出备忘录里打开的笔记");
    current->add_option("--format", format, formatHelp)->type_name("FORMAT");
    jsonFlag(current);
    current->callback([&] { action = [&](const IPCClient& c) { return CLIActions::current(format, json, c); }; });

    auto* create = app.add_subcommand("create", "用 --file 或 --stdin 给出的 Markdown 新建笔记");
    create->add_option("--folder", folder, "新笔记放进的文件夹，例如 \"工作/2026\"")->required()->type_name("PATH");
    create->add_option("--title", title, "新笔记的标题")->check(nonBlank)->type_name("TEXT");
    body.addTo(create);
    jsonFlag(create);
    create->callback([&] {
        action = [&](const IPCClient& c) {
            return CLIActions::create(folder, title, body.file, body.useStdin, json, c);
        };
    });

    auto* append = app.add_subcommand("append", "把 Markdown（来自 --file 或 --stdin）追加到笔记末尾");
    append->add_option("note", id, noteHelp)->required()->type_name("NOTE");
    body.addTo(append);
    append->add_flag("--interactive", interactive, "插入到备忘录编辑器里打开的笔记的光标处");
    jsonFlag(append);
    append->callback([&] {
        action = [&](const IPCClient& c) {
            return CLIActions::append(id, body.file, body.useStdin, json, c, interactive);
        };
    });

    auto* section = app.add_subcommand("section", "替换或新增一个标题下的小节（Markdown 来自 --file 或 --stdin）");
    section->add_option("note", id, noteHelp)->required()->type_name("NOTE");
    section->add_option("--heading", heading, "小节的标题")->required()->check(headingText)->type_name("TEXT");
    body.addTo(section);
    section->add_flag("--interactive", interactive, "插入到备忘录编辑器里打开的笔记的光标处");
    jsonFlag(section);
    section->callback([&] {
        action = [&](const IPCClient& c) {
            return CLIActions::section(id, heading, body.file, body.useStdin, json, c, interactive);
        };
    });

    auto* fromTemplate = app.add_subcommand("from-template", "用你的模板新建笔记（模板在备忘录的“Quorvel/模板”文件夹里）");
    fromTemplate->add_option("template", templateName, "模板的名字")->required()->type_name("TEMPLATE");
    fromTemplate->add_option("--folder", folder, "新笔记放进的文件夹")->required()->type_name("PATH");
    fromTemplate->add_option("--var", vars, "模板变量；可以给多次")->check(nameValue)->type_name("NAME=VALUE");
    jsonFlag(fromTemplate);
    fromTemplate->callback([&] {
        // Done in the callback rather than in the action, so a name given twice is a usage error,
        // reported before a client exists. The map lives in run() because the action refers to it
        // later.
        namedVars = parseVars(vars);
        action = [&](const IPCClient& c) {
            return CLIActions::createFromTemplate(folder, templateName, namedVars, json, c);
        };
    });

    auto* move = app.add_subcommand("move", "把笔记移到另一个文件夹");
    move->add_option("note", id, noteHelp)->required()->type_name("NOTE");
    move->add_option("--to", folder, "移到的文件夹")->required()->type_name("PATH");
    jsonFlag(move);
    move->callback([&] { action = [&](const IPCClient& c) { return CLIActions::move(id, folder, json, c); }; });

    auto* open = app.add_subcommand("open", "在备忘录里打开笔记");
    open->add_option("note", id, noteHelp)->required()->type_name("NOTE");
    open->callback([&] { action = [&](const IPCClient& c) { return CLIActions::open(id, c); }; });

    auto* skills = app.add_subcommand("skills", "列出你的 AI Skill");
    jsonFlag(skills);
    skills->callback([&] { action = [&](const IPCClient& c) { return CLIActions::listSkills(json, c); }; });

    auto* runSkill = app.add_subcommand("run-skill", "对一条笔记运行 AI Skill，输出结果");
    runSkill->add_option("skill", templateName, "Skill 的名字，和 velloran skills 列出的一样")
        ->required()
        ->type_name("SKILL");
    // The note as its second word, as every other command takes it; --note as before.
    std::optional<std::string> skillNote;
    // Bound to a variable of its own rather than to `id`, so the callback can tell which form was
    // used. The two forms exclude each other, so they cannot compete for `id`.
    auto* noteWord = runSkill->add_option("note", skillNote, noteHelp)->type_name("NOTE");
    runSkill->add_option("--note", id, "对哪条笔记运行（也可以直接写在 Skill 名字后面）")->type_name("NOTE")->excludes(noteWord);
    runSkill->add_option("--var", vars, "给 Skill 的变量；可以给多次")->check(nameValue)->type_name("NAME=VALUE");
    jsonFlag(runSkill);
    runSkill->callback([&] {
        if (skillNote) id = *skillNote;
        // Neither form can be marked required, since either is enough, so the rule is applied
        // here. parseFailure cuts the name out of the error's text "note is required" and reports
        // `note` as missing.
        if (!skillNote && runSkill->count("--note") == 0) throw CLI::RequiredError("note");
        namedVars = parseVars(vars);
        action = [&](const IPCClient& c) { return CLIActions::runSkill(templateName, id, namedVars, json, c); };
    });

    auto* publish = app.add_subcommand("publish", "把笔记导出为公众号、小红书、X 或 Markdown 的文件");
    publish->add_option("note", publishID, "笔记（默认：备忘录里打开的笔记）")->type_name("NOTE");
    publish->add_option("--platform", platform, "wechat（公众号文章 HTML）、xhs（小红书图片卡片）、x（长推）或 md（Markdown）")
        ->required()
        ->check(oneOf({"wechat", "xhs", "x", "md", "markdown"}))
        ->type_name("PLATFORM");
    publish->add_option("--theme", theme,
                        fmt::format("wechat 和 xhs 的主题：{}（第一个是默认）",
                                    fmt::join(ThemeNames::all(IPC::themesDirectory()), ", ")))
        ->check(nonBlank)
        ->type_name("NAME");
    publish->add_option("--out", out_, "把文件写进这个文件夹，而不是新建一个带日期的文件夹")
        ->check(nonBlank)
        ->type_name("PATH");
    publish->add_option("--choice", choice, "卡片用第几个候选标题，从 0 数起，超过最后一个就用最后一个（默认 0）")
        ->check(wholeNumber(0, std::nullopt))
        ->type_name("N");
    publish->add_flag("--ai-rewrite", aiRewrite, "先用 AI 按平台改写笔记（xhs 和 x）");
    jsonFlag(publish);
    publish->callback([&] {
        // Counts are passed rather than values, because "--choice 0" equals the default and could
        // not otherwise be told from an option left out. The answer pairs an option name with a
        // message; thrown from the callback, it becomes a parse error like the others.
        if (auto unused = CLIActions::unusedPublishOption(platform, publish->count("--theme"), publish->count("--choice")))
            throw CLI::ValidationError("--" + unused->first, unused->second);
        action = [&](const IPCClient& c) {
            return CLIActions::publish(publishID, platform, theme, out_, choice, aiRewrite, json, c);
        };
    });

    auto* doctor = app.add_subcommand("doctor", "检查 Quorvel 是否在运行、是否有需要的权限");
    doctor->callback([&] { action = [&](const IPCClient& c) { return CLIActions::doctor(c); }; });

    auto* mcp = app.add_subcommand("mcp", "经标准输入输出把这些操作作为 MCP 工具提供给 AI 助手");
    bool serveMCP = false;
    // No Action is stored: the server takes over a client and keeps it for many calls, so run()
    // handles it separately.
    mcp->callback([&] { serveMCP = true; });

    auto* lab = app.add_subcommand("lab-run", "运行一个实机测试（只有开发版 Quorvel 有）");
    // A group of its own keeps lab-run out of commandGroup, so it is not among the names offered
    // for a misspelt command.
    lab->group("开发者");
    lab->add_option("test", templateName, "测试的名字")->required()->type_name("NAME");
    lab->add_option("--note", noteID, "对哪条笔记运行")->type_name("NOTE");
    lab->callback([&] { action = [&](const IPCClient& c) { return CLIActions::labRun(templateName, noteID, c); }; });

    // With {} as filter this lists the declared commands, whereas the call without an argument
    // lists the parsed ones. The help flag is exempt from the stricter policy below, so repeating
    // it still shows the help.
    for (CLI::App* command : app.get_subcommands({})) {
        command->footer("");
        // A flag given twice would count once without a word, where an option given twice is refused.
        for (CLI::Option* option : command->get_options())
            if (option->get_expected_max() == 0 && option != command->get_help_ptr())
                option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    }
    CommandLineWords::speakChinese(app);

    // CLI11's vector overload takes the arguments last first and consumes them from the back, so
    // "get", "x" must go in as "x", "get".
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp& error) {
        // Help and version requests are ParseErrors too, so they are caught ahead of the general
        // handler. exit() prints them to `out` and returns 0.
        return app.exit(error, out, err);
    } catch (const CLI::CallForAllHelp& error) {
        return app.exit(error, out, err);
    } catch (const CLI::CallForVersion& error) {
        return app.exit(error, out, err);
    } catch (const CLI::ParseError& error) {
        err << "INVALID_ARGUMENT: " << parseFailure(error, app) << "运行 velloran --help 查看用法。\n";
        // Goes through the same mapping as a failed command, so an INVALID_ARGUMENT ends with the
        // same status whether the parser or an action found it.
        return IPCExit::code(IPCFailure("INVALID_ARGUMENT", ""));
    }

    // MCP tool calls run on threads of their own.
    std::mutex errLock;
    // Serves both the MCP server and the single command. The lock keeps the notices of two calls
    // from mixing, and the flush shows a notice while its call is still going on.
    auto tellLaunched = [&err, &errLock](const std::filesystem::path& program, std::optional<int64_t> process) {
        std::lock_guard guard(errLock);
        err << IPCText::launched(program, process) << std::flush;
    };
    // Has to come before the empty-action test: mcp stores no Action and would get the help
    // printed.
    if (serveMCP) {
        // The launch notice is written from a call's thread; tied, standard error would flush the answers'
        // stream there, beside another call writing to it.
        err.tie(nullptr);
        IPCClient client;
        // Set before the client is moved into the server. serve() waits for its calls to end
        // before it returns, so `err` and `errLock` outlive the calls that use them.
        client.tellWhenLaunched(tellLaunched);
        MCPServer(std::move(client)).serve(std::cin, out);
        return 0;
    }
    // The bare command asks what there is to do: the help is the answer, not a refusal.
    if (!action) {
        out << app.help();
        return 0;
    }
    try {
        IPCClient client;
        // Said whether or not standard error is a terminal: a run whose output a script or a tool collects
        // is waited for too, and standard output stays the answer alone.
        client.tellWhenWaiting({[&err, &client](const IPCClient::Request& request, double wait) {
                                    err << CLIActions::waitingNotice(client, request, wait) << std::flush;
                                },
                                waitingNoticeAfter});
        client.tellWhenLaunched(tellLaunched);
        // The answer is printed once the action has returned, so a command that throws writes
        // nothing to `out` here.
        CLIOutput output = action(client);
        out << output.stdout << std::flush;
        err << output.stderr << std::flush;
        return 0;
    } catch (const IPCFailure& failure) {
        err << failure.description() << '\n';
        // The failure's code picks the status, which lets a script tell a missing note from a
        // refused write. Other exceptions end with a plain 1.
        return IPCExit::code(failure);
    } catch (const std::exception& error) {
        err << "READ_FAILED: " << error.what() << '\n';
        return 1;
    }
}

}  // namespace velloran::CommandLine
