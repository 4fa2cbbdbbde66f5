#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "IPC/IPCCancellation.h"
#include "IPC/IPCClient.h"
#include "IPC/IPCSocket.h"
#include "IPC/IPCText.h"
#include "Tests/IPC/ScriptedServer.h"
#include "Tests/Support/Gate.h"

namespace velloran {
namespace {

using testing::ScriptedServer;

// Counts launches and can bring the application up when asked to launch it.
class FakeLauncher : public ApplicationLauncher {
public:
    explicit FakeLauncher(std::function<bool()> onLaunch, std::filesystem::path program = {})
        : onLaunch_(std::move(onLaunch)), program_(std::move(program)) {}
    bool launchInBackground() override {
        ++launches;
        return onLaunch_();
    }
    std::filesystem::path program() const override { return program_; }
    std::optional<int64_t> launchedProcess() const override { return process; }
    bool launchedProcessRuns() const override { return runs; }
    std::atomic<int> launches = 0;
    // The server a launch starts runs in this process, unless a test says another one answers.
    std::atomic<int64_t> process = getpid();
    std::atomic<bool> runs = true;

private:
    std::function<bool()> onLaunch_;
    std::filesystem::path program_;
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
    EXPECT_EQ(failureOf([&] { client.call(IPCMethod::status, {}, 1, 0.2); }).code, "APP_NOT_RUNNING");
    EXPECT_EQ(launcher->launches, 0);
}

// The failure says what happened: nobody answered and nothing was to be started, and why; or the
// start itself failed, naming the program.
TEST(IPCClientTest, NotRunningSaysWhetherALaunchWasTriedAndWhy) {
    ScratchFolder home;
    ScopedEnv homeEnv("HOME", home.path().string());
    auto given = home.path() / "elsewhere.sock";
    auto failing = [](std::filesystem::path program) {
        return std::make_shared<FakeLauncher>([] { return false; }, std::move(program));
    };
    struct Case {
        const char* name;
        std::optional<std::string> socketVariable, skipVariable;
        std::optional<std::filesystem::path> url;
        std::optional<bool> launch;
        std::shared_ptr<FakeLauncher> launcher;
        std::string message;
        int launches;
    };
    const std::vector<Case> cases = {
        {"its own socket, not to launch", std::nullopt, std::nullopt, given, false, failing("/opt/q/quorvel"),
         "Quorvel 没有在运行：" + given.string() + " 上没有应答。请先运行 quorvel。", 0},
        {"VELLORAN_SKIP_LAUNCH", std::nullopt, "1", std::nullopt, std::nullopt, failing("/opt/q/quorvel"),
         "Quorvel 没有在运行。设了 VELLORAN_SKIP_LAUNCH=1，所以没有在后台拉起它。请先运行 quorvel。", 0},
        {"VELLORAN_SOCKET", given.string(), std::nullopt, std::nullopt, true, failing("/opt/q/quorvel"),
         "VELLORAN_SOCKET 指向的 " + given.string() + " 上没有 Quorvel 在应答。设了 VELLORAN_SOCKET 时不会在后台拉起 Quorvel。",
         0},
        {"launch failed", std::nullopt, std::nullopt, std::nullopt, std::nullopt, failing("/opt/q/quorvel"),
         "Quorvel 没有在运行，后台拉起也失败了：/opt/q/quorvel 不存在或不能运行。请先运行 quorvel。", 1},
        {"no program to launch", std::nullopt, std::nullopt, std::nullopt, std::nullopt, failing({}),
         "Quorvel 没有在运行，后台拉起也失败了：找不到 quorvel 程序。请先运行 quorvel。", 1},
    };
    for (const auto& c : cases) {
        ScopedEnv socketEnv("VELLORAN_SOCKET", c.socketVariable);
        ScopedEnv skipEnv("VELLORAN_SKIP_LAUNCH", c.skipVariable);
        IPCClient client(c.url, c.launch, c.launcher);
        EXPECT_EQ(failureOf([&] { client.call(IPCMethod::status, {}, 1, 0); }), IPCFailure("APP_NOT_RUNNING", c.message))
            << c.name;
        EXPECT_EQ(c.launcher->launches, c.launches) << c.name;
    }
}

TEST(IPCClientTest, LaunchesOnceAndWaitsForTheSocket) {
    ScratchFolder folder;
    auto path = folder.path() / "ipc.sock";
    IPCServer server(path, [](IPCMethod, const IPCParams&) {
        IPCResult result;
        result.ok = true;
        return result;
    });
    auto launcher = std::make_shared<FakeLauncher>(
        [&] {
            server.start();
            return true;
        },
        "quorvel");
    IPCClient client(path, true, launcher);
    std::vector<std::string> told;
    client.tellWhenLaunched([&](const std::filesystem::path& program, std::optional<int64_t> process) {
        told.push_back(IPCText::launched(program, process));
    });
    EXPECT_EQ(client.call(IPCMethod::status, {}, 1, 0).ok, true);
    EXPECT_EQ(launcher->launches, 1);
    // The program runs on after the command; the user learns how to stop it.
    auto pid = std::to_string(getpid());
    EXPECT_EQ(told, std::vector<std::string>{"已在后台启动 quorvel（进程 " + pid + "）。它会一直运行，要停止它：kill " + pid + "\n"});
}

// A copy that quits at once (another one answers the socket, or it failed) is not said to run on, also
// while it is still on its way out when the other one answers.
TEST(IPCClientTest, ALaunchedCopyThatQuitAtOnceIsNotSaidToRun) {
    ScratchFolder folder;
    auto path = folder.path() / "ipc.sock";
    IPCServer other(path, [](IPCMethod, const IPCParams&) { return IPCResult{}; });
    auto launcher = std::make_shared<FakeLauncher>(
        [&] {
            other.start();
            return true;
        },
        "quorvel");
    launcher->process = 4242;
    IPCClient client(path, true, launcher);
    std::vector<std::string> told;
    client.tellWhenLaunched([&](const std::filesystem::path& program, std::optional<int64_t> process) {
        told.push_back(IPCText::launched(program, process));
    });
    client.call(IPCMethod::status, {}, 1, 0);
    EXPECT_TRUE(told.empty());

    // Nothing answers and the copy has ended: the failure says so at once, not after the whole wait.
    ScratchFolder empty;
    auto quits = std::make_shared<FakeLauncher>([] { return true; }, "quorvel");
    quits->process = 4242;
    quits->runs = false;
    IPCClient lonely(empty.path() / "ipc.sock", true, quits);
    lonely.tellWhenLaunched([&](const std::filesystem::path& program, std::optional<int64_t> process) {
        told.push_back(IPCText::launched(program, process));
    });
    EXPECT_EQ(failureOf([&] { lonely.call(IPCMethod::status, {}, 1, 0); }), IPCFailure::launchEnded("quorvel"));
    EXPECT_TRUE(told.empty());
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

// It was running: the message says the connection went, not that a launch failed.
TEST(IPCClientTest, ConnectionClosedMidAnswerSaysTheConnectionWasLost) {
    RawServer raw([](int fd) { IPCSocket::writeAll(fd, R"({"jsonrpc":"2.0","res)"); });
    IPCClient client(raw.path());
    auto failure = failureOf([&] { client.call(IPCMethod::status, {}, 5); });
    EXPECT_EQ(failure, IPCFailure::connectionLost());
    EXPECT_EQ(failure.code, "APP_NOT_RUNNING");
    EXPECT_EQ(failure.message.find("拉起"), std::string::npos) << failure.message;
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
    client.tellWhenWaiting({[&](const IPCClient::Request& request, double wait) {
                                notices.emplace_back(request.first, wait);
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
    // It is told apart from a write that is only slow: the application went away.
    for (const auto& [method, expected] : std::vector<Case>{{IPCMethod::append, IPCFailure::writeInterrupted()},
                                                             {IPCMethod::create, IPCFailure::writeInterrupted()},
                                                             {IPCMethod::get, IPCFailure::connectionLost()},
                                                             {IPCMethod::status, IPCFailure::connectionLost()}}) {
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
