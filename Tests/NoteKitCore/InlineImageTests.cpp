/*
 * Checks how a picture's source, a data URL or a local path, becomes image bytes with a type and a
 * file extension. The tests write small real files into a scratch folder, hand their paths to
 * InlineImage as an attachment's path, and compare what load, localPath and whyNotPlaceable give
 * back. A source that can't be used gives an empty optional from load and localPath, while
 * whyNotPlaceable turns it round: empty means the picture is fine.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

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
    // The stream is a temporary, so it is closed at the end of its statement and the bytes are in
    // the file before the path is returned.
    std::string write(const std::string& name, const std::string& bytes) {
        auto path = folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    // The attachment states only the general type public.image, so a more exact type in a result
    // must come from the source itself.
    static Attachment at(std::string path) { return Attachment{"", "public.image", {}, std::move(path)}; }
    static std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

    // Must stay above folder: members are initialised in the order they are declared, and folder
    // asks scratch for its path.
    ScratchFolder scratch{"inline-image"};
    fs::path folder = scratch.path();
};

}  // namespace

TEST_F(InlineImageTest, DataURLs) {
    // The subtype's case is ignored and line breaks in the payload are skipped: what remains is
    // aGVsbG8=, which is "hello".
    auto png = InlineImage::load(at("data:image/PNG;base64,aGVs\nbG8=\r\n"));
    ASSERT_TRUE(png);
    EXPECT_EQ(*png, (InlineImage{bytes("hello"), "public.png", "png"}));
    EXPECT_EQ(InlineImage::load(at("data:image/jpeg;base64,aGk="))->fileExtension, "jpeg");
    auto unknown = InlineImage::load(at("data:image/x-foo;charset=a;base64,aGk="));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->uti, "public.image");
    EXPECT_EQ(unknown->fileExtension, "x-foo");
    // In order: no base64 marker, a marker in capitals, an empty payload, no comma, and a payload
    // without its padding.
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
    // Growing the file by resizing spares the test from writing the bytes. The limit itself still
    // loads; one byte more does not.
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
    // In a file URL a broken escape such as %2s gives no path, whereas a plain path with a stray
    // percent sign is taken as written, as 100%.png shows below.
    EXPECT_FALSE(InlineImage::localPath("file://" + (folder / "with%2space.png").string()));
    EXPECT_FALSE(InlineImage::localPath("https://example.com/a.png"));

    auto percent = write("100%.png", "x");
    EXPECT_EQ(InlineImage::localPath(percent), percent);  // not valid percent-encoding: taken as written

    ScopedEnv home("HOME", folder.string());
    EXPECT_EQ(InlineImage::localPath("~/with space.png"), spaced);
}

// Why a picture cannot go into a note is said by what its source names, with the file looked at, never
// read: a pipe in a picture's place does not hold the writer up.
TEST_F(InlineImageTest, SaysWhyAPictureCannotGoIntoANote) {
    auto fine = write("fine.png", "x");
    write("empty.png", "");
    write("notes.txt", "x");
    fs::create_directory(folder / "folder.png");
    ASSERT_EQ(::mkfifo((folder / "pipe.png").c_str(), 0600), 0);
    std::ofstream(folder / "huge.png").close();
    fs::resize_file(folder / "huge.png", InlineImage::maximumFileSize + 1);
    // An empty reason means the picture can be placed. One byte over the limit reads as 32.0 MB
    // because the size is shown with one decimal.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {fine, std::nullopt},
        {"file://" + fine, std::nullopt},
        {"data:image/png;base64,aGk=", std::nullopt},
        {"data:image/png;base64,", "data 地址里不是 base64 编码的图片"},
        {"https://e.com/a.png", "是网址，只有本机的图片文件能放进笔记"},
        {"fine.png", "是相对路径，不知道从哪个文件夹找"},
        {(folder / "notes.txt").string(), "扩展名不是图片格式"},
        {(folder / "missing.png").string(), "找不到这个文件"},
        {(folder / "folder.png").string(), "不是普通文件（是一个文件夹）"},
        {(folder / "pipe.png").string(), "不是普通文件（是一个管道）"},
        {(folder / "empty.png").string(), "文件是空的"},
        {(folder / "huge.png").string(), "有 32.0 MB，超过 32 MB 的上限"},
    };
    for (const auto& [source, why] : cases) EXPECT_EQ(InlineImage::whyNotPlaceable(source), why) << source;
    // Load must turn the pipe away as well: nothing writes to it, so an ordinary blocking open for
    // reading would hang the test.
    EXPECT_FALSE(InlineImage::load(at((folder / "pipe.png").string())));
}
