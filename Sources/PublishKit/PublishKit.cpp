#include "PublishKit/PublishKit.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <cerrno>
#include <system_error>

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

namespace {

namespace fs = std::filesystem;

// What the user reads when a run could not write its folder: the folder, and why in plain words.
VelloranError writeFailure(const fs::path& directory, const std::system_error& error) {
    auto folder = directory.string();
    switch (error.code().value()) {
        case ENOSPC: return {"WRITE_FAILED", fmt::format("磁盘已满，没能写入“{}”。", folder)};
        case EDQUOT: return {"WRITE_FAILED", fmt::format("磁盘配额已用完，没能写入“{}”。", folder)};
        case EROFS: return {"WRITE_FAILED", fmt::format("磁盘是只读的，没能写入“{}”。", folder)};
        case EACCES:
        case EPERM: return {"WRITE_FAILED", fmt::format("没有权限写入“{}”。", folder)};
        default: return {"WRITE_FAILED", fmt::format("没能写入“{}”。", folder)};
    }
}

// A run's files are written into a hidden folder beside the output folder and moved there when the run
// is complete, so that a run that fails half-way (a full disk) leaves nothing of itself behind. The move
// is a rename on the same file system; files of earlier runs in the output folder stay unless this run
// wrote files of the same names.
class StagingFolder {
public:
    explicit StagingFolder(fs::path destination) : destination_(std::move(destination)) {
        fs::create_directories(destination_.parent_path());
        if (fs::exists(destination_) && !fs::is_directory(destination_))
            throw fs::filesystem_error("output folder", destination_, std::make_error_code(std::errc::not_a_directory));
        auto pattern = (destination_.parent_path() / ".quorvel-publish-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
        path_ = pattern;
        // Output folders are the user's, readable like any folder they make.
        fs::permissions(path_, fs::perms(0755));
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    ~StagingFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }

    const fs::path& path() const { return path_; }

    // Moves what was written to the destination; the paths of the output name the files there.
    void moveIntoPlace(PublishOutput& output) {
        if (fs::exists(destination_)) {
            moveEntries(path_, destination_);
        } else {
            fs::rename(path_, destination_);
        }
        for (auto& file : output.files) file = destination_ / file.lexically_relative(path_);
    }

private:
    static void moveEntries(const fs::path& from, const fs::path& to) {
        for (const auto& entry : fs::directory_iterator(from)) {
            auto target = to / entry.path().filename();
            if (entry.is_directory() && fs::is_directory(target)) {
                moveEntries(entry.path(), target);
            } else {
                fs::rename(entry.path(), target);
            }
        }
    }

    fs::path destination_;
    fs::path path_;
};

PublishOutput write(const PublishDoc& doc, PublishPlatform platform, const ExportRequest& request,
                    const fs::path& directory) {
    switch (platform) {
        case PublishPlatform::wechat: return WeChatHTML::write(doc, request.options, directory, request.themes);
        case PublishPlatform::xhs:
            return XHSCards::write(doc, request.options, directory, request.themes, request.titles, request.body,
                                   request.tags, request.renderCards, request.renderer, request.stop);
        case PublishPlatform::x: return XThread::write(doc, request.options, directory, request.hook);
        case PublishPlatform::markdown: return MarkdownBundle::write(doc, directory);
    }
    throw VelloranError::invalidArgument("平台要用 wechat、xhs、x 或 md。");
}

}  // namespace

PublishOutput exportDocument(const NoteDoc& document, PublishPlatform platform, const ExportRequest& request) {
    try {
        StagingFolder staging(request.directory);
        auto doc = PublishDoc::make(document, request.options);
        PublishOutput output;
        try {
            output = write(doc, platform, request, staging.path());
        } catch (...) {
            // Cards stopped at shut-down are kept: each finished card is whole.
            if (request.stop.stop_requested()) {
                PublishOutput finished;
                staging.moveIntoPlace(finished);
            }
            throw;
        }
        staging.moveIntoPlace(output);
        if (platform == PublishPlatform::xhs && request.renderCards)
            XHSCards::removeCardsAfter(request.directory, static_cast<int64_t>(output.files.size()));
        return output;
    } catch (const std::system_error& error) {
        throw writeFailure(request.directory, error);
    }
}

}  // namespace velloran::PublishKit
