// notes-sim: makes Notes libraries for the demo, the tests and the benchmarks, and shows a note as stored.
#include <CLI/CLI.hpp>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "CLI/CommandLineWords.h"
#include "IPC/IPC.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NotesSim/DemoLibrary.h"
#include "NotesSim/NoteDump.h"
#include "NotesSim/ScriptLibrary.h"
#include "NotesSim/Session/DesktopCommand.h"
#include "NotesSim/Session/SessionScripts.h"
#include "Platform/Desktop/SessionAddress.h"
#include "Platform/MainLoop.h"

int main(int argc, char** argv) {
    CLI::App app{"notes-sim: the Notes app's library, simulated"};
    app.footer("Exit status: 0 done, 1 bad arguments or a failure.");
    app.require_subcommand(0, 1);
    // It ships with the programs it stands beside, so it carries their version.
    app.set_version_flag("--version", "notes-sim " + std::string(velloran::IPC::appVersion), "print the version and exit");
    std::string path;

    auto* demo = app.add_subcommand("demo", "create the demo library");
    demo->add_option("--path", path, "database file (default: the Notes location under $HOME)");

    int64_t count = 0;
    uint32_t seed = 1;
    auto* generate = app.add_subcommand("generate", "create a library of N generated notes");
    generate->add_option("count", count, "number of notes")->required()->check(velloran::CommandLineWords::wholeNumber(0, std::nullopt));
    generate->add_option("--seed", seed, "random seed");
    generate->add_option("--path", path, "database file (default: the Notes location under $HOME)");
    std::string englishWords, chineseWords;
    auto* english = generate->add_option("--english", englishWords,
                                         "English word list (word and weight a line): notes shaped like a real library");
    auto* chinese = generate->add_option("--chinese", chineseWords, "Chinese word list, the same way");
    english->needs(chinese);
    chinese->needs(english);

    std::string uuid;
    auto* dump = app.add_subcommand("dump", "print a note's stored text and attribute runs as JSON");
    dump->add_option("uuid", uuid, "the note's UUID")->required();
    dump->add_option("--path", path, "database file (default: the Notes location under $HOME)");

    // The script host's access to the library (NotesSim/osascript).
    auto* scriptState = app.add_subcommand("script-state", "print the library as the script host sees it (JSON)");
    scriptState->add_option("--path", path, "database file (default: the Notes location under $HOME)");
    std::string notes = "all";
    scriptState->add_option("--notes", notes, "the notes the state carries: all, none or keys joined by commas")
        ->capture_default_str();
    bool preview = false;
    int64_t afterMilliseconds = 0;
    auto* scriptApply = app.add_subcommand(
        "script-apply", "apply the JSON change list on standard input, then print the library's state");
    scriptApply->add_option("--path", path, "database file (default: the Notes location under $HOME)");
    scriptApply->add_option("--notes", notes, "the notes the printed state carries: all, none or keys joined by commas")
        ->capture_default_str();
    scriptApply->add_flag("--preview", preview, "print the state the changes would give; change nothing");
    scriptApply->add_option("--after-ms", afterMilliseconds, "wait this long before applying (nothing is printed)")
        ->check(velloran::CommandLineWords::wholeNumber(0, std::nullopt));

    // The desktop session: the Notes app and the session services, on a socket of its own.
    std::string grants;
    int64_t saveLagMilliseconds = 300;
    auto* desktop = app.add_subcommand("desktop", "run the desktop session (the Notes app and the session services)");
    desktop->add_option("--path", path, "database file (default: the Notes location under $HOME)");
    desktop->add_option("--grant", grants, "permissions granted at start: accessibility,input,post or all");
    desktop->add_option("--save-lag-ms", saveLagMilliseconds, "how long Notes waits before it saves an edit")
        ->check(velloran::CommandLineWords::wholeNumber(0, std::nullopt));
    std::string web = "127.0.0.1:0";
    desktop->add_option("--web", web, "where the page is served: 127.0.0.1:PORT (0: a free port) or off")
        ->capture_default_str();
    std::string systemVersion = "26.0";
    desktop->add_option("--system-version", systemVersion, "the system version the session reports (26.0, 27.0)")
        ->capture_default_str();
    std::string menuLanguage = "zh";
    desktop->add_option("--menu-language", menuLanguage, "the language of Notes' menus: zh, en or fr")->capture_default_str();
    bool noIdentifier = false;
    desktop->add_flag("--no-identifier", noIdentifier, "the note body carries no note identifier");
    std::string faults;
    std::string faultNames;
    for (const auto& entry : velloran::NotesFaults::switches())
        faultNames += (faultNames.empty() ? "" : ",") + std::string(entry.name);
    desktop->add_option("--faults", faults, "fault switches turned on at start: " + faultNames);

    for (CLI::App* command : app.get_subcommands({})) command->group("Commands");
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& error) {
        return app.exit(error);
    } catch (const CLI::CallForAllHelp& error) {
        return app.exit(error);
    } catch (const CLI::CallForVersion& error) {
        return app.exit(error);
    } catch (const CLI::ParseError& error) {
        // In the words quorvel and velloran use, and with the documented status, not the parser's own.
        std::cerr << "notes-sim：" << velloran::CommandLineWords::parseFailure(error, app) << "运行 notes-sim --help 查看用法。\n";
        return 1;
    }
    // The bare command asks what there is to do: the help is the answer, not a refusal.
    if (app.get_subcommands().empty()) {
        std::cout << app.help();
        return 0;
    }
    try {
        std::filesystem::path target =
            path.empty() ? velloran::StoreReader::defaultDatabaseURL() : std::filesystem::path(path);
        if (*desktop) {
            velloran::SessionOptions options{.database = target,
                                             .grants = velloran::SessionGrants::parse(grants),
                                             .saveLag = std::chrono::milliseconds(saveLagMilliseconds),
                                             .language = velloran::DesktopCommand::menuLanguage(menuLanguage),
                                             .systemVersion = velloran::DesktopCommand::systemVersion(systemVersion),
                                             .faults = velloran::NotesFaults::parse(faults)};
            if (noIdentifier) options.faults.hideIdentifier = true;
            velloran::DesktopCommand::run(options, velloran::SessionAddress::socketPath(),
                                          velloran::DesktopCommand::pagePort(web), std::cout);
            return 0;
        }
        if (*scriptState || *scriptApply) {
            auto scope = velloran::ScriptLibrary::noteScope(notes);
            auto changes = *scriptApply ? nlohmann::json::parse(std::cin) : nlohmann::json::array();
            // A change that reaches the database late, as Notes sometimes saves after its script replied.
            bool late = *scriptApply && !preview && afterMilliseconds > 0;
            if (late) std::this_thread::sleep_for(std::chrono::milliseconds(afterMilliseconds));
            // A running session on this library makes the change itself, so that the open note shows it.
            velloran::MainLoop loop;  // nothing runs on it: the calls wait for their answers
            std::optional<nlohmann::json> state;
            if (auto connection = velloran::SessionScripts::connect(loop)) {
                velloran::SessionScripts session(connection);
                state = *scriptState ? session.state(target, scope) : session.apply(target, changes, preview, scope);
            }
            if (!state && *scriptState) state = velloran::ScriptLibrary::state(target, scope);
            if (!state && preview) state = velloran::ScriptLibrary::preview(target, changes, scope);
            if (!state) {
                auto made = velloran::ScriptLibrary::apply(target, changes);
                if (!late) {
                    state = velloran::ScriptLibrary::state(target, scope);
                    (*state)["made"] = made;
                }
            }
            if (!late) std::cout << state->dump() << "\n";
            return 0;
        }
        if (*dump) {
            std::cout << velloran::NoteDump::json(target, uuid).dump(2) << "\n";
            return 0;
        }
        if (*demo) velloran::DemoLibrary::write(target);
        if (*generate && !englishWords.empty())
            velloran::DemoLibrary::writeRealistic(target, count, velloran::WeightedWords::read(englishWords),
                                                  velloran::WeightedWords::read(chineseWords), seed);
        else if (*generate)
            velloran::DemoLibrary::writeSynthetic(target, count, seed);
        std::cout << target.string() << "\n";
    } catch (const std::exception& error) {
        std::string what = error.what();
        std::cerr << "notes-sim：" << what << (what.ends_with("。") ? "\n" : "。\n");
        return 1;
    }
    return 0;
}
