#include "Platform/LogFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include <fmt/format.h>

#include "Tests/Support/ReadBack.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

TEST(LogFile, AppendsOneLinePerEntryAndReadsBackThisProcesssEntries) {
    ScratchFolder scratch("logfile");
    ScopedEnv home("HOME", scratch.path().string());
    auto file = LogFile::standardFile();
    EXPECT_EQ(file, scratch.path() / "Library" / "Application Support" / "Velloran" / "velloran.log");
    fs::create_directories(file.parent_path());
    // Whole seconds, so the line written with milliseconds reads back as exactly this date.
    Date old{std::floor(Date::now().adding(-100'000).secondsSinceReferenceDate)};
    // Another process's line, a line too old, and a torn line stand in the file already.
    std::ofstream(file) << "2026-05-02T14:03:11.000Z\t1\twrite\tinfo\tother process\n"
                        << old.iso8601(true) << "\t" << ::getpid() << "\tread\tinfo\ttoo old\n"
                        << "garbage without fields\n";

    auto sink = std::make_shared<LogFile>(file);
    Log::addSink(sink);
    Log::info("write", "已写入 {}", "note");
    Log::error("read", "a\tb\\n\nc");
    Log::removeSink(sink);

    auto entries = LogFile::read(file, ::getpid(), old.adding(1));
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].category, "write");
    EXPECT_EQ((*entries)[0].level, LogLevel::info);
    EXPECT_EQ((*entries)[0].message, "已写入 note");
    EXPECT_EQ((*entries)[1].level, LogLevel::error);
    EXPECT_EQ((*entries)[1].message, "a\tb\\n\nc");
    EXPECT_LE((*entries)[0].date, (*entries)[1].date);
    EXPECT_EQ(LogFile::read(file, ::getpid(), old)->size(), 3u);
    auto text = *readBack(file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
}

TEST(LogFile, RotatesALargeFileAndReadsBoth) {
    ScratchFolder scratch("logfile-rotate");
    auto file = scratch.path() / "velloran.log";
    {
        LogFile first(file);
        first.write({Date::now(), LogLevel::info, "service", "before"});
    }
    fs::resize_file(file, LogFile::rotationSize);  // padding: zero bytes are no line of ours
    {
        LogFile second(file);
        second.write({Date::now(), LogLevel::info, "service", "after"});
    }
    EXPECT_TRUE(fs::exists(scratch.path() / "velloran.log.1"));
    EXPECT_LT(fs::file_size(file), 1000u);
    auto entries = LogFile::read(file, ::getpid(), Date{});
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].message, "before");
    EXPECT_EQ((*entries)[1].message, "after");

    auto none = LogFile::read(scratch.path() / "missing.log", ::getpid(), Date{});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    fs::create_directory(scratch.path() / "folder.log");
    EXPECT_FALSE(LogFile::read(scratch.path() / "folder.log", ::getpid(), Date{}));
}

// Readers want the newest lines: the files are read from their ends, only as far back as the entries
// asked for, or the first line older than asked for, take them. A log rotated into a folder is then
// never opened; one that must be read is still refused.
TEST(LogFile, ReadsFromTheEndOnlyAsFarBackAsTheEntriesAskedForGo) {
    ScratchFolder scratch("logfile-backwards");
    auto file = scratch.path() / "velloran.log";
    Date start{std::floor(Date::now().adding(-1000).secondsSinceReferenceDate)};
    auto line = [](Date date, long long pid, const std::string& message) {
        return fmt::format("{}\t{}\tservice\tinfo\t{}\n", date.iso8601(true), pid, message);
    };
    const std::string longMessage(100'000, 'x');  // longer than a block read at a time
    std::ofstream(file) << line(start, 1, "other before") << line(start.adding(1), ::getpid(), "first")
                        << line(start.adding(2), 1, "other") << line(start.adding(3), ::getpid(), longMessage)
                        << line(start.adding(4), ::getpid(), "last") << "garbage\n"
                        << start.adding(5).iso8601(true) << "\t" << ::getpid() << "\tservice\tinfo\tbeing writ";
    fs::create_directory(scratch.path() / "velloran.log.1");

    auto messages = [&](Date since, size_t limit) -> std::optional<std::vector<std::string>> {
        auto entries = LogFile::read(file, ::getpid(), since, limit);
        if (!entries) return std::nullopt;
        std::vector<std::string> read;
        for (const auto& entry : *entries) read.push_back(entry.message);
        return read;
    };
    EXPECT_EQ(messages(Date{}, 2), (std::vector<std::string>{longMessage, "last"}));
    EXPECT_EQ(messages(start.adding(1), 10), (std::vector<std::string>{"first", longMessage, "last"}));
    EXPECT_FALSE(messages(Date{}, 10)) << "the rotated file is asked for, and cannot be read";
}
