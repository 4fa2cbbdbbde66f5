#include "Platform/UserDefaults.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "Platform/AtomicFile.h"
#include "Platform/FileContents.h"
#include "Platform/HomeFolder.h"
#include "Platform/PrivateFolder.h"

namespace velloran {

namespace {

// One lock for every defaults file of the process: changes are read-modify-write.
std::mutex& filesMutex() {
    static std::mutex mutex;
    return mutex;
}

enum class Stored { missing, object, unreadable };

// Why a file that is there was not read.
std::string cause(FileContents::Unread unread, const std::filesystem::path& file) {
    switch (unread) {
        case FileContents::Unread::notAFile: {
            auto kind = FileContents::standsAt(file);
            return kind.empty() ? "不是普通文件" : "不是普通文件（是" + kind + "）";
        }
        case FileContents::Unread::denied: return "没有读取的权限";
        case FileContents::Unread::missing:
        case FileContents::Unread::tooLong:
        case FileContents::Unread::failed: break;
    }
    return "读不出来";
}

// The file's object; `state` says whether there was none, one, or something else, and `why` says why
// that is unreadable.
nlohmann::json load(const std::filesystem::path& file, Stored& state, std::string* why = nullptr) {
    auto read = FileContents::readFile(file);
    if (!read.bytes) {
        state = read.unread == FileContents::Unread::missing ? Stored::missing : Stored::unreadable;
        if (why) *why = cause(read.unread, file);
        return nlohmann::json::object();
    }
    auto parsed = nlohmann::json::parse(*read.bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        state = Stored::unreadable;
        if (why) *why = "不是 JSON 对象";
        return nlohmann::json::object();
    }
    state = Stored::object;
    return parsed;
}

// Keeps an unreadable file under the first free name of "<file>.unreadable", "<file>.unreadable-2", ...:
// one set aside before stays as it is.
void setAside(const std::filesystem::path& file) {
    for (int number = 1;; ++number) {
        auto aside = file;
        aside += number == 1 ? std::string(".unreadable") : ".unreadable-" + std::to_string(number);
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return;
        if (errno != EEXIST)
            throw std::filesystem::filesystem_error("set aside", file, aside,
                                                    std::error_code(errno, std::generic_category()));
    }
}

void store(const std::filesystem::path& file, const nlohmann::json& values, Stored before) {
    PrivateFolder::make(file.parent_path());
    if (before == Stored::unreadable) setAside(file);
    AtomicFile::write(file, values.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

bool holds(const nlohmann::json& value, UserDefaults::Kind kind) {
    using Kind = UserDefaults::Kind;
    switch (kind) {
        case Kind::boolean: return value.is_boolean();
        case Kind::integer: return value.is_number_integer();
        case Kind::text: return value.is_string();
        case Kind::texts:
            return value.is_array() && std::all_of(value.begin(), value.end(), [](const auto& v) { return v.is_string(); });
        case Kind::switches:
            return value.is_object() && std::all_of(value.begin(), value.end(), [](const auto& v) { return v.is_boolean(); });
    }
    return false;
}

std::string_view kindName(UserDefaults::Kind kind) {
    using Kind = UserDefaults::Kind;
    switch (kind) {
        case Kind::boolean: return "布尔值（true 或 false）";
        case Kind::integer: return "整数";
        case Kind::text: return "带引号的文字";
        case Kind::texts: return "文字的列表";
        case Kind::switches: return "各功能对应 true 或 false 的对象";
    }
    return "";
}

}  // namespace

std::filesystem::path UserDefaults::standardFile() { return HomeFolder::supportFolder() / "defaults.json"; }

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<nlohmann::json> UserDefaults::object(std::string_view key) const {
    std::lock_guard lock(filesMutex());
    Stored state;
    auto values = load(file_, state);
    auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return *found;
}

nlohmann::json UserDefaults::values() const {
    std::lock_guard lock(filesMutex());
    Stored state;
    return load(file_, state);
}

std::vector<std::string> UserDefaults::unreadValues(const Kinds& kinds, const std::function<bool(std::string_view)>& owns,
                                                    const ValueCheck& check) const {
    std::vector<std::string> sentences;
    const std::string file = file_.string();
    const nlohmann::json stored = values();
    for (const auto& [key, value] : stored.items()) {
        auto known = kinds.find(key);
        if (known == kinds.end()) {
            if (owns(key)) sentences.push_back(fmt::format("设置文件 {} 里的“{}”不是 Quorvel 的设置，没有用上。", file, key));
        } else if (!holds(value, known->second)) {
            sentences.push_back(fmt::format("设置文件 {} 里的“{}”是 {}，不是{}：没有用上，用的是默认值。", file, key,
                                            value.dump(), kindName(known->second)));
        } else if (auto said = check ? check(key, value) : std::nullopt) {
            sentences.push_back(fmt::format("设置文件 {} 里的{}", file, *said));
        }
    }
    return sentences;
}

std::optional<std::string> UserDefaults::unreadable() const {
    std::lock_guard lock(filesMutex());
    Stored state;
    std::string why;
    load(file_, state, &why);
    if (state != Stored::unreadable) return std::nullopt;
    return why;
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    auto value = object(key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
    auto value = object(key);
    if (!value || !value->is_number_integer()) return std::nullopt;
    return value->get<std::int64_t>();
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    auto value = object(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(std::string_view key) const {
    auto value = object(key);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::string> strings;
    for (const auto& element : *value) {
        if (!element.is_string()) return std::nullopt;
        strings.push_back(element.get<std::string>());
    }
    return strings;
}

void UserDefaults::set(std::string_view key, nlohmann::json value) {
    std::lock_guard lock(filesMutex());
    Stored state;
    auto values = load(file_, state);
    values[std::string(key)] = std::move(value);
    store(file_, values, state);
}

void UserDefaults::remove(std::string_view key) {
    std::lock_guard lock(filesMutex());
    Stored state;
    auto values = load(file_, state);
    if (state == Stored::object && values.erase(std::string(key)) > 0) store(file_, values, state);
}

}  // namespace velloran
