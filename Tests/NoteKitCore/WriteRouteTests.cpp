/*
 * Checks how a write is routed: through the native channel, in the background, or not at all.
 * plan() decides from the six fields of WriteInput, while needsBackgroundFallbackNotice() looks at
 * the Markdown and the method alone. Both turn on which Markdown needs native formats, which is
 * tested separately through NativeWritePolicy, and on pictures that load. The last test covers the
 * names by which methods and channels are parsed and printed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "NoteKitCore/Scripting/WriteRoute.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

using Plan = WriteRoute::Plan;

const std::string plain = "plain text\n";
const std::string section = "## Section\n\nbody\n";
// One heading, and it opens the text: a create takes it as the title of the note, an append as a
// heading like any other.
const std::string titled = "# Title\n\nbody\n";
const std::string titledSection = "# Title\n\n## Sub\n";
// The picture is carried in the address itself, so it loads without a file on disk.
const std::string inlineImage = "![](data:image/png;base64,aGk=)\n";
const std::string bullets = "- a\n- b\n";
const std::string checklist = "- [ ] todo\n";
const std::string quoted = "> said\n";

}  // namespace

TEST(WriteRoute, PlanAndNoticeForEachRowOfThePolicy) {
    using enum WriteMethod;
    // The number at the start of a name is the row of the policy, and a row may have several
    // cases. Interactive writes come first, and for them the Markdown does not matter: an append
    // to an unsafe target goes native if the editor is there, even with N off, and is refused
    // otherwise.
    struct Case {
        std::string name;
        WriteInput input;
        // For the other appends, plain text goes native just to protect an unsafe target, and that
        // takes both N and E. Headings and quotes want both as well, but an image needs E alone
        // (row 8 with native writes off). A create also needs just E, and T has no effect on it.
        Plan plan;
        // Independent of the plan, so it can be true where the plan is native, as in row 8: it
        // tells whether this content would lose something if it went to the background.
        bool notice;
    };
    // Input fields: method, interactive, markdown, nativeWritesEnabled (N), editorAvailable (E), targetUnsafe (T).
    const std::vector<Case> cases = {
        {"1 interactive create stays in the background", {create, true, inlineImage, true, true, true}, Plan::background, true},
        {"2 interactive append, unsafe target, editor", {append, true, plain, false, true, true}, Plan::native, false},
        {"3 interactive append, unsafe target, no editor", {append, true, plain, true, false, true}, Plan::rejectUnsafe, false},
        {"4 interactive section with a checklist, safe", {upsertSection, true, checklist, true, true, false}, Plan::background, true},
        {"4 interactive section, safe, nothing available", {upsertSection, true, checklist, false, false, false}, Plan::background, true},
        {"5 plain append protects an unsafe target", {append, false, plain, true, true, true}, Plan::native, false},
        {"6 plain append, unsafe, editor off", {append, false, plain, true, false, true}, Plan::rejectUnsafe, false},
        {"6 plain append, unsafe, native writes off", {upsertSection, false, plain, false, true, true}, Plan::rejectUnsafe, false},
        {"7 plain append, safe", {append, false, plain, true, true, false}, Plan::background, false},
        {"7 heading with native writes off", {append, false, section, false, true, false}, Plan::background, true},
        {"7 bullets are no native format", {append, false, bullets, true, true, false}, Plan::background, false},
        {"8 heading with native writes on", {append, false, section, true, true, false}, Plan::native, true},
        {"8 quote to an unsafe target", {upsertSection, false, quoted, true, true, true}, Plan::native, true},
        {"8 image, native writes off", {append, false, inlineImage, false, true, true}, Plan::native, true},
        {"9 image, no editor, unsafe", {append, false, inlineImage, true, false, true}, Plan::rejectUnsafe, true},
        {"10 image, no editor, safe", {append, false, inlineImage, false, false, false}, Plan::background, true},
        {"11 create with a section, editor", {create, false, titledSection, false, true, false}, Plan::native, true},
        {"11 create with a section, no editor", {create, false, titledSection, true, false, true}, Plan::background, true},
        {"11 create with an image", {create, false, inlineImage, false, true, false}, Plan::native, true},
        {"12 create whose only heading is its title", {create, false, titled, true, true, false}, Plan::background, false},
        {"12 create, plain", {create, false, plain, true, true, true}, Plan::background, false},
        // For append every heading counts, a leading title too.
        {"append a title line", {append, false, titled, false, true, false}, Plan::background, true},
    };
    for (const auto& c : cases) {
        // Comparing the names rather than the enum values makes a failed case readable in the
        // output.
        EXPECT_EQ(WriteRoute::toString(WriteRoute::plan(c.input)), WriteRoute::toString(c.plan)) << c.name;
        EXPECT_EQ(WriteRoute::needsBackgroundFallbackNotice(c.input.markdown, c.input.method), c.notice) << c.name;
    }
}

TEST(WriteRoute, ImagesCountOnlyWhenTheyLoad) {
    ScratchFolder folder("route");
    auto picture = folder.path() / "pic.png";
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is looked for. Its content is no real picture, and it still counts as one that loads.
    std::ofstream(picture) << "png bytes";
    // Without "![" nothing is parsed for pictures, even where a link names a picture file.
    std::string linked = "[pic](" + picture.string() + ")\n";
    EXPECT_FALSE(WriteRoute::needsNativeChannel({WriteMethod::append, false, linked, false, true, false}));
    EXPECT_TRUE(WriteRoute::needsNativeChannel({WriteMethod::append, false, "![](" + picture.string() + ")\n", false, true, false}));
    // No such file was written, so the picture cannot load and asks for nothing native.
    EXPECT_FALSE(WriteRoute::needsNativeChannel({WriteMethod::append, false, "![](" + (folder.path() / "gone.png").string() + ")\n", false, true, false}));
    // A create answers true here even for plain text, though plan() sends a plain create to the
    // background (row 12). The two functions answer different questions and can't replace each
    // other.
    EXPECT_TRUE(WriteRoute::needsNativeChannel({WriteMethod::create, false, plain, false, false, false}));
}

TEST(WriteRoute, NativeFormatsAreTopLevelHeadingsChecklistsAndQuotes) {
    // The second argument tells whether a leading title is exempt. It exempts one level-one
    // heading at the very start: in "# One" followed by "# Two" the second still counts, and so
    // does an opening "## Sub first".
    EXPECT_TRUE(NativeWritePolicy::needsNativeFormats(titled, false));
    EXPECT_FALSE(NativeWritePolicy::needsNativeFormats(titled, true));
    EXPECT_TRUE(NativeWritePolicy::needsNativeFormats("# One\n\n# Two\n", true));
    EXPECT_TRUE(NativeWritePolicy::needsNativeFormats("## Sub first\n", true));
    EXPECT_TRUE(NativeWritePolicy::needsNativeFormats(checklist, false));
    EXPECT_TRUE(NativeWritePolicy::needsNativeFormats(quoted, false));
    EXPECT_FALSE(NativeWritePolicy::needsNativeFormats("| a |\n|---|\n| b |\n\n```\ncode\n```\n\n---\n", false));
    // An image is not a native format. needsNativeChannel() accounts for pictures separately,
    // since they have to load first.
    EXPECT_FALSE(NativeWritePolicy::needsNativeFormats(bullets + "\n![](data:image/png;base64,aGk=)\n", false));
    EXPECT_FALSE(NativeWritePolicy::needsNativeFormats("", true));
    // Pins the length of the notice and not its words, so an edit that changes the length has to
    // change this number too.
    EXPECT_EQ(NativeWritePolicy::backgroundFallbackNotice.size(), 98u);
}

TEST(WriteRoute, NamesOfMethodsAndChannels) {
    EXPECT_EQ(writeMethodForIPCMethodName("notes.create"), WriteMethod::create);
    EXPECT_EQ(writeMethodForIPCMethodName("notes.append"), WriteMethod::append);
    EXPECT_EQ(writeMethodForIPCMethodName("notes.upsertSection"), WriteMethod::upsertSection);
    // Names match whole and with their case: a longer name, a capital letter or a missing prefix
    // gives an empty result rather than the nearest method.
    for (auto name : {"notes.createFromTemplate", "notes.move", "notes.Append", "append", ""})
        EXPECT_FALSE(writeMethodForIPCMethodName(name)) << name;
    // What toString() prints has to be read back by parseWriteMethod(), so a renamed method must
    // change in both.
    for (auto method : {WriteMethod::create, WriteMethod::append, WriteMethod::upsertSection})
        EXPECT_EQ(parseWriteMethod(toString(method)), method);
    EXPECT_EQ(parseWriteChannel("native"), WriteChannel::native);
    EXPECT_EQ(parseWriteChannel("background"), WriteChannel::background);
    EXPECT_FALSE(parseWriteChannel("Native"));
    EXPECT_EQ(toString(WriteChannel::native), "native");
}
