#include "PublishKit/PublishKit.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/FileDescriptor.h"
#include "Platform/HomeFolder.h"
#include "Platform/RunFolder.h"
#include "Platform/Unicode.h"
#include "PublishKit/MarkdownBundle.h"
#include "PublishKit/OutputRecord.h"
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
VelloranError writeFailure(const fs::path& directory, const std::system_error& error) {
    auto folder = directory.string();
    if (auto link = linkToNothing(directory)) {
        std::error_code unread;
        auto target = fs::read_symlink(*link, unread);
        return {"WRITE_FAILED", fmt::format("“{}”是一个链接，它指向的“{}”已经不在了，没能写入。", link->string(), target.string())};
    }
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

// The moves of one run into the output folder, which can all be taken back when one of them fails: a
// file that cannot be replaced after all (locked, or another account's in a folder where only a file's
// owner may rename it) then leaves the earlier run's files whole and recorded. A file in the way is
// swapped with the staged one, so that it waits in the staging folder until the run is through.
class Moves {
public:
    // Moves `from` to `to`. Throws fs::filesystem_error naming `to`.
    void move(const fs::path& from, const fs::path& to) {
        std::error_code error;
        auto kind = fs::exists(fs::symlink_status(to, error)) ? Kind::swapped : Kind::added;
        bool moved = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                                 kind == Kind::swapped ? RENAME_EXCHANGE : RENAME_NOREPLACE) == 0;
        // A file system that knows neither way (some network ones) gets a plain move, whose replaced
        // file cannot be given back.
        if (!moved && errno == EINVAL) {
            moved = ::rename(from.c_str(), to.c_str()) == 0;
            if (kind == Kind::swapped) kind = Kind::replaced;
        }
        if (!moved) throw fs::filesystem_error("move into place", to, std::error_code(errno, std::generic_category()));
        made_.push_back({from, to, kind});
    }

    // Takes back the moves made, the last first.
    void undo() {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            if (it->kind == Kind::swapped)
                ::renameat2(AT_FDCWD, it->to.c_str(), AT_FDCWD, it->from.c_str(), RENAME_EXCHANGE);
            else if (it->kind == Kind::added)
                ::rename(it->to.c_str(), it->from.c_str());
        }
        made_.clear();
    }

private:
    enum class Kind { added, swapped, replaced };
    struct Move {
        fs::path from, to;
        Kind kind;
    };
    std::vector<Move> made_;
};

// The sentence that names what a run found in its way: the first of them, and how many there are.
std::string named(const std::vector<fs::path>& files) {
    if (files.size() == 1) return fmt::format("“{}”", files.front().string());
    return fmt::format("“{}”等 {} 个文件", files.front().string(), files.size());
}

// A run's files are written into a hidden folder of the run's own inside the output folder and moved
// out of it when the run is complete, so that a run that fails half-way (a full disk) leaves nothing of
// itself behind. Inside the output folder the run needs no right the files themselves do not need, and
// the moves are renames on one file system whatever the output folder is (a mount point, a link to
// another disk). A file already in the output folder is replaced only when the folder's record vouches
// that a run wrote it and it is unchanged since, and nobody set it read-only, and the run says which it
// replaced; it removes none. A run checks every place it moves into before it moves anything, and takes
// back what it moved when a move fails all the same, so that it moves all or nothing. A run whose process
// died leaves its staging folder; the next run into the folder removes it.
class StagingFolder {
public:
    static constexpr std::string_view prefix = ".quorvel-publish-";

    explicit StagingFolder(const fs::path& destination) : destination_(destination), folder_(destination, prefix) {}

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
    // would take the place of one the record does not vouch for, and when a move fails all the same,
    // with what moved taken back. Cards numbered after the run's `cards` stay where they are, those of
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
        std::vector<fs::path> inTheWay, replaced;
        auto recordFile = destination_ / OutputRecord::fileName;
        std::error_code error;
        auto recordType = fs::symlink_status(recordFile, error).type();
        if (recordType != fs::file_type::not_found && recordType != fs::file_type::regular)
            inTheWay.push_back(recordFile);
        struct stat destination {};
        if (::stat(destination_.c_str(), &destination) != 0)
            throw fs::filesystem_error("output folder", destination_, std::error_code(errno, std::generic_category()));
        size_t placed = plan(path(), destination_, {}, destination.st_dev, record, inTheWay, replaced);
        if (!inTheWay.empty()) {
            std::sort(inTheWay.begin(), inTheWay.end());
            throw VelloranError{"WRITE_FAILED", named(inTheWay) + "不是 Quorvel 写的，或者写好后改过、设成了只读，没有替换，"
                                                                  "这次什么也没有写入。请先移走，或换一个输出文件夹。"};
        }
        if (placed == 0) return;

        // The record is staged with the files, so that a full disk stops the run before anything moves.
        auto stagedRecord = path() / OutputRecord::fileName;
        record.write(stagedRecord);
        Moves moves;
        try {
            moveEntries(path(), destination_, true, moves);
            moves.move(stagedRecord, recordFile);
        } catch (const fs::filesystem_error& error) {
            moves.undo();
            auto failure = writeFailure(error.path1(), error);
            throw VelloranError{failure.code, failure.message + "这次什么也没有写入。"};
        }

