/*
 * Checks how ImageCodec takes in picture bytes, refuses unreadable ones and scales a picture to a
 * box. The inputs are built in memory: gdk-pixbuf writes most formats, RGBAImage the PNGs, and the
 * GIF and the oversized bitmap header are spelled out byte by byte. One small colour table feeds
 * both the pictures and the expected pixels, so a result can be compared with what was drawn. The
 * tests share only constants and helpers, and can run in any order.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>

#include "Platform/Image/ImageCodec.h"
#include "Platform/PNGImage.h"

using namespace velloran;

namespace {

// Three by two opaque pixels, each of its own colour, as 0xRRGGBB.
constexpr uint32_t colours[2][3] = {{0xFF0000, 0x00FF00, 0x0000FF}, {0xFFFFFF, 0x000000, 0x808080}};

// The picture in a format gdk-pixbuf writes.
std::string saved(const char* format) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
    for (int y = 0; y < 2; ++y) {
        // Rows are reached through the rowstride, since gdk-pixbuf may pad them: three RGB pixels
        // take 9 bytes, but the next row can start later.
        guchar* row = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf);
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c) row[x * 3 + c] = static_cast<guchar>(colours[y][x] >> (16 - 8 * c));
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    // The final nullptr ends the variadic list of save options; here there are none.
    bool ok = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, &error, nullptr);
    // Released before the result is looked at, so both the failing and the good path let go of it.
    g_object_unref(pixbuf);
    if (!ok) {
        ADD_FAILURE() << format << ": " << error->message;
        g_error_free(error);
        return {};
    }
    // The size is passed because picture data holds zero bytes, at which a plain C string would
    // end.
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

std::string pngOfColours() {
    RGBAImage image{3, 2, {}};
    // The shift of -1 stands for the opaque alpha byte and is tested first, as shifting by a
    // negative count is undefined.
    for (const auto& row : colours)
        for (uint32_t rgb : row)
            for (int shift : {16, 8, 0, -1}) image.pixels.push_back(shift < 0 ? 0xFF : static_cast<uint8_t>(rgb >> shift));
    return image.encodePNG();
}

// Two pixels, red and blue, from a two-colour palette: written by hand, as gdk-pixbuf writes no GIF.
const std::string gif("GIF89a\x02\x00\x01\x00\x80\x00\x00"
                      "\xFF\x00\x00\x00\x00\xFF"
                      "\x2C\x00\x00\x00\x00\x02\x00\x01\x00\x00"
                      "\x02\x02\x44\x0A\x00\x3B",
                      35);

// A bitmap header that claims ten billion pixels and brings none.
std::string hugeBMP() {
    std::string bytes = "BM";
    // Appends the low byte first, as BMP wants: 100000 is 0x000186A0 and goes out as A0 86 01 00.
    auto le32 = [&](uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    };
    auto le16 = [&](uint16_t value) {
        bytes.push_back(static_cast<char>(value));
        bytes.push_back(static_cast<char>(value >> 8));
    };
    // The file header is 2 + 12 = 14 bytes and the next one 40, so the pixels would start at 54,
    // just where the data ends.
    le32(54), le32(0), le32(54);
    le32(40), le32(100000), le32(100000), le16(1), le16(24);
    for (int i = 0; i < 6; ++i) le32(0);
    return bytes;
}

}  // namespace

TEST(ImageCodec, PassesPNGAndJPEGAndRedrawsTheRestAsPNG) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string_view type;
        // True where the input bytes must come back unchanged; otherwise the redrawn pixels are
        // compared.
        bool passes;
    };
    const std::vector<Case> cases = {
        {"png", pngOfColours(), "public.png", true},
        {"jpeg", saved("jpeg"), "public.jpeg", true},
        {"bmp", saved("bmp"), "public.png", false},
        {"tiff", saved("tiff"), "public.png", false},
        {"ico", saved("ico"), "public.png", false},
    };
    for (const auto& c : cases) {
        StorableImage image = ImageCodec::storable(c.bytes);
        EXPECT_EQ(image.type.identifier, c.type) << c.name;
        EXPECT_EQ(image.width, 3) << c.name;
        EXPECT_EQ(image.height, 2) << c.name;
        if (c.passes) {
            EXPECT_EQ(image.bytes, c.bytes) << c.name;
            continue;
        }
        RGBAImage pixels = RGBAImage::decodePNG(image.bytes);
        // The pixel value carries alpha in its low byte, so green 0x00FF00 is expected as
        // 0x00FF00FF.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) EXPECT_EQ(pixels.pixel(x, y), colours[y][x] << 8 | 0xFF) << c.name << " " << x << "," << y;
    }

    StorableImage fromGIF = ImageCodec::storable(gif);
    EXPECT_EQ(fromGIF.type.identifier, "public.png");
    RGBAImage pixels = RGBAImage::decodePNG(fromGIF.bytes);
    // Stops the test here on a wrong width, before the pixels are read by position.
    ASSERT_EQ(pixels.width, 2);
    EXPECT_EQ(pixels.pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(pixels.pixel(1, 0), 0x0000FFFFu);
}

TEST(ImageCodec, RefusesWhatItCannotRead) {
    std::string png = pngOfColours();
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    // Each message is only a beginning, which leaves the wording of the decoder's own reason open.
    const std::vector<Case> cases = {
        {"nothing", "", "picture cannot be read: it has no bytes"},
        {"text", "not a picture at all", "picture cannot be read: "},
        {"cut PNG, which must not pass on", png.substr(0, png.size() / 2), "picture cannot be read: "},
        {"PNG signature over noise", png.substr(0, 8) + std::string(64, 'x'), "picture cannot be read: "},
        {"header of ten billion pixels", hugeBMP(), "picture is too large to read: 100000 × 100000 pixels"},
    };
    for (const auto& c : cases) {
        try {
            ImageCodec::storable(c.bytes);
            ADD_FAILURE() << c.name << " was read";
        } catch (const ImageError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(c.message)) << c.name << ": " << error.what();
        }
    }
}

// A picture is made to fit a box, its shape kept and never made larger: a JPEG, or a PNG where it has
// transparency; what cannot be read is refused as ever.
TEST(ImageCodec, FitsAPictureIntoABox) {
    auto filled = [](int width, int height, uint8_t alpha) {
        RGBAImage image{width, height, {}};
        for (int i = 0; i < width * height; ++i) image.pixels.insert(image.pixels.end(), {0xC0, 0x20, 0x20, alpha});
        return image.encodePNG();
    };
    struct Case {
        const char* name;
        std::string bytes;
        int width, height;
        const char* type;
    };
    // The smaller ratio decides, capped at 1: for 2000 by 1000 in 880 by 360 it is 0.36 rather
    // than 0.44, giving 720 by 360, while 1760 by 100 is halved by its width.
    const Case cases[] = {
        {"wide", filled(2000, 1000, 0xFF), 720, 360, "public.jpeg"},
        {"tall", filled(300, 900, 0xFF), 120, 360, "public.jpeg"},
        {"small", filled(40, 30, 0xFF), 40, 30, "public.jpeg"},
        {"transparent", filled(1760, 100, 0x80), 880, 50, "public.png"},
    };
    for (const auto& c : cases) {
        auto fitted = ImageCodec::fitted(c.bytes, 880, 360);
        EXPECT_EQ(fitted.width, c.width) << c.name;
        EXPECT_EQ(fitted.height, c.height) << c.name;
        EXPECT_EQ(fitted.type.identifier, c.type) << c.name;
        // Reading the result back shows that the bytes themselves have the reported size and type.
        auto again = ImageCodec::storable(fitted.bytes);
        EXPECT_EQ(again.width, c.width) << c.name;
        EXPECT_EQ(again.type.identifier, c.type) << c.name;
    }
    EXPECT_THROW(ImageCodec::fitted("not a picture", 880, 360), ImageError);
}
