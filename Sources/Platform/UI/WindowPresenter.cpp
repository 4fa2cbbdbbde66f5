/*
 * Turns the application's windows, panels, status items and waiting alert into one nested
 * dictionary, sends it to the session when it differs from the last one accepted, and feeds the
 * session's events back into the application. The session names a window or panel by a number from
 * numberOf() and a view by its index in the flattened tree, so a click looks the number up in
 * shown_ and renders afresh before it uses the index. Looks come from a repeating timer, from
 * queued display requests and from event handlers that acted. Inside scene() the order counts:
 * windows are gathered first, then the panels' keys are settled, and only then is anything
 * encoded. Counts kept from the previous look tell what was brought forward or became key since.
 */
#include "Platform/UI/WindowPresenter.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// Added to a window's content height when it is centred and tested against panels; the frame that
// windowFrame() returns has the content height alone.
constexpr double titleBarHeight = 28;

SessionRect sessionRect(const UIRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

// Declared ahead because encodeNode() calls it for a node's menu and it is defined after that
// function.
SessionDict encodeMenu(const UIMenu& menu);

// Whether the node at a click's number is the one the page drew there: the page names its kind and title,
// and the layout may have changed since it drew.
bool drawnAs(const SessionDict& arguments, const ViewNode& node) {
    // A kind or title that is missing or not text counts as a match, so a click that names neither
    // is taken on its index alone.
    const auto* kind = member(arguments, "kind");
    const auto* title = member(arguments, "title");
    if (kind && kind->text() && *kind->text() != toString(node.kind)) return false;
    return !title || !title->text() || *title->text() == node.title;
}
SessionArray encodeChoices(const std::vector<ViewChoice>& choices) {
    SessionArray out;
    for (const auto& choice : choices) out.push_back(SessionDict{{"title", choice.title}, {"value", choice.value}});
    return out;
}

// The text field with the keys of the window or panel drawn, and its editing state.
struct DrawnFocus {
    std::optional<std::string> field;
    // Borrowed from the window or panel for one walk of its tree; null draws the field from the
    // node's own text.
    const TextFieldEditor* editor = nullptr;
};

// What a form control shows; the focused field with its selection and marked text. A secure field
// gives only its length.
void encodeForm(const ViewNode& node, const DrawnFocus& focus, SessionDict& out) {
    bool secure = node.kind == ViewNode::Kind::secureField;
    if (View::isTextField(node)) {
        const auto* editor = focus.field == View::fieldKey(node) ? focus.editor : nullptr;
        // A text the owner set since the last key (a sent question cleared, a typed word picked) shows
        // at once, as the field editor takes it.
        std::optional<TextFieldEditor> caughtUp;
        // While text is marked the editor's version is shown even where it differs from the
        // node's, so a composition in progress is not overwritten on screen.
        if (editor && !editor->marked() && editor->text() != node.text) {
            // The sync is done on a copy: drawing leaves the real editor as it is, and the
            // selection sent below belongs to the text sent with it.
            caughtUp = *editor;
            caughtUp->sync(node.text);
            editor = &*caughtUp;
        }
        auto shown = editor ? editor->text() : node.text;
        // The length is in UTF-16 code units, so a character above U+FFFF adds two to it.
        if (secure)
            out["length"] = static_cast<int64_t>(Unicode::toUTF16(shown).size());
        else
            out["text"] = std::move(shown);
        if (editor) {
            out["focused"] = true;
            out["selection"] = editor->selection();
            if (editor->marked()) out["marked"] = *editor->marked();
        }
    }
    if (node.kind == ViewNode::Kind::picker || node.kind == ViewNode::Kind::tabs) {
        out["choices"] = encodeChoices(node.choices);
        out["selection"] = node.selection;
        if (node.pickerStyle == ViewNode::PickerStyle::segmented) out["segmented"] = true;
    }
    if (node.kind == ViewNode::Kind::disclosure) out["expanded"] = node.isExpanded;
    if (node.kind == ViewNode::Kind::webView) out["html"] = node.html;
}

// A node as the page draws it; only what differs from a plain node is written.
SessionDict encodeNode(const ViewNode& node, const DrawnFocus& focus) {
    SessionDict out{{"kind", std::string(toString(node.kind))}};
    if (!node.title.empty()) out["title"] = node.title;
    if (!node.identifier.empty()) out["identifier"] = node.identifier;
    if (!node.systemImage.empty()) out["image"] = node.systemImage;
    if (!node.styles.empty()) {
        SessionArray styles(node.styles.begin(), node.styles.end());
        out["styles"] = std::move(styles);
    }
    // Written only when false: a node without this member is an enabled one.
    if (!node.enabled) out["enabled"] = false;
    // A toggle states its value both on and off, while a button does so only when on, so an absent
    // member on a button means off.
    if (node.kind == ViewNode::Kind::toggle || (node.kind == ViewNode::Kind::button && node.isOn)) out["on"] = node.isOn;
    if (node.isDefaultAction) out["default"] = true;
    if (node.frame) out["frame"] = sessionRect(*node.frame);
    if (node.font) {
        SessionDict font{{"family", node.font->family}, {"size", node.font->size}, {"bold", node.font->bold}};
        if (node.font->italic) font["italic"] = true;
        out["font"] = std::move(font);
    }
    if (!node.foreground.empty()) out["foreground"] = node.foreground;
    if (!node.background.empty()) out["background"] = node.background;
    if (!node.material.empty()) out["material"] = node.material;
    if (node.cornerRadius > 0) out["radius"] = node.cornerRadius;
    if (!node.runs.empty()) {
        SessionArray runs;
        for (const auto& run : node.runs) {
            SessionDict encoded{{"range", run.range}};
            if (run.bold) encoded["bold"] = true;
            if (!run.foreground.empty()) encoded["foreground"] = run.foreground;
            if (!run.link.empty()) encoded["link"] = run.link;
            if (run.strike) encoded["strike"] = true;
            if (!run.background.empty()) encoded["background"] = run.background;
            if (run.underline) encoded["underline"] = true;
            if (run.size > 0) encoded["size"] = run.size;
            runs.push_back(std::move(encoded));
        }
        out["runs"] = std::move(runs);
    }
    if (node.acceptsFirstClick) out["firstClick"] = true;
    if (node.tag != 0) out["tag"] = node.tag;
    if (node.menu) out["menu"] = encodeMenu(*node.menu);
    encodeForm(node, focus, out);
    if (!node.children.empty()) {
        SessionArray children;
        // The same focus goes down the whole tree, and encodeForm() picks the field out by its key
        // alone, at whatever depth it sits.
        for (const auto& child : node.children) children.push_back(encodeNode(child, focus));
        out["children"] = std::move(children);
    }
    return out;
}

// Only visible rows are sent, without numbers. A pick from a status item's menu comes back with
// the row's title, one from a view's menu with a row number.
SessionDict encodeMenu(const UIMenu& menu) {
    SessionArray rows;
    for (const auto& row : menu.visibleItems()) {
        SessionDict encoded{{"title", row->title}};
        // A row without an action is drawn disabled even when its own flag says enabled.
        if (!row->enabled || !row->action) encoded["enabled"] = false;
        if (row->checked) encoded["checked"] = true;
        if (!row->keyEquivalent.empty()) encoded["key"] = row->keyEquivalent;
        rows.push_back(std::move(encoded));
    }
    return SessionDict{{"rows", std::move(rows)}};
}

std::optional<int64_t> integerMember(const SessionDict& arguments, std::string_view name) {
    const auto* value = member(arguments, name);
    return value ? value->integer() : std::nullopt;
}

// Copies the text out, so the result does not depend on the arguments staying alive; a missing
// member and one that is not text both give an empty optional.
std::optional<std::string> textMember(const SessionDict& arguments, std::string_view name) {
    const auto* value = member(arguments, name);
    return value && value->text() ? std::optional<std::string>(*value->text()) : std::nullopt;
}

}  // namespace

