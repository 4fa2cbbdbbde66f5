// notes-sim: makes Notes libraries for the demo, the tests and the benchmarks.
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "NotesSim/DemoLibrary.h"

namespace {

std::filesystem::path defaultPath() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) throw std::runtime_error("HOME is not set; give --path");
    return std::filesystem::path(home) / "Library/Group Containers/group.com.apple.notes/NoteStore.sqlite";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"notes-sim: the Notes app's library, simulated"};
    app.require_subcommand(1);
    std::string path;

    auto* demo = app.add_subcommand("demo", "create the demo library");
    demo->add_option("--path", path, "database file (default: the Notes location under $HOME)");

    int64_t count = 0;
    uint32_t seed = 1;
    auto* generate = app.add_subcommand("generate", "create a library of N generated notes");
    generate->add_option("count", count, "number of notes")->required()->check(CLI::NonNegativeNumber);
    generate->add_option("--seed", seed, "random seed");
    generate->add_option("--path", path, "database file (default: the Notes location under $HOME)");

    CLI11_PARSE(app, argc, argv);
    try {
        std::filesystem::path target = path.empty() ? defaultPath() : std::filesystem::path(path);
        if (*demo) velloran::DemoLibrary::write(target);
        if (*generate) velloran::DemoLibrary::writeSynthetic(target, count, seed);
        std::cout << target.string() << "\n";
    } catch (const std::exception& error) {
        std::cerr << "notes-sim: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
