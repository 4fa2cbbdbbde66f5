#pragma once

#include <poll.h>
#include <unistd.h>

#include <string>

#include "Platform/FileDescriptor.h"

namespace velloran {

// The next line a child process writes, read within a generous bound; empty when none comes.
inline std::string nextOutputLine(FileDescriptor& output) {
    std::string line;
    char byte = 0;
    while (line.find('\n') == std::string::npos) {
        pollfd entry{output.get(), POLLIN, 0};
        if (poll(&entry, 1, 30'000) <= 0 || read(output.get(), &byte, 1) != 1) return "";
        line.push_back(byte);
    }
    line.pop_back();
    return line;
}

}  // namespace velloran
