#include "NotesSim/Session/SessionCore.h"

#include <unistd.h>

#include "Platform/Desktop/SessionCodec.h"
#include "Platform/Overloaded.h"

namespace velloran {

SessionCore::SessionCore(TaskQueue& loop, SessionOptions options)
    : loop_(loop), database_(options.database), grants_(std::move(options.grants)), appleEventDelay_(options.appleEventDelay), tree_([this](uint64_t client, const SessionEvent& event) {
          sendEvent(client, event);
      }) {
    SessionCalls::addAccessibility(calls_);
    SessionCalls::addPasteboards(calls_);
    SessionCalls::addInput(calls_);
    SessionCalls::addTaps(calls_);
    SessionCalls::addHands(calls_);
    SessionCalls::addScripts(calls_);
    SessionCalls::addAppleEvents(calls_);
    int32_t notesPID = options.notesPID != 0 ? options.notesPID : static_cast<int32_t>(getpid());
    notes_ = std::make_shared<NotesApp>(loop_, tree_, pasteboards_,
                                        NotesAppOptions{.database = options.database,
                                                        .saveLag = options.saveLag,
                                                        .pid = notesPID,
                                                        .language = options.language,
                                                        .systemVersion = options.systemVersion,
                                                        .guesses = options.guesses,
                                                        .faults = options.faults});
    // Notes is the frontmost application, so the system-wide element's focus is Notes' focus.
    systemWide_ = std::make_unique<AXAttributesNode>([this](std::string_view name) -> AXResult<SessionValue> {
        if (name == "AXRole") return "AXSystemWide";
        if (name == "AXFocusedApplication") return notes_->application();
        if (name == "AXFocusedUIElement") {
            if (auto focused = notes_->focusedElement()) return *focused;
            return AXError::noValue;
        }
        return AXError::attributeUnsupported;
    });
    systemWideElement_ = tree_.addSystemWide(*systemWide_);
    keyboard_ = std::make_shared<SessionKeyboard>(
        loop_, options.tapWait, [this](uint64_t client, const SessionEvent& event) { sendEvent(client, event); },
        [this](const SessionKey& key, const std::optional<ClientKeyWindow>& window) {
            if (!window) {
                notes_->keyDown(key.keyCode, key.flags);
                return;
            }
            sendEvent(window->client, SessionEvent{std::string(SessionEventName::windowKey),
                                                   {{"window", window->window}, {"keyCode", key.keyCode}, {"flags", key.flags}}});
        });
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
    peers_.erase(peer.id());
}

void SessionCore::receive(SessionPeer& peer, std::string_view line) {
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

void SessionCore::sendEvent(uint64_t client, const SessionEvent& event) {
    auto found = peers_.find(client);
    if (found == peers_.end()) return;
    if (auto peer = found->second.lock()) peer->send(event);
}

}  // namespace velloran
