/*
 * Links the command-line program into one of two folders and words the result for the user.
 * install() checks the program, then tries link() on the home destination and, after a file system
 * error, on the system one. link() throws when a place is taken by something other than a link,
 * and install() turns that into an Outcome from which message() makes the sentence. The MCP
 * command is built separately, with the program's path quoted for the shell.
 */
#include "App/CommandLineInstall.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace velloran::CommandLineInstall {

namespace {

// Whether PATH names the folder (as written, or as the same folder by another path).
bool onSearchPath(const std::filesystem::path& folder) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest = path;
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::filesystem::path entry(std::string(rest.substr(0, colon)));
        std::error_code error;
        // Empty entries, as in "/bin::/usr/bin", are skipped. The overload with an error code
        // makes a PATH folder that does not exist count as no match instead of throwing.
        if (!entry.empty() && (entry == folder || std::filesystem::equivalent(entry, folder, error))) return true;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return false;
}

bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    // X_OK alone would also accept a folder, for which that bit means it may be searched.
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::filesystem::path cliBinary(const std::filesystem::path& executableFolder) {
    if (!executableFolder.empty()) {
        auto beside = executableFolder / "velloran";
        if (isExecutableFile(beside)) return beside;
    }
    // Returned without looking whether it exists; install() does that check and answers notFound.
    return std::filesystem::path(VELLORAN_INSTALL_BINDIR) / "velloran";
}

std::optional<std::filesystem::path> link(const std::filesystem::path& source,
                                          const std::filesystem::path& destination) {
    std::filesystem::create_directories(destination.parent_path());
    // symlink_status looks at the link itself. Following it would make a link with a missing
    // target seem absent, and create_symlink would then fail on the taken name.
    auto standing = std::filesystem::symlink_status(destination);
    std::optional<std::filesystem::path> replaced;
    if (std::filesystem::is_symlink(standing)) {
        // The link's stored text is compared, so a relative link to the same program also counts
        // as replaced.
        if (auto target = std::filesystem::read_symlink(destination); target != source) replaced = target;
        // create_symlink does not overwrite, so even a link that already points to the source is
        // removed and made again.
        std::filesystem::remove(destination);
    } else if (std::filesystem::exists(standing)) {
        throw NotALink(destination);
    }
    std::filesystem::create_symlink(source, destination);
    return replaced;
}

Outcome install(const std::filesystem::path& program, const std::filesystem::path& homeLink,
                const std::filesystem::path& systemLink) {
    if (!isExecutableFile(program)) return {Outcome::Kind::notFound, program};
    for (const auto& destination : {homeLink, systemLink}) {
        try {
            auto replaced = link(program, destination);
            return {Outcome::Kind::installed, destination, replaced};
        } catch (const NotALink&) {
            std::error_code error;
            // Compares the identity of the files, not their content: an identical but separate
            // copy is an existingFile. Either way the second destination is not tried.
            if (std::filesystem::equivalent(destination, program, error)) return {Outcome::Kind::alreadyThere, destination};
            return {Outcome::Kind::existingFile, destination};
        } catch (const std::filesystem::filesystem_error&) {
            // Try the next place; the error itself is not shown.
        }
    }
    // Reached when both destinations failed with a file system error.
    return {Outcome::Kind::failed, {}};
}

std::string message(const Outcome& outcome, const std::filesystem::path& program,
                    const std::filesystem::path& systemLink) {
    switch (outcome.kind) {
        case Outcome::Kind::notFound: return "没有找到命令行程序。请先用安装包里的 Quorvel.app。";
        case Outcome::Kind::installed: {
            // A link that led elsewhere, perhaps to another build the user ran, is named: it is gone now.
            auto installed = "命令行已安装到 " + outcome.path.string() + "。" +
                             (outcome.replaced ? "原来的链接指向 " + outcome.replaced->string() + "，已换成这一个。" : "");
            if (outcome.path == systemLink) return installed;
            return installed + "如果终端找不到，请把 ~/.local/bin 加入 PATH。";
        }
        // Installed by copying, as a build's install does: nothing is missing.
        case Outcome::Kind::alreadyThere:
            return "命令行已经在 " + outcome.path.string() + "，不用再装。" +
                   (onSearchPath(outcome.path.parent_path())
                        ? "终端里可以直接运行 velloran。"
                        : "如果终端找不到，请把 " + outcome.path.parent_path().string() + " 加入 PATH。");
        // PATH names folders: the one the program is in.
        case Outcome::Kind::existingFile:
            return outcome.path.string() + " 已经是一个文件，不是链接，没有替换它。可以把 velloran 所在的文件夹 " +
                   program.parent_path().string() + " 自己加进 PATH。";
        case Outcome::Kind::failed:
            return "没有写到 ~/.local/bin 或 /usr/local/bin。可以把 velloran 所在的文件夹 " +
                   program.parent_path().string() + " 自己加进 PATH。";
    }
    return {};
}

std::string shellQuoted(const std::string& text) {
    // Empty text needs quotes too, or the shell would see no word at all.
    bool literal = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("/._-+:@%,=").find(c) != std::string_view::npos;
    });
    if (literal) return text;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes them, adds an escaped one and
    // opens them again: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string mcpCommand(const std::filesystem::path& program) {
    return "claude mcp add velloran -- " + shellQuoted(program.string()) + " mcp";
}

}  // namespace velloran::CommandLineInstall
