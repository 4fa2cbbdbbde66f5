/*
 * Turns a user's acts, and looks at what the session holds, into calls over one session
 * connection. The methods pack their parameters into a dictionary under fixed key names and pass
 * it to the private call(), the one place where a failed answer becomes a SessionRefusal. Acts
 * drop the value that comes back, while note() and windows() read it and check its shape first.
 * The connection is the only state held here.
 */
#include "NotesSim/Session/SessionHands.h"

#include "NoteKitCore/Document/ProtobufDecoder.h"

namespace velloran {

namespace {

SessionArray textArray(const std::vector<std::string>& texts) { return SessionArray(texts.begin(), texts.end()); }

}  // namespace

// The message carries the numeric code for whoever prints it; the error member keeps the typed
// value, so a caller can tell refusals apart without reading the text.
SessionRefusal::SessionRefusal(AXError error)
    : std::runtime_error("the desktop session refused the call (" + std::to_string(static_cast<int>(error)) + ")"),
      error(error) {}

// A refusal leaves by exception, so code after a call can count on a successful answer. The value
// is moved out because the answer is local and ends here.
SessionValue SessionHands::call(SessionMethod method, SessionDict arguments) {
    auto answer = connection_->call(method, std::move(arguments));
    if (!answer.ok()) throw SessionRefusal(answer.error());
    return std::move(answer).value();
}

void SessionHands::type(const std::string& text) { call(SessionMethod::handsType, {{"text", text}}); }

void SessionHands::key(uint16_t keyCode, uint64_t flags) {
    call(SessionMethod::handsKey, {{"keyCode", keyCode}, {"flags", flags}});
}

void SessionHands::select(UTF16Range range) { call(SessionMethod::handsSelect, {{"range", range}}); }

void SessionHands::click(SessionPoint point, bool extend) {
    call(SessionMethod::handsClick, {{"point", point}, {"extend", extend}});
}

void SessionHands::scroll(SessionPoint point, double delta) {
    call(SessionMethod::handsScroll, {{"point", point}, {"delta", delta}});
}

void SessionHands::menu(const std::vector<std::string>& path) { call(SessionMethod::handsMenu, {{"path", textArray(path)}}); }

void SessionHands::compose(const std::string& text, std::optional<int64_t> caret) {
    SessionDict arguments{{"text", text}};
    // The key is left out when no caret was given, which keeps "not given" distinct from a caret
    // of 0, the start of the marked text.
    if (caret) arguments.emplace("caret", *caret);
    call(SessionMethod::handsCompose, std::move(arguments));
}

void SessionHands::commit(const std::string& text) { call(SessionMethod::handsCommit, {{"text", text}}); }

void SessionHands::openNote(const std::string& uuid) { call(SessionMethod::handsOpenNote, {{"uuid", uuid}}); }

void SessionHands::grant(const std::vector<std::string>& permissions) {
    call(SessionMethod::handsGrant, {{"permissions", textArray(permissions)}});
}

void SessionHands::revoke(const std::vector<std::string>& permissions, bool afterKeys) {
    call(SessionMethod::handsRevoke, {{"permissions", textArray(permissions)}, {"afterKeys", afterKeys}});
}

void SessionHands::activate(const std::string& bundleID) { call(SessionMethod::handsActivate, {{"bundleID", bundleID}}); }
void SessionHands::setIdle(double seconds) { call(SessionMethod::handsSetIdle, {{"seconds", seconds}}); }

void SessionHands::setSystemVersion(const std::string& version) {
    call(SessionMethod::handsSetSystemVersion, {{"version", version}});
}

void SessionHands::relaunchNotes() { call(SessionMethod::handsRelaunchNotes); }

void SessionHands::setFaults(const std::vector<std::string>& faults) {
    call(SessionMethod::handsSetFaults, {{"faults", textArray(faults)}});
}

NotesApp::Observation SessionHands::note() {
    // The pointers taken below look into this value, so it has to live until the observation is
    // built.
    auto seen = call(SessionMethod::observeNote);
    const auto* fields = seen.as<SessionDict>();
    const SessionValue* uuid = fields ? member(*fields, "uuid") : nullptr;
    const SessionValue* title = fields ? member(*fields, "title") : nullptr;
    const SessionValue* selection = fields ? member(*fields, "selection") : nullptr;
    const SessionValue* body = fields ? member(*fields, "body") : nullptr;
    // An answer that is no dictionary leaves all four pointers null and fails here too. Each
    // pointer is tested before its type, and all of them before the return dereferences them. A
    // malformed answer thus reaches the caller as the same exception as a refused call.
    if (!uuid || !uuid->text() || !title || !title->text() || !selection || !selection->as<UTF16Range>() || !body ||
        !body->as<SessionData>())
        throw SessionRefusal(AXError::failure);
    // The body arrives as encoded bytes and is decoded on this side.
    return {*uuid->text(), *title->text(), *selection->as<UTF16Range>(), ProtobufDecoder::note(body->as<SessionData>()->bytes)};
}

SessionArray SessionHands::windows() {
    auto seen = call(SessionMethod::observeWindows);
    const auto* clients = seen.as<SessionArray>();
    // An answer of another shape counts as no windows, unlike in note(); a refusal still throws
    // from call(). The array is copied because the answer it sits in is local.
    return clients ? *clients : SessionArray{};
}

void SessionHands::clickWindow(int64_t client, int64_t window, int64_t node) {
    call(SessionMethod::handsClickWindow, {{"client", client}, {"window", window}, {"node", node}});
}

void SessionHands::clickDrawn(int64_t client, int64_t window, int64_t node, const std::string& kind,
                              const std::string& title) {
    // The same session method as clickWindow() and chooseInWindow(); only the extra keys, kind and
    // title here and value there, set the three requests apart.
    call(SessionMethod::handsClickWindow,
         {{"client", client}, {"window", window}, {"node", node}, {"kind", kind}, {"title", title}});
}

void SessionHands::chooseInWindow(int64_t client, int64_t window, int64_t node, const std::string& value) {
    call(SessionMethod::handsClickWindow, {{"client", client}, {"window", window}, {"node", node}, {"value", value}});
}

void SessionHands::closeWindow(int64_t client, int64_t window) {
    call(SessionMethod::handsCloseWindow, {{"client", client}, {"window", window}});
}

void SessionHands::answerAlert(int64_t client, int64_t button) {
    call(SessionMethod::handsAnswerAlert, {{"client", client}, {"button", button}});
}

void SessionHands::clickStatusItem(int64_t client, int64_t item) {
    call(SessionMethod::handsClickStatusItem, {{"client", client}, {"item", item}});
}

void SessionHands::pickMenu(int64_t client, int64_t item, int64_t row, const std::string& title) {
    call(SessionMethod::handsPickMenu, {{"client", client}, {"item", item}, {"row", row}, {"title", title}});
}

}  // namespace velloran
