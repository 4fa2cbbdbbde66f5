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

    EXPECT_EQ(FileContents::read(file), bytes);
    EXPECT_EQ(FileContents::read(folder.path() / "empty"), "");
    EXPECT_EQ(FileContents::read(folder.path() / "missing"), std::nullopt);
    EXPECT_EQ(FileContents::read(folder.path()), std::nullopt);  // a folder opens but does not read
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
        auto read = FileContents::readFile(at(c.name), c.links);
        EXPECT_EQ(read.bytes, c.bytes) << c.name;
        if (read.bytes) continue;
        EXPECT_EQ(read.unread, c.unread) << c.name;
        EXPECT_EQ(FileContents::refusal(at(c.name), read.unread), "“" + at(c.name).string() + "”" + c.refusal) << c.name;
    }
    EXPECT_EQ(FileContents::refusal(folder.path(), Unread::notAFile),
              "“" + folder.path().string() + "”不是普通文件（是一个文件夹），没有读取。");
}
