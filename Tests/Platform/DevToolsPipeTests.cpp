/*
 * Tests DevToolsPipe over two real pipes, with a thread of the test as the browser. Messages are
 * JSON, each ended by a zero byte; Peer splits and writes them on the browser's side while the
 * test's thread sends, calls and waits. Replies are matched to calls by id, and messages without
 * an id go to the event handler. Deadlines here are real time, not a manual clock.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Platform/DevToolsPipe.h"

using namespace velloran;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// The browser's side of the two pipes, played by a thread of the test.
struct Peer {
    Pipe commands = Pipe::make();
    Pipe replies = Pipe::make();
    // Declared after both pipes because it takes one end of each: the write end of `commands` and
    // the read end of `replies`. The other two ends stay with the browser's thread.
    DevToolsPipe pipe{std::move(commands.write), std::move(replies.read)};

    // Bytes read beyond the end of one message, kept for the next `readMessage`.
    std::string received;

    // Blocks until a whole message is in. End of file or a read error gives an empty string, which
    // `json::parse` refuses by throwing.
    std::string readMessage() {
        char buffer[65536];
        size_t end;
        while ((end = received.find('\0')) == std::string::npos) {
            ssize_t got = ::read(commands.read.get(), buffer, sizeof buffer);
            if (got <= 0) return {};
            received.append(buffer, static_cast<size_t>(got));
        }
        std::string message = received.substr(0, end);
        // Drops the zero byte too: from "ab\0cd" the message is "ab" and "cd" stays for the next
        // read.
        received.erase(0, end + 1);
        return message;
    }
    void write(const json& message) {
        std::string bytes = message.dump();
        bytes.push_back('\0');
        ASSERT_TRUE(writeAll(replies.write.get(), bytes));
    }
};

// Far longer than a passing test needs, so a slow machine does not fail it.
auto soon() { return DevToolsPipe::Clock::now() + 20s; }

}  // namespace

TEST(DevToolsPipe, ReturnsTheResultOfTheReplyWithItsIdAndHandsEventsOnInOrder) {
    Peer peer;
    std::vector<std::string> events;
    peer.pipe.setEventHandler([&](const json& event) { events.push_back(event["method"]); });
    std::thread browser([&] {
        auto sent = json::parse(peer.readMessage());
        EXPECT_EQ(sent["method"], "Fire.andForget");
        auto asked = json::parse(peer.readMessage());
        EXPECT_EQ(asked["method"], "Page.navigate");
        EXPECT_EQ(asked["params"]["url"], "about:blank");
        EXPECT_EQ(asked["sessionId"], "S1");
        peer.write({{"method", "First"}});
        // Answers the command nobody waits for, ahead of the awaited one; `call` must pass over it
        // and not return its result.
        peer.write({{"id", sent["id"]}, {"result", {{"ignored", true}}}});
        peer.write({{"method", "Second"}});
        peer.write({{"id", asked["id"]}, {"sessionId", "S1"}, {"result", {{"loaderId", "L"}}}});
    });
    peer.pipe.send("Fire.andForget", json::object(), soon());
    auto result = peer.pipe.call("Page.navigate", {{"url", "about:blank"}}, soon(), "S1");
    browser.join();
    EXPECT_EQ(result, json({{"loaderId", "L"}}));
    EXPECT_EQ(events, (std::vector<std::string>{"First", "Second"}));
}

TEST(DevToolsPipe, AnErrorReplyASilentBrowserAndAClosedPipeEachThrow) {
    Peer peer;
    std::thread browser([&] {
        auto asked = json::parse(peer.readMessage());
        peer.write({{"id", asked["id"]}, {"error", {{"code", -32000}, {"message", "No target"}}}});
    });
    EXPECT_THROW(peer.pipe.call("Target.attachToTarget", json::object(), soon()), DevToolsError);
    browser.join();

    auto start = DevToolsPipe::Clock::now();
    // Nobody reads or answers this command. It is small enough to sit in the pipe, so the wait for
    // a reply is what runs out.
    EXPECT_THROW(peer.pipe.call("Page.enable", json::object(), start + 50ms), DevToolsError);
    EXPECT_GE(DevToolsPipe::Clock::now(), start + 50ms);

    // Closes the only write end, so the pipe reads as ended. The 20-second deadline is far off,
    // and the message checked below tells this failure from a time-out.
    peer.replies.write.reset();
    try {
        peer.pipe.waitUntil([] { return false; }, soon());
        FAIL() << "a closed pipe ended no wait";
    } catch (const DevToolsError& error) {
        EXPECT_STREQ(error.what(), "browser closed its pipe");
    }
}

TEST(DevToolsPipe, LongMessagesCrossBothWaysWhileEachSideIsBusyWriting) {
    // Each message is far larger than a pipe holds, and the browser writes its event before it reads
    // the command: the pipe must take in while it writes.
    Peer peer;
    std::string big(1 << 20, 'x');
    std::string seen;
    peer.pipe.setEventHandler([&](const json& event) { seen = event["params"]["text"]; });
    std::thread browser([&] {
        peer.write({{"method", "Big"}, {"params", {{"text", big}}}});
        auto asked = json::parse(peer.readMessage());
        // Sends back only the length the browser counted, which shows that the whole command
        // arrived.
        peer.write({{"id", asked["id"]}, {"result", {{"length", asked["params"]["text"].get<std::string>().size()}}}});
    });
    auto result = peer.pipe.call("Echo.length", {{"text", big}}, soon());
    browser.join();
    EXPECT_EQ(result["length"], big.size());
    EXPECT_EQ(seen.size(), big.size());
}
