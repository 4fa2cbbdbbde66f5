/*
 * Runs HTTP exchanges over libcurl, one Transfer per call. The constructor sets every option, then
 * perform() drives the transfer on the calling thread while libcurl calls back into the object for
 * progress, headers and body. The callbacks can only tell libcurl to go on or abort, so they
 * record the reason in cancelSeen_, parked_ or stopped_, and perform() turns these into a return
 * or an exception. send() collects the whole body; stream() cuts it into lines as it arrives. The
 * session holds nothing but its timeouts.
 */
#include "LLMKit/HTTPSession.h"

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "LLMKit/StreamLine.h"

namespace velloran {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl's global setup has to happen before handles are used and is not thread-safe in every
// build, so call_once lets one thread do it while others wait.
void initializeCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One libcurl transfer. Callbacks never let an exception cross libcurl: they park it and abort.
class Transfer {
public:
    // libcurl copies the URL but keeps plain pointers to the body, the header list and this
    // object. The request must therefore outlive the transfer, and the Transfer must stay where it
    // was built.
    Transfer(const HTTPRequest& request, const HTTPSession::Timeouts& timeouts, const HTTPSession::Cancelled& cancelled)
        : handle_(curl_easy_init(), curl_easy_cleanup), cancelled_(cancelled) {
        if (!handle_) throw HTTPTransportError(HTTPTransportError::Kind::failed, "no transfer handle");
        auto requestTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::duration<double>(request.timeout));
        // The stricter limit wins: a session limit of 60 s and a request timeout of 2.5 s give
        // 2500 ms.
        idleLimit_ = std::min(timeouts.request, requestTimeout);

        for (const auto& [name, value] : request.headers) {
            // A line break in a value (a pasted key, say) would smuggle further headers into the request.
            if ((name + value).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
                throw HTTPTransportError(HTTPTransportError::Kind::failed, "a header holds a line break");
            }
            // libcurl reads "Name:" with nothing after it as an order to drop that header; "Name;"
            // is its form for sending one with an empty value.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            // The append returns the head of the list, so ownership is released for the call and
            // taken back from its result.
            headers_.reset(curl_slist_append(headers_.release(), line.c_str()));
        }
        // Stops libcurl from adding "Expect: 100-continue" to larger bodies, which could delay the
        // upload while it waits for an interim reply.
        headers_.reset(curl_slist_append(headers_.release(), "Expect:"));

        CURL* curl = handle_.get();
        curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // An empty POST takes this path too, so it goes out as a POST with a body of length zero.
        // The size is set explicitly because the body may contain zero bytes.
        if (!request.body.empty() || request.method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_.get());
        // Keeps libcurl from using signals for its timeouts, which would be unsafe with several
        // threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.resource.count()));
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idleLimit_.count()));
        // libcurl calls the progress function only when this is off, and the idle limit depends on
        // that function.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        // Behind a proxy tunnel the proxy's own reply would otherwise read as the server's status.
        curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::write);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    }

    // Runs the transfer; `onStatus` and `onBody` may throw, `onBody` returns false to stop.
    void perform(std::function<void(int64_t)> onStatus, std::function<bool(std::string_view)> onBody) {
        onStatus_ = std::move(onStatus);
        onBody_ = std::move(onBody);
        // The idle clock starts here, so time spent connecting counts as silence as well.
        lastActivity_ = Clock::now();
        CURLcode result = run();
        // The order matters, since an abort by a callback also leaves an error in `result`.
        // Cancellation comes first, then a parked exception, then a requested stop, which is a
        // normal return; only after these does the code speak for the transfer itself.
        if (cancelSeen_) throw HTTPTransportError(HTTPTransportError::Kind::cancelled, "cancelled");
        if (parked_) std::rethrow_exception(parked_);
        if (stopped_) return;
        switch (result) {
            case CURLE_OK: return;
            case CURLE_ABORTED_BY_CALLBACK:  // only the idle limit aborts besides cancellation
            case CURLE_OPERATION_TIMEDOUT:
                throw HTTPTransportError(HTTPTransportError::Kind::timedOut, curl_easy_strerror(result));
            default: throw HTTPTransportError(HTTPTransportError::Kind::failed, curl_easy_strerror(result));
        }
    }

