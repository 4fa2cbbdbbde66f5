#include "EditorKit/PanelHost.h"

#include <algorithm>

#include "Platform/UI/TextMetrics.h"

namespace velloran {

namespace {

constexpr double cornerRadius = 8;
constexpr double margin = PanelHost::margin;
const ViewFont messageFont{.size = PanelHost::fontSize};

ViewNode messageContent(const std::string& message, double width, double height) {
    auto label = View::text(message, {"wrapping"});
    label.font = messageFont;
    label.frame = UIRect{margin, margin, width - 2 * margin, height - 2 * margin};
    auto content = View::view({0, 0, width, height}, {std::move(label)});
    PanelChrome::decorate(content, cornerRadius);
    return content;
}

}  // namespace

SessionSize PanelHost::sizeFor(std::string_view message, double widest) {
    // The page's fonts and line breaking may carry a character to the next line where the measure
    // would not: one character's room to spare.
    constexpr double spare = fontSize;
    double longest = 0;
    for (size_t start = 0; start <= message.size();) {
        auto end = std::min(message.find('\n', start), message.size());
        longest = std::max(longest, TextMetrics::width(message.substr(start, end - start), messageFont));
        start = end + 1;
    }
    double textWidth = std::max(std::min(longest + spare, widest - 2 * margin), spare);
    auto lines = TextMetrics::wrappedLines(message, messageFont, textWidth - spare);
    return {textWidth + 2 * margin, static_cast<double>(lines) * lineHeight + 2 * margin};
}

PanelHost::PanelHost(PanelPlacement& placement)
    : placement_(placement),
      panel_(std::make_shared<PassivePanel>(UIRect{0, 0, widest, lineHeight + 2 * margin}, PassivePanel::floatingStyle)) {
    placement_.add(panel_);
}

void PanelHost::show(const std::string& message, const std::function<void()>& unchanged,
                     const std::function<SessionRect()>& selectionBounds, PanelPlacement::Side side) {
    unchanged();
    PanelPlacement::Beside beside{selectionBounds(), sizeFor(message, widest), 4, side};
    auto frame = placement_.placeBeside(*panel_, beside);
    // A screen narrower than the panel: the lines wrap within what it has.
    if (frame.width < beside.size.width) {
        beside.size = sizeFor(message, frame.width);
        frame = placement_.placeBeside(*panel_, beside);
    }
    panel_->setContent([content = messageContent(message, frame.width, frame.height)] { return content; });
    message_ = message;
    ++shows_;
    panel_->orderFrontChecked(unchanged);
}

void PanelHost::show(const std::string& message, const EditorSnapshot& snapshot, NotesAX& notesAX,
                     PanelPlacement::Side side) {
    show(
        message, [&] { notesAX.checked(snapshot, true); }, [&] { return snapshot.sessionBounds(snapshot.selection); },
        side);
}

}  // namespace velloran
