#include "Platform/OperatingSystem.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstdlib>
#include <string_view>

#include "Platform/FileContents.h"
#include "Platform/Unicode.h"

namespace velloran::OperatingSystem {

namespace {

// Reads leading digits; stops at the first character that is not one.
int readNumber(std::string_view& text) {
    int value = 0;
    size_t i = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && value < 100000)
        value = value * 10 + (text[i++] - '0');
    text.remove_prefix(i);
    return value;
}

std::string firstLine(const std::string& text) {
    auto end = text.find_first_of("\n\0", 0, 2);
    auto line = text.substr(0, end);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

}  // namespace

Version version() {
    utsname names{};
    if (uname(&names) != 0) return {};
    std::string_view release = names.release;
    Version result;
    result.major = readNumber(release);
    if (release.empty() || release.front() != '.') return result;
    release.remove_prefix(1);
    result.minor = readNumber(release);
    if (release.empty() || release.front() != '.') return result;
    release.remove_prefix(1);
    result.patch = readNumber(release);
    return result;
}

std::string machineModel() {
    for (const char* source : {"/sys/devices/virtual/dmi/id/product_name", "/proc/device-tree/model"}) {
        if (auto text = FileContents::read(source)) {
            auto model = firstLine(*text);
            if (!model.empty() && Unicode::isValidUTF8(model)) return model;
        }
    }
    utsname names{};
    return uname(&names) == 0 ? std::string(names.machine) : std::string();
}

std::string localeIdentifier() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string identifier = value;
        identifier = identifier.substr(0, identifier.find_first_of(".@"));
        return identifier.empty() ? "C" : identifier;
    }
    return "C";
}

}  // namespace velloran::OperatingSystem
