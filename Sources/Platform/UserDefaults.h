#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velloran {

// The user's settings: one JSON object in one file, keyed by setting name. Every read takes the file as
// it stands and every change rewrites it atomically, so two objects over the same file, or two
// processes, never hold diverging copies. Safe to use from any thread.
class UserDefaults {
public:
    // "defaults.json" in the support folder, worked out again at every call.
    static std::filesystem::path standardFile();

    explicit UserDefaults(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    // While the file is one JSON object, reads give what it holds. While it cannot be read (cut short,
    // replaced by a folder) or is gone, they give what it held when this process last read it whole: a
    // file broken or removed while Quorvel runs changes no setting in effect. Before any such read, they
    // give nothing.

    // The value stored under the key, of whatever type; absent when there is none.
    std::optional<nlohmann::json> object(std::string_view key) const;
    // Every stored value by key; an empty object when there is no file.
    nlohmann::json values() const;
    // Why the file cannot be read, or that it is gone since it was read, and what Quorvel does meanwhile,
    // as one sentence naming the file; none while it can be read or was never there.
    std::optional<std::string> problem() const;
    // Typed reads: absent when nothing is stored or the stored value has another type.
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<std::vector<std::string>> stringArray(std::string_view key) const;

    // The kinds of value a setting holds, for telling one edited by hand into something else.
    enum class Kind { boolean, integer, text, texts, switches };
    using Kinds = std::map<std::string, Kind, std::less<>>;
    // A further look at a value of the right kind: what its reader makes of it, when not as written.
    using ValueCheck = std::function<std::optional<std::string>(std::string_view key, const nlohmann::json& value)>;
    // What the file holds that is not taken as written, a sentence each naming the file, in the order of
    // the keys: a key `owns` claims that `kinds` lacks, a value of another kind than `kinds` gives (its
    // reader takes the default), and what `check` says of the others.
    std::vector<std::string> unreadValues(const Kinds& kinds, const std::function<bool(std::string_view)>& owns,
                                          const ValueCheck& check = nullptr) const;

    // Stores the value (true, 1, "text", a list ...) with the settings in effect and writes the file,
    // creating its folder. A file that cannot be read is kept beside it as "<name>.unreadable" rather
    // than overwritten.
    // Throws std::system_error or std::filesystem::filesystem_error when the file cannot be written.
    void set(std::string_view key, nlohmann::json value);
    void remove(std::string_view key);

private:
    std::filesystem::path file_;
};

}  // namespace velloran
