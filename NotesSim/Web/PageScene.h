#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

#include "Platform/FileIdentity.h"

namespace velloran {

class SessionCore;
class StoreReader;

// What the page draws, as one JSON document: the Notes window with the library's notes and the open
// note laid out as Notes lays it out (so that glyphs stand where bounds queries say), the menu bar and
// the session's switches. Main loop only.
class PageScene {
public:
    explicit PageScene(SessionCore& core);
    ~PageScene();
    PageScene(const PageScene&) = delete;
    PageScene& operator=(const PageScene&) = delete;

    nlohmann::json scene();
    // What the page's key handling needs once: the US keyboard's key codes by the character they type
    // (and by the browser's name for the keys that type none), and the modifier flags.
    static nlohmann::json keyboard();

private:
    nlohmann::json openNote();
    // The drawer's session state: system version, fault switches and the general pasteboard.
    nlohmann::json sessionState();

    // The notes of the library Notes runs on, read again once it went over to another.
    StoreReader& library();

    SessionCore& core_;
    std::unique_ptr<StoreReader> library_;
    std::optional<FileIdentity> libraryFile_;  // the file library_ reads
};

}  // namespace velloran
