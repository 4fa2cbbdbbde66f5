#include "NotesSim/Session/SessionHands.h"

#include "NoteKitCore/Document/ProtobufDecoder.h"

namespace velloran {

namespace {

SessionArray textArray(const std::vector<std::string>& texts) { return SessionArray(texts.begin(), texts.end()); }

}  // namespace

SessionRefusal::SessionRefusal(AXError error)
    : std::runtime_error("the desktop session refused the call (" + std::to_string(static_cast<int>(error)) + ")"),
      error(error) {}

SessionValue SessionHands::call(SessionMethod method, SessionDict arguments) {
    auto answer = connection_->call(method, std::move(arguments));
    if (!answer.ok()) throw SessionRefusal(answer.error());
    return std::move(answer).value();
}

void SessionHands::type(const std::string& text) { call(SessionMethod::handsType, {{"text", text}}); }

void SessionHands::key(uint16_t keyCode, uint64_t flags) {
    call(SessionMethod::handsKey, {{"keyCode", keyCode}, {"flags", flags}});
}

void SessionHands::select(SessionRange range) { call(SessionMethod::handsSelect, {{"range", range}}); }

void SessionHands::menu(const std::vector<std::string>& path) { call(SessionMethod::handsMenu, {{"path", textArray(path)}}); }

void SessionHands::openNote(const std::string& uuid) { call(SessionMethod::handsOpenNote, {{"uuid", uuid}}); }

void SessionHands::grant(const std::vector<std::string>& permissions) {
    call(SessionMethod::handsGrant, {{"permissions", textArray(permissions)}});
}

void SessionHands::revoke(const std::vector<std::string>& permissions) {
    call(SessionMethod::handsRevoke, {{"permissions", textArray(permissions)}});
}

NotesApp::Observation SessionHands::note() {
    auto seen = call(SessionMethod::observeNote);
    const auto* fields = seen.as<SessionDict>();
    auto text = [&](const char* name) {
        auto found = fields->find(name);
        return found != fields->end() && found->second.text() ? *found->second.text() : std::string();
    };
    auto selection = fields ? fields->find("selection") : SessionDict::const_iterator();
    auto body = fields ? fields->find("body") : SessionDict::const_iterator();
    if (!fields || selection == fields->end() || body == fields->end() || !selection->second.as<SessionRange>() ||
        !body->second.as<SessionData>())
        throw SessionRefusal(AXError::failure);
    return {text("uuid"), text("title"), *selection->second.as<SessionRange>(),
            ProtobufDecoder::note(body->second.as<SessionData>()->bytes)};
}

}  // namespace velloran
