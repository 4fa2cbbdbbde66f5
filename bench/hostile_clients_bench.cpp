// A ready client's search over the socket, alone and beside each kind of client that once held the
// server: 64 clients that send 3,000 requests each and never read, 1,100 connections that send nothing,
// 100 clients sending a byte a second, 100 half-sent requests, honest 5 MB requests each sent evenly over
// 6 s, and three slow appends to one note. The server is the application's own, with the note service over
// the demo library behind it; Notes' write script is played by a stand-in that takes 5 s per append, as a
// long append takes Notes. Each load runs while the ready client makes its searches one after another;
// the counters give the search's p50 and p99 and how many honest requests (searches, 5 MB creates,
// appends) were answered of those made.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IPC/IPCClient.h"
#include "IPC/IPCCodec.h"
#include "IPC/IPCServer.h"
#include "IPC/IPCSocket.h"
#include "NoteKitCore/Store/SearchIndex.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NoteService/NoteCommands.h"
#include "NoteService/NoteLibrary.h"
#include "NoteService/NoteSearchStore.h"
#include "NoteService/NoteService.h"
#include "NotesSim/DemoLibrary.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
using Steady = std::chrono::steady_clock;

namespace {

constexpr auto searchWindow = std::chrono::seconds(12);
constexpr int mostSearches = 300;

// Notes' write script as a long append makes it wait; creates are quick.
class SlowNotes : public NoteCommands {
public:
    WriteResult create(const std::string&, const std::string&, const std::optional<std::string>&, bool) override {
        return {};
    }
    WriteResult append(const std::string&, const std::string&, const std::optional<Date>&) override {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        return {};
    }
    WriteResult upsertSection(const std::string&, const std::string&, const std::string&,
                              const std::optional<Date>&) override {
        return {};
    }
    WriteResult move(const std::string&, const std::string&) override { return {}; }
    void open(const std::string&) override {}
    WriteResult replaceHTML(const std::string&, const std::string&, const std::optional<Date>&) override { return {}; }
};

struct Application {
    ScratchFolder folder{"hostile-clients"};
    ScopedEnv home{"HOME", folder.path().string()};
    std::shared_ptr<NoteService> service;
    std::unique_ptr<IPCServer> server;
    std::string noteUUID;
    std::string folderPath;

    Application() {
        auto path = StoreReader::defaultDatabaseURL();
        std::filesystem::create_directories(path.parent_path());
        DemoLibrary::write(path);
        NoteService::Setup setup;
        setup.library = std::make_shared<StoreNoteLibrary>(std::make_shared<StoreReader>());
        setup.commands = std::make_shared<SlowNotes>();
        setup.search = std::make_shared<SearchIndexStore>(std::make_shared<SearchIndex>(folder.path() / "state.sqlite"));
        service = std::make_shared<NoteService>(std::move(setup));
        service->syncIndex();
        IPCParams search;
        search.query = "周末";
        noteUUID = service->handle(IPCMethod::search, search).notes.value().at(0).uuid;
        folderPath = service->folderPaths().at(0);
        server = std::make_unique<IPCServer>(folder.path() / "ipc.sock",
                                             [service = service](IPCMethod method, const IPCParams& params) {
                                                 return service->handle(method, params);
                                             });
        server->start();
    }
    ~Application() { server->stop(); }

