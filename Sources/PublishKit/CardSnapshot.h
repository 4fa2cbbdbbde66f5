#pragma once

#include <filesystem>
#include <string>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/HeadlessBrowser.h"
#include "PublishKit/CardRenderer.h"

namespace velloran {

// The card renderer: a headless browser draws each page, started with the first card and kept for the
// rest, and the picture is redrawn into exactly the size asked. It runs on the caller's thread and
// needs no main loop, since the browser is a process of its own; every wait on it has a time-out. Every
// failure is the one render error.
class CardSnapshot : public CardRenderer {
public:
    CardSnapshot() = default;
    CardSnapshot(std::filesystem::path browser, HeadlessBrowser::Timeouts timeouts);

    std::string png(const std::string& html, int width, int height) override;

    // INVALID_ARGUMENT "卡片没有渲染出来。"
    static VelloranError renderError();

private:
    HeadlessBrowser browser_;
};

}  // namespace velloran
