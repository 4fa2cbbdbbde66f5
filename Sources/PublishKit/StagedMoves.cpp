#include "PublishKit/StagedMoves.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "Platform/FileIdentity.h"
#include "Platform/RunFolder.h"
#include "Platform/ShownPath.h"

namespace velloran {

namespace fs = std::filesystem;

namespace {

// The path by which the system reaches an open folder wherever it now is.
fs::path openFolderPath(int folder) { return fs::path("/proc/self/fd") / std::to_string(folder); }

// Where a move stopped, relative to the destination: taken since the check (no cause), or failed.
struct Stop {
    fs::path relative;
    std::error_code cause;
};

[[noreturn]] void stop(const fs::path& relative, int error = 0) {
    throw Stop{relative, error ? std::error_code(error, std::generic_category()) : std::error_code()};
}

// The folders of one side of the moves, each opened once below the side's folder, never through a link,
// and kept open while the moves are made and taken back, so that both reach the folders the check
// looked at wherever they are moved meanwhile.
class Folders {
public:
    explicit Folders(int root) : root_(root) {}

    // The folder at `relative` (empty: the side's own); -1 with errno set when it cannot be opened.
    int at(const fs::path& relative) {
        if (relative.empty()) return root_;
        if (auto found = opened_.find(relative); found != opened_.end()) return found->second.get();
        int parent = at(relative.parent_path());
        if (parent < 0) return -1;
        FileDescriptor folder(
            ::openat(parent, relative.filename().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder) return -1;
        return opened_.emplace(relative, std::move(folder)).first->second.get();
    }

private:
    int root_;
    std::map<fs::path, FileDescriptor> opened_;
};

// The moves made so far, which can be taken back. A file in the way is swapped with the staged one, so
// that it waits in the staging folder until the run is through. Each thing placed is known by its
// identity: what stands in its place later is taken back only when it is still that very thing.
class MovesMade {
public:
    MovesMade(Folders& staging, Folders& destination, const StagedMoves::Rename& rename)
        : staging_(staging), destination_(destination), rename_(rename) {}

    void makeFolder(const fs::path& relative) {
        auto [from, to] = folders(relative);
        auto name = relative.filename().string();
        struct stat staged {};
        if (::fstatat(from, name.c_str(), &staged, AT_SYMLINK_NOFOLLOW) != 0) stop(relative, errno);
        if (::mkdirat(to, name.c_str(), staged.st_mode & 07777) != 0) stop(relative, errno == EEXIST ? 0 : errno);
        made_.push_back({relative, Kind::folder, FileIdentity::inFolder(to, name)});
    }

    // Moves the staged file to its place, where nothing may be.
    void add(const fs::path& relative) {
        auto [from, to] = folders(relative);
        auto name = relative.filename().string();
        auto identity = FileIdentity::inFolder(from, name);
        if (rename_(from, name.c_str(), to, name.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) stop(relative);
            // A file system that knows no such move (some network ones) gets a plain one, after a look.
            if (errno != EINVAL) stop(relative, errno);
            if (FileIdentity::inFolder(to, name)) stop(relative);
            if (rename_(from, name.c_str(), to, name.c_str(), 0) != 0) stop(relative, errno);
        }
        made_.push_back({relative, Kind::added, identity});
    }

    // Moves the staged file to its place in that of the file that holds `expected` there.
    void replace(const fs::path& relative, const OutputRecord::Fingerprint& expected) {
        auto [from, to] = folders(relative);
        auto name = relative.filename().string();
        auto identity = FileIdentity::inFolder(from, name);
        if (rename_(from, name.c_str(), to, name.c_str(), RENAME_EXCHANGE) == 0) {
            made_.push_back({relative, Kind::swapped, identity});
            // What was swapped out must be what the check saw; else it goes back, with the rest.
            if (!expected.isOf(openFolderPath(from) / name)) stop(relative);
            return;
        }
        // Gone since the check: nothing to replace.
        if (errno == ENOENT) return add(relative);
        if (errno != EINVAL) stop(relative, errno);
        // A plain move replaces what it finds, and cannot give it back.
        if (!expected.isOf(openFolderPath(to) / name)) stop(relative);
        if (rename_(from, name.c_str(), to, name.c_str(), 0) != 0) stop(relative, errno);
        made_.push_back({relative, Kind::replaced, identity});
    }

