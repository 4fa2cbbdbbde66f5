#pragma once

#include <optional>
#include <string>

#include "NotesSim/Session/SessionHands.h"
#include "Platform/Desktop/SessionCodec.h"

namespace velloran {

// What a click at a point of the screen falls on, as the session page draws the applications' scenes:
// the front one of their windows and panels whose frame holds the point, and in it the deepest node
// drawn there (numbered depth first, as the page numbers them). Nodes without a frame are laid out by
// the page: they hold no point of their own.
struct PageHit {
    int64_t client = 0;
    int64_t window = 0;
    int64_t node = 0;
    std::string kind;
    std::string title;
};

inline std::optional<PageHit> pageHitAt(SessionHands& hands, SessionPoint point, double screenHeight) {
    struct Walk {
        SessionPoint point;
        int64_t next = 0;
        std::optional<PageHit> hit;
        void visit(const SessionDict& node, double left, double top) {
            int64_t index = next++;
            if (const auto* frame = member(node, "frame"); frame && frame->as<SessionRect>()) {
                const auto& at = *frame->as<SessionRect>();
                left += at.x;
                top += at.y;
                if (point.x >= left && point.x < left + at.width && point.y >= top && point.y < top + at.height) {
                    const auto* title = member(node, "title");
                    hit = PageHit{0, 0, index, *member(node, "kind")->text(), title && title->text() ? *title->text() : ""};
                }
            }
            if (const auto* children = member(node, "children"))
                for (const auto& child : *children->as<SessionArray>()) visit(*child.as<SessionDict>(), left, top);
        }
    };
    std::optional<PageHit> front;
    for (const auto& entry : hands.windows()) {
        const auto& client = *entry.as<SessionDict>();
        const auto& scene = *member(client, "scene")->as<SessionDict>();
        // Back to front: a later one that holds the point stands over an earlier.
        for (const auto& shown : *member(scene, "windows")->as<SessionArray>()) {
            const auto& window = *shown.as<SessionDict>();
            const auto& frame = *member(window, "frame")->as<SessionRect>();
            double top = screenHeight - frame.y - frame.height;
            if (point.x < frame.x || point.x >= frame.x + frame.width || point.y < top || point.y >= top + frame.height)
                continue;
            Walk walk{point};
            walk.visit(*member(window, "content")->as<SessionDict>(), frame.x, top);
            front = walk.hit;
            if (front) {
                front->client = *member(client, "client")->integer();
                front->window = *member(window, "id")->integer();
            }
        }
    }
    return front;
}

// A click at a point of the screen (accessibility coordinates, as the page's): on what the page draws
// there, else on Notes. The hit, when it was on an application's window or panel.
inline std::optional<PageHit> clickAsThePage(SessionHands& hands, SessionPoint point, double screenHeight) {
    auto hit = pageHitAt(hands, point, screenHeight);
    if (hit)
        hands.clickDrawn(hit->client, hit->window, hit->node, hit->kind, hit->title);
    else
        hands.click(point);
    return hit;
}

}  // namespace velloran
