/*
 * Sends requests through a shared session and adds a deadline of its own, built into the
 * cancellation check that the session receives. A cancelled transport error can thus come from the
 * caller or from the deadline, and `late` tells them apart.
 */
#include "LLMKit/URLSessionHTTPSender.h"

#include "NoteKitCore/Document/VelloranError.h"

namespace velloran {

std::shared_ptr<const HTTPSession> URLSessionHTTPSender::makeSession() {
    auto limit = std::chrono::milliseconds(static_cast<int64_t>(LLMLimits::timeout * 1000));
    return std::make_shared<const HTTPSession>(HTTPSession::Timeouts{limit, limit});
}

HTTPReply URLSessionHTTPSender::send(const HTTPRequest& request, const HTTPSession::Cancelled& stopped) const {
    auto deadline = std::chrono::steady_clock::now() + session->timeouts().resource + std::chrono::seconds(5);
    bool late = false;
    auto cancelled = [&] {
        // Asked first and leaving `late` as it is, so a caller's stop is rethrown as a
        // cancellation, not reported as a time-out.
        if (stopped && stopped()) return true;
        late = std::chrono::steady_clock::now() >= deadline;
        return late;
    };
    try {
        return session->send(request, cancelled);
    } catch (const HTTPTransportError& error) {
        if (error.kind == HTTPTransportError::Kind::cancelled && late) {
            throw VelloranError::llmFailed("模型请求超时。请检查网络后再试。");
        }
        throw;
    }
}

}  // namespace velloran
