#include "PublishKit/PublishKit.h"

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/HomeFolder.h"
#include "Platform/Unicode.h"
#include "PublishKit/PublishText.h"

namespace velloran::PublishKit {

std::filesystem::path outputDirectory(std::string_view title, const std::optional<std::string>& override, Date now) {
    if (override && !Unicode::trimWhiteSpace(*override).empty()) {
        if (!override->starts_with('/')) throw VelloranError::invalidArgument("输出文件夹要写成绝对路径。");
        return std::filesystem::path(*override);
    }
    return HomeFolder::path() / "Pictures" / "Quorvel" / (PublishText::day(now) + "-" + PublishText::safeFileName(title));
}

}  // namespace velloran::PublishKit
