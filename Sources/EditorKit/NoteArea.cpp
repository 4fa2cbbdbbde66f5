#include "EditorKit/NoteArea.h"

#include "EditorKit/EditorSnapshot.h"

namespace velloran {

namespace {

// An element's frame from its position and size as read; none unless both are.
std::optional<SessionRect> frameIn(const AXResult<SessionValue>& position, const AXResult<SessionValue>& size) {
    const auto* origin = position.ok() ? position.value().as<SessionPoint>() : nullptr;
    const auto* extent = size.ok() ? size.value().as<SessionSize>() : nullptr;
    if (!origin || !extent) return std::nullopt;
    return SessionRect{origin->x, origin->y, extent->width, extent->height};
}

}  // namespace

std::optional<NoteArea> NoteArea::of(const EditorSnapshot& snapshot) {
    auto& accessibility = *snapshot.accessibility;
    auto body = accessibility.attributes(snapshot.element, {"AXPosition", "AXSize", "AXParent"});
    auto text = frameIn(body[0], body[1]);
    if (!text) return std::nullopt;
    // The note shows in the scroll area around its text area, margins and all; a text area as long as
    // its note scrolls inside it, and only that much of it shows.
    if (const auto* parent = body[2].ok() ? body[2].value().as<AXElement>() : nullptr) {
        auto scroll = accessibility.attributes(*parent, {"AXRole", "AXPosition", "AXSize"});
        const auto* role = scroll[0].ok() ? scroll[0].value().text() : nullptr;
        if (role && *role == "AXScrollArea")
            if (auto shown = frameIn(scroll[1], scroll[2])) text = shown;
    }
    NoteArea area{*text, std::nullopt};
    auto units = snapshot.text.units();
    auto firstLine = std::min(units.find(u'\n'), units.size());
    if (units.substr(0, firstLine).find_first_not_of(u" \t\u3000") == std::u16string_view::npos) return area;
    try {
        area.title = snapshot.sessionBounds({0_u16, UTF16Offset(static_cast<int64_t>(firstLine))});
    } catch (const std::exception&) {
        // The panels keep to the text area alone.
    }
    return area;
}

}  // namespace velloran