// The callbacks registered here hold a bare `this`, so they must not outlive the presenter.
// subscriptions_ and looking_ are declared after the maps the callbacks use and are therefore
// destroyed before them; keep that order in the class.
WindowPresenter::WindowPresenter(UIApplication& ui, TaskQueue& mainLoop, std::shared_ptr<SessionConnection> connection,
                                 std::shared_ptr<Screens> screens, std::shared_ptr<Pasteboard> pasteboard)
    : ui_(ui), connection_(std::move(connection)), screens_(std::move(screens)), pasteboard_(std::move(pasteboard)) {
    // Without a connection nothing is subscribed, timed or hooked into the application, and
    // `screens` is not touched. With one, `screens` must not be null, as the next line uses it.
    if (!connection_) return;
    // Read once here; windowFrame() places windows by this copy.
    knownScreens_ = screens_->screens();
    subscriptions_.push_back(connection_->onEvent(std::string(SessionEventName::windowClick),
                                                  [this](const SessionDict& arguments) { windowClicked(arguments); }));
    subscriptions_.push_back(connection_->onEvent(std::string(SessionEventName::statusItemClick),
                                                  [this](const SessionDict& arguments) { statusItemClicked(arguments); }));
    subscriptions_.push_back(connection_->onEvent(std::string(SessionEventName::menuPick),
                                                  [this](const SessionDict& arguments) { menuPicked(arguments); }));
    subscriptions_.push_back(connection_->onEvent(std::string(SessionEventName::windowKey),
                                                  [this](const SessionDict& arguments) { windowKeyed(arguments); }));
    subscriptions_.push_back(connection_->onEvent(std::string(SessionEventName::windowClose),
                                                  [this](const SessionDict& arguments) { windowClosed(arguments); }));
    subscriptions_.push_back(connection_->onEvent(std::string(SessionEventName::windowKeyStatus),
                                                  [this](const SessionDict& arguments) { keyStatusChanged(arguments); }));
    subscriptions_.push_back(connection_->onEvent(std::string(SessionEventName::windowCompose),
                                                  [this](const SessionDict& arguments) { composed(arguments, false); }));
    subscriptions_.push_back(connection_->onEvent(std::string(SessionEventName::windowCommit),
                                                  [this](const SessionDict& arguments) { composed(arguments, true); }));
    subscriptions_.push_back(connection_->onEvent(std::string(SessionEventName::workspaceActivated),
                                                  [this](const SessionDict& arguments) { activated(arguments); }));
    subscriptions_.push_back(connection_->onEvent(std::string(SessionEventName::alertAnswer),
                                                  [this](const SessionDict& arguments) { alertAnswered(arguments); }));
    looking_ = Timer::repeating(mainLoop, lookInterval, [this] { update(); });
    // Windows shown before this session came stand in front of the others, as a window opened in it does
    // when the application brings itself forward.
    auto windows = ui_.windows();
    if (std::any_of(windows.begin(), windows.end(), [](const auto& window) { return window->isVisible(); }))
        ui_.activate();
    // The hooks below are stored in the application and can outlive this object. They hold only a
    // weak reference to self_, whose expiry tells them the presenter has gone, where a captured
    // `this` would dangle.
    std::weak_ptr<WindowPresenter*> weak = self_;
    // The page shows alerts while this presenter stands; one that takes its place takes them over.
    ui_.onAlert = [weak](const UIAlert&) { return !weak.expired(); };
    // The main loop is captured by reference, so it has to live as long as the application can
    // call this hook.
    ui_.onNeedsDisplay = [weak, &mainLoop] {
        auto self = weak.lock();
        // Requests are merged: ten changes before the main loop gets to the queued task cause one
        // look, not ten.
        if (!self || (*self)->lookQueued_) return;
        (*self)->lookQueued_ = true;
        // After the change in hand is complete: a look from inside it could show half of it.
        mainLoop.async([weak] {
            auto self = weak.lock();
            // The flag is cleared before update() runs, so a change that the look itself brings
            // about can queue another look.
            if (!self) return;
            (*self)->lookQueued_ = false;
            (*self)->update();
        });
    };
}

