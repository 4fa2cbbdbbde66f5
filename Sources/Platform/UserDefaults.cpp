#include "Platform/UserDefaults.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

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

// `removed`: gone since this process last read it whole, the settings in effect staying what it held.
enum class Stored { missing, object, unreadable, removed };

// What each file of the process held when it was last read whole: the settings in effect while it
// cannot be read. Under filesMutex().
std::map<std::filesystem::path, nlohmann::json>& lastRead() {
    static std::map<std::filesystem::path, nlohmann::json> files;
    return files;
}

// Line and column (from 1, in characters) of a byte offset in the text.
std::pair<size_t, size_t> place(std::string_view text, size_t offset) {
    size_t line = 1, column = 1;
    for (size_t at = 0; at < offset && at < text.size(); ++at) {
        if (text[at] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return {line, column};
}

// Why the text is no settings object, in the user's words.
std::string unparsed(const std::string& text) {
    try {
        auto parsed = nlohmann::json::parse(text);
        return parsed.is_object() ? std::string() : "里面是 JSON，但不是一个对象（{ … }）";
    } catch (const nlohmann::json::parse_error& error) {
        if (error.byte >= text.size()) return "JSON 没有写完，到文件末尾还缺内容";
        auto [line, column] = place(text, error.byte == 0 ? 0 : error.byte - 1);
        return fmt::format("第 {} 行第 {} 个字符处不是合法的 JSON", line, column);
    }
}

struct Loaded {
    Stored state = Stored::missing;
    // The settings in effect: the file's, or while it cannot be read, what it held when last read.
    nlohmann::json values = nlohmann::json::object();
    // Why it cannot be read; empty while it can.
    std::string problem;
    // Whether `values` are what the file held before it turned unreadable.
    bool kept = false;
};

Loaded load(const std::filesystem::path& file) {
    Loaded loaded;
    std::error_code error;
    auto kind = std::filesystem::status(file, error).type();
    if (kind == std::filesystem::file_type::not_found) {
        // Deleted or moved away while Quorvel runs: no setting changes without a word, and the next change
        // writes them all rather than itself alone.
        if (auto before = lastRead().find(file); before != lastRead().end()) {
            loaded.state = Stored::removed;
            loaded.values = before->second;
            loaded.kept = true;
        }
        return loaded;
    }
    std::optional<std::string> text;
    // Only a regular file is opened: a pipe in its place would keep every read waiting.
    if (kind == std::filesystem::file_type::directory) {
        loaded.problem = "那里是一个文件夹，不是文件";
    } else if (kind != std::filesystem::file_type::regular) {
        auto what = FileContents::standsAt(file);
        loaded.problem = what.empty() ? "那里不是一个普通文件" : "那里不是普通文件（是" + what + "）";
    } else if (!(text = FileContents::read(file))) {
        loaded.problem = "文件打不开（没有读取权限，或读取出错）";
    } else {
        loaded.problem = unparsed(*text);
    }
    if (loaded.problem.empty()) {
        loaded.state = Stored::object;
        loaded.values = nlohmann::json::parse(*text);
        lastRead()[file] = loaded.values;
        return loaded;
    }
    loaded.state = Stored::unreadable;
    if (auto before = lastRead().find(file); before != lastRead().end()) {
        loaded.values = before->second;
        loaded.kept = true;
    }
    return loaded;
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

// Writes the settings in effect with the change: a file that cannot be read is kept aside first, so that
// neither what it held before nor what was in effect is lost.
void store(const std::filesystem::path& file, const nlohmann::json& values, Stored before) {
    PrivateFolder::make(file.parent_path());
    if (before == Stored::unreadable) setAside(file);
    AtomicFile::write(file, values.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    lastRead()[file] = values;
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
    auto values = load(file_).values;
    auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return *found;
}

nlohmann::json UserDefaults::values() const {
    std::lock_guard lock(filesMutex());
    return load(file_).values;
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

std::optional<std::string> UserDefaults::problem() const {
    std::lock_guard lock(filesMutex());
    auto loaded = load(file_);
    if (loaded.state == Stored::removed)
        return fmt::format("设置文件 {} 不见了（被删除或移走了）。Quorvel 照旧用它删除之前的设置；保存设置时会重新写出这个文件，"
                           "保留正在用的每一项设置。想回到默认设置，请先退出 Quorvel 再删除它。",
                           file_.string());
    if (loaded.state != Stored::unreadable) return std::nullopt;
    if (loaded.kept)
        return fmt::format("设置文件 {} 读不了：{}。Quorvel 照旧用它读坏之前的设置，改好这个文件就会用上它；在这之前保存设置时，"
                           "它会改名留在同一个文件夹里，新写的文件保留正在用的每一项设置。",
                           file_.string(), loaded.problem);
    return fmt::format("设置文件 {} 读不了：{}。这次启动时就读不了，所有设置都按默认值，改好这个文件就会用上它；在这之前保存设置时，"
                       "它会改名留在同一个文件夹里，新写的文件只有保存的那些设置。",
                       file_.string(), loaded.problem);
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
    auto loaded = load(file_);
    loaded.values[std::string(key)] = std::move(value);
    store(file_, loaded.values, loaded.state);
}

void UserDefaults::remove(std::string_view key) {
    std::lock_guard lock(filesMutex());
    auto loaded = load(file_);
    if (loaded.values.erase(std::string(key)) > 0) store(file_, loaded.values, loaded.state);
}

}  // namespace velloran
