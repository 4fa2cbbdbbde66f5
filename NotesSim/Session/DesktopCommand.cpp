/*
 * Runs a session until a signal stops it, and turns option texts into the values that the session
 * is set up with. The parsers throw std::invalid_argument with a message for the user when a text
 * does not fit.
 */
#include "NotesSim/Session/DesktopCommand.h"

#include <charconv>
#include <stdexcept>

#include "NotesSim/Session/SessionServer.h"
#include "NotesSim/Web/PageServer.h"
#include "Platform/MainLoop.h"
#include "Platform/QuitOnSignals.h"

namespace velloran::DesktopCommand {

void run(const SessionOptions& options, const std::filesystem::path& socket, std::optional<int> pagePort, std::ostream& out) {
    // Declared first and so destroyed last, after the core and servers that refer to it.
    MainLoop loop;
    QuitOnSignals signals([&loop] { loop.async([&loop] { loop.stop(); }); });
    SessionCore core(loop, options);
    SessionServer server(core, loop, socket);
    std::optional<PageServer> page;
    if (pagePort) page.emplace(core, loop, *pagePort);
    out << server.path().string() << "\n";
    if (page) out << page->address() << "\n";
    // The loop blocks from here on, so a reader waiting for the socket path needs it flushed now.
    out << std::flush;
    loop.run();
}

std::optional<int> pagePort(const std::string& option) {
    if (option == "off") return std::nullopt;
    constexpr std::string_view loopback = "127.0.0.1:";
    int port = -1;
    // Without the loopback prefix nothing is left, so a bare "8080" is refused below as empty.
    std::string_view digits = std::string_view(option).substr(option.starts_with(loopback) ? loopback.size() : option.size());
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // Comparing `end` refuses trailing characters such as "80x"; 0 and 65535 both pass.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || port < 0 || port > 65535)
        throw std::invalid_argument("--web 只能是 127.0.0.1:端口 或 off（收到“" + option + "”）");
    return port;
}

OperatingSystem::Version systemVersion(const std::string& option) {
    auto version = OperatingSystem::parseVersion(option);
    if (!version) throw std::invalid_argument("--system-version 要是 26.0、27.0 这样的版本号（收到“" + option + "”）");
    return *version;
}

MenuLanguage menuLanguage(const std::string& option) {
    if (option == "zh") return MenuLanguage::chinese;
    if (option == "en") return MenuLanguage::english;
    if (option == "fr") return MenuLanguage::french;
    throw std::invalid_argument("--menu-language 只能是 zh、en、fr（收到“" + option + "”）");
}

}  // namespace velloran::DesktopCommand