// self_ has to expire before the application is told that the alert drawer changed: from then on
// this presenter's onAlert hook answers false, and so does not claim the alert again.
WindowPresenter::~WindowPresenter() {
    // The handlers this set stay with the application, doing nothing, unless a presenter made before
    // this one went replaced them.
    self_.reset();
    // An alert the page showed goes where alerts go without it.
    if (connection_) ui_.alertDrawerChanged();
}

void WindowPresenter::update() {
    if (!connection_) return;
    // Building the scene has effects of its own, even when it turns out equal and is not sent: it
    // hands out numbers, places windows, settles the panels' keys, reports the key window and
    // replaces shown_. The explicit `this->` is needed because the local variable hides the
    // method's name.
    SessionValue scene = this->scene();
    if (scene == lastScene_) return;
    // Kept only once the session has it, so that a failed call is made again at the next look.
    if (connection_->call(SessionMethod::windowPresent, {{"scene", scene}}).ok()) lastScene_ = std::move(scene);
}

SessionDict WindowPresenter::scene() {
    SessionArray windows;
    std::map<int64_t, Shown> shown;
    int64_t keyWindow = 0;
    bool windowKeyed = false;
    // Sets windowKeyed as a side result, which the next step needs.
    auto stacked = stackedWindows(windowKeyed);
    // Runs before stackedPanels() so that a panel which hides on losing the keys is already left
    // out of this scene, and so that the key states encoded below are the settled ones.
    settleKeyPanels(windowKeyed);
    // The list runs from back to front, and the panels are appended after it.
    for (const auto& window : stacked) {
        auto number = numberOf(window.get());
        shown[number].window = window;
        if (window->isKey()) keyWindow = number;
        SessionDict encoded{{"id", number},
                            {"kind", "window"},
                            {"title", window->title()},
                            {"frame", sessionRect(frames_[number])},
                            {"key", window->isKey()},
                            {"closable", window->style().closable},
                            {"content", encodeNode(window->render(), {window->focusedField(), window->fieldEditor()})}};
        windows.push_back(std::move(encoded));
    }
    for (const auto& panel : stackedPanels()) {
        auto number = numberOf(panel.get());
        shown[number].panel = panel;
        // A key panel floats above the windows: it has the keys over a key window.
        if (panel->isKey()) keyWindow = number;
        SessionDict encoded{{"id", number},
                            {"kind", "panel"},
                            {"frame", sessionRect(panel->frame())},
                            {"key", panel->isKey()},
                            {"canBecomeKey", panel->canBecomeKey()},
                            {"level", panel->style().level},
                            {"opaque", panel->isOpaque()},
                            {"content", encodeNode(panel->render(), {panel->focusedField(), panel->fieldEditor()})}};
        windows.push_back(std::move(encoded));
    }
    // The key window is reported from here, ahead of the windowPresent call in update(), and also
    // when the scene itself is unchanged.
    passKeys(keyWindow);
    // Replaced as a whole, so a late event for a window or panel that is no longer visible finds
    // no entry and is dropped. The entries are weak and keep nothing alive.
    shown_ = std::move(shown);
    SessionArray items;
    // An item's position in this array is the index that statusItemClicked() and menuPicked() get
    // back.
    for (const auto& item : ui_.statusItems()) {
        SessionDict encoded{{"title", item->button.title},
                            {"image", item->button.imageName},
                            {"description", item->button.accessibilityDescription}};
        if (item->menu) encoded["menu"] = encodeMenu(*item->menu);
        items.push_back(std::move(encoded));
    }
    SessionDict presented{{"windows", std::move(windows)}, {"statusItems", std::move(items)}};
    if (const auto* alert = ui_.modalAlert()) {
        // A button is answered by its position in this list, see alertAnswered().
        SessionArray buttons(alert->buttons.begin(), alert->buttons.end());
        SessionDict sheet{{"message", alert->messageText}, {"informative", alert->informativeText}, {"buttons", std::move(buttons)}};
        // A sheet on the key window, else on the front one; a free alert without either.
        auto front = std::find_if(stacked.rbegin(), stacked.rend(), [](const auto& window) { return window->isKey(); });
        if (front == stacked.rend()) front = stacked.rbegin();
        // With no visible window both searches end at rend(), and the alert is sent without a
        // window.
        if (front != stacked.rend()) sheet["window"] = numberOf(front->get());
        presented["alert"] = std::move(sheet);
    }
    return presented;
}

