#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <vector>

#include "IPC/IPCClient.h"
#include "IPC/IPCSocket.h"
#include "IPC/RequestStop.h"
#include "Platform/Log.h"
#include "Tests/IPC/ScriptedServer.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/Gate.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/ReadBack.h"

namespace velloran {
namespace {

using testing::ScriptedServer;

// A raw connection that sends bytes as given and reads whatever comes back.
class RawConnection {
public:
    explicit RawConnection(const std::filesystem::path& socket) : socket_(UnixSocket::connectTo(socket, 10)) {}
    bool connected() const { return socket_.isOpen(); }
    void send(std::string_view bytes) { IPCSocket::writeAll(fd_, bytes); }
    void closeSending() { shutdown(fd_, SHUT_WR); }
    // Reads until `lines` newlines have arrived or the server closes.
    std::string readLines(size_t lines) {
        std::string text;
        char buffer[4096];
        while (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) < lines) {
            ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            text.append(buffer, static_cast<size_t>(got));
        }
        return text;
    }
    bool closedByServer() {
        char byte;
        return recv(fd_, &byte, 1, 0) == 0;
    }
    bool answered(double seconds) { return IPCSocket::waitReadable(fd_, seconds); }
    // Everything until the server closes, or its read time-out passes.
    std::string readAll() {
        std::string text;
        char buffer[65536];
        ssize_t got;
        while ((got = recv(fd_, buffer, sizeof buffer, 0)) > 0) text.append(buffer, static_cast<size_t>(got));
        return text;
    }
    // Whether the server closes the connection within `seconds`, without reading what it sent.
    bool closedWithin(double seconds) {
        pollfd entry{fd_, POLLRDHUP, 0};
        return poll(&entry, 1, static_cast<int>(seconds * 1000)) > 0 && (entry.revents & (POLLHUP | POLLRDHUP));
    }

private:
    FileDescriptor socket_;
    int fd_ = socket_.get();
};

std::string request(const std::string& id, const std::string& method = "app.status") {
    return R"({"jsonrpc":"2.0","id":")" + id + R"(","method":")" + method + "\"}\n";
}

std::string answer(const std::string& id) { return R"({"id":")" + id + R"(","jsonrpc":"2.0","result":{}})" "\n"; }

// An application whose notes.get requests, once begun, wait until the test lets them go.
struct GatedGets {
    Gate entered, release;
    ScriptedServer::Reply handler() {
        return [this](IPCMethod method, const IPCParams&) {
            if (method == IPCMethod::get) {
                entered.open();
                release.wait();
            }
            return IPCResult{};
        };
    }
};

TEST(IPCServerTest, FramesRequestLinesHoweverTheyArrive) {
    ScriptedServer app;
    RawConnection connection(app.socket());
    ASSERT_TRUE(connection.connected());

    connection.send(request("a") + request("b"));
    EXPECT_EQ(connection.readLines(2), answer("a") + answer("b"));

    std::string split = request("c");
    connection.send(split.substr(0, 10));
    connection.send(split.substr(10));
    EXPECT_EQ(connection.readLines(1), answer("c"));

    // Long lines grow across reads; empty lines are skipped; a blank line is not JSON.
    std::string longID(6000, 'x');
    connection.send("\n\n" + request(longID) + "  \n");
    std::string replies = connection.readLines(2);
    EXPECT_EQ(replies.substr(0, answer(longID).size()), answer(longID));
    EXPECT_NE(replies.find("请求不是合法的 JSON。"), std::string::npos);
    EXPECT_EQ(app.requests().size(), 4u);
}

TEST(IPCServerTest, ALineLongerThanTheCapIsRefusedHoweverSlowlyItComes) {
    ScriptedServer app(nullptr, {.lineBytes = 1000});
    std::string id(1000 - request("").size() + 1, 'x');
    ASSERT_EQ(request(id).size(), 1001u);  // 1000 bytes and the newline
    RawConnection connection(app.socket());
    connection.send(request(id));
    EXPECT_EQ(connection.readLines(1), answer(id));

    connection.send(request(std::string(1000, 'y')));
    EXPECT_NE(connection.readLines(1).find("请求太长。"), std::string::npos);
    EXPECT_TRUE(connection.closedByServer());

    // Sent whole, a line far past the cap is read to its end before the connection closes.
    RawConnection flooding(app.socket());
    flooding.send(request(std::string(1'000'000, 'w')));
    EXPECT_NE(flooding.readLines(1).find("请求太长。"), std::string::npos);
    EXPECT_TRUE(flooding.closedByServer());

    // A byte at a time into a line that never ends: held to the same cap, not kept without bound.
    RawConnection trickling(app.socket());
    std::string reply;
    for (int sent = 0; sent <= 1100 && reply.empty(); ++sent) {
        trickling.send("z");
        if (sent == 1000) reply = trickling.readLines(1);
    }
    EXPECT_NE(reply.find("请求太长。"), std::string::npos);
    EXPECT_TRUE(trickling.closedByServer());
    EXPECT_EQ(app.requests().size(), 1u);
}

