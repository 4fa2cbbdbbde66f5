/*
 * Decodes picture bytes with gdk-pixbuf and returns bytes to store along with their type and size.
 * Both entry points build a Decoded, which feeds a loader in one write and closes it. Meanwhile
 * the loader signals sizePrepared, which records the size in the shared SizeCheck and either
 * refuses the picture or asks for a smaller one. The pixbuf belongs to the loader, so it is used
 * only while the Decoded lives. Pictures that need a PNG encoding go through png, which first
 * copies them into plain RGBA.
 */
#include "Platform/Image/ImageCodec.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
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

// Takes the limits into the signal handler and brings its verdict back: the handler is called from
// C code, which an exception must not cross, so the constructor throws later.
struct SizeCheck {
    int width = 0;
    int height = 0;
    bool refused = false;
    // The box a picture is made to fit while it is decoded; none to keep its size.
    int maxWidth = 0;
    int maxHeight = 0;
};

void sizePrepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    auto* check = static_cast<SizeCheck*>(data);
    check->width = width;
    check->height = height;
    // Signs are tested before the casts, and the product is taken in 64 bits: 65536 × 65536 would
    // overflow an int.
    if (width <= 0 || height <= 0 || static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > RGBAImage::maxPixels) {
        check->refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);  // tells the decoder to stop before it takes pixel memory
        return;
    }
    if (check->maxWidth <= 0 || (width <= check->maxWidth && height <= check->maxHeight)) return;
    // The tighter side decides: 4000 × 1000 in a box of 1000 × 1000 gives min(0.25, 1), so 1000 ×
    // 250.
    double scale = std::min(static_cast<double>(check->maxWidth) / width, static_cast<double>(check->maxHeight) / height);
    // Rounding down keeps the result inside the box, but 5000 × 2 in 100 × 100 would get height 0,
    // which asks the decoder to stop; hence at least 1.
    gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(width * scale)),
                               std::max(1, static_cast<int>(height * scale)));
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
        // Rows are stride bytes apart, which can exceed width × channels: three RGB pixels take 9
        // bytes, but the row may be padded to 12.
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

// Some pixel of the picture lets what is behind it through.
bool transparent(GdkPixbuf* pixbuf) {
    // An alpha channel alone is not enough: if every alpha is 0xFF the picture counts as opaque,
    // and fitted can make it a JPEG.
    if (!gdk_pixbuf_get_has_alpha(pixbuf) || gdk_pixbuf_get_n_channels(pixbuf) != 4) return false;
    auto stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    auto width = static_cast<size_t>(gdk_pixbuf_get_width(pixbuf));
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (size_t y = 0; y < static_cast<size_t>(gdk_pixbuf_get_height(pixbuf)); ++y)
        for (size_t x = 0; x < width; ++x)
            if (pixels[y * stride + x * 4 + 3] != 0xFF) return true;
    return false;
}

// A picture decoded by gdk-pixbuf, made to fit the box of the check while it is decoded.
class Decoded {
public:
    Decoded(std::string_view bytes, SizeCheck check) : check_(check) {
        if (bytes.empty()) throw ImageError("picture cannot be read: it has no bytes");
        // Connected before the first write, since the size is announced as soon as the header has
        // been parsed.
        g_signal_connect(loader_.get(), "size-prepared", G_CALLBACK(sizePrepared), &check_);
        GError* raw = nullptr;
        bool read =
            gdk_pixbuf_loader_write(loader_.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &raw);
        OwnedError writeError(raw);
        // GLib wants an error location to be null on entry, and writeError already owns the
        // earlier error.
        raw = nullptr;
        // A loader is closed once whatever happened, so that it lets go of its decoder.
        read = gdk_pixbuf_loader_close(loader_.get(), read ? &raw : nullptr) && read;
        OwnedError closeError(raw);
        // Tested ahead of read, so that a refused picture is reported by its size and not by
        // whatever the stopped decoder said.
        if (check_.refused)
            throw ImageError("picture is too large to read: " + std::to_string(check_.width) + " × " +
                             std::to_string(check_.height) + " pixels");
        pixbuf_ = read ? gdk_pixbuf_loader_get_pixbuf(loader_.get()) : nullptr;
        if (!pixbuf_) {
            // After a failed write, close is given no error location, so the write's error is the
            // one told. Both are null when the loader succeeded but made no picture.
            const GError* error = writeError ? writeError.get() : closeError.get();
            throw ImageError(std::string("picture cannot be read: ") + (error ? error->message : "no image in the data"));
        }
    }

    // The signal holds the address of check_, so the object has to stay where it was built.
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;

    // Owned by the loader.
    GdkPixbuf* pixbuf() const { return pixbuf_; }

private:
    std::unique_ptr<GdkPixbufLoader, Unref> loader_{gdk_pixbuf_loader_new()};
    SizeCheck check_;  // the loader's signal writes into it
    GdkPixbuf* pixbuf_ = nullptr;
};

StorableImage png(GdkPixbuf* pixbuf) {
    StorableImage image;
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    try {
        image.bytes = rgba(pixbuf).encodePNG();
    } catch (const PNGError& error) {
        throw ImageError(error.what());
    }
    image.type = *UniformType::fromIdentifier("public.png");
    return image;
}

}  // namespace

StorableImage storable(std::string_view bytes) {
    Decoded decoded(bytes, {});
    GdkPixbuf* pixbuf = decoded.pixbuf();
    if (!bytes.starts_with(pngSignature) && !bytes.starts_with(jpegSignature)) return png(pixbuf);
    StorableImage image;
    // No box was given, so these are the dimensions of the kept bytes too.
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    image.bytes = std::string(bytes);
    image.type = *UniformType::fromIdentifier(bytes.starts_with(pngSignature) ? "public.png" : "public.jpeg");
    return image;
}

StorableImage fitted(std::string_view bytes, int maxWidth, int maxHeight) {
    // Raised to 1 because sizePrepared takes a maxWidth of 0 or less as no box at all.
    Decoded decoded(bytes, {.maxWidth = std::max(maxWidth, 1), .maxHeight = std::max(maxHeight, 1)});
    GdkPixbuf* pixbuf = decoded.pixbuf();
    // JPEG has no alpha channel, so this comes before the save.
    if (transparent(pixbuf)) return png(pixbuf);
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* raw = nullptr;
    bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", &raw, "quality", "90", nullptr);
    OwnedError error(raw);
    // Buffer and error both have owners before the result is tested, so the throw leaks neither.
    std::unique_ptr<gchar, decltype(&g_free)> owned(buffer, &g_free);
    if (!saved) throw ImageError(std::string("picture cannot be written: ") + (error ? error->message : "no JPEG"));
    StorableImage image;
    // The length is passed because JPEG data holds zero bytes, where a C string would end.
    image.bytes.assign(buffer, size);
    image.type = *UniformType::fromIdentifier("public.jpeg");
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    return image;
}

}  // namespace velloran::ImageCodec
