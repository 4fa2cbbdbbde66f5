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
    "velloran reads and writes your Apple Notes through the Quorvel app.\n"
    "It talks to Quorvel over a local socket and starts Quorvel in the background when it is not running.\n"
    "With `velloran mcp` it serves the same actions to an AI agent as MCP tools.\n";

const char* const footer =
    "Run `velloran COMMAND --help` for the options of a command.\n"
    "A NOTE is given by its UUID, its Notes script id (x-coredata://...) or its exact title.\n"
    "\n"
    "Exit status:\n"
    "  0  done\n"
    "  1  bad input or another failure\n"
    "  2  Quorvel is not running, lacks a permission, or is in read-only mode\n"
    "  3  the note was not found, is locked or is shared read-only\n"
    "  4  the write was refused: the note changed meanwhile, or the write could lose content\n"
    "\n"
    "Environment:\n"
    "  VELLORAN_SOCKET=PATH     talk to the socket at PATH; Quorvel is then never started\n"
    "  VELLORAN_SKIP_LAUNCH=1   do not start Quorvel when it is not running\n"
    "\n"
    "Examples:\n"
    "  velloran search 周报 --since 2026-09-01\n"
    "  velloran get \"Shopping list\" --format text\n"
    "  echo '- milk' | velloran append \"Shopping list\" --stdin\n"
    "  claude mcp add velloran -- velloran mcp";

// Seconds without an answer before a terminal is told what the command waits for.
constexpr double waitingNoticeAfter = 2;

const char* const noteHelp = "The note: its UUID, its x-coredata:// script id or its exact title";

// What one command does once its arguments are parsed.
using Action = std::function<CLIOutput(const IPCClient&)>;

// Splits NAME=VALUE options into the map a template or skill takes. A name given twice is refused: the
// map would keep one of its values without a word.
CLIActions::Vars parseVars(const std::vector<std::string>& entries) {
    CLIActions::Vars vars;
    for (const std::string& entry : entries) {
        auto equals = entry.find('=');
        std::string name = entry.substr(0, equals);
        if (vars.contains(name)) {
            auto times = std::count_if(entries.begin(), entries.end(),
                                       [&](const std::string& other) { return other.starts_with(name + "="); });
            throw CLI::ValidationError("--var", fmt::format("的名字“{}”只能给一次（给了 {} 次）", name, times));
        }
        vars[name] = entry.substr(equals + 1);
    }
    return vars;
}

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
        if (Unicode::trimWhiteSpace(value).empty()) return std::string("不能是空的");
        if (value.find_first_not_of("# \t") == std::string::npos) return "要有标题的文字（收到“" + value + "”）";
        return std::string();
    },
    "");

// Notes shows a tag with its "#", and a user types it so; the name is what follows.
const auto tagName = CLI::Validator(
    [](std::string& value) {
        value = CLIActions::tagName(value);
        return Unicode::trimWhiteSpace(value).empty() ? "不能是空的" : std::string();
    },
    "");

struct BodyOptions {
    std::optional<std::string> file;
    bool useStdin = false;