// A request waits its turn for a serving thread, however many are taken, and is not refused for it.
TEST(IPCServerTest, AWholeRequestWaitsItsTurnForAServingThread) {
    GatedGets gets;
    ScriptedServer app(gets.handler(), {.servingThreads = 1});
    RawConnection holding(app.socket());
    holding.send(request("slow", "notes.get"));
    ASSERT_TRUE(gets.entered.wait());

    RawConnection waiting(app.socket());
    waiting.send(request("next"));
    EXPECT_FALSE(waiting.answered(0.2));
    gets.release.open();
    EXPECT_EQ(holding.readLines(1), answer("slow"));
    EXPECT_EQ(waiting.readLines(1), answer("next"));
}

// Clients that send half a request and wait take no place of one that is ready. A request is cut only after
// as long as its bound without a byte: one that keeps coming, however slowly, is served whole.
TEST(IPCServerTest, ARequestIsCutOnlyWhenItStopsComing) {
    ManualClock clock;
    ScriptedServer app(nullptr, {}, clock);
    const std::string half = R"({"jsonrpc":"2.0","id":1,"method":"notes.se)";
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (size_t at = 0; at < IPCServer::Limits{}.servingThreads + 16; ++at) {
        stalled.push_back(std::make_unique<RawConnection>(app.socket()));
        stalled.back()->send(half);
    }
    IPCParams search;
    search.query = "x";
    EXPECT_NO_THROW(IPCClient(app.socket()).call(IPCMethod::search, search, 10));

    // A byte every 4 s for 40 s, twice as long as the bound gives a request with no byte.
    RawConnection trickling(app.socket());
    std::string slow = request("slow");
    for (size_t at = 0; at < slow.size(); ++at) {
        trickling.send(slow.substr(at, 1));
        if (at % (slow.size() / 10) == 0) clock.advance(4);
    }
    EXPECT_EQ(trickling.readLines(1), answer("slow"));

    clock.advance(5);
    for (auto& connection : stalled) {
        EXPECT_NE(connection->readLines(1).find("请求发到一半停了 5 秒，连接已关闭。"), std::string::npos);
        EXPECT_TRUE(connection->closedByServer());
    }
    EXPECT_EQ(app.requests().size(), 2u);
}

// A connection between requests, with nothing of a next one sent, is closed unanswered once idle too long;
// a request that took its time to be served does not count against the one after it.
TEST(IPCServerTest, AnIdleConnectionIsClosedUnanswered) {
    ManualClock clock;
    GatedGets gets;
    ScriptedServer app(gets.handler(), {}, clock);
    RawConnection connection(app.socket());
    connection.send(request("slow", "notes.get"));
    ASSERT_TRUE(gets.entered.wait());
    clock.advance(120);
    gets.release.open();
    EXPECT_EQ(connection.readLines(1), answer("slow"));
    clock.advance(59);
    connection.send(request("next"));
    EXPECT_EQ(connection.readLines(1), answer("next"));
    clock.advance(60);
    EXPECT_TRUE(connection.closedByServer());
}

