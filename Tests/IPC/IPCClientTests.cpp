#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "IPC/IPCCancellation.h"
#include "IPC/IPCClient.h"
#include "IPC/IPCSocket.h"
#include "Tests/IPC/ScriptedServer.h"
#include "Tests/Support/Gate.h"

namespace velloran {
namespace {

using testing::ScriptedServer;

// Counts launches and can bring the application up when asked to launch it.
class FakeLauncher : public ApplicationLauncher {
public:
    explicit FakeLauncher(std::function<bool()> onLaunch) : onLaunch_(std::move(onLaunch)) {}
    bool launchInBackground() override {
        ++launches;
        return onLaunch_();
    }
    std::atomic<int> launches = 0;

private:
    std::function<bool()> onLaunch_;
};

// Accepts one connection, reads one request line and hands the connection to `script`.
class RawServer {
public:
    explicit RawServer(std::function<void(int)> script)
        : path_(folder_.path() / "raw.sock"), listen_(IPCSocket::listenOn(path_)) {
        thread_ = std::thread([this, script = std::move(script)] {
            FileDescriptor client(accept(listen_.get(), nullptr, nullptr));
            if (!client) return;
            UnixSocket::configure(client.get(), 10);
            std::string line;
            char byte;
            while (recv(client.get(), &byte, 1, 0) == 1 && byte != '\n') line += byte;
            script(client.get());
        });
    }
    ~RawServer() {
        shutdown(listen_.get(), SHUT_RDWR);
        thread_.join();
    }
    const std::filesystem::path& path() const { return path_; }

private:
    ScratchFolder folder_;
    std::filesystem::path path_;
    FileDescriptor listen_;
    std::thread thread_;
};

IPCFailure failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const IPCFailure& failure) {
        return failure;
    }
    return {};
}

const IPCFailure timedOut("READ_FAILED", "等待 Quorvel 响应超时。请稍后再试。");

TEST(IPCClientTest, CallsTheRunningApplication) {
    ScriptedServer app([](IPCMethod, const IPCParams&) {
        IPCResult result;
        result.status = IPCStatus{"0.22.2", true, true, "尚未检测", 4, false};
        return result;
    });
    IPCClient client(app.socket());
    EXPECT_FALSE(client.launchIfNeeded());
    IPCResult result = client.call(IPCMethod::status, {}, 1, 0.2);
    ASSERT_TRUE(result.status);
    EXPECT_EQ(result.status->indexCount, 4);
    ASSERT_EQ(app.requests().size(), 1u);
    EXPECT_EQ(app.requests()[0].first, IPCMethod::status);
}

TEST(IPCClientTest, BatchStopsAtTheFirstFailure) {
    ScriptedServer app([](IPCMethod method, const IPCParams&) -> IPCResult {
        if (method == IPCMethod::get) throw IPCFailure("NOT_FOUND", "找不到笔记。");
        return {};
    });
    IPCClient client(app.socket());
    EXPECT_EQ(failureOf([&] {
                  client.callAll({{IPCMethod::status, {}}, {IPCMethod::get, {}}, {IPCMethod::listTags, {}}}, 5);
              }),
              IPCFailure("NOT_FOUND", "找不到笔记。"));
    EXPECT_EQ(app.requests().size(), 2u);
    EXPECT_TRUE(client.callAll({}, 5).empty());
}

TEST(IPCClientTest, NoApplicationAndNoLaunchFailsAfterTheWait) {
    ScratchFolder folder;
    auto launcher = std::make_shared<FakeLauncher>([] { return true; });
    IPCClient client(folder.path() / "none.sock", false, launcher);
    EXPECT_EQ(failureOf([&] { client.call(IPCMethod::status, {}, 1, 0.2); }), IPCFailure::appNotRunning());
    EXPECT_EQ(launcher->launches, 0);
}

TEST(IPCClientTest, LaunchesOnceAndWaitsForTheSocket) {
    ScratchFolder folder;
    auto path = folder.path() / "ipc.sock";
    IPCServer server(path, [](IPCMethod, const IPCParams&) {
        IPCResult result;
        result.ok = true;
        return result;
    });
    auto launcher = std::make_shared<FakeLauncher>([&] {
        server.start();
        return true;
    });
    IPCClient client(path, true, launcher);
    EXPECT_EQ(client.call(IPCMethod::status, {}, 1, 0).ok, true);
    EXPECT_EQ(launcher->launches, 1);
}