    void addTo(CLI::App* command) {
        auto* fromFile = command->add_option("--file", file, "Read the Markdown text from this file")->type_name("PATH");
        // Given both, one of the two texts would be dropped without a word.
        command->add_flag("--stdin", useStdin, "Read the Markdown text from standard input")->excludes(fromFile);
    }
};

}  // namespace

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool errIsTerminal) {
    CLI::App app(description, "velloran");
    app.footer(footer);
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", std::string(IPC::appVersion), "Print the version and exit");
    app.get_formatter()->column_width(28);
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.get_formatter()->label("Positionals", "Arguments");

    Action action;
    bool json = false;
    auto jsonFlag = [&json](CLI::App* command) {
        command->add_flag("--json", json, "Print the whole answer as JSON");
    };
    std::string id, folder, heading, templateName, format = "markdown", dateField = "modified", platform;
    std::optional<std::string> query, folderFilter, tag, since, until, title, theme, out_, noteID, publishID;
    std::vector<std::string> vars;
    CLIActions::Vars namedVars;
    std::int64_t limit = IPC::searchLimitDefault, choice = 0;
    bool interactive = false, aiRewrite = false;
    BodyOptions body;
    const std::string formatHelp = "Body format: markdown (default), md, html, text or json";

    auto* folders = app.add_subcommand("folders", "List the folders with their note counts");
    jsonFlag(folders);
    folders->callback([&] { action = [&](const IPCClient& c) { return CLIActions::folders(json, c); }; });

    auto* search = app.add_subcommand("search", "Search notes by text, folder, tag and date");
    search->add_option("query", query, "Words to look for (leave out to filter only)");
    search->add_option("--folder", folderFilter, "Only notes in this folder, e.g. \"Work/2026\"")
        ->check(nonBlank)
        ->type_name("PATH");
    search->add_option("--tag", tag, "Only notes with this tag, with or without its #")->transform(tagName)->type_name("TAG");
    search->add_option("--since", since, "Only notes dated on or after this day")->type_name("YYYY-MM-DD");
    search->add_option("--until", until, "Only notes dated on or before this day")->type_name("YYYY-MM-DD");
    search->add_option("--date-field", dateField, "Which date --since and --until use: modified (default) or created")
        ->check(oneOf({"modified", "created"}))
        ->type_name("FIELD");
    search->add_option("--limit", limit,
                       fmt::format("Most notes to list, 1 to {} (default {})", IPC::searchLimitMax, IPC::searchLimitDefault))
        ->check(wholeNumber(1, IPC::searchLimitMax))
        ->type_name("N");
    jsonFlag(search);
    search->callback([&] {
        action = [&](const IPCClient& c) {
            return CLIActions::search(query, folderFilter, tag, since, until, dateField, limit, json, c);
        };
    });

    auto* get = app.add_subcommand("get", "Print a note's text");
    get->add_option("note", id, noteHelp)->required()->type_name("NOTE");
    get->add_option("--format", format, formatHelp)->type_name("FORMAT");
    jsonFlag(get);
    get->callback([&] { action = [&](const IPCClient& c) { return CLIActions::get(id, format, json, c); }; });

    auto* current = app.add_subcommand("current", "Print the note that is open in Notes");
    current->add_option("--format", format, formatHelp)->type_name("FORMAT");
    jsonFlag(current);
    current->callback([&] { action = [&](const IPCClient& c) { return CLIActions::current(format, json, c); }; });

    auto* create = app.add_subcommand("create", "Create a note from Markdown given with --file or --stdin");
    create->add_option("--folder", folder, "Folder for the new note, e.g. \"Work/2026\"")->required()->type_name("PATH");
    create->add_option("--title", title, "Title of the new note")->check(nonBlank)->type_name("TEXT");
    body.addTo(create);
    jsonFlag(create);
    create->callback([&] {
        action = [&](const IPCClient& c) {
            return CLIActions::create(folder, title, body.file, body.useStdin, json, c);
        };
    });

    auto* append = app.add_subcommand("append", "Add Markdown (from --file or --stdin) to the end of a note");
    append->add_option("note", id, noteHelp)->required()->type_name("NOTE");
    body.addTo(append);
    append->add_flag("--interactive", interactive, "Insert at the cursor of the note open in the Notes editor");
    jsonFlag(append);
    append->callback([&] {
        action = [&](const IPCClient& c) {
            return CLIActions::append(id, body.file, body.useStdin, json, c, interactive);
        };
    });

    auto* section = app.add_subcommand("section", "Replace or add the section under a heading (Markdown from --file or --stdin)");
    section->add_option("note", id, noteHelp)->required()->type_name("NOTE");
    section->add_option("--heading", heading, "Heading of the section")->required()->check(headingText)->type_name("TEXT");
    body.addTo(section);
    section->add_flag("--interactive", interactive, "Insert at the cursor of the note open in the Notes editor");
    jsonFlag(section);
    section->callback([&] {
        action = [&](const IPCClient& c) {
            return CLIActions::section(id, heading, body.file, body.useStdin, json, c, interactive);
        };
    });

    auto* fromTemplate = app.add_subcommand("from-template", "Create a note from one of your templates");
    fromTemplate->add_option("template", templateName, "Name of the template")->required()->type_name("TEMPLATE");
    fromTemplate->add_option("--folder", folder, "Folder for the new note")->required()->type_name("PATH");
    fromTemplate->add_option("--var", vars, "A template variable; repeat for more")->check(nameValue)->type_name("NAME=VALUE");
    jsonFlag(fromTemplate);
    fromTemplate->callback([&] {
        namedVars = parseVars(vars);
        action = [&](const IPCClient& c) {
            return CLIActions::createFromTemplate(folder, templateName, namedVars, json, c);
        };
    });

    auto* move = app.add_subcommand("move", "Move a note to another folder");
    move->add_option("note", id, noteHelp)->required()->type_name("NOTE");
    move->add_option("--to", folder, "The folder to move it to")->required()->type_name("PATH");
    jsonFlag(move);
    move->callback([&] { action = [&](const IPCClient& c) { return CLIActions::move(id, folder, json, c); }; });

    auto* open = app.add_subcommand("open", "Show a note in the Notes app");
    open->add_option("note", id, noteHelp)->required()->type_name("NOTE");
    open->callback([&] { action = [&](const IPCClient& c) { return CLIActions::open(id, c); }; });

    auto* skills = app.add_subcommand("skills", "List your AI skills");
    jsonFlag(skills);
    skills->callback([&] { action = [&](const IPCClient& c) { return CLIActions::listSkills(json, c); }; });

    auto* runSkill = app.add_subcommand("run-skill", "Run an AI skill on a note and print its output");
    runSkill->add_option("skill", templateName, "Name of the skill, as `velloran skills` lists it")
        ->required()
        ->type_name("SKILL");
    runSkill->add_option("--note", id, "The note to run it on")->required()->type_name("NOTE");
    runSkill->add_option("--var", vars, "A variable for the skill; repeat for more")->check(nameValue)->type_name("NAME=VALUE");
    jsonFlag(runSkill);
    runSkill->callback([&] {
        namedVars = parseVars(vars);
        action = [&](const IPCClient& c) { return CLIActions::runSkill(templateName, id, namedVars, json, c); };
    });

    auto* publish = app.add_subcommand("publish", "Write a note out as files for WeChat, Xiaohongshu, X or Markdown");
    publish->add_option("note", publishID, "The note (default: the note open in Notes)")->type_name("NOTE");
    publish->add_option("--platform", platform, "wechat (article HTML), xhs (image cards), x (thread) or md (Markdown)")
        ->required()
        ->check(oneOf({"wechat", "xhs", "x", "md", "markdown"}))
        ->type_name("PLATFORM");
    publish->add_option("--theme", theme,
                        fmt::format("Theme for wechat and xhs: {} (the first is the default)",
                                    fmt::join(ThemeNames::all(IPC::themesDirectory()), ", ")))
        ->check(nonBlank)
        ->type_name("NAME");
    publish->add_option("--out", out_, "Write the files into this folder instead of a new dated one")
        ->check(nonBlank)
        ->type_name("PATH");
    publish->add_option("--choice", choice, "Which suggested title the cards use, from 0 (default 0)")
        ->check(wholeNumber(0, std::nullopt))
        ->type_name("N");
    publish->add_flag("--ai-rewrite", aiRewrite, "Rewrite the note for the platform with AI first (xhs and x)");
    jsonFlag(publish);
    publish->callback([&] {
        if (auto unused = CLIActions::unusedPublishOption(platform, publish->count("--theme"), publish->count("--choice")))
            throw CLI::ValidationError("--" + unused->first, unused->second);
        action = [&](const IPCClient& c) {
            return CLIActions::publish(publishID, platform, theme, out_, choice, aiRewrite, json, c);
        };
    });

    auto* doctor = app.add_subcommand("doctor", "Check that Quorvel runs and has the permissions it needs");
    doctor->callback([&] { action = [&](const IPCClient& c) { return CLIActions::doctor(c); }; });

    auto* mcp = app.add_subcommand("mcp", "Serve these actions to an AI agent as MCP tools over standard input and output");
    bool serveMCP = false;
    mcp->callback([&] { serveMCP = true; });

    auto* lab = app.add_subcommand("lab-run", "Run a named live test (developer builds of Quorvel only)");
    lab->group("Developer");
    lab->add_option("test", templateName, "Name of the test")->required()->type_name("NAME");
    lab->add_option("--note", noteID, "The note to run it on")->type_name("NOTE");
    lab->callback([&] { action = [&](const IPCClient& c) { return CLIActions::labRun(templateName, noteID, c); }; });

    for (CLI::App* command : app.get_subcommands({})) {
        command->footer("");
        if (command->get_group() == "Subcommands") command->group("Commands");
        // A flag given twice would count once without a word, where an option given twice is refused.
        for (CLI::Option* option : command->get_options())
            if (option->get_expected_max() == 0 && option != command->get_help_ptr())
                option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    }

    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp& error) {
        return app.exit(error, out, err);
    } catch (const CLI::CallForAllHelp& error) {
        return app.exit(error, out, err);
    } catch (const CLI::CallForVersion& error) {
        return app.exit(error, out, err);
    } catch (const CLI::ParseError& error) {
        err << "INVALID_ARGUMENT: " << parseFailure(error, app) << "运行 velloran --help 查看用法。\n";
        return IPCExit::code(IPCFailure("INVALID_ARGUMENT", ""));
    }

    // MCP tool calls run on threads of their own.
    std::mutex errLock;
    auto tellLaunched = [&err, &errLock](const std::filesystem::path& program, std::optional<int64_t> process) {
        std::lock_guard guard(errLock);
        err << IPCText::launched(program, process) << std::flush;
    };
    if (serveMCP) {
        IPCClient client;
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
        auto tell = [&err](IPCMethod method, double wait) { err << IPCText::waiting(method, wait) << std::flush; };
        if (errIsTerminal) client.tellWhenWaiting({tell, waitingNoticeAfter});
        client.tellWhenLaunched(tellLaunched);
        CLIOutput output = action(client);
        out << output.stdout << std::flush;
        err << output.stderr << std::flush;
        return 0;
    } catch (const IPCFailure& failure) {
        err << failure.description() << '\n';
        return IPCExit::code(failure);
    } catch (const std::exception& error) {
        err << "READ_FAILED: " << error.what() << '\n';
        return 1;
    }
}

}  // namespace velloran::CommandLine