        for (auto& file : output.files) file = destination_ / file.lexically_relative(path());
        if (!replaced.empty()) {
            std::sort(replaced.begin(), replaced.end());
            output.notices.push_back(named(replaced) + "是 Quorvel 之前写的，这次换成了新写的。");
        }
        if (auto later = cards ? cardsAfter(*cards) : std::vector<fs::path>(); !later.empty() && !output.files.empty()) {
            std::sort(later.begin(), later.end());
            output.notices.push_back(named(later) + fmt::format("不是这一次写的，留着没有删；这一次的卡片只到 {}。",
                                                                output.files.back().filename().string()));
        }
    }

    // Records what moving `from` to `to` puts in place, relative to the destination, and notes what is
    // in its way there: a file the record does not vouch for, or one set read-only, under a file of the
    // run; a file, a link, another file system's folder or a read-only folder under a folder of the run.
    // Notes in `replaced` what the run will put a new file in the place of. Returns how many files it
    // recorded.
    static size_t plan(const fs::path& from, const fs::path& to, const fs::path& relative, dev_t device,
                       OutputRecord& record, std::vector<fs::path>& inTheWay, std::vector<fs::path>& replaced) {
        size_t placed = 0;
        for (const auto& entry : fs::directory_iterator(from)) {
            auto name = entry.path().filename();
            if (relative.empty() && isOwnFile(name)) continue;
            auto target = to / name;
            std::error_code error;
            bool there = fs::exists(fs::symlink_status(target, error));
            if (entry.is_directory()) {
                if (takesFiles(target, device)) {
                    placed += plan(entry.path(), target, relative / name, device, record, inTheWay, replaced);
                } else if (there) {
                    inTheWay.push_back(target);
                } else {
                    for (const auto& inside : fs::recursive_directory_iterator(entry.path())) {
                        if (!inside.is_regular_file()) continue;
                        record.add(relative / inside.path().lexically_relative(from), inside.path());
                        ++placed;
                    }
                }
            } else if (there && !replaceable(record, relative / name, target)) {
                inTheWay.push_back(target);
            } else {
                if (there) replaced.push_back(relative / name);
                record.add(relative / name, entry.path());
                ++placed;
            }
        }
        return placed;
    }

    // Whether the run may move its files into `folder`: a folder there that is no link, lies on the
    // destination's file system (a move cannot cross to another), is not set read-only and may be
    // written into.
    static bool takesFiles(const fs::path& folder, dev_t device) {
        struct stat info {};
        return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_dev == device &&
               !setReadOnly(info) && ::access(folder.c_str(), W_OK | X_OK) == 0;
    }

    // Whether the file at `relative` (at `path`) may be replaced or removed: a run wrote it, nobody
    // changed it since, and nobody set it read-only to keep it.
    static bool replaceable(const OutputRecord& record, const fs::path& relative, const fs::path& path) {
        struct stat info {};
        return record.vouchesFor(relative) && ::lstat(path.c_str(), &info) == 0 && !setReadOnly(info);
    }

    // Read-only as the user sets it: no one may write, whoever the process is.
    static bool setReadOnly(const struct stat& info) { return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

    // The cards numbered after the first `count` in the destination: those of an earlier, longer run,
    // and files that only look like cards.
    std::vector<fs::path> cardsAfter(int64_t count) const {
        std::vector<fs::path> later;
        for (const auto& entry : fs::directory_iterator(destination_)) {
            auto name = entry.path().filename();
            auto number = XHSCards::cardNumber(name.string());
            std::error_code error;
            if (number && *number > count && !entry.is_directory(error)) later.push_back(name);
        }
        return later;
    }

    // The staging folder's own lock file and the staged record, which are not the run's output.
    static bool isOwnFile(const fs::path& name) {
        return name == RunFolder::lockFileName || name == OutputRecord::fileName;
    }

    static void moveEntries(const fs::path& from, const fs::path& to, bool top, Moves& moves) {
        for (const auto& entry : fs::directory_iterator(from)) {
            auto name = entry.path().filename();
            if (top && isOwnFile(name)) continue;
            auto target = to / name;
            if (entry.is_directory() && fs::is_directory(target)) {
                moveEntries(entry.path(), target, false, moves);
            } else {
                moves.move(entry.path(), target);
            }
        }
    }

    fs::path destination_;
    RunFolder folder_;
};

// Removes the staging folders of runs whose process died. One that died while it moved its files left
// them in the folder, with the record still of the run before; what its staged record vouches for and
// the folder holds unchanged is its own, and is recorded as such before the folder goes.
void sweepAbandoned(const fs::path& destination) {
    FolderTurn turn(destination);
    OutputRecord record(destination);
    auto recordFile = destination / OutputRecord::fileName;
    std::error_code error;
    auto recordType = fs::symlink_status(recordFile, error).type();
    bool writable = recordType == fs::file_type::regular || recordType == fs::file_type::not_found;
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
        StagingFolder staging(request.directory);
        auto doc = PublishDoc::make(document, request.options);
        PublishOutput output;
        try {
            output = write(doc, platform, request, staging.path());
        } catch (const VelloranError& error) {
            // Cards stopped at shut-down are kept, each finished card whole, only where there are no
            // cards yet: beside an earlier set they would pass for part of it, which stays as it was.
            auto cards = request.stop.stop_requested() && !request.cancel.stop_requested() ? staging.cards() : 0;
            if (cards > 0) {
                if (!staging.keepStoppedCards())
                    throw VelloranError{error.code, error.message + fmt::format("这 {} 张没有留下：文件夹里原有的卡片保持原样。", cards)};
                folder.keep();
                throw VelloranError{error.code, error.message + fmt::format("写好的这 {} 张留在了“{}”里。", cards,
                                                                            request.directory.string())};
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
        throw writeFailure(request.directory, error);
    }
}

}  // namespace velloran::PublishKit
