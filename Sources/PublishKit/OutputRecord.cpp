/*
 * Keeps a JSON list of the files written into a folder, with size and SHA-256, and checks files
 * against it. The constructor loads the folder's record, add() and adopt() change the entries in
 * memory, and nothing reaches the disk until write() is called. Each check reads the file's bytes
 * again, so an entry alone proves nothing about what the folder holds now.
 */
#include "PublishKit/OutputRecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <system_error>

#include "Platform/CompactJSON.h"
#include "Platform/FileContents.h"
#include "Platform/SHA256.h"
#include "PublishKit/PublishFile.h"

namespace velloran {

namespace fs = std::filesystem;

OutputRecord::OutputRecord(fs::path folder) : folder_(std::move(folder)) {
    auto stored = read(folder_ / fileName).value_or(Stored{});
    for (auto& [name, entry] : stored.entries) {
        std::error_code error;
        // The link itself is looked at, not its target, so a dangling link counts as present. A
        // path whose status cannot be read counts as gone, and its entry is dropped.
        if (fs::exists(fs::symlink_status(folder_ / name, error))) entries_[name] = std::move(entry);
    }
    // The old note is carried over, so write() repeats it unless setNote() replaces it.
    note_ = std::move(stored.note);
}

bool OutputRecord::isReplaceable(const fs::path& file) {
    auto opened = FileContents::open(file, largestRecord, FileContents::Links::refuse);
    struct stat info {};
    if (!opened.file || ::fstat(opened.file.get(), &info) != 0) return false;
    // One write bit for anyone is enough to count as writable: mode 0444 is read-only, 0464 is
    // not.
    bool setReadOnly = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    return !setReadOnly && read(file).has_value();
}

bool OutputRecord::isInTheWay(const fs::path& file) {
    std::error_code error;
    // A status that cannot be read is not not_found, so such a path is in the way unless
    // isReplaceable() accepts it.
    return fs::symlink_status(file, error).type() != fs::file_type::not_found && !isReplaceable(file);
}

std::optional<std::string> OutputRecord::noteIn(const fs::path& folder) {
    auto stored = read(folder / fileName);
    return stored ? stored->note : std::nullopt;
}

std::optional<OutputRecord::Stored> OutputRecord::read(const fs::path& file) {
    auto text = FileContents::read(file, largestRecord, FileContents::Links::refuse);
    if (!text) return std::nullopt;
    // Parsing without exceptions turns broken JSON into a discarded value, which is no object and
    // fails the next test.
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object() || !json.contains("files") || !json["files"].is_object()) return std::nullopt;
    Stored stored;
    for (const auto& [name, value] : json["files"].items()) {
        // A malformed entry is skipped alone and the others still count. A size such as -1 or 1.5
        // is not unsigned and is refused here.
        if (!value.is_object() || !value.contains("size") || !value["size"].is_number_unsigned() ||
            !value.contains("sha256") || !value["sha256"].is_string())
            continue;
        stored.entries[name] = {value["size"].get<uintmax_t>(), value["sha256"].get<std::string>()};
    }
    if (json.contains("note") && json["note"].is_string()) stored.note = json["note"].get<std::string>();
    return stored;
}

std::optional<OutputRecord::Fingerprint> OutputRecord::vouchesFor(const fs::path& relative) const {
    auto recorded = entries_.find(relative.generic_string());
    if (recorded == entries_.end() || !recorded->second.isOf(folder_ / relative)) return std::nullopt;
    return recorded->second;
}

void OutputRecord::add(const fs::path& relative, const fs::path& written) {
    auto entry = Fingerprint::of(written);
    // Fingerprint::of() gives no cause for its failure, so a general I/O error stands in for it.
    if (!entry) throw std::system_error(EIO, std::generic_category(), written.string());
    entries_[relative.generic_string()] = std::move(*entry);
}

bool OutputRecord::adopt(const fs::path& file) {
    bool adopted = false;
    for (auto& [name, entry] : read(file).value_or(Stored{}).entries) {
        // Equal entries are passed over before any file is read, so the result is true only when
        // an entry was added or changed.
        if (entries_.contains(name) && entries_[name] == entry) continue;
        if (!entry.isOf(folder_ / name)) continue;
        entries_[name] = std::move(entry);
        adopted = true;
    }
    return adopted;
}

void OutputRecord::write(const fs::path& file) const {
    // Starts as an object because a record without entries must still hold "files": {}; a null
    // there would make read() reject it.
    auto files = nlohmann::json::object();
    for (const auto& [name, entry] : entries_) files[name] = {{"size", entry.size}, {"sha256", entry.sha256}};
    nlohmann::json record = {{"files", files}};
    if (note_) record["note"] = *note_;
    PublishFile::write(file, compactJSON(record));
}

namespace {

// The fingerprint of the plain file opened, read in pieces, as a file of any size in an output folder
// may be; none when it cannot be read through.
std::optional<OutputRecord::Fingerprint> readThrough(int file) {
    SHA256 digest;
    uintmax_t size = 0;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(file, buffer, sizeof buffer);
        // A signal interrupted the read before any byte arrived, so it is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        digest.update(std::string_view(buffer, static_cast<size_t>(n)));
        // Counted from the bytes read, so size and digest describe the same content even if the
        // file changes meanwhile.
        size += static_cast<uintmax_t>(n);
    }
    return OutputRecord::Fingerprint{size, digest.hexDigest()};
}

}  // namespace

std::optional<OutputRecord::Fingerprint> OutputRecord::Fingerprint::of(const fs::path& file) {
    auto opened = FileContents::open(file, FileContents::Links::refuse);
    if (!opened.file) return std::nullopt;
    return readThrough(opened.file.get());
}

bool OutputRecord::Fingerprint::isOf(const fs::path& file) const {
    auto opened = FileContents::open(file, FileContents::Links::refuse);
    // The size is compared first to spare hashing a file that cannot match. A failed read gives an
    // empty optional, which equals no fingerprint.
    return opened.file && opened.size == size && readThrough(opened.file.get()) == *this;
}

}  // namespace velloran
