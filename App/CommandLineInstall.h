#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

// Putting the command-line program `velloran` on the user's search path and naming it to MCP clients.
namespace velloran::CommandLineInstall {

// The program beside this application's executable when it is there, else where an installation puts it.
std::filesystem::path cliBinary(const std::filesystem::path& executableFolder);

// Thrown by link() when something other than a link stands where the link goes.
struct NotALink : std::runtime_error {
    explicit NotALink(const std::filesystem::path& path) : std::runtime_error(path.string()) {}
};

// Makes `destination` a symbolic link to `source`, creating its folder. A link already there is replaced,
// one whose target is gone included; any other file is left alone (NotALink). Returns what the replaced
// link pointed to when that was not `source`. Other failures throw std::filesystem::filesystem_error.
std::optional<std::filesystem::path> link(const std::filesystem::path& source,
                                          const std::filesystem::path& destination);

struct Outcome {
    enum class Kind { notFound, installed, alreadyThere, existingFile, failed };
    Kind kind;
    std::filesystem::path path;  // the link made, the program found there already, or the file left alone
    std::optional<std::filesystem::path> replaced = {};  // where the link made replaced one that pointed
};

// Links the program at the first destination, else at the second; stops at a file that is not a link,
// which may be the program itself (installed there by copying).
Outcome install(const std::filesystem::path& program, const std::filesystem::path& homeLink,
                const std::filesystem::path& systemLink);
// The sentence that tells the user how installation went, and whether the program's folder is on the
// search path that this process was given.
std::string message(const Outcome& outcome, const std::filesystem::path& program,
                    const std::filesystem::path& systemLink);

// The text as one word of a POSIX shell: as it is when it holds only characters the shell takes
// literally, else in single quotes.
std::string shellQuoted(const std::string& text);
// The command that registers the MCP server with an MCP client's command-line tool.
std::string mcpCommand(const std::filesystem::path& program);

}  // namespace velloran::CommandLineInstall
