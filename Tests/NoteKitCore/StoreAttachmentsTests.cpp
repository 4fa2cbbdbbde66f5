/*
 * Checks how a note's attachment rows become a map from identifier to attachment, and how the two
 * helpers behind that map settle on a file. The first two tests write rows into a fixture library
 * and read the map back through the store catalog. The others call MediaFiles and RemoteImage
 * directly, on small trees built below home() and on data addresses. Expected paths are spelled
 * out in full, so a change to the folder layout or to the naming shows up here.
 */
#include <fstream>

#include "NoteKitCore/Store/MediaFiles.h"
#include "NoteKitCore/Store/RemoteImage.h"
#include "Platform/Base64.h"
#include "Platform/TemporaryFolder.h"
#include "StoreFixture.h"

using namespace velloran;
namespace fs = std::filesystem;

namespace {

class StoreAttachments : public StoreFixture {
protected:
    // The catalog gets the folder that holds the database file as the root for its media search,
    // so media files have to lie below that folder to be found.
    AttachmentMap mediaOf(const WrittenNote& note) {
        return readStore([&](SQLiteConnection& db, const StoreCatalog& catalog) {
            return catalog.media(db, note.pk, StoreReader::defaultDatabaseURL().parent_path());
        });
    }

    static void touch(const fs::path& path, const std::string& content = "x") {
        // An output stream does not create missing folders, so without this step the file would
        // silently not appear.
        fs::create_directories(path.parent_path());
        std::ofstream(path) << content;
    }

