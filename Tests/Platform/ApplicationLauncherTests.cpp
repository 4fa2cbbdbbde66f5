#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Platform/ApplicationLauncher.h"
#include "Tests/Support/ScratchFolder.h"

namespace velloran {
namespace {

TEST(DetachedLauncherTest, StartsTheProgramOrReportsThatItCannot) {
    ScratchFolder scratch("launch");
    const std::filesystem::path& folder = scratch.path();
    auto program = folder / "quorvel";
    auto marker = folder / "started";
    std::ofstream(program) << "#!/bin/sh\necho \"$$\" > '" << marker.string() << "'\n";
    chmod(program.c_str(), 0700);

    EXPECT_FALSE(DetachedLauncher(folder / "absent").launchInBackground());
    EXPECT_TRUE(DetachedLauncher(program).launchInBackground());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(marker));

    EXPECT_EQ(DetachedLauncher::besideThisProgram("quorvel").filename(), "quorvel");
    EXPECT_EQ(DetachedLauncher::besideThisProgram("quorvel").parent_path(),
              std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace velloran
