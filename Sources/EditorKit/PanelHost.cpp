#include "EditorKit/PanelHost.h"

#include "EditorKit/PanelPlacement.h"

namespace velloran {

namespace {

constexpr double cornerRadius = 8;
constexpr double margin = 12;

ViewNode messageContent(const std::string& message, double width, double height) {
    auto label = View::text(message, {"wrapping"});
    label.frame = UIRect{margin, margin, width - 2 * margin, height - 2 * margin};
    auto content = View::view({0, 0, width, height}, {std::move(label)});
    PanelChrome::decorate(content, cornerRadius);
    return content;
}

}  // namespace

PanelHost::PanelHost(UIApplication& ui, std::shared_ptr<Screens> screens)
    : panel_(std::make_shared<PassivePanel>(UIRect{0, 0, largest.width, largest.height}, PassivePanel::floatingStyle)),
      screens_(std::move(screens)) {
    ui.addPanel(panel_);
}

void PanelHost::show(const std::string& message, const std::function<void()>& unchanged,
                     const std::function<SessionRect()>& selectionBounds) {
    unchanged();
    auto frame = PanelPlacement::besideSelection(selectionBounds(), screens_->screens(), largest);
    panel_->setFrame(frame);
    panel_->setContent([content = messageContent(message, frame.width, frame.height)] { return content; });
    message_ = message;
    panel_->orderFrontChecked(unchanged);
}

void PanelHost::show(const std::string& message, const EditorSnapshot& snapshot, NotesAX& notesAX) {
    show(
        message, [&] { notesAX.checked(snapshot, true); }, [&] { return snapshot.sessionBounds(snapshot.selection); });
}

}  // namespace velloran
