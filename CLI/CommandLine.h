#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace velloran::CommandLine {

// Runs the velloran program with its arguments (without the program name); returns the exit status.
// Standard input is read by the commands that take --stdin and by `mcp`. When `err` is a terminal, a
// command whose answer is slow to come says there what it waits for.
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool errIsTerminal = false);

}  // namespace velloran::CommandLine
