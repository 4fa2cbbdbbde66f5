#include "PublishKit/PublishKit.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/FileDescriptor.h"
#include "Platform/HomeFolder.h"
#include "Platform/RunFolder.h"
#include "Platform/ShownPath.h"
#include "Platform/Unicode.h"
#include "PublishKit/MarkdownBundle.h"
#include "PublishKit/OutputRecord.h"
#include "PublishKit/PublishDoc.h"
#include "PublishKit/PublishText.h"
#include "PublishKit/StagedMoves.h"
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

std::filesystem::path noteDirectory(std::string_view title, const std::optional<std::string>& override, Date now,
                                    std::string_view note) {
    auto first = outputDirectory(title, override, now);
    if (override && !Unicode::trimWhiteSpace(*override).empty()) return first;
    auto day = PublishText::day(now) + "-";
    for (int number = 1;; ++number) {
        auto folder = first;
        if (number > 1) {
            auto suffix = "-" + std::to_string(number);
            folder.replace_filename(day + PublishText::safeFileName(title, day.size() + suffix.size()) + suffix);
        }
        auto owner = OutputRecord::noteIn(folder);
        if (!owner || *owner == note) return folder;
    }
}

namespace {

namespace fs = std::filesystem;

// The link on the way to `directory`, the folder itself included, that points to nothing, if any.
std::optional<fs::path> linkToNothing(const fs::path& directory) {
    std::error_code error;
    for (auto at = directory; !at.empty(); at = at.parent_path()) {
        if (fs::is_symlink(fs::symlink_status(at, error)) && !fs::exists(fs::status(at, error))) return at;
        if (at == at.parent_path()) break;
    }
    return std::nullopt;
}

// What the user reads when a run could not write its folder: the folder, and why in plain words.
VelloranError writeFailure(const fs::path& directory, std::error_code error) {
    auto folder = shownPath(directory);
    if (auto link = linkToNothing(directory)) {
        std::error_code unread;
        auto target = fs::read_symlink(*link, unread);
        return {"WRITE_FAILED", fmt::format("“{}”是一个链接，它指向的“{}”已经不在了，没能写入。", shownPath(*link), shownPath(target))};
    }
    switch (error.value()) {
        case ENOSPC: return {"WRITE_FAILED", fmt::format("磁盘已满，没能写入“{}”。", folder)};
        case EDQUOT: return {"WRITE_FAILED", fmt::format("磁盘配额已用完，没能写入“{}”。", folder)};
        case EROFS: return {"WRITE_FAILED", fmt::format("磁盘是只读的，没能写入“{}”。", folder)};
        case EACCES:
        case EPERM: return {"WRITE_FAILED", fmt::format("没有权限写入“{}”。", folder)};
        case EEXIST:
        case ENOTDIR: return {"WRITE_FAILED", fmt::format("“{}”不是文件夹：那里（或它的上一级）是一个文件，没能写入。", folder)};
        case ENAMETOOLONG: return {"WRITE_FAILED", fmt::format("“{}”的名字太长，文件系统不接受，没能写入。", folder)};
        case ELOOP: return {"WRITE_FAILED", fmt::format("“{}”的路径上链接套着链接，太多或绕成了圈，没能写入。", folder)};
        case EIO: return {"WRITE_FAILED", fmt::format("磁盘读写出错，没能写入“{}”。", folder)};
        case ENOENT: {
            // A folder that is there yet takes no new file: one the system keeps, such as /proc.
            std::error_code unseen;
            if (fs::is_directory(directory, unseen))
                return {"WRITE_FAILED", fmt::format("“{}”所在的文件系统不让在里面新建文件，没能写入。", folder)};
            return {"WRITE_FAILED", fmt::format("“{}”在写入时不见了，没能写入。", folder)};
        }
        default:
            // The system's own words, where there are none of ours.
            return {"WRITE_FAILED", fmt::format("没能写入“{}”（系统的原因：{}）。", folder, error.message())};
    }
}

// The output folder, made with its missing parents when it is not there. A run that fails takes the
// folders it made away again (they hold nothing then), so that it leaves nothing of itself. A link is
// never missing, also one to nothing: it is the user's, and stays.
class OutputFolder {
public:
    explicit OutputFolder(const fs::path& path) {
        for (auto missing = path; !missing.empty() && !fs::exists(fs::symlink_status(missing));
             missing = missing.parent_path()) {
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

// Runs into one folder take turns with what they move into it: an exclusive lock on the folder itself,
// held while the object lives. A file system without locks lets the runs go on side by side.
class FolderTurn {
public:
    explicit FolderTurn(const fs::path& folder)
        : folder_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (!folder_)
            throw fs::filesystem_error("output folder", folder, std::error_code(errno, std::generic_category()));
        lockWhole(folder_.get(), LOCK_EX);
    }

private:
    FileDescriptor folder_;
};

// The sentence that names what a run found in its way: the first of them, and how many there are.
std::string named(const std::vector<fs::path>& files) {
    if (files.size() == 1) return fmt::format("“{}”", shownPath(files.front()));
    return fmt::format("“{}”等 {} 个文件", shownPath(files.front()), files.size());
}

// What a run tells of files in its way, which it did not replace.
VelloranError inTheWay(const std::vector<fs::path>& files, const std::string& aftermath = "这次什么也没有写入。") {
    return {"WRITE_FAILED", named(files) + "不是 Quorvel 写的，或者写好后改过、设成了只读，没有替换，" + aftermath +
                                "请先移走，或换一个输出文件夹。"};
}

// A run's files are written into a hidden folder of the run's own inside the output folder and moved
// out of it when the run is complete, so that a run that fails half-way (a full disk) leaves nothing of
// itself behind. Inside the output folder the run needs no right the files themselves do not need, and
// the moves are renames on one file system whatever the output folder is (a mount point, a link to
// another disk). A file already in the output folder is replaced only when the folder's record vouches
// that a run wrote it and it is unchanged since, and nobody set it read-only, and the run says which it
// replaced; it removes none. A run checks every place it moves into before it moves anything and moves
// as the check decided (StagedMoves), so that it moves all or nothing. A run whose process died leaves
// its staging folder; the next run into the folder removes it.
class StagingFolder {
public:
    static constexpr std::string_view prefix = ".quorvel-publish-";

    // `note` is the note the run writes for, which the folder's record is to name.
    StagingFolder(const fs::path& destination, std::optional<std::string> note)
        : destination_(destination), note_(std::move(note)), folder_(destination, prefix) {}

    const fs::path& path() const { return folder_.path(); }

    // How many cards are written here so far.
    int64_t cards() const {
        int64_t count = 0;
        for (const auto& entry : fs::directory_iterator(path()))
            if (XHSCards::cardNumber(entry.path().filename().string())) ++count;
        return count;
    }

    // In the folder's turn: moves what was written to the destination and records it there; the paths
    // of the output then name the files there. Throws WRITE_FAILED, before anything moves, when a file
    // would take the place of one the record does not vouch for, and, with what moved taken back, when
    // one comes or changes in a place meanwhile or a move fails all the same. Cards numbered after the run's `cards` stay where they are, those of
    // an earlier, longer run included, and a notice names them.
    void moveIntoPlace(PublishOutput& output, std::optional<int64_t> cards) {
        FolderTurn turn(destination_);
        moveInTurn(output, cards);
    }

    // In the folder's turn: moves the cards of a stopped run into place, as moveIntoPlace() does, only
    // when the destination holds no card yet. Returns false, having moved nothing, when it holds one.
    bool keepStoppedCards() {
        FolderTurn turn(destination_);
        for (const auto& entry : fs::directory_iterator(destination_))
            if (XHSCards::cardNumber(entry.path().filename().string())) return false;
        PublishOutput finished;
        moveInTurn(finished, std::nullopt);
        return true;
    }

private:
    void moveInTurn(PublishOutput& output, std::optional<int64_t> cards) {
        OutputRecord record(destination_);
        if (note_) record.setNote(*note_);
        StagedMoves moves(path(), destination_, record);
        if (!moves.inTheWay().empty()) throw inTheWay(moves.inTheWay());
        if (moves.placed() == 0) return;

        // The record is staged with the files, so that a full disk stops the run before anything moves.
        auto stagedRecord = path() / OutputRecord::fileName;
        record.write(stagedRecord);
        try {
            moves.make(stagedRecord);
        } catch (const StagedMoves::Failed& failed) {
            if (!failed.cause) throw inTheWay({failed.path}, failed.aftermath());
            auto failure = writeFailure(failed.path, failed.cause);
            throw VelloranError{failure.code, failure.message + failed.aftermath()};
        }

        // Moved, or a link put in its place, while the files went in: they are where the folder is now.
        auto folder = moves.destinationNow();
        for (auto& file : output.files) file = folder / file.lexically_relative(path());
        if (folder != destination_)
            output.notices.push_back(fmt::format("输出文件夹“{}”在写入时被移走或换掉了：这次的文件写在了它现在的位置“{}”。",
                                                 shownPath(destination_), shownPath(folder)));
        if (!moves.replaced().empty())
            output.notices.push_back(named(moves.replaced()) + "是 Quorvel 之前写的，这次换成了新写的。");
        if (auto later = cards ? cardsAfter(folder, *cards) : std::vector<fs::path>(); !later.empty() && !output.files.empty()) {
            std::sort(later.begin(), later.end());
            output.notices.push_back(named(later) + fmt::format("不是这一次写的，留着没有删；这一次的卡片只到 {}。",
                                                                output.files.back().filename().string()));
        }
    }

    // The cards numbered after the first `count` in `destination`: those of an earlier, longer run,
    // and files that only look like cards.
    static std::vector<fs::path> cardsAfter(const fs::path& destination, int64_t count) {
        std::vector<fs::path> later;
        for (const auto& entry : fs::directory_iterator(destination)) {
            auto name = entry.path().filename();
            auto number = XHSCards::cardNumber(name.string());
            std::error_code error;
            if (number && *number > count && !entry.is_directory(error)) later.push_back(name);
        }
        return later;
    }

    fs::path destination_;
    std::optional<std::string> note_;
    RunFolder folder_;
};

// Removes the staging folders of runs whose process died. One that died while it moved its files left
// them in the folder, with the record still of the run before; what its staged record vouches for and
// the folder holds unchanged is its own, and is recorded as such before the folder goes.
void sweepAbandoned(const fs::path& destination) {
    FolderTurn turn(destination);
    OutputRecord record(destination);
    auto recordFile = destination / OutputRecord::fileName;
    // A file of the user's by that name is theirs, not a record to write over.
    bool writable = !OutputRecord::isInTheWay(recordFile);
    RunFolder::removeAbandoned(destination, StagingFolder::prefix, [&](const fs::path& abandoned) {
        try {
            if (record.adopt(abandoned / OutputRecord::fileName) && writable) record.write(recordFile);
        } catch (const std::system_error&) {
            // Unrecorded, those files count as the user's: the next run names them and replaces nothing.
        }
    });
}

PublishOutput write(const PublishDoc& doc, PublishPlatform platform, const ExportRequest& request,
                    const fs::path& directory) {
    switch (platform) {
        case PublishPlatform::wechat: return WeChatHTML::write(doc, request.options, directory, request.themes);
        case PublishPlatform::xhs:
            return XHSCards::write(doc, request.options, directory, request.themes, request.titles, request.body,
                                   request.tags, request.renderCards, request.renderer, request.stop, request.cancel);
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
        sweepAbandoned(request.directory);
        // Known before anything is drawn: cards take a minute, and the run could not record them.
        if (auto recordFile = request.directory / OutputRecord::fileName; OutputRecord::isInTheWay(recordFile))
            throw inTheWay({recordFile});
        StagingFolder staging(request.directory, request.note);
        auto doc = PublishDoc::make(document, request.options);
        PublishOutput output;
        try {
            output = write(doc, platform, request, staging.path());
        } catch (const VelloranError& error) {
            // Cards stopped at shut-down are kept, each finished card whole, only where there are no
            // cards yet: beside an earlier set they would pass for part of it, which stays as it was. The
            // shut-down also ends the client's connection, which is no client gone.
            auto cards = request.stop.stop_requested() ? staging.cards() : 0;
            if (cards > 0) {
                if (!staging.keepStoppedCards())
                    throw VelloranError{error.code, error.message + fmt::format("这 {} 张没有留下：文件夹里原有的卡片保持原样。", cards)};
                folder.keep();
                throw VelloranError{error.code, error.message + fmt::format("写好的这 {} 张留在了“{}”里。", cards,
                                                                            shownPath(request.directory))};
            }
            throw;
        }
        if (request.cancel.stop_requested()) throw cancelledRun();
        std::optional<int64_t> cards;
        if (platform == PublishPlatform::xhs && request.renderCards) cards = static_cast<int64_t>(output.files.size());
        staging.moveIntoPlace(output, cards);
        folder.keep();
        return output;
    } catch (const std::system_error& error) {
        throw writeFailure(request.directory, error.code());
    }
}

}  // namespace velloran::PublishKit
