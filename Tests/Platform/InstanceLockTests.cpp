#include <gtest/gtest.h>

#include "Platform/InstanceLock.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

TEST(InstanceLock, OneHolderAtATimeUntilItLetsGo) {
    ScratchFolder scratch("instance-lock");
    auto file = scratch.path() / "Velloran" / "quorvel.lock";
    auto first = InstanceLock::acquire(file);
    ASSERT_TRUE(first);
    EXPECT_FALSE(InstanceLock::acquire(file));
    first.reset();
    EXPECT_TRUE(InstanceLock::acquire(file));

    std::filesystem::create_directory(scratch.path() / "folder.lock");
    EXPECT_THROW(InstanceLock::acquire(scratch.path() / "folder.lock"), std::system_error);
}
