#include "EditorKit/EditorSettings.h"

#include <fmt/format.h>

#include <algorithm>

#include "Platform/Log.h"

namespace velloran {

namespace {

std::map<std::string, bool> storedFeatures(const UserDefaults& defaults) {
    auto stored = defaults.object("editor.features");
    std::map<std::string, bool> features;
    if (!stored || !stored->is_object()) return features;
    for (const auto& [key, value] : stored->items()) {
        if (!value.is_boolean()) return {};  // a map with any other value is not this setting
        features[key] = value.get<bool>();
    }
    return features;
}

enum class Kind { boolean, integer, text, texts, switches };

const std::map<std::string, Kind, std::less<>>& editorKeys() {
    static const std::map<std::string, Kind, std::less<>> keys{
        {"editor.enabled", Kind::boolean},          {"editor.paused", Kind::boolean},
        {"editor.fullWidth", Kind::boolean},        {"editor.features", Kind::switches},
        {"editor.quickOpen", Kind::text},           {"editor.globalQuickOpen", Kind::text},
        {"editor.aiShortcut", Kind::text},          {"editor.skillsShortcut", Kind::text},
        {"editor.outlineShortcut", Kind::text},     {"editor.nativeWrites", Kind::boolean},
        {"editor.backlinkBadge", Kind::boolean},    {"editor.assistantRetentionDays", Kind::integer},
        {"editor.hiddenCommands", Kind::text},      {"editor.templateDateFormat", Kind::text},
        {"editor.recentSlashCommands", Kind::texts}, {"editor.recentNotes", Kind::texts},
    };
    return keys;
}

bool holds(const nlohmann::json& value, Kind kind) {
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

std::string_view kindName(Kind kind) {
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

std::vector<std::string> EditorSettings::unreadValues(const UserDefaults& defaults) {
    std::vector<std::string> sentences;
    const std::string file = defaults.file().string();
    const nlohmann::json values = defaults.values();
    for (const auto& [key, value] : values.items()) {
        if (!key.starts_with("editor.")) continue;
        auto known = editorKeys().find(key);
        if (known == editorKeys().end()) {
            sentences.push_back(fmt::format("设置文件 {} 里的“{}”不是 Quorvel 的设置，没有用上。", file, key));
        } else if (!holds(value, known->second)) {
            sentences.push_back(fmt::format("设置文件 {} 里的“{}”是 {}，不是{}：没有用上，用的是默认值。", file, key,
                                            value.dump(), kindName(known->second)));
        } else if (key == "editor.assistantRetentionDays" && !isRetentionChoice(value.get<std::int64_t>())) {
            auto days = value.get<std::int64_t>();
            sentences.push_back(
                days > 0 ? fmt::format("设置文件 {} 里的 AI 对话记录保留是 {} 天，不在 7 天、30 天、永久之中：启动时删除 {} "
                                       "天以前的记录。",
                                       file, days, days)
                         : fmt::format("设置文件 {} 里的 AI 对话记录保留是 {}，不在 7 天、30 天、永久之中：和永久一样，"
                                       "不删除记录。",
                                       file, days));
        }
    }
    return sentences;
}

EditorSettings::EditorSettings(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<Permissions> permissions)
    : defaults_(std::move(defaults)),
      permissions_(std::move(permissions)),
      enabled_(changes_, defaults_->boolean(enabledKey).value_or(false)),
      paused_(changes_, defaults_->boolean(pausedKey).value_or(false)),
      fullWidth_(changes_, defaults_->boolean("editor.fullWidth").value_or(true)),
      features_(changes_, storedFeatures(*defaults_)),
      quickOpen_(changes_, defaults_->string("editor.quickOpen").value_or("⌘O")),
      globalQuickOpen_(changes_, defaults_->string("editor.globalQuickOpen").value_or("⌥⌘O")),
      aiShortcut_(changes_, defaults_->string("editor.aiShortcut").value_or("⌥⌘A")),
      skillsShortcut_(changes_, defaults_->string("editor.skillsShortcut").value_or("⌥⌘P")),
      outlineShortcut_(changes_, defaults_->string("editor.outlineShortcut").value_or("⇧⌘O")),
      nativeWrites_(changes_, nativeWritesEnabled(*defaults_)),
      backlinkBadge_(changes_, defaults_->boolean("editor.backlinkBadge").value_or(true)),
      assistantRetentionDays_(changes_, defaults_->integer("editor.assistantRetentionDays").value_or(30)),
      hiddenCommands_(changes_, defaults_->string("editor.hiddenCommands").value_or("")),
      templateDateFormat_(changes_, defaults_->string("editor.templateDateFormat").value_or("yyyy-MM-dd")) {}

bool EditorSettings::isEnabled(std::string_view feature) const {
    auto found = features().find(std::string(feature));
    return found == features().end() || found->second;
}

std::vector<std::string> EditorSettings::recentSlashCommands() const {
    return defaults_->stringArray(recentSlashCommandsKey).value_or(std::vector<std::string>{});
}

void EditorSettings::setRecentSlashCommands(const std::vector<std::string>& ids) {
    auto kept = ids.size() > recentSlashCommandsLimit
                    ? std::vector<std::string>(ids.begin(), ids.begin() + recentSlashCommandsLimit)
                    : ids;
    write(recentSlashCommandsKey, kept);
}

std::vector<std::string> EditorSettings::recentNotes() const {
    return defaults_->stringArray(recentNotesKey).value_or(std::vector<std::string>{});
}

void EditorSettings::setRecentNotes(const std::vector<std::string>& uuids) {
    auto kept = uuids.size() > recentNotesLimit ? std::vector<std::string>(uuids.begin(), uuids.begin() + recentNotesLimit)
                                                : uuids;
    write(recentNotesKey, kept);
}

bool EditorSettings::nativeWritesEnabled(const UserDefaults& defaults) {
    return defaults.boolean(nativeWritesKey).value_or(true);
}

void EditorSettings::requestPermissions() {
    permissions_->requestAccessibility();
    if (!permissions_->canListenToEvents()) permissions_->requestListenToEvents();
}

void EditorSettings::write(std::string_view key, nlohmann::json value) {
    try {
        defaults_->set(key, std::move(value));
        unsaved_.clear();
    } catch (const std::exception&) {
        // The value stays in effect for this run; the next launch reads the old one.
        Log::error("editor", "设置没有保存 key={}", key);
        unsaved_ = "编辑增强的设置这次已经生效，但没有记下：设置文件“" + defaults_->file().string() +
                   "”写不进去，下次启动时会回到原来的设置。";
    }
}

}  // namespace velloran
