#include "PublishKit/OutputRecord.h"

#include <sys/stat.h>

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
        if (fs::exists(fs::symlink_status(folder_ / name, error))) entries_[name] = std::move(entry);
    }
    note_ = std::move(stored.note);
}

bool OutputRecord::isReplaceable(const fs::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    bool setReadOnly = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    return !setReadOnly && read(file).has_value();
}

std::optional<std::string> OutputRecord::noteIn(const fs::path& folder) {
    auto stored = read(folder / fileName);
    return stored ? stored->note : std::nullopt;
}

std::optional<OutputRecord::Stored> OutputRecord::read(const fs::path& file) {
    auto text = FileContents::read(file, FileContents::Links::refuse);
    if (!text) return std::nullopt;
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object() || !json.contains("files") || !json["files"].is_object()) return std::nullopt;
    Stored stored;
    for (const auto& [name, value] : json["files"].items()) {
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
    if (recorded == entries_.end()) return std::nullopt;
    auto found = Fingerprint::of(folder_ / relative);
    return found == recorded->second ? found : std::nullopt;
}

void OutputRecord::add(const fs::path& relative, const fs::path& written) {
    auto entry = Fingerprint::of(written);
    if (!entry) throw std::system_error(EIO, std::generic_category(), written.string());
    entries_[relative.generic_string()] = std::move(*entry);
}

bool OutputRecord::adopt(const fs::path& file) {
    bool adopted = false;
    for (auto& [name, entry] : read(file).value_or(Stored{}).entries) {
        if (entries_.contains(name) && entries_[name] == entry) continue;
        if (Fingerprint::of(folder_ / name) != entry) continue;
        entries_[name] = std::move(entry);
        adopted = true;
    }
    return adopted;
}

void OutputRecord::write(const fs::path& file) const {
    auto files = nlohmann::json::object();
    for (const auto& [name, entry] : entries_) files[name] = {{"size", entry.size}, {"sha256", entry.sha256}};
    nlohmann::json record = {{"files", files}};
    if (note_) record["note"] = *note_;
    PublishFile::write(file, compactJSON(record));
}

std::optional<OutputRecord::Fingerprint> OutputRecord::Fingerprint::of(const fs::path& file) {
    auto bytes = FileContents::read(file, FileContents::Links::refuse);
    if (!bytes) return std::nullopt;
    return Fingerprint{bytes->size(), SHA256::hexDigest(*bytes)};
}

}  // namespace velloran
