#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "LLMKit/LLMProvider.h"

namespace velloran {

struct HTTPRequest {
    std::string url;
    std::string method = "POST";
    std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
    std::string body;
    double timeout = LLMLimits::timeout;  // seconds without data before the request gives up
};

// The outcome of one HTTP exchange, whatever its status.
struct HTTPReply {
    int64_t status = 0;
    std::string body;
};

// No HTTP reply was obtained.
struct HTTPTransportError : std::runtime_error {
    enum class Kind { cancelled, timedOut, failed };
    Kind kind;
    HTTPTransportError(Kind kind, const std::string& what) : std::runtime_error(what), kind(kind) {}
};

// An ephemeral HTTP client: no cookies, cache or credentials are kept, each transfer uses a
// connection of its own. `request` bounds every wait for more data (connecting included), `resource`
// the whole transfer. Transfers block the calling thread; a `Cancelled` check, polled while the
// transfer runs, abandons it.
class HTTPSession {
public:
    struct Timeouts {
        std::chrono::milliseconds request;
        std::chrono::milliseconds resource;
    };
    using Cancelled = std::function<bool()>;

    explicit HTTPSession(Timeouts timeouts);
    const Timeouts& timeouts() const { return timeouts_; }

    // The whole reply. Throws HTTPTransportError.
    HTTPReply send(const HTTPRequest& request, const Cancelled& cancelled = {}) const;

    // Feeds the body line by line as it arrives (terminators removed). `onStatus` sees the final
    // status before any of the body and may throw to refuse it, in which case the body is not read;
    // `onLine` returns false to stop reading. An exception from either ends the transfer and is
    // rethrown; transport failures throw HTTPTransportError.
    void stream(const HTTPRequest& request, const std::function<void(int64_t status)>& onStatus,
                const std::function<bool(std::string_view line)>& onLine, const Cancelled& cancelled) const;

private:
    Timeouts timeouts_;
};

}  // namespace velloran
