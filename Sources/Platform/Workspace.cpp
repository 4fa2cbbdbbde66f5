/*
 * Opens addresses by handing them to xdg-open in a background process; revealing files comes down
 * to opening their folders the same way.
 */
#include "Platform/Workspace.h"

#include <cstdlib>
#include <filesystem>
#include <set>

#include "Platform/ApplicationLauncher.h"
#include "Platform/ChildProcess.h"
#include "Platform/WebURL.h"

namespace velloran {

bool DesktopWorkspace::open(const std::string& url) {
    auto parts = WebURL::parse(url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https" && parts->scheme != "file")) return false;
    const char* path = std::getenv("PATH");
    auto opener = ChildProcess::find("xdg-open", path ? path : "/usr/bin:/bin");
    return opener && DetachedLauncher(*opener, {url}).launchInBackground();
}

bool DesktopWorkspace::revealFiles(const std::vector<std::string>& fileURLs) {
    constexpr std::string_view scheme = "file://";
    std::set<std::string> folders;
    for (const auto& url : fileURLs)
        if (url.starts_with(scheme)) folders.insert(std::filesystem::path(url.substr(scheme.size())).parent_path().string());
    bool opened = !folders.empty();
    // open() stands left of &&, so a folder that fails does not keep the later ones from being
    // tried; one failure still makes the answer false.
    for (const auto& folder : folders) opened = open(std::string(scheme) + folder) && opened;
    return opened;
}

}  // namespace velloran
