#pragma once

#include <string>

namespace velloran {

// Draws card pages as PNG pictures. One renderer serves the cards of one post, one after the other,
// so that what it needs to start is started once for all of them.
class CardRenderer {
public:
    virtual ~CardRenderer() = default;
    // PNG bytes of exactly width × height pixels. Throws VelloranError.
    virtual std::string png(const std::string& html, int width, int height) = 0;
};

}  // namespace velloran
