#include "App/AppMenu.h"

namespace velloran::AppMenu {

std::optional<std::string> updateItemTitle(const std::optional<std::string>& version) {
    if (!version) return std::nullopt;
    return "新版本 " + *version + " 可下载…";
}

}  // namespace velloran::AppMenu
