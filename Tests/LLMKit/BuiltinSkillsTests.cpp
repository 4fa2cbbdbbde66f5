/*
 * Checks how the resource bundle is located on disk and how the Markdown documents inside it
 * become skills. The first two tests build their own folders, so they fix the search order, the
 * filtering and the sorting without depending on shipped content. The last one loads the bundle
 * from the source tree and compares it with what the module finds by itself, then looks skills up
 * by name.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "LLMKit/BuiltinSkills.h"
#include "LLMKit/PackagedResources.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

TEST(PackagedResources, FindsTheBundleOfAnInstalledLayoutBeforeTheOneBesideTheProgram) {
    ScratchFolder root;
    fs::path bin = root.path() / "bin";
    fs::path installed = root.path() / "share" / "quorvel" / "Velloran_LLMKit.bundle";
    fs::create_directories(bin);
    // Nothing named like the bundle exists yet, so the path beside the program is the fallback and
    // is returned without having to exist.
    EXPECT_EQ(PackagedResources::bundle("Velloran_LLMKit", bin), bin / "Velloran_LLMKit.bundle");
    fs::create_directories(bin / "Velloran_LLMKit.bundle");
    fs::create_directories(installed);
    EXPECT_EQ(PackagedResources::bundle("Velloran_LLMKit", bin), installed);
    // A name that already carries the .bundle extension finds the same folder.
    EXPECT_EQ(PackagedResources::bundle("Velloran_LLMKit.bundle", bin), installed);
    // Another name missing from the resources still gives this module's own bundle.
    EXPECT_EQ(PackagedResources::bundle("Other", bin), bin / "Velloran_LLMKit.bundle");
}

TEST(BuiltinSkills, LoadsReadableDocumentsSortedByName) {
    ScratchFolder bundle;
    fs::path folder = bundle.path() / "BuiltinSkills";
    write(folder / "b.md", "---\noutput: json\n---\nB");
    write(folder / "口述日记整理.md", "# 口述日记整理\n整理");
    write(folder / "a.md", "A");
    // Needs a file system that tells B.md from b.md.
    write(folder / "B.md", "大写");
    // These bytes are not valid UTF-8, so the document is left out instead of failing the whole
    // load.
    write(folder / "bad.md", "\xff\xfe");
    write(folder / "notes.txt", "not a skill");
    fs::create_directories(folder / "folder.md");

    auto files = BuiltinSkills::load(bundle.path());
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.name);
    // The order is by bytes: "B" (0x42), "a" (0x61), "b" (0x62), then the Chinese name, whose
    // UTF-8 bytes start above 0x7f.
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", "口述日记整理"}));
    EXPECT_EQ(files[3].markdown, "# 口述日记整理\n整理");
    EXPECT_EQ(files[3].skill.name, "口述日记整理");
    // The title line is not part of the instructions.
    EXPECT_EQ(files[3].skill.instructions, "整理");
    EXPECT_EQ(files[3].skill.writeHeading(), "整理版");
    EXPECT_EQ(files[2].skill.output, "json");

    EXPECT_TRUE(BuiltinSkills::load(bundle.path() / "missing").empty());
}

// The build places the shipped bundle beside this test program, where the module's own bundle is looked for.
TEST(BuiltinSkills, ShipsTheSkillsTheServiceRunsByName) {
    auto shipped = BuiltinSkills::load(fs::path(VELLORAN_SOURCE_DIR) / "Resources" / "Velloran_LLMKit.bundle");
    EXPECT_EQ(BuiltinSkills::files(), shipped);
    for (const auto& f : shipped) {
        EXPECT_FALSE(f.skill.description.empty()) << f.name;
        EXPECT_NE(f.skill.instructions.find("{{note.markdown}}"), std::string::npos) << f.name;
    }
    EXPECT_EQ(BuiltinSkills::skill("口述日记整理").value().writeHeading(), "整理版");
    EXPECT_EQ(BuiltinSkills::skill("小红书文案").value().output, "json");
    EXPECT_EQ(BuiltinSkills::file("X 开头").value().skill.output, "markdown");
    // Lookup by name is case-sensitive, and an unknown name gives an empty optional.
    EXPECT_FALSE(BuiltinSkills::file("x 开头"));
    EXPECT_FALSE(BuiltinSkills::skill("不存在"));
}
