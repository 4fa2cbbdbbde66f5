// The note service as several clients meet it at once, over the demo library with a note of 1 MB, a note
// of 400,000 times "长" and one of a million random ideographs added, each request made as the socket's
// handler makes it (the write coordinator and its index refresh after a note is read): a get of the 1 MB
// note and a search alone, searches that list a note of a million characters, then the search behind six
// gets of the 1 MB note made at the same moment, and searches for runs of "长" of growing length, which the
// long note holds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <latch>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "App/StoreTargetReader.h"
#include "LongNoteText.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NoteService/NoteService.h"
#include "NoteService/WriteCoordinator.h"
#include "NotesSim/DemoLibrary.h"
#include "NotesSim/LibraryWriter.h"
#include "Platform/Unicode.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

// A stored body of one paragraph per line, as a note written from Markdown keeps it.
ParsedNote paragraphs(const std::string& text) {
    ParsedNote note{text, {}};
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        note.runs.push_back({.length = static_cast<int64_t>(Unicode::utf16Length(std::string_view(text).substr(start, end - start)))});
        start = end;
    }
    return note;
}

// Ideographs drawn at random, a comma after every twentieth and a line after every fiftieth: a long text
// that folds and compresses as little as a note's does.
std::string randomIdeographs(size_t count) {
    std::mt19937 random(5);
    std::u32string text;
    for (size_t i = 1; i <= count; ++i) {
        text += static_cast<char32_t>(0x4E00 + random() % 0x5000);
        if (i % 20 == 0) text += U'，';
        if (i % 50 == 0) text += U'\n';
    }
    return Unicode::fromCodePoints(text);
}

struct BusyService {
    ScratchFolder folder{"busy-service"};
    ScopedEnv home{"HOME", folder.path().string()};
    std::shared_ptr<NoteService> service;
    std::unique_ptr<WriteCoordinator> coordinator;

    BusyService() {
        auto path = StoreReader::defaultDatabaseURL();
        std::filesystem::create_directories(path.parent_path());
        DemoLibrary::write(path);
        {
            LibraryWriter library(path, OpenExisting{});
            int64_t account = library.addAccount("Bench");
            int64_t notes = library.addFolder({.title = "大笔记", .account = account});
            library.addNote({.title = "一兆笔记", .folder = notes, .created = 10, .modified = 10,
                             .body = paragraphs("一兆笔记\n" + longNoteText(520'000))});
            library.addNote({.title = "长文", .folder = notes, .created = 10, .modified = 10,
                             .body = paragraphs("长文\n" + Unicode::fromUTF16(std::u16string(400'000, u'长')))});
            library.addNote({.title = "乱码", .folder = notes, .created = 10, .modified = 10,
                             .body = paragraphs("乱码\n标记词" + randomIdeographs(1'000'000))});
        }
        NoteService::Setup setup;
        setup.library = std::make_shared<StoreNoteLibrary>(std::make_shared<StoreReader>());
        setup.search = std::make_shared<SearchIndexStore>(std::make_shared<SearchIndex>(folder.path() / "state.sqlite"));
        service = std::make_shared<NoteService>(std::move(setup));
        service->syncIndex();
        coordinator = std::make_unique<WriteCoordinator>(
            [] { return std::make_unique<StoreTargetReader>(std::make_shared<StoreReader>()); }, [] { return false; },
            [] { return false; }, nullptr, std::make_shared<ServiceBackgroundWriter>(service, nullptr),
            [service = service](const std::string& uuid) { service->refreshNoteIndex(uuid); }, [] { return false; });
    }

    IPCResult get() const {
        IPCParams params;
        params.id = "一兆笔记";
        return coordinator->run(IPCMethod::get, params);
    }
    IPCResult search(std::string text) const {
        IPCParams params;
        params.query = std::move(text);
        return coordinator->run(IPCMethod::search, params);
    }
};

BusyService& busy() {
    static BusyService made;
    return made;
}

void BM_BigGet(benchmark::State& state) {
    auto& service = busy();
    for (auto _ : state) benchmark::DoNotOptimize(service.get());
}
BENCHMARK(BM_BigGet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchAlone(benchmark::State& state) {
    auto& service = busy();
    for (auto _ : state) benchmark::DoNotOptimize(service.search("周末"));
}
BENCHMARK(BM_SearchAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// A search whose one hit is a note of a million characters: the 1 MB note by a text of two characters
// (range 0) and of five (1), and one of random ideographs (2). Each should cost what BM_SearchAlone, whose
// hits are small notes, does.
void BM_SearchListingABigNote(benchmark::State& state) {
    auto& service = busy();
    const char* texts[] = {"进展", "下一步计划", "标记词"};
    std::string text = texts[state.range(0)];
    for (auto _ : state) benchmark::DoNotOptimize(service.search(text));
}
BENCHMARK(BM_SearchListingABigNote)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Six gets set off together, and the search just after them: the time the search takes to answer.
void BM_SearchBehindSixGets(benchmark::State& state) {
    auto& service = busy();
    for (auto _ : state) {
        std::latch started(6);
        std::vector<std::thread> gets;
        for (int i = 0; i < 6; ++i)
            gets.emplace_back([&] {
                started.count_down();
                service.get();
            });
        started.wait();
        auto begin = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(service.search("周末"));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        for (auto& get : gets) get.join();
    }
}
BENCHMARK(BM_SearchBehindSixGets)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_LongRunSearch(benchmark::State& state) {
    auto& service = busy();
    std::string text = Unicode::fromUTF16(std::u16string(static_cast<size_t>(state.range(0)), u'长'));
    for (auto _ : state) benchmark::DoNotOptimize(service.search(text));
}
// Up to the longest search text the service takes.
BENCHMARK(BM_LongRunSearch)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
