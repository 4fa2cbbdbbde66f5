#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "NotesSim/Editor/NotesApp.h"
#include "NotesSim/Session/AccessibilityTree.h"
#include "NotesSim/Session/PresentedWindows.h"
#include "NotesSim/Session/SessionCalls.h"
#include "NotesSim/Session/SessionGrants.h"
#include "NotesSim/Session/SessionKeyboard.h"
#include "NotesSim/Session/SessionPeer.h"
#include "Platform/Desktop/Pasteboards.h"
#include "Platform/FileIdentity.h"
#include "Platform/TaskQueue.h"
#include "Platform/Workspace.h"

namespace velloran {

struct SessionOptions {
    std::filesystem::path database;
    SessionGrants grants;
    Clock::Duration saveLag = std::chrono::milliseconds(300);
    // The process id Notes reports; 0: the session's own.
    int32_t notesPID = 0;
    MenuLanguage language = MenuLanguage::chinese;
    OperatingSystem::Version systemVersion{26, 0, 0};
    NotesGuesses guesses;
    NotesFaults faults;
    // How long a tap may hold a key before the session lets it go on and disables the tap.
    Clock::Duration tapWait = std::chrono::seconds(1);
    // How long Notes takes to answer an Apple Event. The session answers at once either way: an event
    // whose time-out is shorter fails as the platform fails it when the reply comes too late.
    Clock::Duration appleEventDelay{};
    std::vector<Screen> screens = PresentedWindows::defaultScreens();
};

// The desktop session: the Notes app, the session services (accessibility, pasteboards, input,
// permissions) and the clients connected to it, whatever carries their lines. Everything runs on the
// session's main loop, a call to its end before the next: the session never calls into a client, and
// what it tells clients unasked (notifications) reaches them after the call in hand.
class SessionCore {
public:
    SessionCore(TaskQueue& loop, SessionOptions options);
    ~SessionCore();
    SessionCore(const SessionCore&) = delete;
    SessionCore& operator=(const SessionCore&) = delete;

    // A new client; `sender` takes the lines for it (on the main loop).
    std::shared_ptr<SessionPeer> attach(SessionPeer::Sender sender);
    // One line from the client: a hello, or a call, which is answered before this returns.
    void receive(SessionPeer& peer, std::string_view line);
    void detach(SessionPeer& peer);

    TaskQueue& loop() { return loop_; }
    const std::filesystem::path& database() const { return database_; }
    AccessibilityTree& accessibility() { return tree_; }
    LocalPasteboards& pasteboards() { return pasteboards_; }
    SessionGrants& grants() { return grants_; }
    NotesApp& notes() { return *notes_; }
    // Notes, for a later task, which does nothing once the session has gone.
    std::weak_ptr<NotesApp> notesLater() { return notes_; }
    SessionKeyboard& keyboard() { return *keyboard_; }
    // The keyboard to hand to a later task, which does nothing once the session has gone.
    std::weak_ptr<SessionKeyboard> keyboardLater() { return keyboard_; }
    // The dock's third application, which stands for any application other than Notes and the clients.
    static constexpr std::string_view otherBundleID = "org.notes-sim.other";
    // The application that has the user's attention: Notes at start.
    RunningApplication frontmost() const;
    // Makes a running application (Notes, the other one, or a connected application client) the
    // frontmost one, and tells the application clients after the call in hand; false for any other.
    bool activate(std::string_view bundleID);
    // Notes quits, saving what it holds, and starts again as another process with the note it showed.
    // Throws when the library cannot be opened; Notes then runs on as it was.
    void relaunchNotes();
    // A library replaced under Notes (deleted and made again, or another file moved to its path): Notes
    // starts again on the one that stands there now, as the user who replaced it would restart it. One
    // still being written is looked at again at the next call. Every call from a client asks first.
    void followLibrary();
    // The library file Notes runs on: the one it opened, or the last it went over to.
    const std::optional<FileIdentity>& libraryFile() const { return libraryFile_; }
    Clock::Duration appleEventDelay() const { return appleEventDelay_; }
    PresentedWindows& presented() { return presented_; }
    // The files an application last asked the file viewer to show, as file addresses.
    const std::vector<std::string>& revealedFiles() const { return revealedFiles_; }
    void reveal(std::vector<std::string> fileURLs) { revealedFiles_ = std::move(fileURLs); }
    // Tells a client something unasked; it reaches the client after the call in hand.
    void sendEvent(uint64_t client, const SessionEvent& event);
    // Lines that were no message of the protocol, and got no answer.
    uint64_t malformedLines() const { return malformedLines_; }

private:
    // An input method's step reaching the client's key window, else Notes when it is in front or the key
    // was posted to it.
    void deliverComposition(const Composition& composition, const std::optional<ClientKeyWindow>& window, bool toNotes);
    std::optional<RunningApplication> running(std::string_view bundleID) const;
    // Tells the application clients that `app` became the frontmost one.
    void tellActivated(const RunningApplication& app);

    TaskQueue& loop_;
    std::filesystem::path database_;
    std::optional<FileIdentity> libraryFile_;  // the file Notes opened at database_
    SessionGrants grants_;
    LocalPasteboards pasteboards_;
    std::map<uint64_t, std::weak_ptr<SessionPeer>> peers_;
    uint64_t nextPeer_ = 1;
    uint64_t malformedLines_ = 0;
    Clock::Duration appleEventDelay_;
    CallTable calls_;
    AccessibilityTree tree_;
    std::unique_ptr<AXNode> systemWide_;
    AccessibilityTree::Registration systemWideElement_;
    std::shared_ptr<NotesApp> notes_;
    std::shared_ptr<SessionKeyboard> keyboard_;
    std::string frontmostBundle_{NotesApp::bundleID};
    PresentedWindows presented_;
    std::vector<std::string> revealedFiles_;
};

}  // namespace velloran
