/*
 * Shapes text for the publishing writers: titles into file names, dates into days, and paths into
 * their last part or extension, by string work without a look at the disk.
 */
#include "PublishKit/PublishText.h"

#include <fmt/format.h>

#include <algorithm>

#include "Platform/Unicode.h"

namespace velloran::PublishText {

namespace {

// The most bytes a file name may take on the file systems we write to.
constexpr size_t maximumNameBytes = 255;

std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement holding `from` is not replaced
    // again. `from` must not be empty, or the loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

std::string safeFileName(std::string_view text, size_t affixBytes) {
    std::string name = replacingAll(replacingAll(replacingAll(std::string(text), "/", "-"), ":", "-"), "\n", " ");
    name = Unicode::firstCharacters(Unicode::trimWhiteSpace(name), 40);
    // The inner min keeps the unsigned subtraction from wrapping: 10 affix bytes leave 245 for the
    // name, 300 leave 0.
    name = Unicode::charactersWithin(name, maximumNameBytes - std::min(affixBytes, maximumNameBytes));
    return name.empty() ? "未命名" : name;
}

std::string day(Date date) {
    auto fields = date.localFields();
    return fmt::format("{:04d}-{:02d}-{:02d}", fields.year, fields.month, fields.day);
}

std::string lastPathComponent(std::string_view path) {
    auto end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return path.empty() ? "" : "/";
    auto trimmed = path.substr(0, end + 1);
    auto slash = trimmed.rfind('/');
    return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::string pathExtension(std::string_view path) {
    auto name = lastPathComponent(path);
    auto dot = name.rfind('.');
    // A dot in front is no extension: ".profile" gives "", "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot + 1);
}

}  // namespace velloran::PublishText
