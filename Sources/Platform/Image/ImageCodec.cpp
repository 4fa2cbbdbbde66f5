#include "Platform/Image/ImageCodec.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

#include "Platform/PNGImage.h"

namespace velloran::ImageCodec {

namespace {

constexpr std::string_view pngSignature("\x89PNG\r\n\x1A\n", 8);
constexpr std::string_view jpegSignature("\xFF\xD8\xFF", 3);

struct Unref {
    void operator()(GdkPixbufLoader* loader) const { g_object_unref(loader); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using OwnedError = std::unique_ptr<GError, ErrorFree>;

struct SizeCheck {
    int width = 0;
    int height = 0;
    bool refused = false;
};

void sizePrepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    auto* check = static_cast<SizeCheck*>(data);
    check->width = width;
    check->height = height;
    if (width <= 0 || height <= 0 || static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > RGBAImage::maxPixels) {
        check->refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);  // tells the decoder to stop before it takes pixel memory
    }
}

RGBAImage rgba(GdkPixbuf* pixbuf) {
    int channels = gdk_pixbuf_get_n_channels(pixbuf);
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        channels < 3)
        throw ImageError("picture has pixels of an unknown layout");
    RGBAImage image;
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    image.pixels.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
    bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    auto stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const guint8* source = gdk_pixbuf_read_pixels(pixbuf);
    uint8_t* target = image.pixels.data();
    for (size_t y = 0; y < static_cast<size_t>(image.height); ++y) {
        const guint8* row = source + y * stride;
        for (size_t x = 0; x < static_cast<size_t>(image.width); ++x) {
            const guint8* pixel = row + x * static_cast<size_t>(channels);
            *target++ = pixel[0];
            *target++ = pixel[1];
            *target++ = pixel[2];
            *target++ = alpha ? pixel[3] : 0xFF;
        }
    }
    return image;
}

}  // namespace

StorableImage storable(std::string_view bytes) {
    if (bytes.empty()) throw ImageError("picture cannot be read: it has no bytes");
    std::unique_ptr<GdkPixbufLoader, Unref> loader(gdk_pixbuf_loader_new());
    SizeCheck check;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(sizePrepared), &check);
    GError* raw = nullptr;
    bool read = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &raw);
    OwnedError writeError(raw);
    raw = nullptr;
    // A loader is closed once whatever happened, so that it lets go of its decoder.
    read = gdk_pixbuf_loader_close(loader.get(), read ? &raw : nullptr) && read;
    OwnedError closeError(raw);
    if (check.refused)
        throw ImageError("picture is too large to read: " + std::to_string(check.width) + " × " +
                         std::to_string(check.height) + " pixels");
    GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (!pixbuf) {
        const GError* error = writeError ? writeError.get() : closeError.get();
        throw ImageError(std::string("picture cannot be read: ") + (error ? error->message : "no image in the data"));
    }

    StorableImage image;
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    if (bytes.starts_with(pngSignature) || bytes.starts_with(jpegSignature)) {
        image.bytes = std::string(bytes);
        image.type = *UniformType::fromIdentifier(bytes.starts_with(pngSignature) ? "public.png" : "public.jpeg");
        return image;
    }
    try {
        image.bytes = rgba(pixbuf).encodePNG();
    } catch (const PNGError& error) {
        throw ImageError(error.what());
    }
    image.type = *UniformType::fromIdentifier("public.png");
    return image;
}

}  // namespace velloran::ImageCodec
