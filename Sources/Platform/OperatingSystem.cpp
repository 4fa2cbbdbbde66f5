/*
 * Describes the system it runs on: kernel release, machine model and locale. Version text is read
 * by helpers that consume a view from its front, so what remains afterwards tells the strict
 * parser whether anything was left over, while the kernel's release may carry a suffix.
 */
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
    // The bound keeps the value below 1000000, so it cannot overflow: "1234567" gives 123456 and
    // leaves "7" in the text.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && value < 100000)
        value = value * 10 + (text[i++] - '0');
    text.remove_prefix(i);
    return value;
}

std::string firstLine(const std::string& text) {
    // The explicit length of 2 makes the NUL one of the characters searched for; as a plain C
    // string the set would end before it.
    auto end = text.find_first_of("\n\0", 0, 2);
    auto line = text.substr(0, end);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

}  // namespace

namespace {

// "MAJOR[.MINOR[.PATCH]]" at the text's start; what follows stays in `text`.
Version readVersion(std::string_view& text) {
    Version result;
    // "6.8.0-45-generic" gives 6, 8 and 0 and leaves "-45-generic"; parts that are absent keep
    // their defaults.
    result.major = readNumber(text);
    if (text.empty() || text.front() != '.') return result;
    text.remove_prefix(1);
    result.minor = readNumber(text);
    if (text.empty() || text.front() != '.') return result;
    text.remove_prefix(1);
    result.patch = readNumber(text);
    return result;
}

}  // namespace

Version version() {
    utsname names{};
    if (uname(&names) != 0) return {};
    std::string_view release = names.release;
    return readVersion(release);
}

std::optional<Version> parseVersion(std::string_view text) {
    // At least one dot is required and no part may be empty: "14.2" passes, "14" and "14." do not.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front())) ||
        !std::isdigit(static_cast<unsigned char>(text.back())) || text.find("..") != std::string_view::npos ||
        text.find('.') == std::string_view::npos)
        return std::nullopt;
    Version result = readVersion(text);
    if (!text.empty()) return std::nullopt;
    return result;
}

std::string toString(const Version& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
}

std::string machineModel() {
    for (const char* source : {"/sys/devices/virtual/dmi/id/product_name", "/proc/device-tree/model"}) {
        // A product name of a line.
        if (auto text = FileContents::read(source, 64 * 1024)) {
            auto model = firstLine(*text);
            // An empty or badly encoded name moves on to the next source, and after both to the
            // hardware name from uname.
            if (!model.empty() && Unicode::isValidUTF8(model)) return model;
        }
    }
    utsname names{};
    return uname(&names) == 0 ? std::string(names.machine) : std::string();
}

std::string localeIdentifier() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // An empty variable counts as unset, so the next one decides.
        if (!value || !*value) continue;
        std::string identifier = value;
        // Cuts off encoding and modifier: "en_US.UTF-8" becomes "en_US", and ".UTF-8", with
        // nothing before the dot, becomes "C".
        identifier = identifier.substr(0, identifier.find_first_of(".@"));
        return identifier.empty() ? "C" : identifier;
    }
    return "C";
}

}  // namespace velloran::OperatingSystem