// When every place is taken, the connection silent longest makes room for a newcomer: a flood of silent
// connections shuts no one out. Between requests it is closed unanswered; in the middle of one it hears why.
TEST(IPCServerTest, PlacesGoToThoseWhoUseThem) {
    ManualClock clock;
    ScriptedServer app(nullptr, {.places = 3}, clock);
    // Each answered once, so that the server has taken it, then silent from that moment on.
    auto silent = [&](const std::string& id, const std::string& more = "") {
        auto connection = std::make_unique<RawConnection>(app.socket());
        // The rest of it read with the request, before the answer.
        connection->send(request(id) + more);
        EXPECT_EQ(connection->readLines(1), answer(id));
        clock.advance(1);
        return connection;
    };
    auto oldest = silent("oldest");
    auto halfSent = silent("half", R"({"jsonrpc":"2.0","id":"h)");
    auto newest = silent("newest");

    RawConnection first(app.socket());
    first.send(request("first"));
    EXPECT_EQ(first.readLines(1), answer("first"));
    EXPECT_TRUE(oldest->closedByServer());

    clock.advance(1);
    RawConnection second(app.socket());
    second.send(request("second"));
    EXPECT_EQ(second.readLines(1), answer("second"));
    EXPECT_NE(halfSent->readLines(1).find("Quorvel 正忙：同时打开的连接太多。请稍后再试。"), std::string::npos);
    EXPECT_TRUE(halfSent->closedByServer());
    newest->send(request("still"));
    EXPECT_EQ(newest->readLines(1), answer("still"));
}

// Clients that send many requests and never read their answers take no serving thread from a client
// that is ready: answers wait for their clients on the event loop, not on the thread that made them.
TEST(IPCServerTest, ClientsThatNeverReadHoldNoServingThread) {
    ManualClock clock;
    ScriptedServer app(nullptr, {.servingThreads = 2}, clock);
    std::string many;
    for (int at = 0; at < 3000; ++at) many += request(std::to_string(at));
    std::vector<std::unique_ptr<RawConnection>> unread;
    for (int at = 0; at < 4; ++at) {
        unread.push_back(std::make_unique<RawConnection>(app.socket()));
        unread.back()->send(many);
    }
    IPCParams search;
    search.query = "x";
    EXPECT_NO_THROW(IPCClient(app.socket()).call(IPCMethod::search, search, 10));
    // Taking nothing of their answers for the send time, they are closed: once an answer waits.
    for (auto& connection : unread) {
        EXPECT_TRUE(eventually([&] {
            clock.advance(10);
            return connection->closedWithin(0.05);
        }));
        std::string answers = connection->readAll();
        EXPECT_LT(std::count(answers.begin(), answers.end(), '\n'), 3000);
    }
}