private:
    // What curl_easy_perform does, with the cancellation looked at every cancelCheck: curl calls the
    // progress callback about once a second while no byte moves, so a transfer stopped while its server
    // is silent (a skill closed, Quorvel quitting) ran on for up to a second, and whoever joins it waited.
    CURLcode run() {
        std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
        if (!multi || curl_multi_add_handle(multi.get(), handle_.get()) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
        CURLcode result = CURLE_OK;
        int running = 0;
        for (;;) {
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                result = CURLE_RECV_ERROR;
                break;
            }
            // The return value of curl_multi_perform covers only the multi handle. The transfer's
            // own result arrives as a DONE message once nothing is running.
            if (running == 0) {
                int left = 0;
                while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
                    if (message->msg == CURLMSG_DONE) result = message->data.result;
                break;
            }
            if (cancelRequested()) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            // Returns early when a socket is ready, so the 50 ms limit the delay of a cancellation
            // and not the speed of the data.
            if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(cancelCheck.count()), nullptr) != CURLM_OK) {
                result = CURLE_RECV_ERROR;
                break;
            }
        }
        // Every way out of the loop passes here, because the easy handle must be detached before
        // either handle is cleaned up.
        curl_multi_remove_handle(multi.get(), handle_.get());
        return result;
    }

    static constexpr std::chrono::milliseconds cancelCheck{50};

    // Bytes moving in either direction restart the idle clock, so a slow but steady upload is not
    // cut off. A nonzero return aborts the transfer; without cancelSeen_ set, perform() reports
    // that as timedOut.
    static int progress(void* data, curl_off_t downloaded, curl_off_t, curl_off_t uploaded, curl_off_t) {
        auto* self = static_cast<Transfer*>(data);
        auto now = Clock::now();
        if (downloaded != self->downloaded_ || uploaded != self->uploaded_) {
            self->downloaded_ = downloaded;
            self->uploaded_ = uploaded;
            self->lastActivity_ = now;
        }
        if (self->cancelRequested()) return 1;
        return now - self->lastActivity_ > self->idleLimit_ ? 1 : 0;
    }

    static size_t header(char* bytes, size_t size, size_t count, void* data) {
        auto* self = static_cast<Transfer*>(data);
        std::string_view line(bytes, size * count);
        // libcurl passes one header line per call, and the blank line closes the block. Only then
        // is the status handed on, still ahead of the body.
        if (line != "\r\n" && line != "\n") return size * count;
        // The end of a header block: interim 1xx blocks are followed by the final one.
        long status = 0;
        curl_easy_getinfo(self->handle_.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) return size * count;
        return self->guarded([&] { self->onStatus_(status); return true; }) ? size * count : 0;
    }

    // Returning fewer bytes than were offered makes libcurl fail the transfer, which is how a stop
    // or an exception ends it.
    static size_t write(char* bytes, size_t size, size_t count, void* data) {
        auto* self = static_cast<Transfer*>(data);
        if (self->cancelRequested()) return 0;
        std::string_view chunk(bytes, size * count);
        return self->guarded([&] { return self->onBody_(chunk); }) ? size * count : 0;
    }

    // Latches: once the check has answered true, perform() reports a cancellation even if a later
    // call answers false.
    bool cancelRequested() {
        if (cancelled_ && cancelled_()) cancelSeen_ = true;
        return cancelSeen_;
    }

    // Runs a callback; false (stop) when it asks to stop or throws.
    template <typename Callback>
    bool guarded(Callback&& callback) {
        try {
            if (callback()) return true;
        } catch (...) {
            parked_ = std::current_exception();
        }
        stopped_ = true;
        return false;
    }

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle_;
    struct HeaderListFree {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };
    std::unique_ptr<curl_slist, HeaderListFree> headers_;
    // A reference to the caller's function, which must live as long as the transfer.
    const HTTPSession::Cancelled& cancelled_;
    std::chrono::milliseconds idleLimit_{};
    std::function<void(int64_t)> onStatus_;
    std::function<bool(std::string_view)> onBody_;
    curl_off_t downloaded_ = 0;
    curl_off_t uploaded_ = 0;
    Clock::time_point lastActivity_;
    bool cancelSeen_ = false;
    bool stopped_ = false;
    std::exception_ptr parked_;
};

}  // namespace

HTTPSession::HTTPSession(Timeouts timeouts) : timeouts_(timeouts) { initializeCurl(); }

HTTPReply HTTPSession::send(const HTTPRequest& request, const Cancelled& cancelled) const {
    HTTPReply reply;
    Transfer transfer(request, timeouts_, cancelled);
    transfer.perform([&](int64_t status) { reply.status = status; },
                     [&](std::string_view chunk) {
                         reply.body += chunk;
                         return true;
                     });
    return reply;
}

void HTTPSession::stream(const HTTPRequest& request, const std::function<void(int64_t)>& onStatus,
                         const std::function<bool(std::string_view)>& onLine, const Cancelled& cancelled) const {
    // Holds the unfinished line between chunks, since a chunk may end anywhere, even in the middle
    // of a line.
    StreamLine::Splitter splitter;
    bool reading = true;
    Transfer transfer(request, timeouts_, cancelled);
    transfer.perform(onStatus, [&](std::string_view chunk) {
        for (const auto& line : splitter.feed(chunk)) {
            if (!onLine(line)) return reading = false;
        }
        return true;
    });
    // Reached only when perform() did not throw, so the unterminated rest of a broken transfer is
    // never delivered as a line. After a stop asked for by onLine nothing more is passed on
    // either.
    if (!reading) return;
    if (auto last = splitter.finish()) onLine(*last);
}

}  // namespace velloran