std::vector<std::shared_ptr<UIWindow>> WindowPresenter::stackedWindows(bool& keyed) {
    // The application stacks its windows and hands their keys on itself.
    std::vector<std::shared_ptr<UIWindow>> visible;
    for (const auto& window : ui_.windows()) {
        if (!window->isVisible()) continue;
        auto number = numberOf(window.get());
        // A number seen for the first time starts at 0, so a window brought forward once (1
        // against 0) is placed now. Later looks find 1 against 1 and leave its frame alone until
        // the count moves again.
        auto& times = timesFront_[number];
        if (times != window->timesOrderedFront()) {
            keyed = keyed || window->isKey();
            // Placed as it is brought forward, and kept there until it next is: a window that moved as
            // panels come and go would move under the pointer.
            frames_[number] = windowFrame(*window);
        }
        times = window->timesOrderedFront();
        visible.push_back(window);
    }
    return visible;
}

std::vector<std::shared_ptr<UIPanel>> WindowPresenter::stackedPanels() {
    std::vector<std::shared_ptr<UIPanel>> visible;
    for (const auto& panel : ui_.panels()) {
        if (!panel->isVisible()) continue;
        restack(numberOf(panel.get()), panel->timesOrderedFront());
        visible.push_back(panel);
    }
    // restack() has put every panel in this list into stacking_, so placeOf() finds each of them.
    // Panels brought forward between the same two looks keep the application's order among
    // themselves, as they were appended in that order.
    std::stable_sort(visible.begin(), visible.end(),
                     [&](const auto& a, const auto& b) { return placeOf(numberOf(a.get())) < placeOf(numberOf(b.get())); });
    return visible;
}

