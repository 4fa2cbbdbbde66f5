#include "PublishKit/ThemeNames.h"

#include <algorithm>
#include <system_error>

#include "Platform/ResourceFolder.h"
#include "Platform/Unicode.h"
#include "PublishKit/PublishOptions.h"

namespace velloran::ThemeNames {

namespace fs = std::filesystem;

namespace {

// A theme is a WeChat style sheet or a card file; hidden files are none.
void addFrom(const fs::path& themes, std::vector<std::string>& names) {
    for (auto [folder, extension] : {std::pair{"wechat", ".css"}, std::pair{"xhs", ".html"}}) {
        std::error_code error;
        for (fs::directory_iterator it(themes / folder, error), end; !error && it != end; it.increment(error)) {
            const fs::path& file = it->path();
            std::string stem = file.stem().string();
            if (file.extension() != extension || stem.empty() || stem.starts_with('.')) continue;
            if (std::find(names.begin(), names.end(), stem) == names.end()) names.push_back(stem);
        }
    }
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
    if (std::find(names.begin(), names.end(), name) != names.end()) return std::nullopt;
    std::string listed;
    for (const auto& known : names) listed += (listed.empty() ? "" : "、") + known;
    return "没有名为“" + Unicode::abridged(name) + "”的主题。可用的主题：" + listed + "。";
}

}  // namespace velloran::ThemeNames