// What waits unread is bounded per connection: past the hard size the connection closes at once, past the
// soft size once that has lasted the soft time, and an answer its client takes nothing of for the send
// time closes it too, stopping the request in service.
TEST(IPCServerTest, UnreadAnswersAreBoundedPerConnection) {
    const std::string big(4'000'000, 'b');
    struct Case {
        const char* name;
        IPCServer::Limits limits;
        double after;      // seconds the clock moves before the connection is to be closed
        bool startsNext;   // whether the next request is served meanwhile, to be stopped by the close
    };
    const Case cases[] = {
        {"hard", {.unreadHard = 1024 * 1024, .unreadSoft = 512 * 1024}, 0, false},
        {"soft", {.unreadHard = 16 * 1024 * 1024, .unreadSoft = 1024 * 1024, .softTime = std::chrono::seconds(5)}, 5, false},
        {"send", {.sendTime = std::chrono::seconds(10), .unreadHard = 16 * 1024 * 1024, .unreadSoft = 8 * 1024 * 1024}, 10, true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        ManualClock clock;
        Gate waiting, stopped;
        ScriptedServer app(
            [&](IPCMethod method, const IPCParams&) {
                IPCResult result;
                if (method == IPCMethod::get) {
                    result.notice = big;
                } else if (method == IPCMethod::search) {
                    waiting.open();
                    if (eventually([] { return RequestStop::requested(); })) stopped.open();
                }
                return result;
            },
            each.limits, clock);
        RawConnection connection(app.socket());
        connection.send(request("big", "notes.get") + request("after", "notes.search"));
        // Timed from the first bytes of the answer on.
        ASSERT_TRUE(connection.answered(20));
        if (each.after > 0) {
            clock.advance(each.after - 0.5);
            EXPECT_FALSE(connection.closedWithin(0.1));
            clock.advance(0.5);
        }
        EXPECT_TRUE(connection.closedWithin(20));
        std::string taken = connection.readAll();
        EXPECT_EQ(taken.find('\n'), std::string::npos) << "a whole answer was left to take";
        // Only below the soft size does the next request start, and closing stops it.
        if (each.startsNext) {
            EXPECT_TRUE(waiting.wait());
            EXPECT_TRUE(stopped.wait());
        }
    }
}

// A refusal to a client whose socket is full of answers it has not read waits behind them: nobody else
// waits for it meanwhile, and the client that reads at last finds its answers whole, then why it was cut.
TEST(IPCServerTest, ARefusalToAClientThatDoesNotReadHoldsNoOneUp) {
    ManualClock clock;
    const std::string big(1'000'000, 'b');
    ScriptedServer app(
        [&](IPCMethod method, const IPCParams&) {
            IPCResult result;
            if (method == IPCMethod::get) result.notice = big;
            return result;
        },
        {.unreadHard = 16 * 1024 * 1024, .unreadSoft = 8 * 1024 * 1024}, clock);
    RawConnection full(app.socket());
    full.send(request("big", "notes.get") + R"({"jsonrpc":"2.0","id":"half","method":"notes.se)");
    ASSERT_TRUE(full.answered(20));
    // Its half-sent request stops coming: it is refused into a socket that takes nothing more.
    clock.advance(5);

    RawConnection other(app.socket());
    other.send(request("other"));
    EXPECT_EQ(other.readLines(1), answer("other"));

    std::string taken = full.readAll();
    size_t firstEnd = taken.find('\n');
    ASSERT_NE(firstEnd, std::string::npos);
    EXPECT_NE(taken.substr(0, firstEnd).find(big), std::string::npos);
    EXPECT_NE(taken.find("请求发到一半停了 5 秒，连接已关闭。", firstEnd), std::string::npos);
    EXPECT_EQ(std::count(taken.begin(), taken.end(), '\n'), 2);
}

// Out of descriptors, accept fails; the server waits and accepts again once some are free.
TEST(IPCServerTest, KeepsAcceptingAfterRunningOutOfDescriptors) {
    ScriptedServer app;
    auto log = std::make_shared<MemoryLogSink>();
    Log::addSink(log);
    // The sanitizer checks a dynamic type through a pipe the first time it meets it; with no descriptor
    // left that check would fail, so the sink is written to and read, and one connection served, first.
    Log::info("service", "before");
    ASSERT_TRUE(log->contains("before"));
    {
        RawConnection first(app.socket());
        first.send(request("first"));
        ASSERT_EQ(first.readLines(1), answer("first"));
    }
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    struct Restore {
        rlimit limit;
        std::shared_ptr<MemoryLogSink> log;
        ~Restore() {
            setrlimit(RLIMIT_NOFILE, &limit);
            Log::removeSink(log);
        }
    } restore{original, log};
    rlimit low = original;
    low.rlim_cur = std::min<rlim_t>(original.rlim_cur, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

    // Every free descriptor taken, then one given back for the client's own socket.
    std::vector<FileDescriptor> filler;
    for (;;) {
        FileDescriptor fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!fd) break;
        filler.push_back(std::move(fd));
    }
    ASSERT_EQ(errno, EMFILE);
    filler.pop_back();
    RawConnection connection(app.socket());
    ASSERT_TRUE(connection.connected());
    connection.send(request("late"));
    EXPECT_TRUE(eventually([&] { return log->contains("本地连接暂时无法接收"); }));

    filler.clear();
    EXPECT_EQ(connection.readLines(1), answer("late"));
    EXPECT_TRUE(app.server().isRunning());
}

TEST(IPCServerTest, PartialLineAtCloseIsDroppedUnanswered) {
    ScriptedServer app;
    RawConnection connection(app.socket());
    std::string line = request("a");
    connection.send(line.substr(0, line.size() - 1));
    connection.closeSending();
    EXPECT_TRUE(connection.closedByServer());
    EXPECT_TRUE(app.requests().empty());
}

TEST(IPCServerTest, DepartedClientDoesNotDisturbOthers) {
    GatedGets gets;
    ScriptedServer app(gets.handler());
    {
        RawConnection leaving(app.socket());
        leaving.send(request("slow", "notes.get"));
        ASSERT_TRUE(gets.entered.wait());
    }
    gets.release.open();
    RawConnection staying(app.socket());
    staying.send(request("b"));
    EXPECT_EQ(staying.readLines(1), answer("b"));
}

// The work for a client that closed its connection learns of it while it runs; a client that only
// closed its sending side still waits for its answer, and gets it.
TEST(IPCServerTest, ARequestLearnsThatItsClientHasGoneButNotOfAHalfClose) {
    Gate halfEntered, goneEntered, release, goneSeen;
    std::atomic<bool> halfStopped = false;
    ScriptedServer app([&](IPCMethod, const IPCParams& params) {
        if (params.id == "half") {
            halfEntered.open();
            release.wait();
            halfStopped = RequestStop::requested();
        } else if (params.id == "gone") {
            goneEntered.open();
            if (eventually([] { return RequestStop::requested(); })) goneSeen.open();
            EXPECT_THROW(RequestStop::check(), IPCFailure);
        }
        return IPCResult{};
    });
    auto getting = [](const std::string& id) {
        return R"({"jsonrpc":"2.0","id":"1","method":"notes.get","params":{"id":")" + id + "\"}}\n";
    };
    RawConnection half(app.socket());
    half.send(getting("half"));
    ASSERT_TRUE(halfEntered.wait());
    half.closeSending();
    {
        RawConnection gone(app.socket());
        gone.send(getting("gone"));
        ASSERT_TRUE(goneEntered.wait());
    }
    // Both connections are watched together: the half-close, made first, would have been seen by now.
    ASSERT_TRUE(goneSeen.wait());
    release.open();
    EXPECT_EQ(half.readLines(1), answer("1"));
    EXPECT_FALSE(halfStopped);
    // Outside a request nothing is stopped.
    EXPECT_FALSE(RequestStop::requested());
}

