#include "PublishKit/CardSnapshot.h"

#include "Platform/Log.h"
#include "Platform/PNGImage.h"

namespace velloran {

CardSnapshot::CardSnapshot(std::filesystem::path browser, HeadlessBrowser::Timeouts timeouts)
    : browser_(std::move(browser), timeouts) {}

VelloranError CardSnapshot::renderError() { return {"INVALID_ARGUMENT", "卡片没有渲染出来。"}; }

std::string CardSnapshot::png(const std::string& html, int width, int height) {
    try {
        auto shot = browser_.capture(html, width, height);
        auto picture = RGBAImage::decodePNG(shot);
        // Encoding again costs far more than the check; a picture of the right size goes out as drawn.
        if (picture.width == width && picture.height == height) return shot;
        return picture.resized(width, height).encodePNG();
    } catch (const std::exception& error) {
        // The user sees only the render error; the reason stays in the log.
        Log::error("service", "卡片没有渲染出来：{}", error.what());
        throw renderError();
    }
}

}  // namespace velloran
