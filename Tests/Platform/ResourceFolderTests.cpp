/*
 * Checks where ResourceFolder::bundle looks: share/quorvel beside the bin folder wins once the
 * bundle exists there, and until then the second name, taken inside the given folder, is returned.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/ResourceFolder.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

TEST(ResourceFolder, FindsABundleInTheInstalledLayoutBeforeTheModulesOwn) {
    ScratchFolder root("resources");
    auto bin = root.path() / "bin";
    std::filesystem::create_directories(bin);
    // Own.bundle is not created, so the fallback path comes back without a check that it exists.
    EXPECT_EQ(ResourceFolder::bundle("Themes", "Own.bundle", bin), bin / "Own.bundle");
    std::filesystem::create_directories(root.path() / "share" / "quorvel" / "Themes.bundle");
    EXPECT_EQ(ResourceFolder::bundle("Themes", "Own.bundle", bin), root.path() / "share" / "quorvel" / "Themes.bundle");
    // A name that already ends in .bundle does not get the ending twice.
    EXPECT_EQ(ResourceFolder::bundle("Themes.bundle", "Own.bundle", bin),
              root.path() / "share" / "quorvel" / "Themes.bundle");
}