void WindowPresenter::restack(int64_t number, int timesOrderedFront) {
    auto& times = timesFront_[number];
    // The search matters for a panel whose count is still 0: it equals the fresh map entry, yet
    // the panel has no place in the stacking. As an example of a move, with stacking_ at 3, 5, 7
    // and the count of panel 3 gone from 1 to 2, the result is 5, 7, 3.
    if (times == timesOrderedFront && std::find(stacking_.begin(), stacking_.end(), number) != stacking_.end()) return;
    times = timesOrderedFront;
    std::erase(stacking_, number);
    stacking_.push_back(number);
}

// A number that is not in the stacking gives the list's size, which would sort it in front of all
// the others.
ptrdiff_t WindowPresenter::placeOf(int64_t number) const {
    return std::find(stacking_.begin(), stacking_.end(), number) - stacking_.begin();
}

// Compares each visible panel's count with the one from the last look to find who became key
// since, then takes the keys from the other panels. When neither a panel nor a window gained them,
// it changes nothing.
void WindowPresenter::settleKeyPanels(bool windowKeyed) {
    // A copy of the list, so that a panel which reacts to resignKey() by changing the
    // application's list does not disturb the loops.
    auto panels = ui_.panels();
    std::shared_ptr<UIPanel> fresh;
    for (const auto& panel : panels) {
        if (!panel->isVisible()) continue;
        auto& seen = timesKeyed_[numberOf(panel.get())];
        if (seen == panel->timesBecameKey()) continue;
        seen = panel->timesBecameKey();
        // A panel that became key and lost the keys again between two looks has its count noted
        // but does not win. If several still hold them, the last in the application's order does.
        // A panel found here keeps the keys even when a window was brought forward before the same
        // look.
        if (panel->isKey()) fresh = panel;
    }
    if (!fresh && !windowKeyed) return;
    // The others stay on screen without the keys; one that hides then (quick open) hides.
    for (const auto& panel : panels)
        if (panel != fresh) panel->resignKey();
}

// With 0 the call goes out without a window, meaning none has the keys. The value is remembered
// only when the call succeeds, so a failed one is repeated at the next look.
void WindowPresenter::passKeys(int64_t keyWindow) {
    if (keyWindow == keyWindow_) return;
    SessionDict arguments;
    if (keyWindow != 0) arguments["window"] = keyWindow;
    if (connection_->call(SessionMethod::windowMakeKey, std::move(arguments)).ok()) keyWindow_ = keyWindow;
}

