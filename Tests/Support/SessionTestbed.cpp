/*
 * Builds a Notes session inside the test process and takes it down again in order. The constructor
 * writes the note library to disk, starts the session core on that database, then opens two
 * connections to the core: one feeds the application's desktop services, the other the hands and
 * scripts that act for the user. Both share one main loop on a manual clock, so a test moves
 * things along through settle(), which the advancing calls also end in.
 */
#include "Tests/Support/SessionTestbed.h"

#include <unistd.h>

#include <cmath>
#include <stdexcept>

#include "NoteKitCore/Store/StoreReader.h"
#include "NotesSim/HTMLImport.h"
#include "NotesSim/LibraryWriter.h"
#include "NotesSim/Session/SessionLoopback.h"

namespace velloran {

namespace {

// Only the application's connection passes through Options::appChannel, so a wrapper that counts
// or slows calls does not see the control client's traffic.
std::shared_ptr<SessionConnection> connect(SessionCore& core, MainLoop& loop, SessionConnection::Identity identity,
                                           const SessionTestbed::Options& options) {
    std::unique_ptr<SessionChannel> channel = std::make_unique<SessionLoopback>(core, loop);
    if (identity.role == SessionRole::app && options.appChannel) channel = options.appChannel(std::move(channel));
    auto connection = SessionConnection::open(std::move(channel), loop, identity);
    if (!connection) throw std::runtime_error("the session did not greet the test");
    return connection;
}

}  // namespace

SessionTestbed::SessionTestbed(const Options& options) {
    {
        // The block ends the writer's life before the core is given the same database.
        LibraryWriter library(database(), LibraryOptions{.storeUUID = "STORE"});
        auto account = library.addAccount("iCloud");
        auto folder = library.addFolder({.title = "Notes", .account = account});
        // Its dates of 100, against 50 for the notes below, make this the newest note, the one the
        // window opens.
        auto opened = library.addNote(
            {.title = HTMLImport::title(options.body), .folder = folder, .created = 100, .modified = 100, .body = options.body});
        noteUUID_ = opened.uuid;
        noteScriptID_ = library.scriptID(opened.pk);
        for (const auto& other : options.otherNotes)
            otherUUIDs_.push_back(
                library.addNote({.title = HTMLImport::title(other), .folder = folder, .created = 50, .modified = 50, .body = other}).uuid);
    }
    core_ = std::make_unique<SessionCore>(loop_, SessionOptions{.database = database(),
                                                                .grants = SessionGrants::parse(options.grants),
                                                                .saveLag = options.saveLag,
                                                                .notesPID = notesPID,
                                                                .language = options.language,
                                                                .systemVersion = options.systemVersion,
                                                                .guesses = options.guesses,
                                                                .faults = options.faults,
                                                                .tapWait = options.tapWait,
                                                                .appleEventDelay = options.appleEventDelay});
    desktop_ = DesktopServices::served(
        connect(*core_, loop_, {SessionRole::app, "com.velloran.Velloran", static_cast<int32_t>(getpid())}, options));
    control_ = connect(*core_, loop_, {SessionRole::control, "", 0}, options);
    hands_ = std::make_unique<SessionHands>(control_);
}

// The clients go first and the core last, because their channels were made over it. The loop,
// clock and tasks are members and still exist while this body runs.
SessionTestbed::~SessionTestbed() {
    hands_.reset();
    control_.reset();
    desktop_ = {};
    core_.reset();
}

std::filesystem::path SessionTestbed::database() const { return StoreReader::defaultDatabaseURL(); }

AXElement SessionTestbed::body() {
    auto focused = desktop_.accessibility->attribute(AXElement::application(notesPID), "AXFocusedUIElement");
    if (!focused.ok() || !focused.value().as<AXElement>()) throw std::runtime_error("Notes has no focused element");
    return *focused.value().as<AXElement>();
}

void SessionTestbed::settle() { tasks_.settle(); }

void SessionTestbed::advance(double seconds) {
    clock_.advance(seconds);
    settle();
}

// The number of steps is fixed up front and rounded: 0.3 / 0.1 comes out just below 3 in floating
// point, and truncating would lose the third step. The condition is tested before each step and
// once more after the last.
bool SessionTestbed::advanceUntil(const std::function<bool()>& condition, double limit, double step) {
    for (long steps = std::lround(limit / step); steps > 0; --steps) {
        if (condition()) return true;
        advance(step);
    }
    return condition();
}

}  // namespace velloran
