#include "NoteKitCore/Scripting/NoteBackup.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <system_error>

#include "Platform/AtomicFile.h"
#include "Platform/PrivateFolder.h"
#include "Platform/UUID.h"
#include "Platform/Unicode.h"

namespace velloran::NoteBackup {

namespace fs = std::filesystem;

namespace {

struct Stamp {
    std::string day;   // yyyy-MM-dd
    std::string time;  // yyyyMMdd-HHmmss-SSS
};

Stamp stamp(Date now) {
    auto fields = now.localFields();
    double unix = now.unixTime();
    auto milliseconds = static_cast<int>(std::floor((unix - std::floor(unix)) * 1000));
    return {fmt::format("{:04}-{:02}-{:02}", fields.year, fields.month, fields.day),
            fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{:03}", fields.year, fields.month, fields.day, fields.hour,
                        fields.minute, fields.second, std::min(milliseconds, 999))};
}

// The last throttled backup of each note this process made, by upper-cased UUID.
struct Throttle {
    struct Entry {
        Date date;
        fs::path file;
    };
    std::mutex lock;
    std::map<std::string, Entry> entries;

    static Throttle& shared() {
        static Throttle throttle;
        return throttle;
    }

    std::optional<fs::path> recent(const std::string& uuid, Date now) {
        std::lock_guard guard(lock);
        auto found = entries.find(Unicode::uppercased(uuid));
        if (found == entries.end() || !(now.timeIntervalSince(found->second.date) < throttleInterval))
            return std::nullopt;
        return found->second.file;
    }
};

// A day folder's name, read as the calendar day it names.
std::optional<std::chrono::year_month_day> dayOf(const std::string& name) {
    static const std::regex form(R"((\d{4})-(\d{2})-(\d{2}))");
    std::smatch parts;
    if (!std::regex_match(name, parts, form)) return std::nullopt;
    std::chrono::year_month_day day{std::chrono::year(std::stoi(parts[1])),
                                    std::chrono::month(static_cast<unsigned>(std::stoi(parts[2]))),
                                    std::chrono::day(static_cast<unsigned>(std::stoi(parts[3])))};
    if (!day.ok()) return std::nullopt;
    return day;
}

// The names write() gives in the folder of `day` ("yyyyMMdd"): the UUID part, the stamp of that day,
// perhaps 4 characters of a UUID, ".html". The stamp and the folder come from one moment, so a file
// stamped with another day is not one of them.
bool isBackupFile(const fs::directory_entry& entry, const std::string& day) {
    static const std::regex form(R"(.+-(\d{8})-\d{6}-\d{3}(-[0-9A-Fa-f]{4})?\.html)");
    std::error_code error;
    std::smatch parts;
    auto name = entry.path().filename().string();
    return entry.is_regular_file(error) && !entry.is_symlink(error) && std::regex_match(name, parts, form) &&
           parts[1] == day;
}

// Someone else's folder that happens to be named like a day keeps everything in it, and an empty one
// is not known to be ours.
bool holdsOnlyBackups(const fs::path& folder) {
    auto day = folder.filename().string();
    std::erase(day, '-');
    std::error_code error;
    bool any = false;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!isBackupFile(*it, day)) return false;
        any = true;
    }
    return any && !error;
}

}  // namespace

fs::path write(std::string_view html, const std::string& uuid, const fs::path& root, Date now) {
    auto [day, time] = stamp(now);
    auto folder = root / day;
    PrivateFolder::make(folder);
    std::string name = uuid;
    for (char& c : name)
        if (c == '/' || c == ':') c = '_';
    // Never in the place of a file already there: another backup of the same moment, or anything else.
    auto file = folder / (name + "-" + time + ".html");
    try {
        AtomicFile::write(file, html, AtomicFile::Existing::refuse);
    } catch (const std::system_error& error) {
        if (error.code() != std::errc::file_exists) throw;
        file = folder / (name + "-" + time + "-" + newUUIDString().substr(0, 4) + ".html");
        AtomicFile::write(file, html, AtomicFile::Existing::refuse);
    }
    return file;
}

fs::path writeThrottled(std::string_view html, const std::string& uuid, const fs::path& root, Date now) {
    auto& throttle = Throttle::shared();
    if (auto previous = throttle.recent(uuid, now)) return *previous;
    auto file = write(html, uuid, root, now);
    std::lock_guard guard(throttle.lock);
    throttle.entries[Unicode::uppercased(uuid)] = {now, file};
    return file;
}

VelloranError unwritable(const fs::path& root, const std::exception& cause) {
    std::string head = "无法在 " + root.string() + " 写入备份，笔记没有改动。";
    // The file writer throws plain system errors; only file-system errors name the path at fault.
    const auto* system = dynamic_cast<const std::system_error*>(&cause);
    const auto* failure = dynamic_cast<const fs::filesystem_error*>(&cause);
    auto code = system ? system->code() : std::error_code();
    if (failure && code == std::errc::too_many_symbolic_link_levels)
        return {"WRITE_FAILED", head + failure->path1().string() +
                                    " 是一个符号链接：Quorvel 不把备份写到它自己文件夹里的链接后面。请删掉这个链接（或用 "
                                    "VELLORAN_BACKUP 指定备份文件夹）后重试。"};
    if (code == std::errc::no_space_on_device) return {"WRITE_FAILED", head + "磁盘已满，请腾出空间后重试。"};
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted ||
        code == std::errc::read_only_file_system)
        return {"WRITE_FAILED", head + "这个文件夹不能写入，请确认它的权限后重试。"};
    return {"WRITE_FAILED", head + "请确认磁盘有空间、这个文件夹可以写入后重试。"};
}

bool isThrottled(const std::string& uuid, Date now) { return Throttle::shared().recent(uuid, now).has_value(); }

std::vector<fs::path> prune(const fs::path& root, int olderThanDays, Date now) {
    using namespace std::chrono;
    // Far past any real setting, and far from where the day count would overflow.
    constexpr int dayLimit = 1'000'000;
    if (olderThanDays < -dayLimit || olderThanDays > dayLimit) return {};
    auto fields = now.localFields();
    auto today = sys_days(year(fields.year) / month(static_cast<unsigned>(fields.month)) /
                          day(static_cast<unsigned>(fields.day)));
    auto cutoff = today - days(olderThanDays);

    std::vector<fs::path> expired;
    std::error_code error;
    try {
        PrivateFolder::refuseLinksBelowSupportFolder(root);
    } catch (const fs::filesystem_error&) {
        return {};
    }
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        std::error_code propertyError;
        bool folder = !it->is_symlink(propertyError) && it->is_directory(propertyError) && !propertyError;
        auto named = folder ? dayOf(it->path().filename().string()) : std::nullopt;
        if (named && sys_days(*named) < cutoff) expired.push_back(it->path());
    }
    std::vector<fs::path> deleted;
    for (const auto& folder : expired) {
        if (!holdsOnlyBackups(folder)) continue;
        fs::remove_all(folder);
        deleted.push_back(folder);
    }
    return deleted;
}

void resetThrottle() {
    auto& throttle = Throttle::shared();
    std::lock_guard guard(throttle.lock);
    throttle.entries.clear();
}

}  // namespace velloran::NoteBackup