// What the connections hold together is bounded: past it a connection is told the application is busy,
// and the bytes of a request count until it is answered.
TEST(IPCServerTest, RequestBytesHeldAtOnceAreBounded) {
    GatedGets gets;
    ScriptedServer app(gets.handler(), {.lineBytes = 1500, .heldBytes = 2000});
    std::string big = R"({"jsonrpc":"2.0","id":")" + std::string(1200, 'x') + R"(","method":"notes.get"})" "\n";
    RawConnection holding(app.socket());
    holding.send(big);
    ASSERT_TRUE(gets.entered.wait());

    RawConnection refused(app.socket());
    refused.send(request(std::string(1000, 'y')));
    EXPECT_NE(refused.readLines(1).find(R"("data":{"code":"BUSY","message":"Quorvel 正忙：同时收到的请求太大。请稍后再试。"})"),
              std::string::npos);
    EXPECT_TRUE(refused.closedByServer());

    gets.release.open();
    EXPECT_NE(holding.readLines(1).find(std::string(1200, 'x')), std::string::npos);
    RawConnection next(app.socket());
    next.send(request(std::string(1000, 'z')));
    EXPECT_EQ(next.readLines(1), answer(std::string(1000, 'z')));
}

TEST(IPCServerTest, SocketFileIsPrivateAndRemovedOnStop) {
    ScratchFolder folder;
    auto socket = folder.path() / "Library" / "Velloran" / "ipc.sock";
    IPCServer server(socket, [](IPCMethod, const IPCParams&) { return IPCResult{}; });
    server.start();
    struct stat info {};
    ASSERT_EQ(stat(socket.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(socket.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(socket.parent_path().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    server.stop();
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_FALSE(server.isRunning());
    server.stop();

    // A stopped server starts again on the same path.
    server.start();
    RawConnection connection(socket);
    connection.send(request("again"));
    EXPECT_EQ(connection.readLines(1), answer("again"));
}

TEST(IPCServerTest, ReplacesOnlyAStaleSocket) {
    ScratchFolder folder;
    auto path = folder.path() / "ipc.sock";
    auto handler = [](IPCMethod, const IPCParams&) { return IPCResult{}; };

    // A socket file left behind by a server that is gone.
    IPCSocket::listenOn(path).reset();
    IPCServer first(path, handler);
    EXPECT_NO_THROW(first.start());

    // A live server is not pushed aside.
    IPCServer second(path, handler);
    EXPECT_THROW(second.start(), IPCFailure);
    EXPECT_TRUE(first.isRunning());
    RawConnection connection(path);
    connection.send(request("live"));
    EXPECT_EQ(connection.readLines(1), answer("live"));
    first.stop();

    // Anything but a socket stays, links are not followed.
    auto target = folder.path() / "precious.txt";
    std::ofstream(target) << "keep";
    std::filesystem::create_symlink(target, path);
    EXPECT_THROW(second.start(), IPCFailure);
    std::filesystem::remove(path);
    std::ofstream(path) << "keep";
    EXPECT_THROW(second.start(), IPCFailure);
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

TEST(IPCServerTest, StopRemovesOnlyTheSocketItBound) {
    ScratchFolder folder;
    auto path = folder.path() / "ipc.sock";
    auto handler = [](IPCMethod, const IPCParams&) { return IPCResult{}; };

    // The user put a file of their own where the socket was.
    IPCServer first(path, handler);
    first.start();
    std::filesystem::remove(path);
    std::ofstream(path) << "keep";
    first.stop();
    ASSERT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(readBack(path), "keep");
    std::filesystem::remove(path);

    // Another server took the path over: it goes on serving.
    first.start();
    std::filesystem::remove(path);
    IPCServer second(path, handler);
    second.start();
    first.stop();
    RawConnection connection(path);
    connection.send(request("second"));
    EXPECT_EQ(connection.readLines(1), answer("second"));
}

TEST(IPCServerTest, RefusesOverlongPathWithoutCreatingAnything) {
    ScratchFolder folder;
    auto path = folder.path() / "sub";
    std::string name(104 - path.string().size() - 1, 's');
    path /= name;
    ASSERT_EQ(path.string().size(), 104u);
    IPCServer server(path, [](IPCMethod, const IPCParams&) { return IPCResult{}; });
    try {
        server.start();
        FAIL();
    } catch (const IPCFailure& failure) {
        EXPECT_EQ(failure, IPCFailure("INVALID_ARGUMENT", "socket 路径太长。"));
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "sub"));
}

// A stop tells the request in service to stop and lets its answer go out; connections between requests
// are closed.
TEST(IPCServerTest, StopTellsTheRequestInHandAndLetsItsAnswerOut) {
    Gate entered;
    std::atomic<bool> told = false;
    ScratchFolder folder;
    IPCServer server(folder.path() / "ipc.sock", [&](IPCMethod method, const IPCParams&) {
        if (method == IPCMethod::get) {
            entered.open();
            told = eventually([] { return RequestStop::requested(); });
        }
        return IPCResult{};
    });
    server.start();
    RawConnection idle(server.socketURL());
    idle.send(request("idle"));
    ASSERT_EQ(idle.readLines(1), answer("idle"));
    RawConnection connection(server.socketURL());
    connection.send(request("inflight", "notes.get"));
    ASSERT_TRUE(entered.wait());
    EXPECT_TRUE(server.stop(Clock::system().monotonicNow() + std::chrono::seconds(20)));
    EXPECT_TRUE(told);
    EXPECT_EQ(connection.readLines(1), answer("inflight"));
    EXPECT_TRUE(connection.closedByServer());
    EXPECT_TRUE(idle.closedByServer());
    EXPECT_TRUE(server.stop());
}

// A quit does not wait on a request stuck in a call that blocks: stop() gives up on it after its bound,
// with the socket file gone, new clients refused and its connection closed; the request's thread ends
// with the server.
TEST(IPCServerTest, StopDoesNotWaitPastItsBoundForAStuckRequest) {
    Gate entered, release;
    ScratchFolder folder;
    auto server = std::make_unique<IPCServer>(
        folder.path() / "ipc.sock",
        [&](IPCMethod, const IPCParams&) {
            entered.open();
            release.wait();
            return IPCResult{};
        },
        IPCServer::Limits{.stopWait = std::chrono::milliseconds(100)});
    server->start();
    RawConnection stuck(server->socketURL());
    stuck.send(request("stuck"));
    ASSERT_TRUE(entered.wait());
    EXPECT_FALSE(server->stop());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "ipc.sock"));
    EXPECT_FALSE(RawConnection(folder.path() / "ipc.sock").connected());
    // Its connection was closed at the deadline; its thread is waited for as the server goes.
    EXPECT_TRUE(stuck.closedByServer());
    std::thread destroying([&] { server.reset(); });
    release.open();
    destroying.join();
}

// Other users are refused even when the socket's mode would let them connect.
TEST(IPCServerTest, ServesOnlyTheSameUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ScriptedServer app;
    chmod(app.socket().parent_path().c_str(), 0755);
    chmod(app.socket().c_str(), 0666);
    std::string line = request("intruder");
    std::filesystem::path path = app.socket();

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        FileDescriptor connection = UnixSocket::connectTo(path, 10);
        if (!connection) _exit(11);
        ssize_t ignored = send(connection.get(), line.data(), line.size(), MSG_NOSIGNAL);
        (void)ignored;
        char byte;
        _exit(recv(connection.get(), &byte, 1, 0) > 0 ? 12 : 0);  // no answer, only the close
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(app.requests().empty());

    RawConnection owner(app.socket());
    owner.send(request("owner"));
    EXPECT_EQ(owner.readLines(1), answer("owner"));
}

}  // namespace
}  // namespace velloran
