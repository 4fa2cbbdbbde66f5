// The session's page server: who it serves, and the page's hands reaching the session core.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <string>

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

}  // namespace

TEST(PageServer, ServesOnlyRequestsWithItsTokenAndALoopbackHostOfItsPortAndNeverAddsCORSHeaders) {
    SessionTestbed testbed(pageNote());
    PageServer page(testbed.core(), testbed.loop());
    std::string port = std::to_string(page.port());
    std::string token = page.token();
    std::string wrongToken(token.size(), token[0] == 'a' ? 'b' : 'a');
    struct Case {
        std::string method;
        std::string path;
        std::string host;
        int status;
    };
    std::string own = "127.0.0.1:" + port;
    for (const auto& [method, path, host, status] : std::vector<Case>{
             {"GET", "/?token=" + token, own, 200},
             {"GET", "/?token=" + token, "localhost:" + port, 200},
             {"GET", "/page.js?token=" + token, own, 200},
             {"GET", "/keyboard?token=" + token, own, 200},
             {"GET", "/", own, 403},
             {"GET", "/?token=", own, 403},
             {"GET", "/?token=" + wrongToken, own, 403},
             {"GET", "/?token=" + token + "0", own, 403},
             {"GET", "/?token=" + token.substr(1), own, 403},
             {"GET", "/page.js", own, 403},
             {"GET", "/events", own, 403},
             {"POST", "/call", own, 403},
             {"OPTIONS", "/call", own, 403},
             // A site whose name was rebound to 127.0.0.1 sends its own name.
             {"GET", "/?token=" + token, "attacker.example:" + port, 403},
             {"GET", "/?token=" + token, "127.0.0.1", 403},
             {"GET", "/?token=" + token, "127.0.0.1:1" + port, 403},
             {"GET", "/?token=" + token, "[::1]:" + port, 403},
         }) {
        httplib::Client client("127.0.0.1", page.port());
        httplib::Request request;
        request.method = method;
        request.path = path;
        request.headers = {{"Host", host}, {"Origin", "http://attacker.example"}};
        auto result = client.send(request);
        ASSERT_TRUE(result) << method << " " << path << " " << host;
        EXPECT_EQ(result->status, status) << method << " " << path << " " << host;
        for (const auto& [name, value] : result->headers)
            EXPECT_FALSE(name.starts_with("Access-Control-")) << method << " " << path << " " << host;
    }
    EXPECT_TRUE(page.address().ends_with(":" + port + "/?token=" + token));
}

TEST(PageServer, TheHandsCallsOfThePageReachTheSessionAndTheStreamShowsTheChange) {
    SessionTestbed testbed(pageNote());
    PageServer page(testbed.core(), testbed.loop());
    httplib::Client client("127.0.0.1", page.port());
    std::string query = "?token=" + page.token();
    auto post = [&](std::string line) {
        auto result = whileServing(testbed, [&] { return client.Post("/call" + query, line, "application/json"); });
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
