/*
 * Fetches the text of the update manifest in one blocking request and returns the body as
 * received.
 */
#include "App/EphemeralUpdateManifestLoader.h"

#include "LLMKit/HTTPSession.h"

namespace velloran {

std::string EphemeralUpdateManifestLoader::load(const std::string& url) const {
    // The limit in seconds becomes whole milliseconds, so 10 gives 10000.
    auto limit = std::chrono::milliseconds(static_cast<long>(timeout * 1000));
    HTTPSession session({limit, limit});
    auto reply = session.send({.url = url, .method = "GET", .timeout = timeout});
    if (reply.status < 200 || reply.status > 299) throw UpdateNoticeError(UpdateNoticeError::Kind::invalidResponse);
    return reply.body;
}

}  // namespace velloran
