#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace velloran {

// Draws card pages as PNG pictures. One renderer serves the cards of one post, so that what it needs to
// start is started once for all of them.
class CardRenderer {
public:
    // Receives each page's picture, in page order, on the caller's thread.
    using Take = std::function<void(size_t page, std::string png)>;

    virtual ~CardRenderer() = default;
    // PNG bytes of exactly width × height pixels. Throws VelloranError.
    virtual std::string png(const std::string& html, int width, int height) = 0;
    // Every page's picture handed to `take` in order; what `take` throws ends the drawing. A renderer
    // that can draw several pages at once does; this one draws them one after the other.
    virtual void pngs(const std::vector<std::string>& pages, int width, int height, const Take& take) {
        for (size_t page = 0; page < pages.size(); ++page) take(page, png(pages[page], width, height));
    }
};

}  // namespace velloran
