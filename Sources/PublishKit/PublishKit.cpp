#include "PublishKit/PublishKit.h"

#include <fmt/format.h>
#include <cerrno>
#include <system_error>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/HomeFolder.h"
#include "Platform/RunFolder.h"
#include "Platform/Unicode.h"
#include "PublishKit/MarkdownBundle.h"
#include "PublishKit/PublishDoc.h"
#include "PublishKit/PublishText.h"
#include "PublishKit/ThemeNames.h"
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
        case EEXIST:
        case ENOTDIR: return {"WRITE_FAILED", fmt::format("“{}”不是文件夹：那里（或它的上一级）是一个文件，没能写入。", folder)};
        default: return {"WRITE_FAILED", fmt::format("没能写入“{}”。", folder)};
    }
}

// The output folder, made with its missing parents when it is not there. A run that fails takes the
// folders it made away again (they hold nothing then), so that it leaves nothing of itself.
class OutputFolder {
public:
    explicit OutputFolder(const fs::path& path) {
        for (auto missing = path; !missing.empty() && !fs::exists(missing); missing = missing.parent_path()) {
            made_.push_back(missing);
            if (missing == missing.parent_path()) break;
        }
        try {
            fs::create_directories(path);
            if (!fs::is_directory(path))
                throw fs::filesystem_error("output folder", path, std::make_error_code(std::errc::not_a_directory));
        } catch (...) {
            removeMade();
            throw;
        }
    }
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder() {
        if (!kept_) removeMade();
    }

    void keep() { kept_ = true; }

private:
    void removeMade() {
        std::error_code ignored;
        for (const auto& folder : made_) fs::remove(folder, ignored);
    }

    std::vector<fs::path> made_;  // deepest first
    bool kept_ = false;
};

// A run's files are written into a hidden folder of the run's own inside the output folder and moved
// out of it when the run is complete, so that a run that fails half-way (a full disk) leaves nothing of
// itself behind. Inside the output folder the run needs no right the files themselves do not need, and
// the moves are renames on one file system whatever the output folder is (a mount point, a link to
// another disk). Files of earlier runs stay unless this run wrote files of the same names. A run whose
// process died leaves its staging folder; the next run into the folder removes it.
class StagingFolder {
public:
    static constexpr std::string_view prefix = ".quorvel-publish-";

    explicit StagingFolder(const fs::path& destination) : destination_(destination), folder_(destination, prefix) {}

    const fs::path& path() const { return folder_.path(); }

    // Moves what was written to the destination; the paths of the output name the files there.
    void moveIntoPlace(PublishOutput& output) {
        moveEntries(path(), destination_);
        for (auto& file : output.files) file = destination_ / file.lexically_relative(path());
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
    RunFolder folder_;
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
    // Before anything is written: a theme that is not there would quietly give the built-in look.
    if (auto refusal = ThemeNames::refusal(request.options.theme, request.themes))
        throw VelloranError::invalidArgument(*refusal);
    try {
        OutputFolder folder(request.directory);
        RunFolder::removeAbandoned(request.directory, StagingFolder::prefix);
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
                folder.keep();
            }
            throw;
        }
        staging.moveIntoPlace(output);
        folder.keep();
        if (platform == PublishPlatform::xhs && request.renderCards)
            XHSCards::removeCardsAfter(request.directory, static_cast<int64_t>(output.files.size()));
        return output;
    } catch (const std::system_error& error) {
        throw writeFailure(request.directory, error);
    }
}

}  // namespace velloran::PublishKit
