#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/EditorLayer.h"
#include "NoteKitCore/Update/UpdateNotice.h"
#include "Platform/ApplicationLauncher.h"
#include "Platform/Desktop/Pasteboards.h"
#include "Platform/LoginItem.h"
#include "Platform/MainLoop.h"
#include "Platform/Pasteboard.h"
#include "Platform/Permissions.h"
#include "Platform/UI/UIApplication.h"
#include "Platform/UserDefaults.h"
#include "Platform/Workspace.h"

namespace velloran {

class LastResort;
class NoteService;

// What start-up gives the note service it creates.
struct ServiceLaunch {
    std::filesystem::path indexURL;  // the state database, which holds the search index too
    std::optional<std::filesystem::path> backupRoot;
    std::function<bool()> isReadOnly;
    std::function<std::optional<std::string>()> focusedNote;
    std::function<void(bool)> updateReadOnly;
};

// The version texts the application gives itself.
struct BundleInfo {
    std::optional<std::string> shortVersion;  // "0.22.2"
    std::optional<std::string> version;       // the build number

    // The running build: `version` read as a decimal integer, else 151.
    std::int64_t build() const;
    // This build's.
    static BundleInfo current();
};

// Everything the shell reaches outside its own objects: the user interface, the main loop, the
// settings, the desktop and its permissions, the editor layer, the update host and where the programs
// and the log are. main() passes the real ones; tests pass their own.
struct AppPlatform {
    std::shared_ptr<UIApplication> ui;
    std::shared_ptr<MainLoop> mainLoop;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<Permissions> permissions;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Pasteboard> pasteboard;  // a view of the general one of `pasteboards`
    std::shared_ptr<Pasteboards> pasteboards;
    std::shared_ptr<LoginItem> loginItem;
    std::shared_ptr<EditorLayer> editorLayer;
    std::shared_ptr<UpdateManifestLoading> updateLoader;
    std::string manifestURL;  // empty: no update checks
    // Creates the note service; throws when its state database does not open.
    std::function<std::shared_ptr<NoteService>(const ServiceLaunch&)> makeService;
    // Starts this application again a second after it has ended.
    std::shared_ptr<ApplicationLauncher> relauncher;
    BundleInfo bundle;
    // Where quorvel runs from; the command-line program and the script host sit beside it.
    std::filesystem::path executableFolder;
    // The osascript stand-in that asks for the Automation of Notes.
    std::filesystem::path scriptHost;
    std::filesystem::path logFile;
    // Ends the process once a quit outlasts its deadline; none where nothing may (tests).
    std::shared_ptr<LastResort> lastResort;
    // Where a sentence for the person who started the program goes (its standard error).
    std::function<void(const std::string&)> tellUser;
};

}  // namespace velloran
