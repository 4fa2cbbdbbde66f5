#pragma once

#include <string>

namespace velloran {

// The two texts a command-line action produces.
struct CLIOutput {
    std::string stdout;
    std::string stderr;

    bool operator==(const CLIOutput&) const = default;
};

}  // namespace velloran
