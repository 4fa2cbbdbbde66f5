// The session's page server: who it serves, the page's hands reaching the session core, and peers that
// would keep it from the others.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "NotesSim/Web/PageHTTPServer.h"
#include "NotesSim/Web/PageServer.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/SessionTestbed.h"

using namespace velloran;

namespace {

SessionTestbed::Options pageNote() { return {.body = ParsedNote{"周报\n", {}}}; }

// The answer to a request made from another thread while this one serves the session's main loop.
httplib::Result whileServing(SessionTestbed& testbed, std::function<httplib::Result()> request) {
    auto answer = std::async(std::launch::async, std::move(request));
    eventually([&] {
        testbed.loop().runUntilIdle();
        return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    });
    return answer.get();
}

// A connection to the page server that says exactly what the test writes, and reads what comes back.
class RawConnection {
public:
    explicit RawConnection(int port) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { ::close(socket_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    // False once the server closed the connection.
    bool send(const std::string& text) { return ::send(socket_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }
    const std::string& received() const { return received_; }
    bool closed() const { return closed_; }

    // Reads what arrives within the wait; stops early once the server closed the connection.
    void readFor(std::chrono::milliseconds wait) {
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (!closed_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd watched{socket_, POLLIN, 0};
            if (::poll(&watched, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) return;
            char buffer[65536];
            ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
            if (got <= 0) closed_ = true;
            else received_.append(buffer, static_cast<size_t>(got));
        }
    }
    // Whether what was received holds the text, waiting for it for up to 30 s.
    bool receives(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (received_.find(text) == std::string::npos && !closed_ && std::chrono::steady_clock::now() < deadline)
            readFor(std::chrono::milliseconds(100));
        return received_.find(text) != std::string::npos;
    }
    // Whether the server closes the connection within 30 s.
    bool closesItself() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!closed_ && std::chrono::steady_clock::now() < deadline) readFor(std::chrono::milliseconds(100));
        return closed_;
    }

private:
    int socket_;
    bool connected_ = false;
    bool closed_ = false;
    std::string received_;
};

// More connections than the library's own server would serve at once on this machine.
size_t moreThanItsThreads() { return std::max<size_t>(9, std::thread::hardware_concurrency() + 1); }
// More requests than the page's server serves at once.
size_t moreThanItServesAtOnce() { return PageHTTPServer::Limits{}.connections + 8; }

std::string header(const httplib::Headers& headers, const std::string& name) {
    auto [first, last] = headers.equal_range(name);
    if (first == last) return "(none)";
    return std::next(first) == last ? first->second : "(more than one)";
}

}  // namespace

// A server ended right after it was made, before its thread has begun to listen, still ends: as a
// session told to quit while it starts ends its page server.
TEST(PageServer, OneEndedAsSoonAsItIsMadeEnds) {
    SessionTestbed testbed(pageNote());
    for (int i = 0; i < 50; ++i) PageServer page(testbed.core(), testbed.loop());
}

TEST(PageServer, ServesOnlyRequestsWithItsTokenALoopbackHostOfItsPortAndItsOwnOriginAndNeverAddsCORSHeaders) {
    SessionTestbed testbed(pageNote());
    PageServer page(testbed.core(), testbed.loop());
    std::string port = std::to_string(page.port());
    std::string token = page.token();
    std::string wrongToken(token.size(), token[0] == 'a' ? 'b' : 'a');
    struct Case {
        std::string method;
        std::string path;
        std::string host;
        std::optional<std::string> origin;
        int status;
    };
    std::string own = "127.0.0.1:" + port;
    std::string ownOrigin = "http://" + own;
    for (const auto& [method, path, host, origin, status] : std::vector<Case>{
             {"GET", "/?token=" + token, own, std::nullopt, 200},
             {"GET", "/?token=" + token, own, ownOrigin, 200},
             {"GET", "/?token=" + token, "localhost:" + port, "http://localhost:" + port, 200},
             {"GET", "/page.js?token=" + token, own, std::nullopt, 200},
             {"GET", "/keyboard?token=" + token, own, ownOrigin, 200},
             {"GET", "/nothing?token=" + token, own, std::nullopt, 404},
             {"GET", "/", own, std::nullopt, 403},
             {"GET", "/?token=", own, std::nullopt, 403},
             {"GET", "/?token=" + wrongToken, own, std::nullopt, 403},
             {"GET", "/?token=" + token + "0", own, std::nullopt, 403},
             {"GET", "/?token=" + token.substr(1), own, std::nullopt, 403},
             {"GET", "/page.js", own, std::nullopt, 403},
             {"GET", "/events", own, std::nullopt, 403},
             {"POST", "/call", own, std::nullopt, 403},
             {"OPTIONS", "/call", own, std::nullopt, 403},
             // A site whose name was rebound to 127.0.0.1 sends its own name.
             {"GET", "/?token=" + token, "attacker.example:" + port, std::nullopt, 403},
             {"GET", "/?token=" + token, "127.0.0.1", std::nullopt, 403},
             {"GET", "/?token=" + token, "127.0.0.1:1" + port, std::nullopt, 403},
             {"GET", "/?token=" + token, "[::1]:" + port, std::nullopt, 403},
             // Another site's page that learnt the token sends its own origin; a sandboxed one sends null.
             {"POST", "/call?token=" + token, own, "http://attacker.example", 403},
             {"GET", "/events?token=" + token, own, "http://attacker.example", 403},
             {"GET", "/?token=" + token, own, "null", 403},
             {"GET", "/?token=" + token, own, "http://localhost:" + port, 403},
             {"GET", "/?token=" + token, own, "https://" + own, 403},
         }) {
        std::string name = method + " " + path + " " + host + " " + origin.value_or("(no origin)");
        httplib::Client client("127.0.0.1", page.port());
        httplib::Request request;
        request.method = method;
        request.path = path;
        request.headers = {{"Host", host}};
        if (origin) request.headers.emplace("Origin", *origin);
        auto result = client.send(request);
        ASSERT_TRUE(result) << name;
        EXPECT_EQ(result->status, status) << name;
        for (const auto& [name, value] : result->headers) EXPECT_FALSE(name.starts_with("Access-Control-")) << name;
        // The page's address holds the token: no answer is kept, nor sends the address on.
        EXPECT_EQ(header(result->headers, "Cache-Control"), "no-store") << name;
        EXPECT_EQ(header(result->headers, "Referrer-Policy"), "no-referrer") << name;
    }
    EXPECT_TRUE(page.address().ends_with(":" + port + "/?token=" + token));
}

TEST(PageServer, TheHandsCallsOfThePageReachTheSessionAndTheStreamShowsTheChange) {
    SessionTestbed testbed(pageNote());
    PageServer page(testbed.core(), testbed.loop());
    httplib::Client client("127.0.0.1", page.port());
    std::string query = "?token=" + page.token();
    // As a browser sends it: with the page's origin.
    httplib::Headers origin{{"Origin", "http://127.0.0.1:" + std::to_string(page.port())}};
    auto post = [&](std::string line) {
        auto result = whileServing(testbed, [&] { return client.Post("/call" + query, origin, line, "application/json"); });
        return result ? result->body : std::string("no answer");
    };

    EXPECT_EQ(post(R"({"id": 4, "call": "hands.type", "arguments": {"text": "abc"}})"), R"({"id":4,"value":null})");
    EXPECT_EQ(testbed.observe().body.text, "周报\nabc");
    // The page stays a control client: a hello is no call, and the application's calls stay closed.
    EXPECT_EQ(post(R"({"hello": {"protocol": 1, "role": "app", "bundleID": "x", "pid": 1}})"), R"({"error":-25201,"id":0})");
    EXPECT_EQ(post(R"({"id": 5, "call": "ax.isTrusted", "arguments": {}})"), R"({"error":-25211,"id":5})");
    EXPECT_EQ(post(R"({"id": 6, "call": "hands.select", "arguments": {"range": "none"}})"), R"({"error":-25201,"id":6})");
    EXPECT_EQ(post("not json"), R"({"error":-25201,"id":0})");

    std::string stream;
    client.Get("/events" + query, [&](const char* data, size_t length) {
        stream.append(data, length);
        return stream.find("\n\n") == std::string::npos;
    });
    ASSERT_TRUE(stream.starts_with("data: ")) << stream;
    auto scene = nlohmann::json::parse(stream.substr(6, stream.find("\n\n") - 6));
    EXPECT_EQ(scene["note"]["text"], "周报\nabc");
    EXPECT_EQ(scene["note"]["selection"], nlohmann::json::array({6, 0}));
    EXPECT_EQ(scene["notes"].at(0)["uuid"], testbed.noteUUID());
}

TEST(PageServer, ServesAFewEventStreamsAtOnceTheOldestTakenOverAndEverythingElseMeanwhile) {
    SessionTestbed testbed(pageNote());
    PageServer page(testbed.core(), testbed.loop(), 0, {.streams = 4});
    std::string head = " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(page.port()) + "\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> tabs;
    for (size_t opened = 0; opened < moreThanItsThreads(); ++opened) {
        auto& tab = *tabs.emplace_back(std::make_unique<RawConnection>(page.port()));
        ASSERT_TRUE(tab.send("GET /events?token=" + page.token() + head)) << opened;
        ASSERT_TRUE(tab.receives("data: {")) << "tab " << opened << " got no scene";
    }
    for (size_t tab = 0; tab < tabs.size(); ++tab) {
        bool replaced = tab + 4 < tabs.size();
        if (!replaced) continue;
        EXPECT_TRUE(tabs[tab]->receives("event: replaced\ndata:\n\n")) << tab;
        EXPECT_TRUE(tabs[tab]->closesItself()) << tab;
    }

    httplib::Client client("127.0.0.1", page.port());
    client.set_read_timeout(std::chrono::seconds(30));
    auto shown = client.Get("/?token=" + page.token());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->status, 200);
    auto called = whileServing(testbed, [&] {
        return client.Post("/call?token=" + page.token(), R"({"id": 1, "call": "hands.type", "arguments": {"text": "x"}})",
                           "application/json");
    });
    ASSERT_TRUE(called);
    EXPECT_EQ(called->body, R"({"id":1,"value":null})");
    // The four newest still stream: the change shows on each.
    for (size_t tab = tabs.size() - 4; tab < tabs.size(); ++tab) {
        EXPECT_FALSE(tabs[tab]->closed()) << tab;
        EXPECT_TRUE(tabs[tab]->receives("周报\\nx")) << tab;
    }
}

TEST(PageServer, PeersSlowToSendTheirRequestsHoldNobodyElseUp) {
    SessionTestbed testbed(pageNote());
    // Time enough that none of them is cut off while the test looks.
    PageServer page(testbed.core(), testbed.loop(), 0, {.head = std::chrono::minutes(2), .body = std::chrono::minutes(2)});
    std::string host = "Host: 127.0.0.1:" + std::to_string(page.port()) + "\r\n";
    // Without the token, sending a header line now and then; and one with it, sending its body as slowly.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (size_t opened = 0; opened < moreThanItServesAtOnce(); ++opened) {
        auto& peer = *slow.emplace_back(std::make_unique<RawConnection>(page.port()));
        ASSERT_TRUE(peer.send("GET / HTTP/1.1\r\n" + host));
    }
    auto& body = *slow.emplace_back(std::make_unique<RawConnection>(page.port()));
    ASSERT_TRUE(body.send("POST /call?token=" + page.token() + " HTTP/1.1\r\n" + host + "Content-Length: 1000\r\n\r\n{"));

