#include <gtest/gtest.h>

#include <unistd.h>

#include "Platform/InstanceLock.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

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

    std::filesystem::create_directory(scratch.path() / "folder.lock");
    EXPECT_THROW(InstanceLock::acquire(scratch.path() / "folder.lock"), std::system_error);
}