    // A file that cannot be opened gives an empty vector, so a comparison with pngBytes fails
    // instead of throwing.
    static std::vector<uint8_t> bytesOf(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
};

// The zero byte in the middle shows up any step that treats the content as a C string.
const std::vector<uint8_t> pngBytes{0x89, 'P', 'N', 'G', 0, 1};

std::string dataImage(const std::string& type, const std::vector<uint8_t>& bytes) {
    return "data:" + type + ";base64," + Base64::encode(bytes);
}

}  // namespace

TEST_F(StoreAttachments, MapFromRowsMediaFilesAndAddresses) {
    auto& lib = library();
    auto note = lib.addNote({.title = "附件", .modified = 1});
    lib.addAttachment(note, {.identifier = "IMG", .typeUTI = "public.png",
                             .media = MediaSpec{.identifier = "M-1", .filename = "a.png", .bytes = pngBytes}});
    // An image whose media file is missing: the media row still gives the name, and the address
    // beside it is not used.
    lib.addAttachment(note, {.identifier = "GONE-PNG", .typeUTI = "public.png",
                             .media = MediaSpec{.identifier = "M-2", .filename = "b.png", .writeFile = false},
                             .remoteURL = "https://example.com/ignored.png"});
    lib.addAttachment(note, {.identifier = "GONE-PDF", .typeUTI = "com.adobe.pdf",
                             .media = MediaSpec{.identifier = "M-3", .writeFile = false}});
    // The name comes from the last part of the address path without the query: photo.jpg?size=2
    // gives photo.jpg.
    lib.addAttachment(note, {.identifier = "WEB", .typeUTI = "public.jpeg",
                             .remoteURL = "https://example.com/photos/photo.jpg?size=2"});
    auto zeroKey = lib.addAttachment(note, {.identifier = "ZERO", .typeUTI = "public.png",
                                            .remoteURL = dataImage("image/png", pngBytes)});
    lib.addAttachment(note, {.identifier = "NOWHERE", .typeUTI = "public.image"});
    auto unnamed = lib.addAttachment(note, {.typeUTI = "public.png"});
    lib.addAttachment(note, {.identifier = "TWICE", .typeUTI = "first"});
    lib.addAttachment(note, {.identifier = "TWICE", .typeUTI = "second"});
    lib.database().write([&](SQLiteConnection& db) {
        // A media key of 0 has to read as no media at all, so that the data address is still
        // resolved and written as ZERO.png.
        db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZMEDIA = 0 WHERE Z_PK = ?", {zeroKey});
        db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZIDENTIFIER = NULL WHERE Z_PK = ?", {unnamed});
    });

    auto map = mediaOf(note);
    // Nine rows were added: the one without an identifier is left out, and the two named TWICE
    // share one entry, which leaves 7.
    EXPECT_EQ(map.size(), 7u);
    EXPECT_FALSE(map.contains(""));
    EXPECT_EQ(map["IMG"].filename, "a.png");
    ASSERT_TRUE(map["IMG"].filePath);
    EXPECT_EQ(bytesOf(*map["IMG"].filePath), pngBytes);
    // For an image that cannot be found the fourth member is an empty string; for the PDF below it
    // is absent. The two must stay distinct.
    EXPECT_EQ(map["GONE-PNG"], (Attachment{"GONE-PNG", "public.png", "b.png", ""}));
    EXPECT_EQ(map["GONE-PDF"], (Attachment{"GONE-PDF", "com.adobe.pdf", std::nullopt, std::nullopt}));
    EXPECT_EQ(map["WEB"], (Attachment{"WEB", "public.jpeg", "photo.jpg", "https://example.com/photos/photo.jpg?size=2"}));
    EXPECT_EQ(map["ZERO"].filename, "ZERO.png");
    EXPECT_EQ(map["ZERO"].filePath, (TemporaryFolder::path() / "velloran-media" / "ZERO.png").string());
    EXPECT_EQ(map["NOWHERE"], (Attachment{"NOWHERE", "public.image", std::nullopt, ""}));
    // Of two rows with the same identifier, the one added later wins.
    EXPECT_EQ(map["TWICE"].typeUTI, "second");
}

TEST_F(StoreAttachments, OlderLibrariesWithoutTheAddressColumn) {
    auto& lib = library({.remoteURLColumn = false});
    auto note = lib.addNote({.title = "旧", .modified = 1});
    lib.addAttachment(note, {.identifier = "IMG", .typeUTI = "public.png"});
    // The same result as for an image without an address in a newer library, so the missing column
    // must not make the read fail.
    EXPECT_EQ(mediaOf(note)["IMG"], (Attachment{"IMG", "public.png", std::nullopt, ""}));
}

TEST_F(StoreAttachments, MediaFileSearchBelowTheMediaFolder) {
    auto container = home() / "c";
    auto media = container / "Accounts" / "ACC" / "Media" / "M";
    // Nothing has been created yet: a missing folder means no result, not an error.
    EXPECT_FALSE(MediaFiles::path(container, "M", "photo.png"));
    touch(media / "direct.png");  // files lying in the media folder itself are never taken
    // Both names in one subfolder: the one named like the media identifier wins. (Across subfolders the
    // listing order decides, which is the file system's.)
    touch(media / "1" / "photo.png");
    touch(media / "1" / "M");
    EXPECT_EQ(MediaFiles::path(container, "M", "photo.png"), (media / "1" / "M").string());
    fs::remove(media / "1" / "M");
    EXPECT_EQ(MediaFiles::path(container, "M", "photo.png"), (media / "1" / "photo.png").string());
    // With neither wanted name present, another file in the subfolder is taken, whatever its
    // extension.
    fs::rename(media / "1" / "photo.png", media / "1" / "other.heic");
    EXPECT_EQ(MediaFiles::path(container, "M", "photo.png"), (media / "1" / "other.heic").string());
    fs::rename(media / "1" / "other.heic", media / "1" / ".hidden");
    // Only a hidden file and direct.png are left, and neither counts.
    EXPECT_FALSE(MediaFiles::path(container, "M", "photo.png"));
    // Joined as it is, an empty identifier would start the search at Media itself, where
    // M/direct.png lies one subfolder down and would match.
    EXPECT_FALSE(MediaFiles::path(container, "", "photo.png"));
}

TEST_F(StoreAttachments, NamesFromTheDatabaseNeverLeaveTheirFolders) {
    auto container = home() / "c";
    auto media = container / "Accounts" / "ACC" / "Media";
    touch(media / "M" / "1" / "x");
    // Laid out like a media folder, with a file in a numbered subfolder, so that "../secret" would
    // find something if it were joined to Media.
    touch(container / "Accounts" / "ACC" / "secret" / "1" / "key");
    for (const char* bad : {"", ".", "..", "../secret", "a/b"}) {
        EXPECT_FALSE(MediaFiles::isSafeComponent(bad)) << bad;
    }
    // The explicit length keeps the NUL in the string; a plain literal would end at "M", which is
    // an acceptable name.
    EXPECT_FALSE(MediaFiles::isSafeComponent(std::string("M\0", 2)));
    EXPECT_FALSE(MediaFiles::path(container, "../secret", ""));
    EXPECT_FALSE(MediaFiles::path(container, "..", ""));
    // An unsafe file name is not used; the search falls back to the first file below the media folder.
    EXPECT_EQ(MediaFiles::path(container, "M", "../../../secret/1/key"), (media / "M" / "1" / "x").string());

    auto image = dataImage("image/png", pngBytes);
    // The address is a valid image, so only the identifier can be the reason for the refusal.
    for (const char* bad : {"../escape", "..", "a/b", ""}) EXPECT_FALSE(RemoteImage::resolve(image, bad)) << bad;
    EXPECT_FALSE(fs::exists(TemporaryFolder::path() / "escape.png"));
}

TEST_F(StoreAttachments, DataImagesAreWrittenOnceWithTheirExtension) {
    auto folder = TemporaryFolder::path() / "velloran-media";
    // A case without a filename is one that resolve() must turn down.
    struct Case {
        std::string address;
        std::optional<std::string> filename;
    };
    // The media type picks the extension regardless of letter case, and SVG content is stored as
    // .png. Turned down are data without the base64 mark, base64 with a line break in it, an
    // address without a comma, and a scheme other than data or http.
    const std::vector<Case> cases = {
        {dataImage("image/svg+xml", pngBytes), "svg.png"},
        {dataImage("IMAGE/JPEG", pngBytes), "jpeg.jpg"},
        {dataImage("image/webp", pngBytes), "webp.webp"},
        {"data:image/png," + Base64::encode(pngBytes), std::nullopt},
        {"data:image/png;base64,iVBO\nRw0=", std::nullopt},
        {"data:image/png;base64", std::nullopt},
        {"ftp://example.com/a.png", std::nullopt},
    };
    for (const auto& c : cases) {
        // Only the part before the dot is handed in, so the extension must come from resolve():
        // "jpeg" with IMAGE/JPEG gives jpeg.jpg.
        auto stem = c.filename ? c.filename->substr(0, c.filename->find('.')) : "none";
        auto resolved = RemoteImage::resolve(c.address, stem);
        if (!c.filename) {
            EXPECT_FALSE(resolved) << c.address;
            continue;
        }
        ASSERT_TRUE(resolved) << c.address;
        EXPECT_EQ(resolved->filename, *c.filename);
        EXPECT_EQ(resolved->path, (folder / *c.filename).string());
        EXPECT_EQ(bytesOf(resolved->path), pngBytes);
    }
    // The first file stays, even when later bytes differ.
    auto again = RemoteImage::resolve(dataImage("image/svg+xml", {1, 2, 3}), "svg");
    ASSERT_TRUE(again);
    // The file name alone decides whether something is written: svg.png exists, so the bytes 1, 2,
    // 3 are dropped.
    EXPECT_EQ(bytesOf(again->path), pngBytes);
    // A slash at the end does not make the name empty; the last named part is used before the
    // identifier is.
    EXPECT_EQ(RemoteImage::resolve("http://example.com/dir/", "ID")->filename, "dir");
}