// Windows and panels draw from one series, so a number never stands for one of each. It starts at
// 1, which leaves 0 free to mean no key window. The address serves only as a map key and is not
// dereferenced.
int64_t WindowPresenter::numberOf(const void* window) {
    auto [found, added] = numbers_.try_emplace(window, nextNumber_);
    if (added) ++nextNumber_;
    return found->second;
}

// On a visible part of 1440 by 900 at the origin, a 400 by 300 window is centred at x = (1440 -
// 400) / 2 = 520 and y = (900 - 300 - 28) / 2 = 286. Only x is varied to avoid floating panels; y
// stays centred.
UIRect WindowPresenter::windowFrame(const UIWindow& window) {
    auto size = window.contentSize();
    if (knownScreens_.empty()) return {0, 0, size.width, size.height};
    // Centred on the first screen's visible part, title bar included, as windows first appear.
    const auto& visible = knownScreens_.front().visibleFrame;
    UIRect centred{visible.x + (visible.width - size.width) / 2, visible.y + (visible.height - size.height - titleBarHeight) / 2,
                   size.width, size.height};
    // A floating panel of the application stands above every window: one that opens under it, such as
    // the settings under the assistant, opens beside it instead where the screen has room.
    std::vector<UIRect> floating;
    for (const auto& panel : ui_.panels())
        if (panel->isVisible() && panel->style().level > 0) floating.push_back(panel->frame());
    // Tells whether the window at this x lies within the visible width and overlaps no floating
    // panel. The comparisons are strict, so rectangles that merely touch do not overlap.
    auto clear = [&](double x) {
        UIRect drawn{x, centred.y, size.width, size.height + titleBarHeight};
        return x >= visible.x && x + size.width <= visible.x + visible.width &&
               std::none_of(floating.begin(), floating.end(), [&](const UIRect& panel) {
                   return std::min(drawn.maxX(), panel.maxX()) > std::max(drawn.x, panel.x) &&
                          std::min(drawn.maxY(), panel.maxY()) > std::max(drawn.y, panel.y);
               });
    };
    std::vector<double> xs{centred.x};
    constexpr double apart = 8;
    // Each panel offers a place on its left and one on its right. For a panel from x = 600 to 900
    // and a window 400 wide these are 600 - 8 - 400 = 192 and 900 + 8 = 908.
    for (const auto& panel : floating) xs.insert(xs.end(), {panel.x - apart - size.width, panel.maxX() + apart});
    // Nearest to the centre first, the centre itself leading with distance 0. In the example 192
    // is 328 away from 520 and 908 is 388 away, so the left place is tried before the right one.
    std::stable_sort(xs.begin(), xs.end(), [&](double a, double b) { return std::abs(a - centred.x) < std::abs(b - centred.x); });
    for (double x : xs)
        if (clear(x)) return {x, centred.y, size.width, size.height};
    // No place is clear: the window is centred all the same, under a panel.
    return centred;
}

