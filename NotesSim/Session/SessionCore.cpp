#include "NotesSim/Session/SessionCore.h"

#include <unistd.h>

#include "Platform/Desktop/SessionCodec.h"
#include "Platform/Log.h"
#include "Platform/Overloaded.h"
#include "Platform/Unicode.h"

namespace velloran {

SessionCore::SessionCore(TaskQueue& loop, SessionOptions options)
    : loop_(loop), database_(options.database), grants_(std::move(options.grants)), appleEventDelay_(options.appleEventDelay), tree_([this](uint64_t client, const SessionEvent& event) {
          sendEvent(client, event);
      }),
      presented_(std::move(options.screens)) {
    SessionCalls::addAccessibility(calls_);
    SessionCalls::addPasteboards(calls_);
    SessionCalls::addInput(calls_);
    SessionCalls::addTaps(calls_);
    SessionCalls::addHands(calls_);
    SessionCalls::addScripts(calls_);
    SessionCalls::addAppleEvents(calls_);
    SessionCalls::addWorkspace(calls_);
    SessionCalls::addWindows(calls_);
    libraryFile_ = FileIdentity::of(database_);
    int32_t notesPID = options.notesPID != 0 ? options.notesPID : static_cast<int32_t>(getpid());
    notes_ = std::make_shared<NotesApp>(loop_, tree_, pasteboards_,
                                        NotesAppOptions{.database = options.database,
                                                        .saveLag = options.saveLag,
                                                        .pid = notesPID,
                                                        .language = options.language,
                                                        .systemVersion = options.systemVersion,
                                                        .guesses = options.guesses,
                                                        .faults = options.faults});
    // Notes is the one application with elements, so the system-wide focus is Notes' focus while it is
    // frontmost, and none otherwise.
    systemWide_ = std::make_unique<AXAttributesNode>([this](std::string_view name) -> AXResult<SessionValue> {
        bool notesFront = frontmostBundle_ == NotesApp::bundleID;
        if (name == "AXRole") return "AXSystemWide";
        if (name == "AXFocusedApplication" && notesFront) return notes_->application();
        if (name == "AXFocusedApplication" || name == "AXFocusedUIElement") {
            if (!notesFront) return AXError::noValue;
            if (auto focused = notes_->focusedElement()) return *focused;
            return AXError::noValue;
        }
        return AXError::attributeUnsupported;
    });
    systemWideElement_ = tree_.addSystemWide(*systemWide_);
    keyboard_ = std::make_shared<SessionKeyboard>(
        loop_, options.tapWait, [this](uint64_t client, const SessionEvent& event) { sendEvent(client, event); },
        [this](const SessionKey& key, const std::optional<ClientKeyWindow>& window) {
            // Posted to a Notes that quit before the key reached it: it went with that process.
            if (key.toProcess && *key.toProcess != notes_->pid()) return;
            if (key.composition) {
                deliverComposition(*key.composition, window, key.toProcess.has_value());
                return;
            }
            if (!window) {
                // Keys without a client's key window go to the frontmost application; one posted to Notes'
                // process reaches Notes' key window wherever Notes stands.
                if (!key.toProcess && frontmostBundle_ != NotesApp::bundleID) return;
                if (key.characters.empty())
                    notes_->keyDown(key.keyCode, key.flags);
                else
                    notes_->type(key.characters);
                return;
            }
            sendEvent(window->client, SessionEvent{std::string(SessionEventName::windowKey),
                                                   {{"window", window->window},
                                                    {"keyCode", key.keyCode},
                                                    {"flags", key.flags},
                                                    {"characters", Unicode::fromUTF16(key.characters)}}});
        });
}

void SessionCore::deliverComposition(const Composition& composition, const std::optional<ClientKeyWindow>& window,
                                     bool toNotes) {
    if (window) {
        auto text = Unicode::fromUTF16(composition.text);
        if (composition.commit)
            sendEvent(window->client, SessionEvent{std::string(SessionEventName::windowCommit),
                                                   {{"window", window->window}, {"text", text}}});
        else
            sendEvent(window->client, SessionEvent{std::string(SessionEventName::windowCompose),
                                                   {{"window", window->window}, {"text", text}, {"caret", composition.caret}}});
        return;
    }
    if (!toNotes && frontmostBundle_ != NotesApp::bundleID) return;
    if (composition.commit)
        notes_->commit(composition.text);
    else
        notes_->compose(composition.text, composition.caret);
}

SessionCore::~SessionCore() {
    // Notes saves what it holds when it quits.
    notes_->saveNow();
}

std::shared_ptr<SessionPeer> SessionCore::attach(SessionPeer::Sender sender) {
    auto peer = std::make_shared<SessionPeer>(nextPeer_++, std::move(sender));
    peers_[peer->id()] = peer;
    return peer;
}

void SessionCore::detach(SessionPeer& peer) {
    keyboard_->forget(peer.id());
    tree_.forget(peer.id());
    presented_.forget(peer.id());
    peers_.erase(peer.id());
}

void SessionCore::receive(SessionPeer& peer, std::string_view line) {
    followLibrary();
    SessionMessage message;
    try {
        message = SessionCodec::decode(line);
    } catch (const SessionCodec::Malformed& malformed) {
        // A call still gets its one answer; anything else is skipped, and the stream goes on.
        if (malformed.callID)
            peer.send(SessionReply{*malformed.callID, AXError::illegalArgument});
        else
            ++malformedLines_;
        return;
    }
    std::visit(overloaded{
                   [&](const SessionHello& hello) {
                       if (hello.protocol == sessionProtocolVersion && hello.role != SessionRole::session)
                           peer.greeted(hello);
                       peer.send(SessionHello{sessionProtocolVersion, SessionRole::session, "", static_cast<int32_t>(getpid())});
                   },
                   [&](const SessionCall& call) {
                       AXResult<SessionValue> result = AXError::cannotComplete;
                       if (peer.hello())
                           result = mayCall(peer.hello()->role, call.method) ? calls_.answer(*this, peer, call)
                                                                              : AXResult<SessionValue>(AXError::apiDisabled);
                       peer.send(SessionReply{call.id, std::move(result)});
                   },
                   [&](const SessionReply&) { ++malformedLines_; },
                   [&](const SessionEvent&) { ++malformedLines_; },
               },
               message);
}

std::optional<RunningApplication> SessionCore::running(std::string_view bundleID) const {
    if (bundleID == NotesApp::bundleID) return RunningApplication{notes_->pid(), std::string(bundleID)};
    // A stand-in process id, next to Notes'.
    if (bundleID == otherBundleID) return RunningApplication{notes_->pid() + 1, std::string(bundleID)};
    for (const auto& [id, weak] : peers_) {
        auto peer = weak.lock();
        if (peer && peer->hello() && peer->hello()->role == SessionRole::app && peer->hello()->bundleID == bundleID)
            return RunningApplication{peer->hello()->pid, peer->hello()->bundleID};
    }
    return std::nullopt;
}

RunningApplication SessionCore::frontmost() const {
    // An application client that has gone leaves Notes in front.
    if (auto front = running(frontmostBundle_)) return *front;
    return *running(NotesApp::bundleID);
}

bool SessionCore::activate(std::string_view bundleID) {
    auto app = running(bundleID);
    if (!app) return false;
    // Another application's key window gives up the keys, also when that application is in front already:
    // the page's windows of both stand side by side.
    if (auto keyWindow = keyboard_->keyWindow()) {
        auto owner = peers_.find(keyWindow->client);
        auto peer = owner != peers_.end() ? owner->second.lock() : nullptr;
        if (!peer || !peer->hello() || peer->hello()->bundleID != app->bundleIdentifier) {
            keyboard_->setKeyWindow(std::nullopt);
            sendEvent(keyWindow->client, SessionEvent{std::string(SessionEventName::windowKeyStatus),
                                                      {{"window", keyWindow->window}, {"key", false}}});
        }
    }
    if (frontmost() == *app) return true;
    frontmostBundle_ = app->bundleIdentifier;
    tellActivated(*app);
    return true;
}

void SessionCore::tellActivated(const RunningApplication& app) {
    SessionEvent event{std::string(SessionEventName::workspaceActivated), {{"pid", app.pid}, {"bundleID", app.bundleIdentifier}}};
    for (const auto& [id, weak] : peers_) {
        auto peer = weak.lock();
        if (peer && peer->hello() && peer->hello()->role == SessionRole::app) peer->send(event);
    }
}

void SessionCore::relaunchNotes() {
    auto shown = notes_->observe();
    auto options = notes_->options();
    notes_->saveNow();
    // Past the other application's stand-in, which stands next to Notes: its elements are others than
    // those of the Notes that quits, which leave the tree as it goes.
    options.pid += 2;
    notes_ = std::make_shared<NotesApp>(loop_, tree_, pasteboards_, std::move(options));
    if (shown) notes_->open(shown->uuid);
    // Started again in front, as a launched application comes up: its new process is activated, and the
    // clients hear it before any key typed into it.
    if (frontmost().bundleIdentifier == NotesApp::bundleID) tellActivated(frontmost());
}

void SessionCore::followLibrary() {
    auto file = FileIdentity::of(database_);
    if (!file || file == libraryFile_ || !isMadeLibrary(database_)) return;
    try {
        relaunchNotes();
    } catch (const std::exception&) {
        // Still being written, most likely: the next call looks again.
        return;
    }
    libraryFile_ = file;
    Log::info("write", "备忘录库已被替换，NotesSim 的备忘录按新的库重新启动 path={}", database_.string());
}

void SessionCore::sendEvent(uint64_t client, const SessionEvent& event) {
    auto found = peers_.find(client);
    if (found == peers_.end()) return;
    if (auto peer = found->second.lock()) peer->send(event);
}

}  // namespace velloran
