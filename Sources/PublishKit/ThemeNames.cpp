#include "PublishKit/ThemeNames.h"

#include <algorithm>
#include <system_error>

#include "Platform/FileContents.h"
#include "Platform/ResourceFolder.h"
#include "Platform/Unicode.h"
#include "PublishKit/PublishOptions.h"

namespace velloran::ThemeNames {

namespace fs = std::filesystem;

namespace {

// A theme is a WeChat style sheet or a card file; hidden files are none.
constexpr std::pair<const char*, const char*> themeFiles[] = {{"wechat", ".css"}, {"xhs", ".html"}};

void addFrom(const fs::path& themes, std::vector<std::string>& names) {
    for (auto [folder, extension] : themeFiles) {
        std::error_code error;
        for (fs::directory_iterator it(themes / folder, error), end; !error && it != end; it.increment(error)) {
            const fs::path& file = it->path();
            std::string stem = file.stem().string();
            if (file.extension() != extension || stem.empty() || stem.starts_with('.')) continue;
            if (std::find(names.begin(), names.end(), stem) == names.end()) names.push_back(stem);
        }
    }
}

// The user's file of that theme that cannot be read (a pipe, a folder, one without the right, one too
// large), named: it would quietly give the look of the bundle's theme of that name, or the built-in one.
std::optional<std::string> unreadableFile(std::string_view name, const std::optional<fs::path>& userDirectory) {
    if (!userDirectory) return std::nullopt;
    for (auto [folder, extension] : themeFiles) {
        auto file = *userDirectory / folder / (std::string(name) + extension);
        std::error_code error;
        if (!fs::exists(fs::symlink_status(file, error))) continue;
        if (auto opened = FileContents::open(file, largestFile); !opened.file)
            return FileContents::refusal(file, opened.refused);
    }
    return std::nullopt;
}

}  // namespace

fs::path bundle() { return ResourceFolder::bundle("Velloran_PublishKit", "Velloran_PublishKit.bundle"); }

std::vector<std::string> all(const std::optional<fs::path>& userDirectory, const fs::path& resourceBundle) {
    std::vector<std::string> names{PublishOptions{}.theme};
    std::vector<std::string> found;
    addFrom(resourceBundle / "Themes", found);
    if (userDirectory) addFrom(*userDirectory, found);
    std::sort(found.begin(), found.end());
    for (auto& name : found)
        if (name != names.front()) names.push_back(std::move(name));
    return names;
}

std::optional<std::string> refusal(std::string_view name, const std::optional<fs::path>& userDirectory,
                                   const fs::path& resourceBundle) {
    auto names = all(userDirectory, resourceBundle);
    if (std::find(names.begin(), names.end(), name) != names.end()) return unreadableFile(name, userDirectory);
    std::string listed;
    for (const auto& known : names) listed += (listed.empty() ? "" : "、") + known;
    return "没有名为“" + Unicode::abridged(name) + "”的主题。可用的主题：" + listed + "。";
}

}  // namespace velloran::ThemeNames