// Finds the window or panel, gives it the click or brings it forward, moves the focus if a text
// field was hit, and then runs the view's action if the target had the keys before or the view
// takes first clicks.
void WindowPresenter::windowClicked(const SessionDict& arguments) {
    if (ui_.modalAlert()) return;
    auto number = integerMember(arguments, "window");
    auto index = integerMember(arguments, "node");
    auto found = number ? shown_.find(*number) : shown_.end();
    // The index must be known not to be negative before the casts to size_t below, which would
    // turn -1 into a huge number.
    if (found == shown_.end() || !index || *index < 0) return;
    ViewNode tree;
    bool wasKey = false;
    if (auto panel = found->second.panel.lock()) {
        // Noted before click(), which may itself give the panel the keys; the first-click rule
        // below depends on the state before the click.
        wasKey = panel->isKey();
        panel->click();
        // Rendered after click(), so the index and the drawnAs() check apply to what the panel
        // shows once it has reacted.
        tree = panel->render();
        auto nodes = View::flatten(tree);
        if (panel->isKey() && static_cast<size_t>(*index) < nodes.size() &&
            View::isTextField(*nodes[static_cast<size_t>(*index)]) && nodes[static_cast<size_t>(*index)]->enabled &&
            drawnAs(arguments, *nodes[static_cast<size_t>(*index)]))
            panel->focus(View::fieldKey(*nodes[static_cast<size_t>(*index)]));
    } else if (auto window = found->second.window.lock()) {
        wasKey = window->isKey();
        tree = window->render();
        auto nodes = View::flatten(tree);
        // Unlike a panel, a window is checked before it is touched: a click meant for a view that
        // has changed does not bring it forward. An index past the end still does, and the click
        // then stops at the size check further down.
        if (static_cast<size_t>(*index) < nodes.size() && !drawnAs(arguments, *nodes[static_cast<size_t>(*index)])) {
            update();
            return;
        }
        window->makeKeyAndOrderFront();
        if (static_cast<size_t>(*index) < nodes.size() && View::isTextField(*nodes[static_cast<size_t>(*index)]) &&
            nodes[static_cast<size_t>(*index)]->enabled)
            window->focus(View::fieldKey(*nodes[static_cast<size_t>(*index)]));
    } else {
        return;
    }
    // The nodes are pointers into `tree`, which is why it is declared outside the branches and
    // must stay unchanged until the action has run.
    auto nodes = View::flatten(tree);
    if (static_cast<size_t>(*index) >= nodes.size()) return;
    const ViewNode& node = *nodes[static_cast<size_t>(*index)];
    // Needed for panels, whose branch goes on after a mismatch and merely skips the focus.
    if (!drawnAs(arguments, node)) {
        update();
        return;
    }
    // The first click into a window that does not have the keys only brings it forward, unless what it
    // falls on takes it.
    if (!wasKey && !node.acceptsFirstClick) {
        update();
        return;
    }
    const auto* link = member(arguments, "link");
    auto row = integerMember(arguments, "row");
    // A link comes before a row, and a row before a plain click. A link on a node without a
    // handler, or a negative row, does nothing and does not fall through to the click.
    if (link && link->text()) {
        if (node.onLink) node.onLink(*link->text());
    } else if (row) {
        if (*row >= 0) View::pick(node, static_cast<size_t>(*row));
    } else {
        View::click(node, textMember(arguments, "value"));
    }
    update();
}

// Null when the number is unknown, when the window has gone, or when the number is a panel's,
// whose entry has no window. Callers can therefore try this first and shownPanel() after it.
std::shared_ptr<UIWindow> WindowPresenter::shownWindow(const SessionDict& arguments) const {
    auto number = integerMember(arguments, "window");
    auto found = number ? shown_.find(*number) : shown_.end();
    return found == shown_.end() ? nullptr : found->second.window.lock();
}

std::shared_ptr<UIPanel> WindowPresenter::shownPanel(const SessionDict& arguments) const {
    auto number = integerMember(arguments, "window");
    auto found = number ? shown_.find(*number) : shown_.end();
    return found == shown_.end() ? nullptr : found->second.panel.lock();
}

void WindowPresenter::windowKeyed(const SessionDict& arguments) {
    auto keyCode = integerMember(arguments, "keyCode");
    if (!keyCode) return;
    // Missing flags mean no modifiers, and missing characters an empty text; only the key code is
    // required.
    auto flags = static_cast<uint64_t>(integerMember(arguments, "flags").value_or(0));
    auto characters = Unicode::toUTF16(textMember(arguments, "characters").value_or(""));
    if (const auto* alert = ui_.modalAlert()) {
        // Return presses the default button, Escape the one that cancels.
        auto cancel = std::find(alert->buttons.begin(), alert->buttons.end(), "取消");
        // The first button is the default one. Escape does nothing unless a button carries the
        // cancel title searched for above, and other keys are swallowed while the alert waits.
        if (*keyCode == USKeyboard::returnKey)
            ui_.answerModal(0);
        else if (*keyCode == USKeyboard::escape && cancel != alert->buttons.end())
            ui_.answerModal(static_cast<size_t>(cancel - alert->buttons.begin()));
        update();
        return;
    }
    // Passed as a function, so the pasteboard is read only if keyDown() asks for it; without a
    // pasteboard it gives no text.
    auto paste = [this] { return pasteboard_ ? pasteboard_->string() : std::nullopt; };
    // The target must still have the keys: a key press that arrives after they moved on is dropped
    // rather than typed into the wrong field.
    if (auto window = shownWindow(arguments); window && window->isKey())
        window->keyDown(static_cast<uint16_t>(*keyCode), flags, characters, paste);
    else if (auto panel = shownPanel(arguments); panel && panel->isKey())
        panel->keyDown(static_cast<uint16_t>(*keyCode), flags, characters, paste);
    else
        return;
    update();
}

