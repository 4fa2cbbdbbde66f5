#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "NotesSim/Editor/NotesApp.h"
#include "Platform/Desktop/SessionConnection.h"

namespace velloran {

// The session refused what a control client asked.
class SessionRefusal : public std::runtime_error {
public:
    explicit SessionRefusal(AXError error);
    AXError error;
};

// A control client of the session: a user's hands on the keyboard and the menus, and eyes on the open
// note. Tests and the page drive the session through it. Each call throws SessionRefusal when the
// session refuses it.
class SessionHands {
public:
    explicit SessionHands(std::shared_ptr<SessionConnection> connection) : connection_(std::move(connection)) {}

    // Text at the caret, as typed in one go.
    void type(const std::string& text);
    // A key of the US keyboard with modifier flags (EventFlags).
    void key(uint16_t keyCode, uint64_t flags = 0);
    void select(UTF16Range range);
    // A press of the left button at a point of the screen; with `extend`, the pressed button dragged there.
    void click(SessionPoint point, bool extend = false);
    // The wheel turned at a point of the screen, `delta` points down (up when negative).
    void scroll(SessionPoint point, double delta);
    // The menu item at the end of the titles ("格式", "粗体").
    void menu(const std::vector<std::string>& path);
    // An input method's marked text, the caret at its end or `caret` UTF-16 units into it; its commit.
    void compose(const std::string& text, std::optional<int64_t> caret = std::nullopt);
    void commit(const std::string& text);
    void openNote(const std::string& uuid);
    // Permission names: "accessibility", "input", "post", "all".
    void grant(const std::vector<std::string>& permissions);
    // `afterKeys`: once the keys typed before have passed the taps.
    void revoke(const std::vector<std::string>& permissions, bool afterKeys = false);
    // Switches to a running application, as a click on its dock icon does.
    void activate(const std::string& bundleID);
    // Seconds since the user last touched a key or the mouse.
    void setIdle(double seconds);
    // "27.0": the system updated; Notes' menus follow.
    void setSystemVersion(const std::string& version);
    // The fault switches named (NotesFaults) are on, the others off.
    void setFaults(const std::vector<std::string>& faults);
    // Notes quits and starts again, as another process showing the note it showed.
    void relaunchNotes();

    // The open note as Notes holds it now (not as saved).
    NotesApp::Observation note();

    // What the applications present of their own: per client, {"client": number, "scene": dict}.
    SessionArray windows();
    // A click on a presented window's node (numbered depth first), on a status item, on a row of its menu.
    void clickWindow(int64_t client, int64_t window, int64_t node);
    // A click as the page sends it: with the kind and title of the node it drew at that number.
    void clickDrawn(int64_t client, int64_t window, int64_t node, const std::string& kind, const std::string& title);
    // A click on one choice of a presented picker or tab view.
    void chooseInWindow(int64_t client, int64_t window, int64_t node, const std::string& value);
    void closeWindow(int64_t client, int64_t window);
    // A button of the application's alert pressed, by its place.
    void answerAlert(int64_t client, int64_t button);
    void clickStatusItem(int64_t client, int64_t item);
    void pickMenu(int64_t client, int64_t item, int64_t row, const std::string& title);

private:
    SessionValue call(SessionMethod method, SessionDict arguments = {});

    std::shared_ptr<SessionConnection> connection_;
};

}  // namespace velloran