    auto shown = std::async(std::launch::async, [&] {
        httplib::Client client("127.0.0.1", page.port());
        client.set_read_timeout(std::chrono::seconds(30));
        return client.Get("/?token=" + page.token());
    });
    // The peers go on sending while the page is asked for, as they would to hold it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (shown.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready && std::chrono::steady_clock::now() < deadline)
        for (auto& peer : slow) peer->send(peer.get() == &body ? " " : "X-Slow: 1\r\n");
    ASSERT_EQ(shown.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the page got no answer";
    auto answer = shown.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    for (size_t peer = 0; peer < slow.size(); ++peer) {
        slow[peer]->readFor(std::chrono::milliseconds(0));
        EXPECT_FALSE(slow[peer]->closed()) << peer;
    }
}

TEST(PageServer, AKeptConnectionIsServedRequestAfterRequestAlsoWhenTheyComeInOneGo) {
    SessionTestbed testbed(pageNote());
    PageServer page(testbed.core(), testbed.loop());
    std::string get = "GET /keyboard?token=" + page.token() + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(page.port()) + "\r\n";
    RawConnection peer(page.port());
    ASSERT_TRUE(peer.send(get + "\r\n" + get + "\r\n" + get));
    ASSERT_TRUE(peer.receives("\"codes\""));
    peer.send("Connection: close\r\n\r\n");
    ASSERT_TRUE(peer.closesItself());
    size_t answers = 0;
    for (size_t at = peer.received().find("HTTP/1.1 200 OK"); at != std::string::npos; at = peer.received().find("HTTP/1.1 200 OK", at + 1))
        ++answers;
    EXPECT_EQ(answers, 3u) << peer.received();
}

TEST(PageServer, CutsOffPeersThatTakeLongerThanTheirTimeToSendAHeadOrABody) {
    SessionTestbed testbed(pageNote());
    PageServer page(testbed.core(), testbed.loop(), 0, {.head = std::chrono::milliseconds(300), .body = std::chrono::milliseconds(300)});
    std::string host = "Host: 127.0.0.1:" + std::to_string(page.port()) + "\r\n";
    RawConnection head(page.port());
    RawConnection body(page.port());
    ASSERT_TRUE(head.send("GET / HTTP/1.1\r\n"));
    ASSERT_TRUE(body.send("POST /call?token=" + page.token() + " HTTP/1.1\r\n" + host + "Content-Length: 1000\r\n\r\n{"));
    // A byte every 50 ms: no wait for a single read would ever run out.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(head.closed() && body.closed()) && std::chrono::steady_clock::now() < deadline) {
        head.send("X");
        body.send(" ");
        head.readFor(std::chrono::milliseconds(25));
        body.readFor(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(head.closed());
    EXPECT_TRUE(body.closed());
}

TEST(PageServer, RefusesABodyLongerThanItsLimitUnreadAndOneWhoseLengthIsNotSaidFirst) {
    SessionTestbed testbed(pageNote());
    PageServer page(testbed.core(), testbed.loop(), 0, {.bodyBytes = 64});
    std::string start = "POST /call?token=" + page.token() + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(page.port()) + "\r\n";
    struct Case {
        const char* name;
        std::string request;
        std::string answer;
    };
    for (const auto& [name, request, answer] : std::vector<Case>{
             {"300 MB said, none sent", start + "Content-Length: 300000000\r\n\r\n",
              "HTTP/1.1 413 Payload Too Large\r\n"},
             {"one byte over", start + "Content-Length: 65\r\n\r\n" + std::string(65, ' '), "HTTP/1.1 413 "},
             {"more than a number holds", start + "Content-Length: 99999999999999999999999\r\n\r\n", "HTTP/1.1 413 "},
             {"in chunks", start + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "HTTP/1.1 411 "},
             {"no length", start + "\r\n{}", "HTTP/1.1 411 "},
         }) {
        RawConnection peer(page.port());
        ASSERT_TRUE(peer.send(request)) << name;
        // Answered at once, and the connection closed: what is left of the body is no request.
        EXPECT_TRUE(peer.closesItself()) << name;
        EXPECT_TRUE(peer.received().starts_with(answer)) << name << ": " << peer.received();
        EXPECT_NE(peer.received().find("Cache-Control: no-store\r\n"), std::string::npos) << name;
    }
    RawConnection over(page.port());
    over.send(start + "Content-Length: 300000000\r\n\r\n");
    ASSERT_TRUE(over.closesItself());
    EXPECT_TRUE(over.received().ends_with("\r\n\r\nrequest body larger than 64 bytes\n")) << over.received();

    // A call line as long as the limit is served.
    std::string line = R"({"id": 2, "call": "hands.type", "arguments": {"text": "y"}})";
    line += std::string(64 - line.size(), ' ');
    httplib::Client client("127.0.0.1", page.port());
    auto called = whileServing(testbed, [&] { return client.Post("/call?token=" + page.token(), line, "application/json"); });
    ASSERT_TRUE(called);
    EXPECT_EQ(called->body, R"({"id":2,"value":null})");
}
