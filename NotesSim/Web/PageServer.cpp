#include "NotesSim/Web/PageServer.h"

#include <sys/random.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "NotesSim/Session/SessionCore.h"
#include "NotesSim/Web/PageFiles.h"
#include "NotesSim/Web/PageHTTPServer.h"
#include "Platform/Desktop/SessionCodec.h"

namespace velloran {

namespace {

// How long a request waits for the main loop; at shut-down, no longer than this.
constexpr auto mainLoopWait = std::chrono::seconds(5);
// A stream with nothing new gets the current scene again after this while, so that a closed one shows.
constexpr auto streamQuiet = std::chrono::seconds(10);
// How often the scene is looked at for changes made without the page (a script, another client).
constexpr auto refreshInterval = std::chrono::milliseconds(150);

std::string randomToken() {
    unsigned char bytes[16];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0 && errno != EINTR) throw std::runtime_error("没有拿到页面令牌要用的随机数");
        if (got > 0) filled += static_cast<size_t>(got);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token.push_back(digits[byte >> 4]);
        token.push_back(digits[byte & 15]);
    }
    return token;
}

// Compares every character, so that the time taken tells nothing of how much of a guess was right.
bool sameSecret(const std::string& given, const std::string& secret) {
    if (given.size() != secret.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < secret.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ secret[i]);
    return difference == 0;
}

// Why a request's body is refused unread (no status when it is not): a body is taken only with its length
// said first, and only as long as a call line may be.
std::pair<int, std::string> refusedBody(const httplib::Request& request, size_t limit) {
    if (request.method != "POST") return {};
    auto length = PageHTTPServer::declaredBody(request);
    if (!length) return {411, "length required"};
    if (*length > limit) return {413, "request body larger than " + std::to_string(limit) + " bytes"};
    return {};
}

void refuse(httplib::Response& response, int status, const std::string& why) {
    response.status = status;
    response.set_content(why + "\n", "text/plain; charset=utf-8");
}

}  // namespace

PageServer::PageServer(SessionCore& core, MainLoop& loop, int port, PageLimits limits)
    : core_(core),
      loop_(loop),
      scene_(core),
      limits_(limits),
      token_(randomToken()),
      http_(std::make_unique<PageHTTPServer>(
          PageHTTPServer::Limits{.head = limits.head, .body = limits.body, .bodyBytes = limits.bodyBytes})) {
    route();
    port_ = port == 0 ? http_->bind_to_any_port("127.0.0.1") : (http_->bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0)
        throw std::runtime_error("页面没法在 127.0.0.1" + (port ? ":" + std::to_string(port) : "") + " 上提供（端口可能已被占用）");
    peer_ = core_.attach([this](std::string_view line) { reply_ = std::string(line); });
    core_.receive(*peer_, SessionCodec::encode(SessionHello{sessionProtocolVersion, SessionRole::control, "", 0}));
    current_ = scene_.scene().dump();
    // Only while a page watches: the library is read for every scene.
    refreshing_ = Timer::repeating(loop_, refreshInterval, [this] {
        bool watched = false;
        {
            std::lock_guard lock(mutex_);
            watched = !streams_.empty();
        }
        if (watched) refresh();
    });
    serving_ = std::thread([this] { http_->listen_after_bind(); });
}

PageServer::~PageServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    refreshing_.reset();
    http_->interrupt();
    http_->stopListening();
    serving_.join();
    core_.detach(*peer_);
}

std::string PageServer::address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_; }

bool PageServer::admits(const std::string& host, const std::optional<std::string>& origin, const std::string& token) const {
    std::string port = ":" + std::to_string(port_);
    return (host == "127.0.0.1" + port || host == "localhost" + port) && (!origin || *origin == "http://" + host) &&
           sameSecret(token, token_);
}

