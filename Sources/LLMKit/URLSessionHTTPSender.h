#pragma once

#include <memory>

#include "LLMKit/HTTPSession.h"

namespace velloran {

// How the one-shot client sends a request. Any reply with any status is a success; send() throws only
// when no HTTP reply was obtained. A request whose caller asks it to stop (`stopped` answers true; an
// empty one never does) gives up soon after.
class HTTPSending {
public:
    virtual ~HTTPSending() = default;
    virtual HTTPReply send(const HTTPRequest& request, const HTTPSession::Cancelled& stopped) const = 0;
};

// Sends through an HTTP session, blocking the caller until the request ends.
class URLSessionHTTPSender : public HTTPSending {
public:
    explicit URLSessionHTTPSender(std::shared_ptr<const HTTPSession> session) : session(std::move(session)) {}

    // A session whose request and resource time-outs are both LLMLimits::timeout.
    static std::shared_ptr<const HTTPSession> makeSession();

    // Gives up on the request 5 s after the session's resource time-out ("模型请求超时。…").
    HTTPReply send(const HTTPRequest& request, const HTTPSession::Cancelled& stopped) const override;

    const std::shared_ptr<const HTTPSession> session;
};

}  // namespace velloran
