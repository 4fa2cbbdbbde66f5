#include "NotesSim/Session/DesktopCommand.h"

#include "NotesSim/Session/SessionServer.h"
#include "Platform/MainLoop.h"
#include "Platform/QuitOnSignals.h"

namespace velloran::DesktopCommand {

void run(const SessionOptions& options, const std::filesystem::path& socket, std::ostream& out) {
    MainLoop loop;
    QuitOnSignals signals([&loop] { loop.async([&loop] { loop.stop(); }); });
    SessionCore core(loop, options);
    SessionServer server(core, loop, socket);
    out << server.path().string() << std::endl;
    loop.run();
}

}  // namespace velloran::DesktopCommand
