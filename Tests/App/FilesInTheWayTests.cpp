#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <optional>

#include "App/DiagnosticsLog.h"
#include "IPC/CLIActions.h"
#include "IPC/IPCFailure.h"
#include "NoteKitCore/Document/InlineImage.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Store/StoreOpener.h"
#include "NoteService/StateFiles.h"
#include "Platform/FileDescriptor.h"
#include "Platform/InstanceLock.h"
#include "Platform/LogFile.h"
#include "Platform/LoginItem.h"
#include "Platform/UserDefaults.h"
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

// What stands at a name the program reads, made there by a test.
struct Kind {
    std::string name;
    std::function<void(const fs::path&)> make;
};

const Kind kinds[] = {
    {"a FIFO", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
    {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
    {"a link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
    // Sparse: nothing is written, and a reader that read it whole would hold 2 GB.
    {"2 GB", [](const fs::path& at) {
         std::ofstream(at).close();
         fs::resize_file(at, std::uintmax_t{2} << 30);
     }},
    {"100 bytes of damage", [](const fs::path& at) { std::ofstream(at) << std::string(100, 'x'); }},
};

// One name the program reads, where the user can reach it: what the program tells when something stands
// there, and, for each kind, what that must hold. The path named in the answer is the name itself unless
// the case says otherwise; an empty expectation asks for nothing told; "-" skips the kind.
struct Name {
    std::string name;
    fs::path file;  // below the home folder
    std::function<std::string(const fs::path& home, const fs::path& file)> step;
    std::map<std::string, std::string> says;  // by kind; a kind not listed: the file's path
};

std::string publishing(const fs::path& home, PublishPlatform platform, const NoteDoc& doc) {
    FakeRenderer cards;
    return toldBy([&] {
        auto output = PublishKit::exportDocument(doc, platform,
                                                 {.directory = home / "out", .renderCards = true, .renderer = &cards});
        return joined(output.notices);
    });
}

const std::string kB = "有 2 GB，超过 ";

std::vector<Name> names() {
    return {
        {"the record of an output folder", "out/.quorvel-publish.json",
         [](const fs::path& home, const fs::path&) {
             return publishing(home, PublishPlatform::xhs, note("周记", {paragraph("p")}));
         }},
        {"a theme of the user's", "themes/wechat/我的.css",
         [](const fs::path& home, const fs::path&) { return ThemeNames::refusal("我的", home / "themes").value_or(""); },
         {{"2 GB", kB + "1 MB 的上限"}, {"100 bytes of damage", ""}}},
        {"a picture of a note published", "图/照片.png",
         [](const fs::path& home, const fs::path& file) {
             std::string told;
             for (auto platform : {PublishPlatform::wechat, PublishPlatform::markdown})
                 told += publishing(home, platform, note("图", {image(file.string(), "照片.png")}));
             return told;
         },
         {{"a FIFO", "第 1 张图片没有找到原图"}, {"a folder", "第 1 张图片没有找到原图"},
          {"a link to /dev/zero", "第 1 张图片没有找到原图"}, {"2 GB", kB + "64 MB 的上限"}, {"100 bytes of damage", ""}}},
        {"a picture of Markdown written into a note", "图/画.png",
         [](const fs::path&, const fs::path& file) {
             return InlineImage::whyNotPlaceable(file.string()).value_or("");
         },
         {{"a FIFO", "不是普通文件（是一个管道）"}, {"a folder", "不是普通文件（是一个文件夹）"},
          {"a link to /dev/zero", "不是普通文件（是一个设备）"}, {"2 GB", kB + "32 MB 的上限"},
          {"100 bytes of damage", ""}}},
        {"a Markdown file named on the command line", "正文.md",
         [](const fs::path&, const fs::path& file) {
             return toldBy([&] { return CLIActions::readBody(file.string(), false).substr(0, 0); });
         },
         {{"2 GB", kB + "8 MB 的上限"}, {"100 bytes of damage", ""}}},
        {"the settings", "Library/Application Support/Velloran/defaults.json",
         [](const fs::path&, const fs::path& file) {
             UserDefaults defaults(file);
             return defaults.values().empty() ? defaults.problem().value_or("") : "read";
         },
         {{"a FIFO", "不是普通文件（是一个管道）"}, {"a folder", "不是普通文件（是一个文件夹）"},
          {"a link to /dev/zero", "不是普通文件（是一个设备）"}, {"2 GB", kB + "1 MB 的上限"},
          {"100 bytes of damage", "第 1 行第 1 个字符处不是合法的 JSON"}}},
        {"the log", "Library/Application Support/Velloran/velloran.log",
         [](const fs::path&, const fs::path& file) {
             LogFile(file).write({Date::now(), LogLevel::info, "service", "一行"});
             return joined(DiagnosticsLog::recent(file, 10));
         },
         {{"a FIFO", "日志读取失败"}, {"a folder", "日志读取失败"}, {"a link to /dev/zero", "日志读取失败"},
          // Moved aside as too large for the log, with a new log begun.
          {"2 GB", "一行"}, {"100 bytes of damage", ""}}},
        {"the log archive", "Library/Application Support/Velloran/diagnostics-log.txt",
         [](const fs::path&, const fs::path&) { return joined(DiagnosticsLog::archived()); },
         {{"a FIFO", ""}, {"a folder", ""}, {"a link to /dev/zero", ""}, {"2 GB", ""},
          {"100 bytes of damage", std::string(100, 'x')}}},
        {"the lock of the running copy", "Library/Application Support/Velloran/quorvel.lock",
         [](const fs::path&, const fs::path& file) {
             return toldBy([&] { return std::string(InstanceLock::acquire(file) ? "taken" : "held"); });
         }},
        {"the login item", ".config/autostart/quorvel.desktop",
         [](const fs::path&, const fs::path&) {
             AutostartLoginItem item("/usr/bin/quorvel");
             if (item.isEnabled()) return std::string("enabled");
             return toldBy([&] {
                 item.registerItem();
                 return std::string();
             });
         },
         {{"100 bytes of damage", "-"}}},
        {"the Notes database", "Library/Group Containers/group.com.apple.notes/NoteStore.sqlite",
         [](const fs::path&, const fs::path& file) {
             return toldBy([&] {
                 StoreOpener::open(file);
                 return std::string();
             });
         },
         {{"a link to /dev/zero", "READ_FAILED: 备忘录数据库“"}, {"2 GB", "不是完好的 SQLite 数据库（file is not a database）"},
          {"100 bytes of damage", "不是完好的 SQLite 数据库（file is not a database）"}}},
        {"the bookmark of the Notes database", "Library/Application Support/Velloran/group.com.apple.notes.bookmark",
         [](const fs::path& home, const fs::path&) {
             return toldBy([&] {
                 StoreOpener::open(home / "missing" / "NoteStore.sqlite");
                 return std::string();
             });
         },
         {{"a FIFO", "找不到备忘录数据库"}, {"a folder", "找不到备忘录数据库"}, {"a link to /dev/zero", "找不到备忘录数据库"},
          {"2 GB", "找不到备忘录数据库"}, {"100 bytes of damage", "找不到备忘录数据库"}}},
        {"the state database", "Library/Application Support/Velloran/state.sqlite",
         [](const fs::path&, const fs::path& file) {
             auto opened = StateFiles::open(file, file, [](const fs::path&) { return std::uintmax_t{1} << 40; });
             return joined(opened.told) + opened.problem.value_or("opened");
         },
         {{"2 GB", "坏了（file is not a database），已改名为“state.sqlite.unreadable”"},
          {"100 bytes of damage", "坏了（file is not a database），已改名为“state.sqlite.unreadable”"}}},
        {"the log of the state database", "Library/Application Support/Velloran/state.sqlite-wal",
         [](const fs::path&, const fs::path& file) {
             auto database = file.parent_path() / "state.sqlite";
             auto opened = StateFiles::open(database, database, [](const fs::path&) { return std::uintmax_t{1} << 40; });
             return joined(opened.told) + opened.problem.value_or("opened");
         },
         {{"2 GB", "opened"}, {"100 bytes of damage", "opened"}}},
    };
}

}  // namespace

// Whatever stands where the program reads a file by its name (in an output folder, among the settings,
// the themes, the pictures, the files named on the command line, the program's own files), the reader
// answers at once, and tells what is there by its name where it tells anything: a FIFO never holds the
// run, its lock or the program, as an ordinary open that waits for a writer would, for good; a file of
// gigabytes is refused by its size and the reader's bound before a byte of it is read; a damaged one of
// the program's own is set aside. The time each answer took is printed with it.
TEST(FilesInTheWay, EveryNameTheProgramReadsAnswersAtOnceWhateverStandsThere) {
    std::string report;
    for (const auto& name : names()) {
        for (const auto& kind : kinds) {
            auto expected = name.says.find(kind.name);
            if (expected != name.says.end() && expected->second == "-") continue;
            ScratchFolder home("files-in-the-way");
            ScopedEnv homeVariable("HOME", home.path().string());
            ScopedEnv config("XDG_CONFIG_HOME", "");
            auto file = home.path() / name.file;
            fs::create_directories(file.parent_path());
            kind.make(file);
            auto what = name.name + ", " + kind.name;

            auto started = std::chrono::steady_clock::now();
            auto step = std::async(std::launch::async, [&] { return name.step(home.path(), file); });
            // Far longer than any of them takes; a read that waits for a writer never ends.
            if (step.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                ADD_FAILURE() << what << ": still waiting";
                // A writer that comes and goes ends each wait on a FIFO, so that the next case runs.
                do {
                    FileDescriptor writer(::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
                } while (step.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready);
            }
            auto told = step.get();
            auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            report += fmt::format("{} ms\t{}\t{}\n", took.count(), what, told);

            auto says = expected != name.says.end() ? expected->second : file.string();
            if (says.empty()) {
                EXPECT_EQ(told, "") << what;
            } else {
                EXPECT_NE(told.find(says), std::string::npos) << what << ": " << told;
            }
        }
    }
    std::cout << report;
}
