#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velloran {

// Draws card pages as PNG pictures. One renderer serves the cards of one post, so that what it needs to
// start is started once for all of them.
class CardRenderer {
public:
    // Receives each page's picture, in page order, on the caller's thread.
    using Take = std::function<void(size_t page, std::string png)>;
    // The value of a script run in a page laid out by the renderer, as JSON.
    using Script = std::function<nlohmann::json(std::string_view expression)>;

    virtual ~CardRenderer() = default;
    // PNG bytes of exactly width × height pixels. Throws VelloranError.
    virtual std::string png(const std::string& html, int width, int height) = 0;
    // Every page's picture handed to `take` in order; what `take` throws ends the drawing. A renderer
    // that can draw several pages at once does; this one draws them one after the other.
    virtual void pngs(const std::vector<std::string>& pages, int width, int height, const Take& take) {
        for (size_t page = 0; page < pages.size(); ++page) take(page, png(pages[page], width, height));
    }
    // The page laid out at width × height as the cards are drawn, once it has loaded, for `use` to run
    // scripts in while it stays. False, and `use` not called, for a renderer that lays out no page: the
    // caller estimates what a page would draw. Throws VelloranError when the page could not be loaded.
    virtual bool layOut(const std::string& html, int width, int height, const std::function<void(const Script&)>& use) {
        (void)html, (void)width, (void)height, (void)use;
        return false;
    }
};

}  // namespace velloran
