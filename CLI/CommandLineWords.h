#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the command-line programs say of wrong input, in the words the rest of the system speaks.
namespace velloran::CommandLineWords {

// The group of a program's commands, whose names a misspelt command is answered with.
inline constexpr const char* commandGroup = "命令";

// Help in the words the rest of the system speaks: its headings, marks, command group and help flags.
// Called once every option and command is added.
void speakChinese(CLI::App& app);

// A parse error of CLI11 as one sentence. Unknown words before any command are taken for a misspelt
// command, answered with the commands of commandGroup.
std::string parseFailure(const CLI::ParseError& error, const CLI::App& app);

// A whole number from `least` up to `most` (none: no upper bound).
CLI::Validator wholeNumber(std::int64_t least, std::optional<std::int64_t> most);
// One of `words`, exactly.
CLI::Validator oneOf(std::vector<std::string> words);

}  // namespace velloran::CommandLineWords
