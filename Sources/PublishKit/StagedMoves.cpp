#include "PublishKit/StagedMoves.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "Platform/RunFolder.h"

namespace velloran {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void failed(const fs::path& to) {
    throw fs::filesystem_error("move into place", to, std::error_code(errno, std::generic_category()));
}

// The moves made so far, which can all be taken back. A file in the way is swapped with the staged one,
// so that it waits in the staging folder until the run is through.
class MovesMade {
public:
    MovesMade() = default;
    MovesMade(const MovesMade&) = delete;
    MovesMade& operator=(const MovesMade&) = delete;
    ~MovesMade() {
        if (!kept_) undo();
    }

    // Moves `from` to `to`, where nothing may be.
    void add(const fs::path& from, const fs::path& to) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            made_.push_back({from, to, Kind::added});
            return;
        }
        if (errno == EEXIST) throw StagedMoves::Taken(to);
        // A file system that knows no such move (some network ones) gets a plain one, after a look.
        if (errno != EINVAL) failed(to);
        std::error_code error;
        if (fs::exists(fs::symlink_status(to, error))) throw StagedMoves::Taken(to);
        if (::rename(from.c_str(), to.c_str()) != 0) failed(to);
        made_.push_back({from, to, Kind::added});
    }

    // Moves `from` to `to` in the place of the file that holds `expected` there.
    void replace(const fs::path& from, const fs::path& to, const OutputRecord::Fingerprint& expected) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
            made_.push_back({from, to, Kind::swapped});
            // What was swapped out must be what the check saw; else it goes back, with the rest.
            if (OutputRecord::Fingerprint::of(from) != expected) throw StagedMoves::Taken(to);
            return;
        }
        // Gone since the check: nothing to replace.
        if (errno == ENOENT) return add(from, to);
        if (errno != EINVAL) failed(to);
        // A plain move replaces what it finds, and cannot give it back.
        if (OutputRecord::Fingerprint::of(to) != expected) throw StagedMoves::Taken(to);
        if (::rename(from.c_str(), to.c_str()) != 0) failed(to);
        made_.push_back({from, to, Kind::replaced});
    }

    void keep() { kept_ = true; }

private:
    enum class Kind { added, swapped, replaced };
    struct Made {
        fs::path from, to;
        Kind kind;
    };

    // The last first.
    void undo() {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            if (it->kind == Kind::swapped)
                ::renameat2(AT_FDCWD, it->to.c_str(), AT_FDCWD, it->from.c_str(), RENAME_EXCHANGE);
            else if (it->kind == Kind::added)
                ::rename(it->to.c_str(), it->from.c_str());
        }
    }

    std::vector<Made> made_;
    bool kept_ = false;
};

// Read-only as the user sets it: no one may write, whoever the process is.
bool setReadOnly(const struct stat& info) { return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// Whether the run may move its files into `folder`: a folder there that is no link, lies on the
// destination's file system (a move cannot cross to another), is not set read-only and may be written
// into.
bool takesFiles(const fs::path& folder, dev_t device) {
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_dev == device &&
           !setReadOnly(info) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

bool StagedMoves::isStagingFile(const fs::path& name) {
    return name == RunFolder::lockFileName || name == OutputRecord::fileName;
}

StagedMoves::StagedMoves(const fs::path& staging, const fs::path& destination, OutputRecord& record)
    : destination_(destination) {
    struct stat info {};
    if (::stat(destination.c_str(), &info) != 0)
        throw fs::filesystem_error("output folder", destination, std::error_code(errno, std::generic_category()));
    device_ = info.st_dev;

    auto recordFile = destination / OutputRecord::fileName;
    std::error_code error;
    auto recordType = fs::symlink_status(recordFile, error).type();
    if (recordType == fs::file_type::regular && OutputRecord::isRecord(recordFile))
        recordReplaces_ = OutputRecord::Fingerprint::of(recordFile);
    if (recordType != fs::file_type::not_found && !recordReplaces_) inTheWay_.push_back(recordFile);

    check(staging, destination, {}, record);
    std::sort(inTheWay_.begin(), inTheWay_.end());
    std::sort(replaced_.begin(), replaced_.end());
}

void StagedMoves::check(const fs::path& from, const fs::path& to, const fs::path& relative, OutputRecord& record) {
    for (const auto& entry : fs::directory_iterator(from)) {
        auto name = entry.path().filename();
        if (relative.empty() && isStagingFile(name)) continue;
        auto target = to / name;
        std::error_code error;
        bool there = fs::exists(fs::symlink_status(target, error));
        if (entry.is_directory()) {
            if (takesFiles(target, device_)) {
                check(entry.path(), target, relative / name, record);
            } else if (there) {
                inTheWay_.push_back(target);
            } else {
                moves_.push_back({entry.path(), target, std::nullopt});
                for (const auto& inside : fs::recursive_directory_iterator(entry.path())) {
                    if (!inside.is_regular_file()) continue;
                    record.add(relative / inside.path().lexically_relative(from), inside.path());
                    ++placed_;
                }
            }
            continue;
        }
        std::optional<OutputRecord::Fingerprint> vouched;
        struct stat info {};
        // Nobody set it read-only to keep it.
        if (there && ::lstat(target.c_str(), &info) == 0 && !setReadOnly(info)) vouched = record.vouchesFor(relative / name);
        if (there && !vouched) {
            inTheWay_.push_back(target);
            continue;
        }
        if (there) replaced_.push_back(relative / name);
        moves_.push_back({entry.path(), target, vouched});
        record.add(relative / name, entry.path());
        ++placed_;
    }
}

void StagedMoves::make(const fs::path& stagedRecord) const {
    MovesMade made;
    for (const auto& move : moves_) {
        if (move.replaces)
            made.replace(move.from, move.to, *move.replaces);
        else
            made.add(move.from, move.to);
    }
    auto recordFile = destination_ / OutputRecord::fileName;
    if (recordReplaces_)
        made.replace(stagedRecord, recordFile, *recordReplaces_);
    else
        made.add(stagedRecord, recordFile);
    made.keep();
}

}  // namespace velloran