void PageServer::route() {
    http_->set_keep_alive_timeout(1);
    // The token stays in the page's address: no cache keeps an answer, no link sends the address on.
    http_->set_default_headers({{"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"}});
    http_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        std::optional<std::string> origin;
        if (request.has_header("Origin")) origin = request.get_header_value("Origin");
        if (!admits(request.get_header_value("Host"), origin, request.get_param_value("token"))) {
            refuse(response, 403, "forbidden");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (auto [status, why] = refusedBody(request, limits_.bodyBytes); status != 0) {
            refuse(response, status, why);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http_->Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(PageFiles::html), "text/html; charset=utf-8");
    });
    http_->Get("/page.js", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(PageFiles::script), "text/javascript; charset=utf-8");
    });
    http_->Get("/keyboard", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(PageScene::keyboard().dump(), "application/json");
    });
    http_->Get("/events", [this](const httplib::Request&, httplib::Response& response) {
        uint64_t stream = openStream();
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, stream, seen = std::optional<uint64_t>()](size_t, httplib::DataSink& sink) mutable {
                StreamEvent next = nextEvent(stream, seen);
                if (next.kind == StreamEvent::Kind::stopping) {
                    sink.done();
                    return true;
                }
                // A page told it was replaced stops, where a stream merely ended would be opened again.
                bool replaced = next.kind == StreamEvent::Kind::replaced;
                std::string event = replaced ? "event: replaced\ndata:\n\n" : "data: " + next.scene + "\n\n";
                bool written = sink.write(event.data(), event.size());
                if (written && replaced) sink.done();
                return written;
            },
            [this, stream](bool) { closeStream(stream); });
    });
    http_->Post("/call", [this](const httplib::Request& request, httplib::Response& response) {
        std::string answer = call(request.body);
        if (answer.empty()) {
            response.status = 503;
            return;
        }
        response.set_content(answer, "application/json");
    });
}

std::string PageServer::call(const std::string& line) {
    try {
        // Only calls: a hello would change who the page is to the session.
        if (!std::holds_alternative<SessionCall>(SessionCodec::decode(line)))
            return SessionCodec::encode(SessionReply{0, AXError::illegalArgument});
    } catch (const SessionCodec::Malformed& malformed) {
        // A call whose id could be read is answered by the session core, as any client's.
        if (!malformed.callID) return SessionCodec::encode(SessionReply{0, AXError::illegalArgument});
    }
    std::string answer;
    loop_.syncFor(mainLoopWait, [&] {
        reply_.clear();
        core_.receive(*peer_, line);
        answer = reply_;
        refresh();
    });
    return answer;
}

void PageServer::refresh() {
    // A page left to watch shows a library replaced meanwhile, though nothing else calls the session.
    core_.followLibrary();
    std::string scene = scene_.scene().dump();
    {
        std::lock_guard lock(mutex_);
        if (scene == current_) return;
        current_ = std::move(scene);
        ++version_;
    }
    changed_.notify_all();
}

uint64_t PageServer::openStream() {
    uint64_t stream = 0;
    {
        std::lock_guard lock(mutex_);
        stream = ++lastStream_;
        streams_.push_back(stream);
        while (streams_.size() > limits_.streams) streams_.pop_front();
    }
    changed_.notify_all();
    return stream;
}

void PageServer::closeStream(uint64_t stream) {
    std::lock_guard lock(mutex_);
    std::erase(streams_, stream);
}

PageServer::StreamEvent PageServer::nextEvent(uint64_t stream, std::optional<uint64_t>& seen) {
    std::unique_lock lock(mutex_);
    auto replaced = [&] { return std::find(streams_.begin(), streams_.end(), stream) == streams_.end(); };
    if (seen) changed_.wait_for(lock, streamQuiet, [&] { return stopping_ || version_ != *seen || replaced(); });
    if (stopping_) return {StreamEvent::Kind::stopping, {}};
    if (replaced()) return {StreamEvent::Kind::replaced, {}};
    seen = version_;
    return {StreamEvent::Kind::scene, current_};
}

}  // namespace velloran
