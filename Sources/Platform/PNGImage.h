#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velloran {

// A PNG that cannot be read or made.
class PNGError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A picture of 8-bit RGBA pixels (not premultiplied), rows from the top, 4 bytes a pixel, no padding.
struct RGBAImage {
    // Far above a card page (1.5 million pixels) and below what a 32-bit row stride can hold; a larger
    // picture is refused before any pixel memory is taken for it.
    static constexpr uint64_t maxPixels = 64ull * 1024 * 1024;

    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    // 0xRRGGBBAA of the pixel at column x, row y.
    uint32_t pixel(int x, int y) const;

    // Any PNG, whatever its colour type and depth, as 8-bit RGBA. Throws PNGError.
    static RGBAImage decodePNG(std::string_view bytes);
    // Throws PNGError.
    std::string encodePNG() const;
    // The picture drawn into exactly width × height pixels, stretched in each direction as needed.
    RGBAImage resized(int width, int height) const;
};

}  // namespace velloran
