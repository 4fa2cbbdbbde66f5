#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/UI/UIMenu.h"
#include "Platform/UI/UIPanel.h"
#include "Platform/UI/UIStatusItem.h"
#include "Platform/UI/UIWindow.h"

namespace velloran {

// A modal message: the application's name as message text, one sentence as informative text, and the
// buttons that answer it, the first being the default one.
struct UIAlert {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons = {"好"};

    bool operator==(const UIAlert&) const = default;
};

// A panel that chooses an existing file or folder.
struct UIOpenPanelRequest {
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool canCreateDirectories = false;
    std::string prompt;   // the confirming button's title
    std::string message;
    std::filesystem::path directory;
};

// A panel that names a file to write.
struct UISavePanelRequest {
    std::string nameFieldValue;
    std::vector<std::string> allowedContentTypes;
    std::optional<std::filesystem::path> directory;
};

// What a file panel gave back: the location chosen, or none when the user cancelled it. `unavailable`
// when no panel could be shown, so the user was asked nothing.
struct UIPanelAnswer {
    std::optional<std::filesystem::path> location;
    bool unavailable = false;
};

// The application as its user interface sees it, without a window system: status items, the main menu,
// windows, alerts and panels are kept as objects that tests and whoever draws the application look at
// and drive. An alert waits for its answer while someone draws it, and goes to the unseen-alert handler
// (the standard error) and is answered with its default button when no one does; a panel takes the next
// answer queued for it, and is cancelled when none is. Main thread only.
class UIApplication {
public:
    enum class ActivationPolicy { regular, accessory, prohibited };

    void setActivationPolicy(ActivationPolicy policy) { activationPolicy_ = policy; }
    ActivationPolicy activationPolicy() const { return activationPolicy_; }
    // Brings the application to the front; whoever draws the application is told, to do it there.
    void activate() {
        ++activations_;
        if (onActivate) onActivate();
    }
    int activations() const { return activations_; }
    std::function<void()> onActivate;

    void setMainMenu(std::shared_ptr<UIMenu> menu) { mainMenu_ = std::move(menu); }
    const std::shared_ptr<UIMenu>& mainMenu() const { return mainMenu_; }

    std::shared_ptr<UIStatusItem> makeStatusItem(UIStatusItem::Length length);
    const std::vector<std::shared_ptr<UIStatusItem>>& statusItems() const { return statusItems_; }

    // Windows are kept by their owners; the application lists the ones still alive, back to front as they
    // were last brought forward. One of them at most has the keys: a window brought forward takes them
    // from the others, and one that closes with them hands them to the visible window that stood behind
    // it, so that the user's next click there acts.
    void addWindow(const std::shared_ptr<UIWindow>& window);
    std::vector<std::shared_ptr<UIWindow>> windows() const;
    std::shared_ptr<UIWindow> window(std::string_view title) const;

    // Panels too; the application lists the ones still alive, in the order they were added.
    void addPanel(const std::shared_ptr<UIPanel>& panel);
    std::vector<std::shared_ptr<UIPanel>> panels() const;

    // Shows the alert; `answered` gets the index of the button the user pressed. The application takes no
    // other input while an alert waits for its answer; alerts that come meanwhile wait behind it.
    void runModal(const UIAlert& alert, std::function<void(size_t button)> answered = nullptr);
    // Every alert shown.
    const std::vector<UIAlert>& alerts() const { return alerts_; }
    // The alert waiting for the user's answer, if any.
    const UIAlert* modalAlert() const { return modal_.empty() ? nullptr : &modal_.front().alert; }
    // The user pressed a button of the waiting alert; a number that is not one of its buttons does nothing.
    void answerModal(size_t button);
    // Whoever draws the application: true when it shows the alert to a user who can answer it.
    std::function<bool(const UIAlert&)> onAlert;
    // Where an alert that no one draws goes.
    std::function<void(const UIAlert&)> onUnseenAlert;
    // Whoever draws the application came or went: the waiting alerts are offered again, and answered
    // with their default button when no one shows them now.
    void alertDrawerChanged();

    // Shows an open panel without blocking; the completion gets what it gave back.
    void beginOpenPanel(const UIOpenPanelRequest& request, const std::function<void(UIPanelAnswer)>& completion);
    UIPanelAnswer runSavePanel(const UISavePanelRequest& request);
    void answerNextOpenPanel(std::optional<std::filesystem::path> answer) { openAnswers_.push_back(std::move(answer)); }
    void answerNextSavePanel(std::optional<std::filesystem::path> answer) { saveAnswers_.push_back(std::move(answer)); }
    const std::vector<UIOpenPanelRequest>& openPanelRequests() const { return openRequests_; }
    const std::vector<UISavePanelRequest>& savePanelRequests() const { return saveRequests_; }

    // Something shown changed that the user waits for (a panel opened by a key): whoever draws the
    // application is told, to draw it at once rather than at its next look.
    void setNeedsDisplay() {
        if (onNeedsDisplay) onNeedsDisplay();
    }
    std::function<void()> onNeedsDisplay;

    // Asks the application to end: the handler (set by whoever runs the main loop) runs the shut-down.
    void terminate();
    bool terminationRequested() const { return terminationRequested_; }
    std::function<void()> onTerminate;

private:
    // Offers the first waiting alert to whoever draws the application; one that no one shows goes to the
    // unseen-alert handler and is answered with its default button.
    void offerWaitingAlert();

    ActivationPolicy activationPolicy_ = ActivationPolicy::regular;
    int activations_ = 0;
    std::shared_ptr<UIMenu> mainMenu_;
    std::vector<std::shared_ptr<UIStatusItem>> statusItems_;
    // Back to front; shared with the windows, which may outlive the application.
    using WindowStack = std::vector<std::weak_ptr<UIWindow>>;
    std::shared_ptr<WindowStack> windows_ = std::make_shared<WindowStack>();
    std::vector<std::weak_ptr<UIPanel>> panels_;
    std::vector<UIAlert> alerts_;
    struct WaitingAlert {
        UIAlert alert;
        std::function<void(size_t)> answered;
    };
    std::deque<WaitingAlert> modal_;
    bool answering_ = false;  // an answer is being acted on: an alert it shows waits for it to end
    std::deque<std::optional<std::filesystem::path>> openAnswers_;
    std::deque<std::optional<std::filesystem::path>> saveAnswers_;
    std::vector<UIOpenPanelRequest> openRequests_;
    std::vector<UISavePanelRequest> saveRequests_;
    bool terminationRequested_ = false;
};

}  // namespace velloran
