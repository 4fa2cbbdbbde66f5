#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "NoteKitCore/Document/InlineImage.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

namespace {

class InlineImageTest : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& bytes) {
        auto path = folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    static Attachment at(std::string path) { return Attachment{"", "public.image", {}, std::move(path)}; }
    static std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

    ScratchFolder scratch{"inline-image"};
    fs::path folder = scratch.path();
};

}  // namespace

TEST_F(InlineImageTest, DataURLs) {
    auto png = InlineImage::load(at("data:image/PNG;base64,aGVs\nbG8=\r\n"));
    ASSERT_TRUE(png);
    EXPECT_EQ(*png, (InlineImage{bytes("hello"), "public.png", "png"}));
    EXPECT_EQ(InlineImage::load(at("data:image/jpeg;base64,aGk="))->fileExtension, "jpeg");
    auto unknown = InlineImage::load(at("data:image/x-foo;charset=a;base64,aGk="));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->uti, "public.image");
    EXPECT_EQ(unknown->fileExtension, "x-foo");
    for (const char* source : {"data:image/svg+xml,%3Csvg%3E", "data:image/png;BASE64,aGk=", "data:image/png;base64,",
                               "data:image/png;base64", "data:image/png;base64,aGk"})
        EXPECT_FALSE(InlineImage::load(at(source))) << source;
    EXPECT_FALSE(InlineImage::load(Attachment{"", "public.png"}));
    EXPECT_FALSE(InlineImage::load(at("")));
}

TEST_F(InlineImageTest, LocalFilesByExtensionAlone) {
    auto textAsPNG = write("note.png", "not really a png");
    auto upper = write("photo.JPG", "jpeg bytes");
    write("plain", "x");
    write("empty.gif", "");
    write("doc.txt", "x");
    fs::create_directory(folder / "folder.png");

    auto loaded = InlineImage::load(at(textAsPNG));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, (InlineImage{bytes("not really a png"), "public.png", "png"}));
    EXPECT_EQ(InlineImage::load(at(upper))->uti, "public.jpeg");
    EXPECT_EQ(InlineImage::load(at(upper))->fileExtension, "jpeg");
    for (const auto& name : {"plain", "empty.gif", "doc.txt", "folder.png", "missing.png"})
        EXPECT_FALSE(InlineImage::load(at((folder / name).string()))) << name;
    EXPECT_FALSE(InlineImage::load(at("note.png")));  // relative
}

TEST_F(InlineImageTest, FilesAboveTheSizeLimitGiveNoImage) {
    auto path = folder / "huge.png";
    std::ofstream(path).close();
    fs::resize_file(path, InlineImage::maximumFileSize + 1);
    EXPECT_FALSE(InlineImage::load(at(path.string())));
    fs::resize_file(path, InlineImage::maximumFileSize);
    auto atLimit = InlineImage::load(at(path.string()));
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->data.size(), InlineImage::maximumFileSize);
}

TEST_F(InlineImageTest, LocalPathForms) {
    auto spaced = write("with space.png", "x");
    std::string encoded = (folder / "with%20space.png").string();
    EXPECT_EQ(InlineImage::localPath("file://" + encoded), spaced);
    EXPECT_EQ(InlineImage::localPath("file://localhost" + encoded + "?q=1"), spaced);
    EXPECT_EQ(InlineImage::localPath(encoded), spaced);
    EXPECT_EQ(InlineImage::localPath(spaced), spaced);
    EXPECT_FALSE(InlineImage::localPath("file://" + (folder / "with%2space.png").string()));
    EXPECT_FALSE(InlineImage::localPath("https://example.com/a.png"));

    auto percent = write("100%.png", "x");
    EXPECT_EQ(InlineImage::localPath(percent), percent);  // not valid percent-encoding: taken as written

    ScopedEnv home("HOME", folder.string());
    EXPECT_EQ(InlineImage::localPath("~/with space.png"), spaced);
}
