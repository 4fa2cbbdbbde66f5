// app.status through the socket client and server with a trivial handler, beside a bare Unix-socket
// exchange of lines of the same sizes, so the cost of the protocol layer shows as a ratio.
#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "IPC/IPCClient.h"
#include "IPC/IPCCodec.h"
#include "IPC/IPCServer.h"
#include "IPC/IPCSocket.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

IPCResult statusResult() {
    IPCResult result;
    result.status = IPCStatus{"0.22.2", true, true, "尚未检测", 1234, false};
    return result;
}

// The sizes of a real app.status exchange.
const std::string requestLine = IPCCodec::requestLine(IPCMethod::status, {});
// Must stay below requestLine, since globals in one file are initialized in the order they are
// written. The request loses its final newline before it is answered, and the answer gets one
// appended because the exchange is read line by line.
const std::string answerLine = IPCCodec::respond(requestLine.substr(0, requestLine.size() - 1),
                                                 [](IPCMethod, const IPCParams&) { return statusResult(); }) + "\n";

// The folder is declared first, so it exists before the socket paths are built from it and
// outlives both the server and the client.
struct ProtocolFixture {
    ScratchFolder folder{"bench"};
    IPCServer server{folder.path() / "ipc.sock", [](IPCMethod, const IPCParams&) { return statusResult(); }};
    IPCClient client{folder.path() / "ipc.sock"};
    ProtocolFixture() { server.start(); }
    ~ProtocolFixture() { server.stop(); }
};

// Answers every line with a canned line of the answer's size: no JSON, no handler.
class EchoServer {
public:
    EchoServer() : path_(folder_.path() / "echo.sock"), listen_(IPCSocket::listenOn(path_)) {
        acceptor_ = std::thread([this] {
            for (;;) {
                FileDescriptor client(accept(listen_.get(), nullptr, nullptr));
                // A failed accept ends the loop, which is how the destructor's shutdown stops this
                // thread.
                if (!client) return;
                // A thread per connection, like the server; the client is sequential, so the
                // previous one has finished or is about to.
                if (connection_.joinable()) connection_.join();
                // Assigning to a std::thread that is still joinable terminates the program, so the
                // join has to come first.
                connection_ = std::thread([client = std::move(client)] {
                    std::string pending;
                    char buffer[4096];
                    ssize_t got;
                    while ((got = recv(client.get(), buffer, sizeof buffer, 0)) > 0) {
                        pending.append(buffer, static_cast<size_t>(got));
                        // One recv may bring part of a line or several lines. After "ab\ncd", one
                        // answer goes out and "cd" waits in pending for its newline.
                        for (size_t newline; (newline = pending.find('\n')) != std::string::npos;) {
                            pending.erase(0, newline + 1);
                            send(client.get(), answerLine.data(), answerLine.size(), MSG_NOSIGNAL);
                        }
                    }
                });
            }
        });
    }
    // The acceptor is joined before connection_ is touched, because it is the thread that assigns
    // it. The last join returns once the client has closed its end, so connections must be gone
    // before the server is.
    ~EchoServer() {
        shutdown(listen_.get(), SHUT_RDWR);
        acceptor_.join();
        if (connection_.joinable()) connection_.join();
    }
    const std::filesystem::path& path() const { return path_; }

private:
    ScratchFolder folder_{"bench"};
    std::filesystem::path path_;
    FileDescriptor listen_;
    std::thread acceptor_;
    std::thread connection_;
};

void bareExchange(int fd) {
    IPCSocket::writeAll(fd, requestLine);
    benchmark::DoNotOptimize(IPCSocket::readLine(fd));
}

void BM_StatusNewConnectionEach(benchmark::State& state) {
    ProtocolFixture fixture;
    for (auto _ : state) benchmark::DoNotOptimize(fixture.client.call(IPCMethod::status, {}, 5));
    state.SetItemsProcessed(state.iterations());
}

void BM_BareEchoNewConnectionEach(benchmark::State& state) {
    EchoServer echo;
    for (auto _ : state) {
        // The temporary descriptor lives to the end of this statement, so the connection stays
        // open for the whole exchange and closes before the next one is made.
        bareExchange(UnixSocket::connectTo(echo.path(), 5).get());
    }
    state.SetItemsProcessed(state.iterations());
}

constexpr int batch = 100;

void BM_StatusOneConnection(benchmark::State& state) {
    ProtocolFixture fixture;
    std::vector<IPCClient::Request> requests(batch, {IPCMethod::status, IPCParams{}});
    for (auto _ : state) benchmark::DoNotOptimize(fixture.client.callAll(requests, 5));
    state.SetItemsProcessed(state.iterations() * batch);
}

void BM_BareEchoOneConnection(benchmark::State& state) {
    EchoServer echo;
    for (auto _ : state) {
        // Connecting is timed too, but its cost is spread over the batch: one connect per 100
        // exchanges.
        auto connection = UnixSocket::connectTo(echo.path(), 5);
        for (int i = 0; i < batch; ++i) bareExchange(connection.get());
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

}  // namespace

// Wall time is what counts here, as much of the work happens on server threads while this one
// waits.
BENCHMARK(BM_StatusNewConnectionEach)->UseRealTime();
BENCHMARK(BM_BareEchoNewConnectionEach)->UseRealTime();
BENCHMARK(BM_StatusOneConnection)->UseRealTime();
BENCHMARK(BM_BareEchoOneConnection)->UseRealTime();
BENCHMARK_MAIN();
