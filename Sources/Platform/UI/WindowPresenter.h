#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Platform/Desktop/Screens.h"
#include "Platform/Desktop/SessionConnection.h"
#include "Platform/Pasteboard.h"
#include "Platform/Timer.h"
#include "Platform/UI/UIApplication.h"

namespace velloran {

// Shows the headless UI in the desktop session: the visible windows and panels at their frames, the
// status items with their menus, after each look that finds them changed; and turns the session's
// clicks into the same calls the headless tests make (a button pressed, a menu row chosen). A click
// into a window without the keys acts only where the view takes the first click. Windows stand in the
// application's order, the one brought to the front last in front; the key one gets the session's keys for its focused text
// field, input method included, and its close button closes it. A key panel has the keys over the
// windows, as it floats above them; of the panels, only the one that became key last keeps them, and a
// window brought forward takes them from every panel; the application brought to the front gives them to
// its front window. A secure field's text is never sent. The alert waiting for its answer shows as a
// sheet on the key window, and takes the session's clicks and keys from every other window, panel and
// menu until a button answers it. Without a session it does nothing. Main thread only.
class WindowPresenter {
public:
    // Content is drawn from the application's models, which tell no one of every change: looking this
    // often keeps the page current without a signal from each of them.
    static constexpr Clock::Duration lookInterval = std::chrono::milliseconds(100);

    // `connection` none: nothing is presented. Windows are centred on the first of `screens`. ⌘V in a
    // text field pastes the text of `pasteboard`. An application that shows a window already when it
    // joins the session is brought to the front in it.
    WindowPresenter(UIApplication& ui, TaskQueue& mainLoop, std::shared_ptr<SessionConnection> connection,
                    std::shared_ptr<Screens> screens, std::shared_ptr<Pasteboard> pasteboard = nullptr);
    ~WindowPresenter();
    WindowPresenter(const WindowPresenter&) = delete;
    WindowPresenter& operator=(const WindowPresenter&) = delete;

    // Presents what is shown now, when it differs from what the session last got.
    void update();

private:
    // A window or panel by the number the session knows it by.
    struct Shown {
        std::weak_ptr<UIWindow> window;
        std::weak_ptr<UIPanel> panel;
    };

    SessionDict scene();
    int64_t numberOf(const void* window);
    UIRect windowFrame(const UIWindow& window);
    void windowClicked(const SessionDict& arguments);
    void statusItemClicked(const SessionDict& arguments);
    void menuPicked(const SessionDict& arguments);
    std::shared_ptr<UIWindow> shownWindow(const SessionDict& arguments) const;
    std::shared_ptr<UIPanel> shownPanel(const SessionDict& arguments) const;
    void windowKeyed(const SessionDict& arguments);
    void windowClosed(const SessionDict& arguments);
    void keyStatusChanged(const SessionDict& arguments);
    void composed(const SessionDict& arguments, bool commit);
    void alertAnswered(const SessionDict& arguments);
    void activated(const SessionDict& arguments);
    // The visible windows, the one brought to the front last at the end; `keyed`: whether a window was
    // brought forward with the keys since the last look.
    std::vector<std::shared_ptr<UIWindow>> stackedWindows(bool& keyed);
    // The visible panels, the one brought to the front last at the end.
    std::vector<std::shared_ptr<UIPanel>> stackedPanels();
    // Moves a panel to the front of the stacking when it was brought forward since the last look, or is
    // new to it.
    void restack(int64_t number, int timesOrderedFront);
    // Its place in the stacking, back to front.
    ptrdiff_t placeOf(int64_t number) const;
    // Leaves the keys with one panel at most, and with none after a window took them.
    void settleKeyPanels(bool windowKeyed);
    // Tells the session which window has the keys, when that changed.
    void passKeys(int64_t keyWindow);

    UIApplication& ui_;
    std::shared_ptr<SessionConnection> connection_;
    std::shared_ptr<Screens> screens_;
    std::shared_ptr<Pasteboard> pasteboard_;
    std::map<int64_t, int> timesFront_;  // by number: how often each window or panel was brought forward at the last look
    std::map<int64_t, UIRect> frames_;   // by window number: where it stands since it was last brought forward
    std::vector<int64_t> stacking_;      // panel numbers, back to front
    std::map<int64_t, int> timesKeyed_;  // by panel number: how often each became key at the last look
    int64_t keyWindow_ = 0;              // what the session was last told; 0: none
    std::vector<Screen> knownScreens_;
    std::map<const void*, int64_t> numbers_;
    std::map<int64_t, Shown> shown_;
    int64_t nextNumber_ = 1;
    SessionValue lastScene_;
    std::vector<SessionConnection::Subscription> subscriptions_;
    std::unique_ptr<Timer> looking_;
    // A look asked for by the application and queued on the main loop; it does nothing once this has gone.
    bool lookQueued_ = false;
    std::shared_ptr<WindowPresenter*> self_ = std::make_shared<WindowPresenter*>(this);
};

}  // namespace velloran