    std::filesystem::path socket() const { return folder.path() / "ipc.sock"; }
};

Application& application() {
    static Application made;
    return made;
}

// One load on the server while it lasts: its clients' threads stop and their connections close when it goes.
class Load {
public:
    virtual ~Load() { finish(); }
    // Stops making requests, and waits for those in flight.
    void finish() {
        stop_ = true;
        for (auto& thread : threads_) thread.join();
        threads_.clear();
    }
    // Honest requests of the load itself, made and answered.
    int made() const { return made_; }
    int answered() const { return answered_; }

protected:
    std::atomic<bool> stop_ = false;
    std::atomic<int> made_ = 0, answered_ = 0;
    std::vector<std::thread> threads_;
};

FileDescriptor connection() { return UnixSocket::connectTo(application().socket(), 60); }

void sleepUnlessStopped(const std::atomic<bool>& stop, std::chrono::milliseconds time) {
    for (auto until = Steady::now() + time; !stop && Steady::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

class NeverReading : public Load {
public:
    NeverReading() {
        std::string lines;
        for (int at = 0; at < 3000; ++at) lines += IPCCodec::requestLine(IPCMethod::status, {});
        for (int client = 0; client < 64; ++client)
            threads_.emplace_back([this, lines] {
                auto socket = connection();
                UnixSocket::configure(socket.get(), 1);
                std::string_view rest = lines;
                // Sent while the server takes it; nothing is ever read.
                while (!stop_ && !rest.empty()) {
                    ssize_t sent = send(socket.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
                    if (sent > 0) rest.remove_prefix(static_cast<size_t>(sent));
                    else if (errno != EAGAIN && errno != EWOULDBLOCK) break;
                }
                sleepUnlessStopped(stop_, std::chrono::hours(1));
            });
    }
};

class Silent : public Load {
public:
    Silent() {
        for (int at = 0; at < 1100; ++at) sockets_.push_back(connection());
    }

private:
    std::vector<FileDescriptor> sockets_;
};

// A request that never ends, a byte a second.
class Trickling : public Load {
public:
    Trickling() {
        for (int at = 0; at < 100; ++at) sockets_.push_back(connection());
        threads_.emplace_back([this] {
            while (!stop_) {
                for (auto& socket : sockets_) send(socket.get(), "{", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                sleepUnlessStopped(stop_, std::chrono::seconds(1));
            }
        });
    }

private:
    std::vector<FileDescriptor> sockets_;
};

class HalfSent : public Load {
public:
    HalfSent() {
        const std::string half = R"({"jsonrpc":"2.0","id":1,"method":"notes.se)";
        for (int at = 0; at < 100; ++at) {
            sockets_.push_back(connection());
            send(sockets_.back().get(), half.data(), half.size(), MSG_NOSIGNAL);
        }
    }

private:
    std::vector<FileDescriptor> sockets_;
};

// Four clients, each sending a notes.create of 5 MB evenly over 6 s, one after another.
class BigRequests : public Load {
public:
    BigRequests() {
        IPCParams create;
        create.folder = application().folderPath;
        create.title = "大笔记";
        create.markdown = std::string(5'000'000, 'x');
        std::string line = IPCCodec::requestLine(IPCMethod::create, create);
        for (int client = 0; client < 4; ++client)
            threads_.emplace_back([this, line] {
                while (!stop_) {
                    ++made_;
                    auto socket = connection();
                    constexpr size_t pieces = 60;
                    size_t piece = line.size() / pieces + 1;
                    for (size_t at = 0; at < line.size(); at += piece) {
                        IPCSocket::writeAll(socket.get(), std::string_view(line).substr(at, piece));
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                    try {
                        IPCCodec::decodeResult(IPCSocket::readLine(socket.get()));
                        ++answered_;
                    } catch (const std::exception&) {
                    }
                }
            });
    }
};

// Three appends to one note at once, again and again, each taking Notes 5 s.
class SlowAppends : public Load {
public:
    SlowAppends() {
        for (int client = 0; client < 3; ++client)
            threads_.emplace_back([this] {
                while (!stop_) {
                    ++made_;
                    IPCParams append;
                    append.id = application().noteUUID;
                    append.markdown = "追加的一段。";
                    try {
                        IPCClient(application().socket()).call(IPCMethod::append, append, 60);
                        ++answered_;
                    } catch (const std::exception&) {
                    }
                }
            });
    }
};

void searchBeside(benchmark::State& state, const std::function<std::unique_ptr<Load>()>& make) {
    auto& app = application();
    IPCClient client(app.socket());
    IPCParams search;
    search.query = "周末";
    for (auto _ : state) {
        auto load = make ? make() : nullptr;
        // The load in place before the first search.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::vector<double> latencies;
        int made = 0;
        for (auto until = Steady::now() + searchWindow; Steady::now() < until && made < mostSearches;) {
            ++made;
            auto started = Steady::now();
            try {
                client.call(IPCMethod::search, search, 60);
                latencies.push_back(std::chrono::duration<double, std::milli>(Steady::now() - started).count());
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::sort(latencies.begin(), latencies.end());
        auto at = [&](double share) {
            return latencies.empty() ? -1.0 : latencies[std::min(latencies.size() - 1, static_cast<size_t>(share * latencies.size()))];
        };
        state.counters["p50_ms"] = at(0.5);
        state.counters["p99_ms"] = at(0.99);
        state.counters["searches"] = made;
        state.counters["searches_answered"] = static_cast<double>(latencies.size());
        if (load) {
            // Requests of the load still in flight are waited for and counted.
            load->finish();
            state.counters["load_made"] = load->made();
            state.counters["load_answered"] = load->answered();
        }
    }
}

template <typename L>
std::function<std::unique_ptr<Load>()> loadOf() {
    return [] { return std::make_unique<L>(); };
}

void BM_SearchAlone(benchmark::State& state) { searchBeside(state, nullptr); }
void BM_SearchBesideNeverReading(benchmark::State& state) { searchBeside(state, loadOf<NeverReading>()); }
void BM_SearchBesideSilent(benchmark::State& state) { searchBeside(state, loadOf<Silent>()); }
void BM_SearchBesideTrickling(benchmark::State& state) { searchBeside(state, loadOf<Trickling>()); }
void BM_SearchBesideHalfSent(benchmark::State& state) { searchBeside(state, loadOf<HalfSent>()); }
void BM_SearchBesideBigRequests(benchmark::State& state) { searchBeside(state, loadOf<BigRequests>()); }
void BM_SearchBesideSlowAppends(benchmark::State& state) { searchBeside(state, loadOf<SlowAppends>()); }

// Room for 1,100 silent connections and their server ends beside the rest.
const bool descriptors = [] {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 16384);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}();

}  // namespace

BENCHMARK(BM_SearchAlone)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SearchBesideNeverReading)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SearchBesideSilent)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SearchBesideTrickling)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SearchBesideHalfSent)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SearchBesideBigRequests)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SearchBesideSlowAppends)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
