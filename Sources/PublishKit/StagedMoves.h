#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "Platform/FileDescriptor.h"
#include "PublishKit/OutputRecord.h"

namespace velloran {

// The moves that put a run's staged files in place in its output folder, decided by one check of the
// folder and made as decided: a file goes where the check found nothing, or takes the place of the very
// file the check found the folder's record vouching for; a folder the check did not find is made, and
// its files go into it one by one. A file that comes, or changes, in a place between the check and the
// move is never replaced: the move stops there, and the moves made are taken back, so that a run moves
// all or nothing. A take-back takes back only what the run placed, as it placed it: a file the user put
// in the place of one of the run's meanwhile stays, and so does a folder of the run's that now holds the
// user's files. The moves go into the folder the check looked at wherever it is moved meanwhile, also
// when a link takes its name. Check and moves are the caller's to make in the folder's turn.
class StagedMoves {
public:
    // How make() failed, after taking back what it could.
    struct Failed : std::runtime_error {
        Failed(std::filesystem::path place, std::error_code cause, std::vector<std::filesystem::path> left)
            : std::runtime_error("moves taken back"), path(std::move(place)), cause(cause), left(std::move(left)) {}
        // Where the moves stopped, in the folder where it now is.
        std::filesystem::path path;
        // None when the place was taken or changed since the check; else why the move failed.
        std::error_code cause;
        // What the run placed that stays: its folders that now hold files of others, where they now are.
        std::vector<std::filesystem::path> left;

        // What the failed run leaves, as a message ends: "这次什么也没有写入。", or what stays and why.
        std::string aftermath() const;
    };

    // renameat2(2), which tests may stand in for to act between the moves as a user does.
    using Rename = std::function<int(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)>;

    // Checks where each file staged in `staging` goes in `destination`, and the place of the folder's
    // record; adds to `record` what the run puts in place. The staging folder's own files (its lock
    // file and staged record) are not the run's output. Throws std::filesystem::filesystem_error when
    // a folder cannot be opened.
    StagedMoves(const std::filesystem::path& staging, const std::filesystem::path& destination, OutputRecord& record,
                Rename rename = {});

    // What is in the way in the destination, sorted: a file the record does not vouch for, or one set
    // read-only, under a file of the run; a file, a link, another file system's folder or a read-only
    // folder under a folder of the run; a record file that is not one. Nothing may move while there is any.
    const std::vector<std::filesystem::path>& inTheWay() const { return inTheWay_; }
    // Where the run's files take the place of earlier ones, relative to the destination, sorted.
    const std::vector<std::filesystem::path>& replaced() const { return replaced_; }
    // How many files the run puts in place.
    size_t placed() const { return placed_; }

    // Moves every file as checked, then `stagedRecord` (in the staging folder) into the record's place.
    // Throws Failed, having taken back every move it could.
    void make(const std::filesystem::path& stagedRecord) const;

    // Where the destination folder is now: its path, unless it was moved or a link took its name since
    // the check, and then the path it has now.
    std::filesystem::path destinationNow() const;

    // The staging folder's own lock file and staged record, which are not the run's output.
    static bool isStagingFile(const std::filesystem::path& name);

private:
    struct Move {
        // The same in the staging folder and in the destination.
        std::filesystem::path relative;
        bool folder = false;
        // What the check found in the place, which the move replaces; none where it found nothing.
        std::optional<OutputRecord::Fingerprint> replaces;
    };

    void check(const std::filesystem::path& from, const std::filesystem::path& to, const std::filesystem::path& relative,
               OutputRecord& record);

    std::filesystem::path destination_;
    FileDescriptor destinationFolder_;
    FileDescriptor stagingFolder_;
    Rename rename_;
    dev_t device_ = 0;
    std::vector<Move> moves_;
    std::optional<OutputRecord::Fingerprint> recordReplaces_;
    std::vector<std::filesystem::path> inTheWay_;
    std::vector<std::filesystem::path> replaced_;
    size_t placed_ = 0;
};

}  // namespace velloran
