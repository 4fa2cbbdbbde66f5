/*
 * Checks RGBAImage's PNG coding and resizing on small pictures made in memory. The helpers paint
 * pixels from colours written as 0xRRGGBBAA, and one calls libpng directly so that the decoder
 * also meets a file encodePNG() did not make.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <string>

#include "Platform/PNGImage.h"

using namespace velloran;

namespace {

// Rows follow each other without padding, four bytes a pixel: (1, 1) in a picture 3 wide starts at
// byte (1 * 3 + 1) * 4 = 16. Shifting from the top byte down stores red first whatever the
// machine's byte order. The position is not checked, so it must lie inside the picture.
void paint(RGBAImage& image, int x, int y, uint32_t rgba) {
    size_t at = static_cast<size_t>(y * image.width + x) * 4;
    for (int shift : {24, 16, 8, 0}) image.pixels[at++] = static_cast<uint8_t>(rgba >> shift);
}

RGBAImage filled(int width, int height, uint32_t rgba) {
    RGBAImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(width * height) * 4)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) paint(image, x, y, rgba);
    return image;
}

// A grey picture without alpha, as another encoder might write it.
std::string greyPNG(int width, int height, uint8_t level) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_GRAY;
    std::string pixels(static_cast<size_t>(width * height), static_cast<char>(level));
    png_alloc_size_t size = 0;
    // Without a buffer libpng just reports the size needed; the second call does the writing. A
    // row stride of 0 lets it work out the stride from the width.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::string bytes(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr));
    // The second call sets size to the bytes really written, so any spare room at the end is cut
    // off.
    bytes.resize(size);
    return bytes;
}

}  // namespace

TEST(PNGImage, EncodesAndDecodesEveryPixel) {
    auto image = filled(3, 2, 0x11223344);
    // One pixel that differs, away from the corner, would show swapped axes. The alpha of 0x44
    // would show colours changed by premultiplying.
    paint(image, 1, 1, 0xfe223344);
    auto back = RGBAImage::decodePNG(image.encodePNG());
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.height, 2);
    EXPECT_EQ(back.pixels, image.pixels);
    EXPECT_EQ(back.pixel(1, 1), 0xfe223344u);
    EXPECT_EQ(back.pixel(2, 1), 0x11223344u);
}

TEST(PNGImage, DecodesOtherColourTypesAsRGBA) {
    auto image = RGBAImage::decodePNG(greyPNG(4, 5, 0x80));
    EXPECT_EQ(image.width, 4);
    EXPECT_EQ(image.height, 5);
    // Grey 0x80 goes into red, green and blue, and the missing alpha becomes opaque. (3, 4) is the
    // last pixel.
    EXPECT_EQ(image.pixel(3, 4), 0x808080ffu);
}

TEST(PNGImage, RefusesWhatIsNoPNG) {
    EXPECT_THROW(RGBAImage::decodePNG(""), PNGError);
    EXPECT_THROW(RGBAImage::decodePNG("not a picture"), PNGError);
    auto cut = filled(8, 8, 0xff0000ff).encodePNG();
    // Half a file still has a valid signature, so this failure comes later than the two above.
    EXPECT_THROW(RGBAImage::decodePNG(cut.substr(0, cut.size() / 2)), PNGError);
    EXPECT_THROW(RGBAImage{}.encodePNG(), PNGError);
}

TEST(PNGImage, RedrawsIntoExactlyTheSizeAsked) {
    // Left half red, right half blue, at twice the size asked, as a screen with a backing scale of 2 gives.
    RGBAImage big = filled(8, 4, 0xff0000ff);
    // Columns 4 to 7 turn blue. At half the width the border falls between columns 1 and 2, so the
    // corners checked below lie clear of it.
    for (int y = 0; y < 4; ++y)
        for (int x = 4; x < 8; ++x) paint(big, x, y, 0x0000ffff);
    auto small = big.resized(4, 2);
    ASSERT_EQ(small.width, 4);
    ASSERT_EQ(small.height, 2);
    EXPECT_EQ(small.pixel(0, 0), 0xff0000ffu);
    EXPECT_EQ(small.pixel(3, 1), 0x0000ffffu);
    // Stretching one pixel fills the whole picture with it; the same size is an exact copy.
    EXPECT_EQ(filled(1, 1, 0x336699ff).resized(5, 3).pixels, filled(5, 3, 0x336699ff).pixels);
    EXPECT_EQ(big.resized(8, 4).pixels, big.pixels);
    EXPECT_THROW(big.resized(0, 4), PNGError);
}
