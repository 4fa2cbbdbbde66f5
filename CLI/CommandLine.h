#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace velloran::CommandLine {

// Runs the velloran program with its arguments (without the program name); returns the exit status.
// Standard input is read by the commands that take --stdin and by `mcp`. A command whose answer is slow
// to come says on `err` what it waits for.
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace velloran::CommandLine
