#include "PublishKit/PublishKit.h"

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

PublishOutput exportDocument(const NoteDoc& document, PublishPlatform platform, const ExportRequest& request) {
    std::filesystem::create_directories(request.directory);
    auto doc = PublishDoc::make(document, request.options);
    switch (platform) {
        case PublishPlatform::wechat:
            return WeChatHTML::write(doc, request.options, request.directory, request.themes);
        case PublishPlatform::xhs:
            return XHSCards::write(doc, request.options, request.directory, request.themes, request.titles,
                                   request.body, request.tags, request.renderCards, request.renderer, request.stop);
        case PublishPlatform::x: return XThread::write(doc, request.options, request.directory, request.hook);
        case PublishPlatform::markdown: return MarkdownBundle::write(doc, request.directory);
    }
    throw VelloranError::invalidArgument("平台要用 wechat、xhs、x 或 md。");
}

}  // namespace velloran::PublishKit