    // Takes back, the last first, what is still as the run placed it. Returns the run's folders that
    // stay because they hold what others put there.
    std::vector<fs::path> takeBack() {
        std::vector<fs::path> left;
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            int from = staging_.at(it->relative.parent_path());
            int to = destination_.at(it->relative.parent_path());
            auto name = it->relative.filename().string();
            if (from < 0 || to < 0 || !it->identity || FileIdentity::inFolder(to, name) != it->identity) continue;
            switch (it->kind) {
                case Kind::folder:
                    if (::unlinkat(to, name.c_str(), AT_REMOVEDIR) != 0) left.push_back(it->relative);
                    break;
                case Kind::added:
                    // Moved first and looked at then: a file put in the place in between is put back.
                    if (rename_(to, name.c_str(), from, name.c_str(), RENAME_NOREPLACE) == 0 &&
                        FileIdentity::inFolder(from, name) != it->identity)
                        rename_(from, name.c_str(), to, name.c_str(), RENAME_NOREPLACE);
                    break;
                case Kind::swapped:
                    if (rename_(to, name.c_str(), from, name.c_str(), RENAME_EXCHANGE) == 0 &&
                        FileIdentity::inFolder(from, name) != it->identity)
                        rename_(to, name.c_str(), from, name.c_str(), RENAME_EXCHANGE);
                    break;
                case Kind::replaced: break;
            }
        }
        return left;
    }

private:
    enum class Kind { folder, added, swapped, replaced };
    struct Made {
        fs::path relative;
        Kind kind;
        // What the run placed; none when it could not be looked at, and then it is not taken back.
        std::optional<FileIdentity> identity;
    };

    // The folders that hold the entry in the staging folder and in the destination.
    std::pair<int, int> folders(const fs::path& relative) {
        int from = staging_.at(relative.parent_path());
        if (from < 0) stop(relative.parent_path(), errno);
        int to = destination_.at(relative.parent_path());
        // A folder of the run's that cannot be reached as the check found it was taken meanwhile.
        if (to < 0) stop(relative.parent_path(), errno == ELOOP || errno == ENOTDIR || errno == ENOENT ? 0 : errno);
        return {from, to};
    }

    Folders& staging_;
    Folders& destination_;
    const StagedMoves::Rename& rename_;
    std::vector<Made> made_;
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

FileDescriptor openFolder(const fs::path& folder, int flags) {
    FileDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags));
    if (!opened)
        throw fs::filesystem_error("output folder", folder, std::error_code(errno, std::generic_category()));
    return opened;
}

}  // namespace

std::string StagedMoves::Failed::aftermath() const {
    if (left.empty()) return "这次什么也没有写入。";
    auto folders = left.size() == 1 ? fmt::format("文件夹“{}”", shownPath(left.front()))
                                    : fmt::format("文件夹“{}”等 {} 个", shownPath(left.front()), left.size());
    return "这次写入的都已撤回；" + folders + "里有不是这次写入的文件，所以留着。";
}

bool StagedMoves::isStagingFile(const fs::path& name) {
    return name == RunFolder::lockFileName || name == OutputRecord::fileName;
}

StagedMoves::StagedMoves(const fs::path& staging, const fs::path& destination, OutputRecord& record, Rename rename)
    : destination_(destination),
      destinationFolder_(openFolder(destination, 0)),
      stagingFolder_(openFolder(staging, O_NOFOLLOW)),
      rename_(rename ? std::move(rename) : Rename([](int fromFolder, const char* from, int toFolder, const char* to,
                                                     unsigned flags) {
          return ::renameat2(fromFolder, from, toFolder, to, flags);
      })) {
    struct stat info {};
    if (::fstat(destinationFolder_.get(), &info) != 0)
        throw fs::filesystem_error("output folder", destination, std::error_code(errno, std::generic_category()));
    device_ = info.st_dev;

    auto recordFile = destination / OutputRecord::fileName;
    if (OutputRecord::isInTheWay(recordFile)) {
        inTheWay_.push_back(recordFile);
    } else if (std::error_code error; fs::exists(fs::symlink_status(recordFile, error))) {
        recordReplaces_ = OutputRecord::Fingerprint::of(recordFile);
        if (!recordReplaces_) inTheWay_.push_back(recordFile);
    }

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
            if (!takesFiles(target, device_)) {
                if (there) {
                    inTheWay_.push_back(target);
                    continue;
                }
                moves_.push_back({relative / name, true, std::nullopt});
            }
            check(entry.path(), target, relative / name, record);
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
        moves_.push_back({relative / name, false, vouched});
        record.add(relative / name, entry.path());
        ++placed_;
    }
}

void StagedMoves::make(const fs::path& stagedRecord) const {
    Folders staging(stagingFolder_.get()), destination(destinationFolder_.get());
    MovesMade made(staging, destination, rename_);
    try {
        for (const auto& move : moves_) {
            if (move.folder)
                made.makeFolder(move.relative);
            else if (move.replaces)
                made.replace(move.relative, *move.replaces);
            else
                made.add(move.relative);
        }
        auto record = stagedRecord.filename();
        if (recordReplaces_)
            made.replace(record, *recordReplaces_);
        else
            made.add(record);
    } catch (const Stop& stopped) {
        auto left = made.takeBack();
        auto now = destinationNow();
        for (auto& folder : left) folder = now / folder;
        throw Failed(now / stopped.relative, stopped.cause, std::move(left));
    }
}

fs::path StagedMoves::destinationNow() const {
    if (FileIdentity::of(destination_) == FileIdentity::ofOpen(destinationFolder_.get())) return destination_;
    std::error_code error;
    auto now = fs::read_symlink(openFolderPath(destinationFolder_.get()), error);
    return error ? destination_ : now;
}

}  // namespace velloran
