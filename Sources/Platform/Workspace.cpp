#include "Platform/Workspace.h"

#include <cstdlib>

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

}  // namespace velloran
