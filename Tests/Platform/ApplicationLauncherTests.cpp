#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Platform/ApplicationLauncher.h"
#include "Tests/Support/Eventually.h"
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
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(marker); }));

    EXPECT_EQ(DetachedLauncher::besideThisProgram("quorvel").filename(), "quorvel");
    EXPECT_EQ(DetachedLauncher::besideThisProgram("quorvel").parent_path(),
              std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace velloran
