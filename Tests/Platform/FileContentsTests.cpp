#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "Platform/FileContents.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

TEST(FileContents, ReadsEveryByteOrNothing) {
    ScratchFolder folder("file-contents");
    auto file = folder.path() / "bytes";
    std::string bytes("a\0\xff\n", 4);
    bytes += std::string(200000, 'x');  // longer than one read
    std::ofstream(file, std::ios::binary) << bytes;
    std::ofstream(folder.path() / "empty").close();

    EXPECT_EQ(FileContents::read(file, bytes.size()), bytes);
    EXPECT_EQ(FileContents::read(folder.path() / "empty", 0), "");
    EXPECT_EQ(FileContents::read(folder.path() / "missing", 10), std::nullopt);
    EXPECT_EQ(FileContents::read(folder.path(), 10), std::nullopt);  // a folder opens but does not read
}

// A file larger than its reader takes is refused at once, by its size and the bound, before a byte is
// read: a sparse file of gigabytes costs nothing. One that says less than it holds, as those of /proc
// do, is cut off as it is read.
TEST(FileContents, RefusesAFileLargerThanItsReaderTakesBeforeReadingIt) {
    ScratchFolder folder("file-contents");
    auto huge = folder.path() / "huge";
    std::ofstream(huge).close();
    std::filesystem::resize_file(huge, std::uintmax_t{2} << 30);
    auto read = FileContents::readFile(huge, 1024 * 1024);
    EXPECT_EQ(read.bytes, std::nullopt);
    EXPECT_EQ(read.refused.unread, FileContents::Unread::tooLarge);
    EXPECT_EQ(FileContents::refusal(huge, read.refused), "“" + huge.string() + "”有 2 GB，超过 1 MB 的上限，没有读取。");

    auto exact = folder.path() / "exact";
    std::ofstream(exact) << "12345";
    EXPECT_EQ(FileContents::read(exact, 5), "12345");
    EXPECT_EQ(FileContents::readFile(exact, 4).refused.unread, FileContents::Unread::tooLarge);

    auto told = FileContents::readFile("/proc/self/status", 16);
    EXPECT_EQ(told.refused.unread, FileContents::Unread::tooLarge);
    EXPECT_EQ(told.refused.limit, 16u);
    EXPECT_TRUE(FileContents::read("/proc/self/status", 1024 * 1024));

    for (auto [bytes, shown] : {std::pair<uintmax_t, const char*>{37, "37 字节"}, {64 * 1024, "64 KB"},
                                {1536 * 1024, "1.5 MB"}, {(std::uintmax_t{5} << 30) / 2, "2.5 GB"}})
        EXPECT_EQ(FileContents::shownSize(bytes), shown);
}

// Whatever stands at the name, the open returns at once: only a regular file is read, and the refusal
// says what is there instead.
TEST(FileContents, RefusesWhatIsNotARegularFileAtOnce) {
    ScratchFolder folder("file-contents");
    auto at = [&](const char* name) { return folder.path() / name; };
    std::ofstream(at("file")) << "bytes";
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
    std::filesystem::create_directory_symlink(folder.path(), at("link-to-folder"));
    std::filesystem::create_symlink(at("file"), at("link"));
    struct Case {
        const char* name;
        FileContents::Links links;
        std::optional<std::string> bytes;
        FileContents::Unread unread;
        std::string refusal;
    };
    using FileContents::Links;
    using FileContents::Unread;
    const Case cases[] = {
        {"file", Links::refuse, "bytes", Unread::failed, ""},
        {"link", Links::follow, "bytes", Unread::failed, ""},
        {"link", Links::refuse, std::nullopt, Unread::notAFile, "不是普通文件（是一个链接），没有读取。"},
        {"pipe", Links::follow, std::nullopt, Unread::notAFile, "不是普通文件（是一个管道），没有读取。"},
        {"link-to-folder", Links::follow, std::nullopt, Unread::notAFile, "不是普通文件（是一个文件夹），没有读取。"},
        {"missing", Links::follow, std::nullopt, Unread::missing, "不存在。"},
    };
    for (const auto& c : cases) {
        auto read = FileContents::readFile(at(c.name), 1024, c.links);
        EXPECT_EQ(read.bytes, c.bytes) << c.name;
        if (read.bytes) continue;
        EXPECT_EQ(read.refused.unread, c.unread) << c.name;
        EXPECT_EQ(FileContents::refusal(at(c.name), read.refused), "“" + at(c.name).string() + "”" + c.refusal) << c.name;
    }
    EXPECT_EQ(FileContents::refusal(folder.path(), {Unread::notAFile}),
              "“" + folder.path().string() + "”不是普通文件（是一个文件夹），没有读取。");
}

// The program's own file is made when missing and opened when it is a regular file; anything else at
// its name is refused, and stays as it was.
TEST(FileContents, OpensTheProgramsOwnFileOnlyWhereARegularFileOrNothingStands) {
    ScratchFolder folder("file-contents");
    auto at = [&](const char* name) { return folder.path() / name; };
    auto made = FileContents::openOwn(at("made"));
    ASSERT_TRUE(made.file);
    EXPECT_TRUE(std::filesystem::is_regular_file(at("made")));
    std::ofstream(at("kept")) << "kept";
    EXPECT_TRUE(FileContents::openOwn(at("kept")).file);
    std::filesystem::create_directory(at("folder"));
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink(at("kept"), at("link"));
    for (const char* name : {"folder", "pipe", "link"}) {
        auto opened = FileContents::openOwn(at(name));
        EXPECT_FALSE(opened.file) << name;
        EXPECT_EQ(opened.refused.unread, FileContents::Unread::notAFile) << name;
    }
    EXPECT_TRUE(std::filesystem::is_fifo(at("pipe")));
    EXPECT_EQ(FileContents::read(at("kept"), 10), "kept");
}
