#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "PublishKit/OutputRecord.h"

namespace velloran {

// The moves that put a run's staged files in place in its output folder, decided by one check of the
// folder and made as decided: a file goes where the check found nothing, or takes the place of the very
// file the check found the folder's record vouching for. A file that comes, or changes, in a place
// between the check and the move is never replaced: the move stops there, and every move made is taken
// back, so that a run moves all or nothing. Check and moves are the caller's to make in the folder's
// turn.
class StagedMoves {
public:
    // A place the run may not write into any more: taken since the check, or changed since.
    struct Taken : std::runtime_error {
        explicit Taken(std::filesystem::path place) : std::runtime_error("taken since the check"), path(std::move(place)) {}
        std::filesystem::path path;
    };

    // Checks where each file staged in `staging` goes in `destination`, and the place of the folder's
    // record; adds to `record` what the run puts in place. The staging folder's own files (its lock
    // file and staged record) are not the run's output.
    StagedMoves(const std::filesystem::path& staging, const std::filesystem::path& destination, OutputRecord& record);

    // What is in the way in the destination, sorted: a file the record does not vouch for, or one set
    // read-only, under a file of the run; a file, a link, another file system's folder or a read-only
    // folder under a folder of the run; a record file that is not one. Nothing may move while there is any.
    const std::vector<std::filesystem::path>& inTheWay() const { return inTheWay_; }
    // Where the run's files take the place of earlier ones, relative to the destination, sorted.
    const std::vector<std::filesystem::path>& replaced() const { return replaced_; }
    // How many files the run puts in place.
    size_t placed() const { return placed_; }

    // Moves every file as checked, then `stagedRecord` into the record's place. Throws Taken, or
    // std::filesystem::filesystem_error naming the place for a move that fails; either way every move
    // made is taken back first.
    void make(const std::filesystem::path& stagedRecord) const;

    // The staging folder's own lock file and staged record, which are not the run's output.
    static bool isStagingFile(const std::filesystem::path& name);

private:
    struct Move {
        std::filesystem::path from, to;
        // What the check found in the place, which the move replaces; none where it found nothing.
        std::optional<OutputRecord::Fingerprint> replaces;
    };

    void check(const std::filesystem::path& from, const std::filesystem::path& to, const std::filesystem::path& relative,
               OutputRecord& record);

    std::filesystem::path destination_;
    dev_t device_ = 0;
    std::vector<Move> moves_;
    std::optional<OutputRecord::Fingerprint> recordReplaces_;
    std::vector<std::filesystem::path> inTheWay_;
    std::vector<std::filesystem::path> replaced_;
    size_t placed_ = 0;
};

}  // namespace velloran
