#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velloran {

// The editor's status as the application shows it, and the runs of the runtime counted by its stops.
// Work that ends reports only while the run it started in lasts: after a stop, the status set since says
// what is true now. Main loop only.
class StatusLine {
public:
    // The status while the enhancement runs: set at a start, and again by each conversion, slash command,
    // toolbar format or skill write that went well, and once the user goes on from a message beside the
    // caret whose status still stands.
    static constexpr std::string_view running = "编辑增强已开启";

    explicit StatusLine(std::string_view text) : text_(text) {}

    const std::string& text() const { return text_; }
    void set(std::string_view text) { text_ = text; }
    uint64_t run() const { return run_; }
    bool current(uint64_t run) const { return run == run_; }
    // A stop: every report still to come from work started before it is stale.
    void nextRun() { ++run_; }
    void report(uint64_t run, std::string_view text) {
        if (current(run)) text_ = text;
    }

private:
    std::string text_;
    uint64_t run_ = 0;
};

}  // namespace velloran
