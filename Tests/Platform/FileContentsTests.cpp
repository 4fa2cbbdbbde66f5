#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
