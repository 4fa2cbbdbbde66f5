#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace velloran {

// A program that takes the browser's place on the remote-debugging pipe, for the paths a real browser
// cannot be made to take at will. It writes its process id to the file "pid" beside itself.
enum class StandInBrowser {
    neverLoads,   // answers every command, but no page ever fires its load event
    loads,        // answers every command, loads every page, and sends the picture it is given
    silent,       // reads nothing and answers nothing
    busyStarting, // works hard for two to three seconds before it answers, then as `loads`
    exitsAtOnce,  // ends before the first command
};

// `picture` is the base64 text of the PNG that a `loads` browser sends for every screenshot.
inline std::filesystem::path writeStandInBrowser(const std::filesystem::path& folder, StandInBrowser kind,
                                                 const std::string& picture = "") {
    // Commands arrive NUL-terminated on descriptor 3 with their id first; one reply fits them all.
    std::string answer = "while IFS= read -r -d '' message <&3; do\n"
                         "  [[ $message =~ \\\"id\\\":([0-9]+) ]] || continue\n"
                         "  printf '{\"id\":%s,\"result\":{\"targetId\":\"T\",\"sessionId\":\"S\",\"loaderId\":\"L\","
                         "\"data\":\"" + picture + "\"}}\\0' \"${BASH_REMATCH[1]}\" >&4\n";
    std::string loads = answer + "  [[ $message == *'\"method\":\"Page.navigate\"'* ]] || continue\n"
                                 "  printf '{\"method\":\"Page.lifecycleEvent\",\"params\":{\"name\":\"load\",\"loaderId\":\"L\"}}\\0' >&4\n"
                                 "done\n";
    std::string body;
    switch (kind) {
        case StandInBrowser::neverLoads: body = answer + "done\n"; break;
        case StandInBrowser::loads: body = loads; break;
        case StandInBrowser::busyStarting: body = "end=$((SECONDS + 3)); while ((SECONDS < end)); do :; done\n" + loads; break;
        case StandInBrowser::silent: body = "exec sleep 600\n"; break;
        case StandInBrowser::exitsAtOnce: body = "exit 3\n"; break;
    }
    auto program = folder / "stand-in-browser";
    std::ofstream(program) << "#!/bin/bash\necho $$ > \"$(dirname \"$0\")/pid\"\n" << body;
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
}

}  // namespace velloran
