#pragma once

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "NoteKitCore/Document/VelloranError.h"
#include "StoreFixture.h"
#include "Tests/Support/FailureOf.h"

namespace velloran {

// A store fixture whose scripts run in the NotesSim script host over the library in the test's home,
// with the host's test switches at hand, or in a fake program of the test's own.
class ScriptHostFixture : public StoreFixture {
protected:
    static constexpr const char* scriptHost = VELLORAN_BINARY_DIR "/NotesSim/osascript";

    // NOTES_SIM_SCRIPT_FAULTS for the runs of this test.
    void faults(const std::string& list) { faultsVariable.emplace("NOTES_SIM_SCRIPT_FAULTS", list); }

    // A shell script in place of osascript; `body` follows "#!/bin/sh".
    std::filesystem::path fakeHost(const std::string& body) {
        auto path = root / ("fake-osascript-" + std::to_string(++fakes));
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        hostVariable.emplace("VELLORAN_OSASCRIPT", path.string());
        return path;
    }

    std::optional<ScopedEnv> hostVariable{std::in_place, "VELLORAN_OSASCRIPT", std::string(scriptHost)};
    std::optional<ScopedEnv> faultsVariable;
    int fakes = 0;
};

}  // namespace velloran
