#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "Platform/UniformType.h"

namespace velloran {

// Bytes that are no picture the codec can read.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A picture in a form a note keeps: PNG or JPEG.
struct StorableImage {
    std::string bytes;
    UniformType type;  // of the bytes: "public.png" or "public.jpeg"
    int width = 0;     // pixels
    int height = 0;

    bool operator==(const StorableImage&) const = default;
};

namespace ImageCodec {

// PNG and JPEG, known by their first bytes, pass unchanged; any other picture gdk-pixbuf reads (GIF,
// BMP, TIFF, ...) becomes a PNG of its first frame. Every picture is decoded once, so what passes is
// known to be readable. Throws ImageError for what cannot be read and for a picture of more than
// RGBAImage::maxPixels pixels, which is refused before its pixels take memory.
StorableImage storable(std::string_view bytes);

// The picture made small enough to fit maxWidth × maxHeight pixels, its shape kept (never made larger):
// a JPEG, or a PNG for a picture with transparency. Throws ImageError as `storable` does.
StorableImage fitted(std::string_view bytes, int maxWidth, int maxHeight);

}  // namespace ImageCodec
}  // namespace velloran
