// What a quit spends on the diagnostics archive after a long session: the log and the file it rotated to
// hold 8 MB each of earlier lines, and this run wrote its own few hundred at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include "App/DiagnosticsLog.h"
#include "Platform/LogFile.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

void BM_ArchiveThisRunAfterALongSession(benchmark::State& state) {
    ScratchFolder scratch("archive-bench");
    ScopedEnv home("HOME", scratch.path().string());
    auto file = LogFile::standardFile();
    std::filesystem::create_directories(file.parent_path());
    const Date earlier = Date::now().adding(-3600);
    const std::string line = fmt::format("{}\t{}\tservice\tinfo\t索引同步 updated=1 removed=0 failed=0，一行长时间运行后的日志\n",
                                         earlier.iso8601(true), ::getpid() + 1);
    for (const auto* name : {"velloran.log.1", "velloran.log"}) {
        std::ofstream out(file.parent_path() / name);
        for (size_t written = 0; written < LogFile::rotationSize - line.size(); written += line.size()) out << line;
    }
    const Date launched = Date::now();
    {
        LogFile sink(file);
        for (int i = 0; i < 300; ++i) sink.write({Date::now(), LogLevel::info, "service", fmt::format("本次 {}", i)});
    }
    for (auto _ : state) DiagnosticsLog::archiveCurrentRun(file, launched);
}

}  // namespace

BENCHMARK(BM_ArchiveThisRunAfterALongSession)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