TEST(IPCClientTest, LaunchThatCannotStartFailsAtOnce) {
    ScratchFolder folder;
    auto launcher = std::make_shared<FakeLauncher>([] { return false; });
    IPCClient client(folder.path() / "ipc.sock", true, launcher);
    EXPECT_EQ(failureOf([&] { client.call(IPCMethod::status, {}, 1, 0); }), IPCFailure::appNotRunning());
    EXPECT_EQ(launcher->launches, 1);
}

TEST(IPCClientTest, SocketAndLaunchRulesWithoutAnExplicitURL) {
    ScratchFolder home;
    ScopedEnv homeEnv("HOME", home.path().string());
    {
        ScopedEnv socket("VELLORAN_SOCKET", "/tmp/elsewhere.sock");
        ScopedEnv skip("VELLORAN_SKIP_LAUNCH", std::nullopt);
        IPCClient client(std::nullopt, true);
        EXPECT_EQ(client.socketURL(), "/tmp/elsewhere.sock");
        EXPECT_FALSE(client.launchIfNeeded());
    }
    {
        ScopedEnv socket("VELLORAN_SOCKET", "");
        ScopedEnv skip("VELLORAN_SKIP_LAUNCH", std::nullopt);
        IPCClient client;
        EXPECT_EQ(client.socketURL(), home.path() / "Library/Application Support/Velloran/ipc.sock");
        EXPECT_TRUE(client.launchIfNeeded());
        EXPECT_FALSE(IPCClient(std::nullopt, false).launchIfNeeded());
    }
    {
        ScopedEnv socket("VELLORAN_SOCKET", "");
        ScopedEnv skip("VELLORAN_SKIP_LAUNCH", "1");
        EXPECT_FALSE(IPCClient().launchIfNeeded());
    }
}

TEST(IPCClientTest, ReadsLongAnswersInPiecesAndIgnoresTrailingBytes) {
    std::string notice(10000, 'n');
    RawServer raw([&](int fd) {
        std::string line = R"({"jsonrpc":"2.0","result":{"notice":")" + notice + "\"}}\nextra";
        for (size_t at = 0; at < line.size(); at += 3000) IPCSocket::writeAll(fd, line.substr(at, 3000));
    });
    IPCClient client(raw.path());
    EXPECT_EQ(client.call(IPCMethod::status, {}, 5).notice, notice);
}