void WindowPresenter::windowClosed(const SessionDict& arguments) {
    auto window = shownWindow(arguments);
    // Checked here as well as being sent with the scene, so a close request for a window that is
    // not closable has no effect.
    if (!window || !window->style().closable || ui_.modalAlert()) return;
    window->close();
    update();
}

void WindowPresenter::keyStatusChanged(const SessionDict& arguments) {
    const auto* key = member(arguments, "key");
    // Only an explicit false is acted on; true, a missing member or another type is ignored.
    if (!key || key->boolean() != std::optional<bool>(false)) return;
    if (auto window = shownWindow(arguments))
        window->resignKey();
    else if (auto panel = shownPanel(arguments))
        panel->resignKey();
    else
        return;
    // The session took the keys itself: nothing to tell it.
    keyWindow_ = 0;
    // With keyWindow_ at 0, this look makes a windowMakeKey call only if some window or panel
    // still has the keys.
    update();
}

void WindowPresenter::composed(const SessionDict& arguments, bool commit) {
    auto text = textMember(arguments, "text");
    // Only a missing text is refused. An empty one is passed on like any other.
    if (!text || ui_.modalAlert()) return;
    // Generic because windows and panels both take commit() and compose(). The caret matters only
    // while composing and is 0 when not given.
    auto deliver = [&](auto& target) {
        if (commit)
            target.commit(Unicode::toUTF16(*text));
        else
            target.compose(Unicode::toUTF16(*text), integerMember(arguments, "caret").value_or(0));
    };
    if (auto window = shownWindow(arguments); window && window->isKey())
        deliver(*window);
    else if (auto panel = shownPanel(arguments); panel && panel->isKey())
        deliver(*panel);
    else
        return;
    update();
}

void WindowPresenter::statusItemClicked(const SessionDict& arguments) {
    auto index = integerMember(arguments, "item");
    const auto& items = ui_.statusItems();
    if (!index || *index < 0 || static_cast<size_t>(*index) >= items.size() || ui_.modalAlert()) return;
    items[static_cast<size_t>(*index)]->click();
    update();
}

void WindowPresenter::menuPicked(const SessionDict& arguments) {
    auto index = integerMember(arguments, "item");
    const auto* title = member(arguments, "title");
    const auto& items = ui_.statusItems();
    // The sign is tested before the cast, and the bound before the item is used below.
    if (!index || *index < 0 || static_cast<size_t>(*index) >= items.size() || !title || !title->text() ||
        ui_.modalAlert())
        return;
    // The row is found by its title, not its position. An item without a menu gets no press, just
    // a new look.
    if (auto& menu = items[static_cast<size_t>(*index)]->menu) menu->press(*title->text());
    update();
}

void WindowPresenter::alertAnswered(const SessionDict& arguments) {
    auto button = integerMember(arguments, "button");
    // No check for a waiting alert bars this handler, unlike the other clicks, since the answer is
    // meant for that alert.
    if (!button || *button < 0) return;
    ui_.answerModal(static_cast<size_t>(*button));
    update();
}

void WindowPresenter::activated(const SessionDict& arguments) {
    // The event names the application that came forward; one for another application is ignored.
    if (textMember(arguments, "bundleID") != connection_->identity().bundleID) return;
    // The application came to the front: its front window takes the keys, so that the user's next click
    // in it acts at once.
    auto windows = ui_.windows();
    // Searched from the end because the application keeps its front window last. If that window
    // already has the keys, nothing is done.
    auto front = std::find_if(windows.rbegin(), windows.rend(), [](const auto& window) { return window->isVisible(); });
    if (front == windows.rend() || (*front)->isKey()) return;
    (*front)->makeKeyAndOrderFront();
    update();
}

}  // namespace velloran
