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

// Declares the subcommands with their options bound to locals, parses, then runs the chosen one
// inside a single try block, so that a thrown error ends as one line on stderr and status 1. The
// desktop, script and dump branches return by themselves; what falls past them is demo or
// generate. Several subcommands bind the same local, such as path, which works because one run
// accepts at most one subcommand.
int main(int argc, char** argv) {
    CLI::App app{"notes-sim：模拟的“备忘录”资料库与桌面会话"};
    app.footer("退出状态：0 完成，1 参数不对或失败。");
    // The lower bound of 0 lets the bare command parse without an error and reach the help branch
    // below; a second subcommand is refused.
    app.require_subcommand(0, 1);
    // It ships with the programs it stands beside, so it carries their version.
    app.set_version_flag("--version", "notes-sim " + std::string(velloran::IPC::appVersion), "显示版本并退出");
    std::string path;

    // A library already there may be the user's own notes: it is replaced only when asked.
    bool replace = false;
    const std::string pathHelp = "数据库文件（默认：$HOME 下备忘录数据库的位置）";
    const std::string replaceHelp = "替换那里已有的备忘录库";
    auto* demo = app.add_subcommand("demo", "生成演示用的备忘录库");
    demo->add_option("--path", path, pathHelp);
    demo->add_flag("--replace", replace, replaceHelp);

    int64_t count = 0;
    uint32_t seed = 1;
    auto* generate = app.add_subcommand("generate", "生成一个有 N 条笔记的备忘录库");
    generate->add_option("count", count, "笔记条数")->required()->check(velloran::CommandLineWords::wholeNumber(0, std::nullopt));
    generate->add_option("--seed", seed, "随机种子");
    generate->add_option("--path", path, pathHelp);
    generate->add_flag("--replace", replace, replaceHelp);
    std::string englishWords, chineseWords;
    auto* english = generate->add_option("--english", englishWords,
                                         "英文词表（每行一个词和它的权重）：生成像真实资料库的笔记");
    auto* chinese = generate->add_option("--chinese", chineseWords, "中文词表，格式相同");
    // Both lists or neither: the code that makes the library tests only the English path before it
    // reads the two files.
    english->needs(chinese);
    chinese->needs(english);

    std::string uuid;
    auto* dump = app.add_subcommand("dump", "按 JSON 输出一条笔记存储的文字和属性段");
    dump->add_option("uuid", uuid, "笔记的 UUID")->required();
    dump->add_option("--path", path, pathHelp);

    // The script host's access to the library (NotesSim/osascript).
    auto* scriptState = app.add_subcommand("script-state", "按脚本宿主看到的样子输出资料库（JSON）");
    scriptState->add_option("--path", path, pathHelp);
    // Set before the options are added, because capture_default_str copies the value into the help
    // text at that moment.
    std::string notes = "all";
    scriptState->add_option("--notes", notes, "状态里带哪些笔记：all、none 或用逗号连起来的键")
        ->capture_default_str();
    bool preview = false;
    int64_t afterMilliseconds = 0;
    auto* scriptApply = app.add_subcommand(
        "script-apply", "应用标准输入上的 JSON 修改列表，再输出资料库的状态");
    scriptApply->add_option("--path", path, pathHelp);
    scriptApply->add_option("--notes", notes, "输出的状态里带哪些笔记：all、none 或用逗号连起来的键")
        ->capture_default_str();
    scriptApply->add_flag("--preview", preview, "输出这些修改会得到的状态，不做修改");
    scriptApply->add_option("--after-ms", afterMilliseconds, "等这么久再应用（不输出）")
        ->check(velloran::CommandLineWords::wholeNumber(0, std::nullopt));

    // The desktop session: the Notes app and the session services, on a socket of its own.
    std::string grants;
    int64_t saveLagMilliseconds = 300;
    auto* desktop = app.add_subcommand("desktop", "运行桌面会话（备忘录和会话服务）");
    desktop->add_option("--path", path, pathHelp);
    desktop->add_option("--grant", grants, "启动时给的权限：accessibility,input,post 或 all");
    desktop->add_option("--save-lag-ms", saveLagMilliseconds, "备忘录保存一次编辑前等多久")
        ->check(velloran::CommandLineWords::wholeNumber(0, std::nullopt));
    std::string web = "127.0.0.1:0";
    desktop->add_option("--web", web, "页面在哪里提供：127.0.0.1:端口（0：任一空闲端口）或 off")
        ->capture_default_str();
    std::string systemVersion = "26.0";
    desktop->add_option("--system-version", systemVersion, "会话报告的系统版本（26.0、27.0）")
        ->capture_default_str();
    std::string menuLanguage = "zh";
    desktop->add_option("--menu-language", menuLanguage, "备忘录菜单的语言：zh、en 或 fr")->capture_default_str();
    bool noIdentifier = false;
    desktop->add_flag("--no-identifier", noIdentifier, "笔记正文里不带笔记标识");
    std::string faults;
    std::string faultNames;
    // The help takes its names from the switch table, so a switch added there shows up here too.
    // The comma goes before each name but the first.
    for (const auto& entry : velloran::NotesFaults::switches())
        faultNames += (faultNames.empty() ? "" : ",") + std::string(entry.name);
    desktop->add_option("--faults", faults, "启动时打开的故障开关：" + faultNames);

    // With an empty filter this returns the declared subcommands, while the call without arguments
    // further down returns those that were parsed. The loop must therefore come after the last
    // add_subcommand.
    for (CLI::App* command : app.get_subcommands({})) command->group(velloran::CommandLineWords::commandGroup);
    velloran::CommandLineWords::speakChinese(app);

    try {
        // The help and version requests arrive as exceptions derived from ParseError, so their
        // handlers must stand before the general one, or asking for help would be reported as a
        // failure.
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
        // A subcommand converts to true when it was given on the command line; the tests below
        // rely on the same conversion.
        if (*desktop) {
            velloran::SessionOptions options{.database = target,
                                             .grants = velloran::SessionGrants::parse(grants),
                                             .saveLag = std::chrono::milliseconds(saveLagMilliseconds),
                                             .language = velloran::DesktopCommand::menuLanguage(menuLanguage),
                                             .systemVersion = velloran::DesktopCommand::systemVersion(systemVersion),
                                             .faults = velloran::NotesFaults::parse(faults)};
            // The flag only turns the fault on: without it, whatever --faults chose stays as it
            // is.
            if (noIdentifier) options.faults.hideIdentifier = true;
            velloran::DesktopCommand::run(options, velloran::SessionAddress::socketPath(),
                                          velloran::DesktopCommand::pagePort(web), std::cout);
            return 0;
        }
        if (*scriptState || *scriptApply) {
            auto scope = velloran::ScriptLibrary::noteScope(notes);
            // Only script-apply reads standard input; script-state would otherwise wait for input
            // that nobody sends. Malformed JSON throws here, before the delay and before anything
            // is changed.
            auto changes = *scriptApply ? nlohmann::json::parse(std::cin) : nlohmann::json::array();
            // A change that reaches the database late, as Notes sometimes saves after its script replied.
            bool late = *scriptApply && !preview && afterMilliseconds > 0;
            // With --after-ms 500 the run waits half a second, applies and prints nothing; adding
            // --preview drops the wait and prints the state. The session is looked for after the
            // wait, so the one running at that time gets the change.
            if (late) std::this_thread::sleep_for(std::chrono::milliseconds(afterMilliseconds));
            // A running session on this library makes the change itself, so that the open note shows it.
            velloran::MainLoop loop;  // nothing runs on it: the calls wait for their answers
            // Stays empty when no session connects, and that sends the work to the direct library
            // calls below. Each of them tests it first, so a change the session has answered is
            // not applied a second time.
            std::optional<nlohmann::json> state;
            if (auto connection = velloran::SessionScripts::connect(loop)) {
                velloran::SessionScripts session(connection);
                state = *scriptState ? session.state(target, scope) : session.apply(target, changes, preview, scope);
            }
            if (!state && *scriptState) state = velloran::ScriptLibrary::state(target, scope);
            // The preview fills the state, which keeps the run from reaching the real apply below.
            // The flag exists on script-apply alone, so script-state cannot end up here.
            if (!state && preview) state = velloran::ScriptLibrary::preview(target, changes, scope);
            if (!state) {
                // Applied first and read back afterwards, so that the printed state includes the
                // changes; the result of the apply is added to it under "made". A late run needs
                // neither, as it prints nothing.
                auto made = velloran::ScriptLibrary::apply(target, changes);
                if (!late) {
                    state = velloran::ScriptLibrary::state(target, scope);
                    (*state)["made"] = made;
                }
            }
            // A late run applied directly leaves the state empty, so this test also keeps an empty
            // optional from being dereferenced.
            if (!late) std::cout << state->dump() << "\n";
            return 0;
        }
        if (*dump) {
            std::cout << velloran::NoteDump::json(target, uuid).dump(2) << "\n";
            return 0;
        }
        // Tested before either maker runs and before the word lists are read. Running demo twice
        // on one path without --replace ends the second run with status 1 and leaves the first
        // library in place.
        if ((*demo || *generate) && !replace && std::filesystem::exists(target))
            throw std::runtime_error(target.string() + " 处已有备忘录库，没有覆盖。要换成新的库，加上 --replace");
        if (*demo) velloran::DemoLibrary::write(target);
        // Both lists are read as arguments, before the writer is entered, so a bad entry in either
        // one throws while the target is still untouched.
        if (*generate && !englishWords.empty())
            velloran::DemoLibrary::writeRealistic(target, count, velloran::WeightedWords::read(englishWords),
                                                  velloran::WeightedWords::read(chineseWords), seed);
        else if (*generate)
            velloran::DemoLibrary::writeSynthetic(target, count, seed);
        // Printed only once the library has been written, so a caller that reads a path from
        // standard output knows that the write did not throw.
        std::cout << target.string() << "\n";
    } catch (const std::exception& error) {
        // Some messages already end with a Chinese full stop and others do not, like the one about
        // --replace above; the stop is added only where it is absent.
        std::string what = error.what();
        std::cerr << "notes-sim：" << what << (what.ends_with("。") ? "\n" : "。\n");
        return 1;
    }
    return 0;
}
