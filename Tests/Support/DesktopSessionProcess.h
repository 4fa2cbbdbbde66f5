#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "NotesSim/LibraryWriter.h"
#include "Platform/ChildProcess.h"
#include "Tests/Support/OutputLine.h"
#include "Tests/Support/ScratchFolder.h"

namespace velloran {

// `notes-sim desktop` as a process of its own, every permission granted and a short save lag, over a
// library of one note (its title, then an empty line, unless made otherwise) in a scratch folder that
// is also its home and holds its socket.
class DesktopSessionProcess {
public:
    // `options` go to the session after those above.
    explicit DesktopSessionProcess(const std::string& title, const std::vector<std::string>& options = {})
        : DesktopSessionProcess([&](const std::filesystem::path& database) { return writeLibrary(database, title); }, options) {}

    // Over the library `write` makes at the database's path; it answers the UUID of the note shown.
    explicit DesktopSessionProcess(const std::function<std::string(const std::filesystem::path&)>& write,
                                   const std::vector<std::string>& options = {})
        : noteUUID_(write(database())), process_({.program = std::string(VELLORAN_BINARY_DIR) + "/NotesSim/notes-sim",
                                                  .arguments = arguments(database(), options),
                                                  .environment = {{"HOME", folder_.path().string()},
                                                                  {"NOTES_SIM_SESSION", socket().string()}}}) {}

    const std::filesystem::path& home() const { return folder_.path(); }
    // Where Notes keeps it under that home, so that quorvel and velloran given the home read it too.
    std::filesystem::path database() const {
        return folder_.path() / "Library" / "Group Containers" / "group.com.apple.notes" / "NoteStore.sqlite";
    }
    std::filesystem::path socket() const { return folder_.path() / "session.sock"; }
    const std::string& noteUUID() const { return noteUUID_; }
    ChildProcess& process() { return process_; }
    // What it prints, a line at a time: the socket's path, then the page's address.
    std::string nextLine() { return nextOutputLine(process_.output()); }

private:
    static std::vector<std::string> arguments(const std::filesystem::path& database, const std::vector<std::string>& options) {
        std::vector<std::string> all{"desktop", "--path", database.string(), "--grant", "all", "--save-lag-ms", "50"};
        all.insert(all.end(), options.begin(), options.end());
        return all;
    }
    static std::string writeLibrary(const std::filesystem::path& database, const std::string& title) {
        LibraryWriter library(database);
        auto account = library.addAccount("iCloud");
        auto notes = library.addFolder({.title = "Notes", .account = account});
        return library.addNote({.title = title, .folder = notes, .created = 1, .modified = 1, .body = ParsedNote{title + "\n", {}}}).uuid;
    }

    ScratchFolder folder_{"desktop"};
    std::string noteUUID_;
    ChildProcess process_;
};

}  // namespace velloran
