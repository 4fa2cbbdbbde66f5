#include "PublishKit/PublishKit.h"

#include <utility>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/HomeFolder.h"
#include "Platform/Unicode.h"
#include "PublishKit/MarkdownBundle.h"
#include "PublishKit/PublishDoc.h"
#include "PublishKit/PublishText.h"
#include "PublishKit/WeChatHTML.h"
#include "PublishKit/XHSCards.h"
#include "PublishKit/XThread.h"

namespace velloran::PublishKit {

std::filesystem::path outputDirectory(std::string_view title, const std::optional<std::string>& override, Date now) {
    if (override && !Unicode::trimWhiteSpace(*override).empty()) {
        if (!override->starts_with('/')) throw VelloranError::invalidArgument("输出文件夹要写成绝对路径。");
        return std::filesystem::path(*override);
    }
    auto day = PublishText::day(now) + "-";
    return HomeFolder::path() / "Pictures" / "Quorvel" / (day + PublishText::safeFileName(title, day.size()));
}

PublishOutput exportDocument(const NoteDoc& document, PublishPlatform platform, const PublishOptions& options,
                             const std::filesystem::path& directory,
                             const std::optional<std::filesystem::path>& themes,
                             const std::optional<std::string>& hook, const std::vector<std::string>& titles,
                             const std::optional<std::string>& body,
                             const std::optional<std::vector<std::string>>& tags, bool renderCards,
                             CardRenderer* renderer, std::stop_token stop) {
    std::filesystem::create_directories(directory);
    auto doc = PublishDoc::make(document, options);
    switch (platform) {
        case PublishPlatform::wechat: return WeChatHTML::write(doc, options, directory, themes);
        case PublishPlatform::xhs:
            return XHSCards::write(doc, options, directory, themes, titles, body, tags, renderCards, renderer,
                                   std::move(stop));
        case PublishPlatform::x: return XThread::write(doc, options, directory, hook);
        case PublishPlatform::markdown: return MarkdownBundle::write(doc, directory);
    }
    throw VelloranError::invalidArgument("平台要用 wechat、xhs、x 或 md。");
}

}  // namespace velloran::PublishKit
