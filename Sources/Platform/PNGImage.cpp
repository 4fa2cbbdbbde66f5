/*
 * Converts between PNG bytes and a flat RGBA byte array through libpng's simplified API, and
 * rescales such arrays by bilinear interpolation. Decoding and encoding both work on a png_image
 * on the stack, guarded so that libpng's share of it is freed on every way out, and turn a zero
 * return into a PNGError carrying libpng's message. Decoding and resizing check the size against
 * maxPixels before the pixel vector grows.
 */
#include "Platform/PNGImage.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace velloran {

namespace {

// png_image_free releases what libpng attached to the struct, not the struct itself, so this
// deleter fits an object on the stack.
struct ImageFree {
    void operator()(png_image* image) const { png_image_free(image); }
};

std::unique_ptr<png_image, ImageFree> own(png_image& image) { return std::unique_ptr<png_image, ImageFree>(&image); }

}  // namespace

// Nothing checks the range: x must lie in 0..width-1 and y in 0..height-1. With width 10, pixel
// (3, 2) starts at byte (2 * 10 + 3) * 4 = 92.
uint32_t RGBAImage::pixel(int x, int y) const {
    size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    return static_cast<uint32_t>(pixels[at]) << 24 | static_cast<uint32_t>(pixels[at + 1]) << 16 |
           static_cast<uint32_t>(pixels[at + 2]) << 8 | pixels[at + 3];
}

RGBAImage RGBAImage::decodePNG(std::string_view bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    auto release = own(image);
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        throw PNGError(std::string("PNG cannot be read: ") + image.message);
    // Only the header has been read here. The product is taken in 64 bits, as two 32-bit sides
    // could wrap around to a small number.
    if (image.width == 0 || image.height == 0 || uint64_t{image.width} * image.height > maxPixels)
        throw PNGError("PNG size is out of range");
    // Makes libpng convert whatever the file holds; it must be set before PNG_IMAGE_SIZE, which
    // counts bytes by this format.
    image.format = PNG_FORMAT_RGBA;
    RGBAImage result;
    result.width = static_cast<int>(image.width);
    result.height = static_cast<int>(image.height);
    result.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, result.pixels.data(), 0, nullptr))
        throw PNGError(std::string("PNG cannot be read: ") + image.message);
    return result;
}

std::string RGBAImage::encodePNG() const {
    if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        throw PNGError("picture has no pixels to encode");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    auto release = own(image);
    png_alloc_size_t size = 0;
    // Without a buffer libpng only reports the size needed; the second call writes into a string
    // of that size.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr))
        throw PNGError(std::string("PNG cannot be made: ") + image.message);
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr))
        throw PNGError(std::string("PNG cannot be made: ") + image.message);
    // The second call sets size to the bytes it really wrote.
    bytes.resize(size);
    return bytes;
}

RGBAImage RGBAImage::resized(int newWidth, int newHeight) const {
    if (newWidth <= 0 || newHeight <= 0 || uint64_t(newWidth) * uint64_t(newHeight) > maxPixels)
        throw PNGError("picture size is out of range");
    if (newWidth == width && newHeight == height) return *this;
    RGBAImage result;
    result.width = newWidth;
    result.height = newHeight;
    result.pixels.resize(static_cast<size_t>(newWidth) * static_cast<size_t>(newHeight) * 4);
    // Bilinear: each target pixel centre maps into the source, and the four source pixels around it are
    // weighed by distance.
    double scaleX = static_cast<double>(width) / newWidth;
    double scaleY = static_cast<double>(height) / newHeight;
    auto source = [this](int x, int y, int channel) {
        return static_cast<double>(pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4 +
                                          static_cast<size_t>(channel)]);
    };
    for (int y = 0; y < newHeight; ++y) {
        // Halves are added and taken off because a pixel's centre lies at .5. Shrinking 4 rows to
        // 2, row 0 maps to 0.5 * 2 - 0.5 = 0.5, midway between source rows 0 and 1. Enlarging 2 to
        // 4, it maps to -0.25, which the clamp moves to 0.
        double sy = std::clamp((y + 0.5) * scaleY - 0.5, 0.0, height - 1.0);
        int y0 = static_cast<int>(sy);
        // On the last row both neighbours are the same row, so nothing is read past the end.
        int y1 = std::min(y0 + 1, height - 1);
        double fy = sy - y0;
        for (int x = 0; x < newWidth; ++x) {
            double sx = std::clamp((x + 0.5) * scaleX - 0.5, 0.0, width - 1.0);
            int x0 = static_cast<int>(sx);
            int x1 = std::min(x0 + 1, width - 1);
            double fx = sx - x0;
            for (int c = 0; c < 4; ++c) {
                double top = source(x0, y0, c) * (1 - fx) + source(x1, y0, c) * fx;
                double bottom = source(x0, y1, c) * (1 - fx) + source(x1, y1, c) * fx;
                // The weights add up to 1, so the rounded value stays within 0..255 and fits the
                // byte.
                result.pixels[(static_cast<size_t>(y) * static_cast<size_t>(newWidth) + static_cast<size_t>(x)) * 4 +
                              static_cast<size_t>(c)] = static_cast<uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
            }
        }
    }
    return result;
}

}  // namespace velloran
