#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "Platform/InstanceLock.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

TEST(InstanceLock, OneHolderAtATimeUntilItLetsGo) {
    ScratchFolder scratch("instance-lock");
    auto file = scratch.path() / "Velloran" / "quorvel.lock";
    EXPECT_EQ(InstanceLock::holder(file), std::nullopt);
    auto first = InstanceLock::acquire(file);
    ASSERT_TRUE(first);
    EXPECT_FALSE(InstanceLock::acquire(file));
    // Who holds it, for the one that cannot take it to tell.
    EXPECT_EQ(InstanceLock::holder(file), getpid());
    first.reset();
    EXPECT_TRUE(InstanceLock::acquire(file));
}

// The lock is taken on a file of the program's own, never on what else stands at its name: that is
// refused, by its name and kind, and stays as it is. Taken on a folder or a FIFO, it would let a
// second copy run beside the first.
TEST(InstanceLock, WhatIsNoFileOfItsOwnAtTheNameIsRefusedByNameAndKind) {
    ScratchFolder scratch("instance-lock");
    std::ofstream(scratch.path() / "regular") << "someone's";
    const std::pair<const char*, std::function<void(const fs::path&)>> kinds[] = {
        {"一个文件夹", [](const fs::path& at) { fs::create_directory(at); }},
        {"一个管道", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
        {"一个设备", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
        {"一个链接", [&](const fs::path& at) { fs::create_symlink(scratch.path() / "regular", at); }},
    };
    for (const auto& [kind, make] : kinds) {
        auto file = scratch.path() / kind / "quorvel.lock";
        fs::create_directories(file.parent_path());
        make(file);
        try {
            InstanceLock::acquire(file);
            ADD_FAILURE() << kind << ": taken";
        } catch (const InstanceLock::Refused& refused) {
            EXPECT_EQ(std::string(refused.what()),
                      "“" + file.string() + "”不是普通文件（是" + kind +
                          "）。quorvel 靠这个文件确认只有一个在运行，请把它移走再启动。");
        }
        EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << kind;
    }
    std::string kept;
    std::getline(std::ifstream(scratch.path() / "regular"), kept);
    EXPECT_EQ(kept, "someone's");

    // A file that holds no process id is no file of a run's: it is neither written over nor locked.
    auto theirs = scratch.path() / "regular";
    try {
        InstanceLock::acquire(theirs);
        ADD_FAILURE() << "took someone's file";
    } catch (const InstanceLock::Refused& refused) {
        EXPECT_EQ(std::string(refused.what()), "“" + theirs.string() +
                                                   "”不是 Quorvel 写的，这个文件也没有动。quorvel 靠这个文件确认只有一个在"
                                                   "运行，请把它移走再启动。");
    }
    std::getline(std::ifstream(theirs), kept);
    EXPECT_EQ(kept, "someone's");
}
