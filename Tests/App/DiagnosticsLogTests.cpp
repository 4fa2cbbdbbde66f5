/*
 * Checks how log entries become lines fit to show, and how one run's lines are kept for later
 * ones. Redaction and line format are tested on values made in place. The other tests write a log
 * file in a scratch home and read it through recent(), or move it with archiveCurrentRun() and
 * read it through archived(). Both paths keep the newest lines up to a limit, oldest first.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "App/DiagnosticsLog.h"
#include "Platform/LogFile.h"
#include "Tests/Support/ReadBack.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

// A home of its own with a log file that this test process writes to.
struct LogFixture {
    // The order matters: HOME has to point into the scratch folder before standardFile() is asked
    // for the path, or the tests would write to the user's own log.
    ScratchFolder scratch{"diagnostics-log"};
    ScopedEnv home{"HOME", scratch.path().string()};
    ScopedEnv zone{"TZ", "Asia/Shanghai"};
    std::filesystem::path file = LogFile::standardFile();
    std::shared_ptr<LogFile> sink = std::make_shared<LogFile>(file);

    // Numbers run from 0 to count - 1, so a test can tell from the number which entries were kept.
    void log(int count, const std::string& prefix = "索引同步 updated=") {
        for (int i = 0; i < count; ++i) sink->write({Date::now(), LogLevel::info, "service", prefix + std::to_string(i)});
    }
    void writeArchive(int count) {
        std::ofstream out(DiagnosticsLog::archiveFile());
        for (int i = 0; i < count; ++i) out << "earlier " << i << "\n";
    }
};

}  // namespace

TEST(DiagnosticsLog, LinesKeepTheFixedWordsCodesAndCountsButNoUserText) {
    struct Case {
        std::string message;
        std::string shown;
    };
    // The value decides as well as the key: code=NOT_FOUND stays, while code=../../etc becomes
    // code=…. For uuid and name the key stays and the value is masked, but message goes together
    // with all that follows it.
    const Case cases[] = {
        {"method=notes.get code=NOT_FOUND", "method=notes.get code=NOT_FOUND"},
        {"跳过无法读取的笔记 uuid=6C3A0E9E-0B64 code=READ_FAILED message=找不到“周报 3 月”。",
         "跳过无法读取的笔记 uuid=… code=READ_FAILED"},
        {"插入失败 code=WRITE_FAILED phase=paste ops=3 message=笔记“日记”没有变化",
         "插入失败 code=WRITE_FAILED phase=paste ops=3"},
        {"搜索索引跳过没有 UUID 的笔记：周报 3 月", "搜索索引跳过没有 UUID 的笔记：…"},
        {"读取表格 HTML 失败，code=PERMISSION_AUTOMATION", "读取表格 HTML 失败，code=PERMISSION_AUTOMATION"},
        {"Skill 笔记重名，只用第一条 name=小红书 文案 uuid=AB", "Skill 笔记重名，只用第一条 name=… uuid=…"},
        {"索引同步 updated=12 removed=0 failed=-1", "索引同步 updated=12 removed=0 failed=-1"},
        {"清理旧备份 3 个目录", "清理旧备份 3 个目录"},
        {"设置没有保存 key=editor.paused", "设置没有保存 key=editor.paused"},
        {"method=notes.get code=../../etc", "method=notes.get code=…"},
        {"path: /home/u/Notes", "path:…"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DiagnosticsLog::redacted(c.message), c.shown) << c.message;

    ScopedEnv zone("TZ", "Asia/Shanghai");
    // 1714629791 is 06:03:11 UTC on 2 May 2024, which is 14:03:11 in Shanghai, eight hours ahead.
    // Without the fixed zone the expected text would depend on the machine.
    LogEntry entry{Date::fromUnix(1714629791), LogLevel::error, "write", "method=notes.append code=CONFLICT"};
    EXPECT_EQ(DiagnosticsLog::line(entry), "05-02 14:03:11 [write] 错误 method=notes.append code=CONFLICT");
    entry.level = LogLevel::info;
    EXPECT_EQ(DiagnosticsLog::line(entry), "05-02 14:03:11 [write] 信息 method=notes.append code=CONFLICT");
}

TEST(DiagnosticsLog, RecentLinesAreThisProcessesNewestWithinTheLimit) {
    LogFixture fixture;
    // Another process's entry and an entry older than a day stay out.
    std::ofstream(fixture.file, std::ios::app)
        << fmt::format("{}\t1\tservice\terror\tother process\n", Date::now().iso8601(true))
        << fmt::format("{}\t{}\tservice\terror\tyesterday\n", Date::now().adding(-90000).iso8601(true), ::getpid());
    // Of the two lines written above, one carries process id 1 and the other is 90000 seconds, or
    // 25 hours, old. These 300 entries against a limit of 120 leave numbers 180 to 299.
    fixture.log(300);
    auto lines = DiagnosticsLog::recent(fixture.file, 120);
    ASSERT_EQ(lines.size(), 120u);
    EXPECT_NE(lines.front().find("updated=180"), std::string::npos);
    EXPECT_NE(lines.back().find("[service] 信息 索引同步 updated=299"), std::string::npos);

    EXPECT_TRUE(DiagnosticsLog::recent(fixture.scratch.path() / "missing.log", 120).empty());
    // A folder can be opened by no one as a log, so it stands for a failed read. That gives one
    // line saying so, whereas a missing file gives none.
    std::filesystem::create_directory(fixture.scratch.path() / "folder.log");
    EXPECT_EQ(DiagnosticsLog::recent(fixture.scratch.path() / "folder.log", 120),
              std::vector<std::string>{"日志读取失败"});
}

TEST(DiagnosticsLog, ArchivingKeepsTheLast200LinesAcrossRuns) {
    LogFixture fixture;
    EXPECT_TRUE(DiagnosticsLog::archived().empty());
    fixture.writeArchive(150);
    // Lines this process wrote before the run began are another run's.
    auto launched = Date::now();
    // These come from the same process and are dated one second before the launch, so only their
    // time keeps them out.
    for (int i = 0; i < 5; ++i)
        fixture.sink->write({launched.adding(-1), LogLevel::info, "service", "before the run " + std::to_string(i)});
    fixture.log(100);
    DiagnosticsLog::archiveCurrentRun(fixture.file, launched);

    auto lines = DiagnosticsLog::archived();
    ASSERT_EQ(lines.size(), 200u);
    // 150 old lines and 100 new ones make 250, so the oldest 50 are dropped. Had the five entries
    // from before the launch been counted, the first line would be "earlier 55".
    EXPECT_EQ(lines.front(), "earlier 50");
    EXPECT_EQ(lines[50].find("before the run"), std::string::npos) << lines[50];
    EXPECT_NE(lines.back().find("updated=99"), std::string::npos);
    auto text = readBack(DiagnosticsLog::archiveFile());
    ASSERT_TRUE(text);
    // With the newline at the end, a line appended later starts on its own.
    EXPECT_EQ(text->back(), '\n');
}

TEST(DiagnosticsLog, AnUnreadableLogLeavesTheArchiveAsItWas) {
    LogFixture fixture;
    fixture.writeArchive(3);
    std::filesystem::remove(fixture.file);
    // A folder in the log's place makes the read fail. The failure text that recent() gives for
    // such a path must not reach the archive either.
    std::filesystem::create_directory(fixture.file);
    DiagnosticsLog::archiveCurrentRun(fixture.file, Date{});
    EXPECT_EQ(DiagnosticsLog::archived(), (std::vector<std::string>{"earlier 0", "earlier 1", "earlier 2"}));

    // An archive that is not UTF-8 counts as empty.
    std::ofstream(DiagnosticsLog::archiveFile()) << "\xff\xfe broken\n";
    // The byte 0xff occurs in no valid UTF-8, and the whole file is dropped for it, the readable
    // word included.
    EXPECT_TRUE(DiagnosticsLog::archived().empty());
}
