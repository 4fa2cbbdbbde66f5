// A model call stopped while its server says nothing, as closing a skill or quitting Quorvel stops one:
// the time from the stop to the end of the call, which whoever joins the call's thread waits for.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "LLMKit/HTTPSession.h"
#include "Tests/Support/TestHTTPServer.h"

using namespace velloran;

namespace {

void BM_StopACallToASilentModel(benchmark::State& state) {
    test::TestHTTPServer model([](test::TestHTTPServer::Exchange& exchange) { exchange.clientClosed(); });
    HTTPSession session({std::chrono::seconds(125), std::chrono::seconds(125)});
    HTTPRequest request{.url = model.url("/v1/chat/completions"), .body = "{}"};
    for (auto _ : state) {
        std::atomic<bool> stop = false;
        size_t asked = model.requests().size();
        std::thread call([&] {
            try {
                session.send(request, [&] { return stop.load(); });
            } catch (const HTTPTransportError&) {
                // Cancelled: what is timed.
            }
        });
        while (model.requests().size() == asked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The request is out and the model silent; the stop comes some time later, as a user's would.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto stopped = std::chrono::steady_clock::now();
        stop = true;
        call.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count());
    }
}

}  // namespace

BENCHMARK(BM_StopACallToASilentModel)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