TEST(IPCClientTest, ConnectionClosedMidAnswerMeansNotRunning) {
    RawServer raw([](int fd) { IPCSocket::writeAll(fd, R"({"jsonrpc":"2.0","res)"); });
    IPCClient client(raw.path());
    EXPECT_EQ(failureOf([&] { client.call(IPCMethod::status, {}, 5); }), IPCFailure::appNotRunning());
}

// The raw server holds the connection open until the client has given up and closed it.
TEST(IPCClientTest, ReadsTimeOutButWritesWaitForTheAnswer) {
    RawServer silent([](int fd) {
        char byte;
        while (recv(fd, &byte, 1, 0) > 0) {
        }
    });
    IPCClient reader(silent.path());
    EXPECT_EQ(failureOf([&] { reader.call(IPCMethod::get, {}, 0.2); }), timedOut);

    // Both handlers are held until a read with the same time-out has given up, so the write waits
    // longer than that time-out and still gets its answer.
    Gate entered, release;
    ScriptedServer app([&](IPCMethod, const IPCParams&) {
        entered.open();
        release.wait();
        IPCResult result;
        result.ok = true;
        return result;
    });
    IPCClient client(app.socket());
    IPCResult written;
    IPCFailure writeFailure;
    std::thread writer([&] {
        try {
            written = client.call(IPCMethod::append, {}, 0.2);
        } catch (const IPCFailure& failure) {
            writeFailure = failure;
        }
    });
    EXPECT_TRUE(entered.wait());
    EXPECT_EQ(failureOf([&] { client.call(IPCMethod::get, {}, 0.2); }), timedOut);
    release.open();
    writer.join();
    EXPECT_EQ(writeFailure, IPCFailure{});
    EXPECT_EQ(written.ok, true);
}

// A hung application must not hang the caller for ever; the write may still land, so the failure says so.
TEST(IPCClientTest, AWriteGivesUpAtItsBoundSayingTheChangeMayHaveBeenMade) {
    Gate release;
    ScriptedServer app([&](IPCMethod, const IPCParams&) {
        release.wait();
        return IPCResult{};
    });
    IPCClient client(app.socket(), false, nullptr, 0.3);
    IPCFailure failure = failureOf([&] { client.call(IPCMethod::move, {}, 60); });
    release.open();
    EXPECT_EQ(failure, IPCFailure::writeUnconfirmed());
    EXPECT_EQ(failure.description(),
              "WRITE_FAILED: 等待 Quorvel 完成写入超时。改动可能已经写入，请先检查笔记，再决定是否重试。");
}

// A publish of 88 cards took about a minute and was reported as a time-out although every card was
// written. Here the answer comes only after a read with the same time-out would have given up, and
// after the caller was told what it waits for.
TEST(IPCClientTest, APublishWaitsPastTheReadTimeOutAndSaysWhatItWaitsFor) {
    Gate told;
    ScriptedServer app([&](IPCMethod method, const IPCParams&) {
        IPCResult result;
        if (method == IPCMethod::publish) {
            told.wait();
            result.publish = IPCPublish{};
            result.publish->files = {"/out/01.png"};
        }
        return result;
    });
    IPCClient client(app.socket());
    std::vector<std::pair<IPCMethod, double>> notices;
    client.tellWhenWaiting({[&](IPCMethod method, double wait) {
                                notices.emplace_back(method, wait);
                                told.open();
                            },
                            0.2});
    IPCResult result = client.call(IPCMethod::publish, {}, 0.2);
    ASSERT_TRUE(result.publish);
    EXPECT_EQ(result.publish->files, std::vector<std::string>{"/out/01.png"});
    EXPECT_EQ(notices, (std::vector<std::pair<IPCMethod, double>>{{IPCMethod::publish, IPCWait::publish}}));

    // An answer that comes in time is not announced.
    client.call(IPCMethod::status, {}, 5);
    EXPECT_EQ(notices.size(), 1u);
}

// The application dying while it serves a request (killed, say): a read can simply be asked again, but a
// write may have been handed to Notes already and finish without it, so a blind retry could make it twice.
TEST(IPCClientTest, AConnectionLostAfterAWriteWasSentSaysTheChangeMayHaveBeenMade) {
    struct Case {
        IPCMethod method;
        IPCFailure expected;
    };
    for (const auto& [method, expected] : std::vector<Case>{{IPCMethod::append, IPCFailure::writeUnconfirmed()},
                                                             {IPCMethod::create, IPCFailure::writeUnconfirmed()},
                                                             {IPCMethod::get, IPCFailure::appNotRunning()},
                                                             {IPCMethod::status, IPCFailure::appNotRunning()}}) {
        RawServer dying([](int) {});  // reads the request line and closes without an answer
        EXPECT_EQ(failureOf([&] { IPCClient(dying.path()).call(method, {}, 5); }), expected) << toString(method);
    }
}

TEST(IPCClientTest, CancellingEndsTheWaitAndRefusesLaterCalls) {
    Gate entered, release;
    ScriptedServer app([&](IPCMethod, const IPCParams&) {
        entered.open();
        release.wait();
        return IPCResult{};
    });
    IPCClient client(app.socket());
    IPCCancellation cancellation;
    IPCFailure failure;
    std::thread caller([&] {
        failure = failureOf([&] { client.call(IPCMethod::append, {}, 60, std::nullopt, &cancellation); });
    });
    EXPECT_TRUE(entered.wait());
    cancellation.cancel();
    caller.join();  // well before either bound
    release.open();
    EXPECT_EQ(failure, IPCFailure::appNotRunning());
    EXPECT_EQ(failureOf([&] { client.call(IPCMethod::status, {}, 5, std::nullopt, &cancellation); }),
              IPCFailure::appNotRunning());
    EXPECT_EQ(app.requests().size(), 1u);
}

// Folder trees are read recursively, one level per folder: a hostile answer may not nest without end.
TEST(IPCClientTest, ReadsDeepFolderTreesUpToTheNestingLimit) {
    auto answerNesting = [](int depth) {
        std::string line = R"({"jsonrpc":"2.0","result":{"folders":[)";
        for (int level = 0; level < depth; ++level) line += R"({"name":"f","noteCount":1,"children":[)";
        for (int level = 0; level < depth; ++level) line += "]}";
        return line + "]}}\n";
    };
    RawServer deep([&](int fd) { IPCSocket::writeAll(fd, answerNesting(200)); });
    IPCResult result = IPCClient(deep.path()).call(IPCMethod::listFolders, {}, 5);
    int depth = 0;
    for (const auto* level = &*result.folders; !level->empty(); level = &level->front().children) ++depth;
    EXPECT_EQ(depth, 200);

    RawServer hostile([&](int fd) { IPCSocket::writeAll(fd, answerNesting(100000)); });
    try {
        IPCClient(hostile.path()).call(IPCMethod::listFolders, {}, 5);
        ADD_FAILURE() << "no error";
    } catch (const IPCDecodingError& error) {
        EXPECT_STREQ(error.what(), "nested deeper than 512 levels");
    }
}

}  // namespace
}  // namespace velloran
