#pragma once

#include <optional>
#include <string>
#include <string_view>

// Facts about the running system for version checks and diagnostics.
namespace velloran::OperatingSystem {

struct Version {
    int major = 0;
    int minor = 0;
    int patch = 0;

    bool operator==(const Version&) const = default;
};

// The running kernel's release as three numbers ("6.1.0-18-amd64" gives 6.1.0; missing parts are 0). On
// Linux the kernel is the operating system whose version a program can always read, whatever the
// distribution around it.
Version version();

// "MAJOR.MINOR" or "MAJOR.MINOR.PATCH" in decimal digits and nothing else; none for any other text.
std::optional<Version> parseVersion(std::string_view text);
// "MAJOR.MINOR.PATCH".
std::string toString(const Version& version);

// The machine's model name as its firmware reports it ("ThinkPad X1 Carbon Gen 9", or the board model
// on ARM boards), else the processor architecture ("x86_64"); empty when nothing says.
std::string machineModel();

// The user's locale as an identifier ("zh_CN"): the first of LC_ALL, LC_MESSAGES and LANG that is set,
// without its character set and modifier; "C" when none is.
std::string localeIdentifier();

}  // namespace velloran::OperatingSystem
