#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>

#include "App/DiagnosticsLog.h"
#include "IPC/CLIActions.h"
#include "IPC/IPCFailure.h"
#include "NoteKitCore/Document/InlineImage.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Store/StoreOpener.h"
#include "Platform/FileDescriptor.h"
#include "Platform/InstanceLock.h"
#include "Platform/LogFile.h"
#include "Platform/LoginItem.h"
#include "Platform/SQLiteDatabase.h"
#include "Platform/UserDefaults.h"
#include "PublishKit/OutputRecord.h"
#include "PublishKit/PublishKit.h"
#include "PublishKit/ThemeNames.h"
#include "Tests/PublishKit/PublishTestSupport.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

namespace {

// What a step tells the user, or its failure's text.
std::string toldBy(const std::function<std::string()>& step) {
    try {
        return step();
    } catch (const VelloranError& error) {
        return error.code + ": " + error.message;
    } catch (const IPCFailure& failure) {
        return failure.code + ": " + failure.message;
    } catch (const std::exception& error) {
        return error.what();
    }
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

}  // namespace

// A FIFO, put where the program reads a file by its name (in an output folder, among the settings, the
// themes, the pictures, the files named on the command line), is refused at once, by its name where the
// user is told anything: it never holds the run, its lock or the program, as an ordinary open that waits
// for a writer would, for good.
TEST(FilesInTheWay, AFIFOAtEveryNameTheProgramReadsIsRefusedAtOnce) {
    struct Case {
        std::string name;
        fs::path fifo;  // below the home folder
        // What the user is told.
        std::function<std::string(const fs::path& home, const fs::path& fifo)> step;
        // What that holds: the FIFO's path when none is given; nothing is looked for when it is empty.
        std::optional<std::string> says = std::nullopt;
    };
    const Case cases[] = {
        {"the record of an output folder", "out/.quorvel-publish.json",
         [](const fs::path& home, const fs::path&) {
             return toldBy([&] {
                 PublishKit::exportDocument(note("周记", {paragraph("p")}), PublishPlatform::markdown,
                                            {.directory = home / "out"});
                 return std::string();
             });
         }},
        {"a theme of the user's", "themes/wechat/我的.css",
         [](const fs::path& home, const fs::path&) {
             return ThemeNames::refusal("我的", home / "themes").value_or("");
         }},
        {"a picture of a note published", "图/照片.png",
         [](const fs::path& home, const fs::path& fifo) {
             std::string told;
             for (auto platform : {PublishPlatform::wechat, PublishPlatform::markdown}) {
                 auto output = PublishKit::exportDocument(note("图", {image(fifo.string(), "照片.png")}), platform,
                                                          {.directory = home / "图文"});
                 told += joined(output.notices);
             }
             return told;
         },
         ""},
        {"a picture of Markdown written into a note", "图/画.png",
         [](const fs::path&, const fs::path& fifo) {
             return InlineImage::load(Attachment{"", "", std::nullopt, fifo.string()}) ? "loaded" : "";
         },
         ""},
        {"a Markdown file named on the command line", "正文.md",
         [](const fs::path&, const fs::path& fifo) {
             return toldBy([&] { return CLIActions::readBody(fifo.string(), false); });
         }},
        {"the settings", "Library/Application Support/Velloran/defaults.json",
         [](const fs::path&, const fs::path& fifo) {
             UserDefaults defaults(fifo);
             return defaults.values().empty() ? defaults.problem().value_or("") : "read";
         },
         "不是普通文件（是一个管道）"},
        {"the log", "Library/Application Support/Velloran/velloran.log",
         [](const fs::path&, const fs::path& fifo) {
             LogFile(fifo).write({Date::now(), LogLevel::info, "service", "一行"});
             return joined(DiagnosticsLog::recent(fifo, 10));
         },
         ""},
        {"the log archive", "Library/Application Support/Velloran/diagnostics-log.txt",
         [](const fs::path&, const fs::path&) { return joined(DiagnosticsLog::archived()); }, ""},
        {"the record of the running instance", "Library/Application Support/Velloran/quorvel.pid",
         [](const fs::path&, const fs::path& fifo) { return InstanceLock::holder(fifo) ? "held" : ""; }, ""},
        {"the login item", ".config/autostart/quorvel.desktop",
         [](const fs::path&, const fs::path&) {
             AutostartLoginItem item("/usr/bin/quorvel");
             if (item.isEnabled()) return std::string("enabled");
             return toldBy([&] {
                 item.registerItem();
                 return std::string();
             });
         }},
        {"the Notes database", "Library/Group Containers/group.com.apple.notes/NoteStore.sqlite",
         [](const fs::path&, const fs::path& fifo) {
             return toldBy([&] {
                 StoreOpener::open(fifo);
                 return std::string();
             });
         }},
        {"the bookmark of the Notes database", "Library/Application Support/Velloran/group.com.apple.notes.bookmark",
         [](const fs::path& home, const fs::path&) {
             return toldBy([&] {
                 StoreOpener::open(home / "missing" / "NoteStore.sqlite");
                 return std::string();
             });
         },
         ""},
        {"the log of the state database", "Library/Application Support/Velloran/state.sqlite-wal",
         [](const fs::path&, const fs::path& fifo) {
             return toldBy([&] {
                 SQLiteDatabase(fifo.parent_path() / "state.sqlite", {});
                 return std::string();
             });
         }},
    };
    for (const auto& c : cases) {
        ScratchFolder home("files-in-the-way");
        ScopedEnv homeVariable("HOME", home.path().string());
        ScopedEnv config("XDG_CONFIG_HOME", "");
        auto fifo = home.path() / c.fifo;
        fs::create_directories(fifo.parent_path());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << c.name;

        auto step = std::async(std::launch::async, [&] { return c.step(home.path(), fifo); });
        // Far longer than any of them takes; a read that waits for a writer never ends.
        if (step.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << c.name << ": still waiting on the FIFO";
            // A writer that comes and goes ends each wait, so that the next case runs.
            do {
                FileDescriptor writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            } while (step.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready);
        }
        auto told = step.get();
        auto says = c.says.value_or(fifo.string());
        if (!says.empty()) {
            EXPECT_NE(told.find(says), std::string::npos) << c.name << ": " << told;
        }
        EXPECT_TRUE(fs::is_fifo(fifo)) << c.name;
    }
}
