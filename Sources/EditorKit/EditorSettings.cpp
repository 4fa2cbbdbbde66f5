/*
 * Loads the editor's settings from the user defaults into fields, with a fallback for each value
 * that is not stored, and words a message for stored values that would have no or an unexpected
 * effect. readAgain() fills the fields, first from the constructor and then whenever it is called,
 * and its result tells whether a setting that counts at the editor's start changed. The recent
 * commands and notes have no field here: they are read from the defaults at each call and stored
 * through write(). A store that fails does not throw to the caller but leaves a message in
 * `unsaved_`.
 */
#include "EditorKit/EditorSettings.h"

#include <fmt/format.h>

#include <algorithm>

#include "EditorLogic/SlashCommand.h"
#include "Platform/Log.h"

namespace velloran {

namespace {

// An empty map comes back for a missing or unusable setting, and isEnabled() takes that as every
// feature on. One bad value discards the good ones too: with {"a": false, "b": 1}, "a" counts as
// on again.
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

using Kind = UserDefaults::Kind;

// The kind each stored key must have, for unreadValues(). Built at the first call and then shared,
// so the reference stays good for the rest of the run.
const UserDefaults::Kinds& editorKeys() {
    static const UserDefaults::Kinds keys{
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

// The separator brings the next opening quote with it: a and b become “a”、“b”, and no names give
// an empty string.
std::string quotedList(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "“" : "、“") + name + "”";
    return out;
}

// A template, as it is given both the feature IDs' own container and a vector of strings; the
// elements need only convert to std::string.
template <typename Names>
std::string plainList(const Names& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : "、") + std::string(name);
    return out;
}

// Names in a stored switch or list that nothing answers to: a misspelt one would change nothing.
// `what`: what the names name, as the unknown are called; `whatKnown`, as the known are listed.
std::optional<std::string> unknownNames(std::string_view key, const std::vector<std::string>& unknown,
                                        std::string_view what, std::string_view whatKnown, const std::string& known) {
    if (unknown.empty()) return std::nullopt;
    return fmt::format("“{}”有不认识的{}{}：没有用上（{}有 {}）。", key, what, quotedList(unknown), whatKnown, known);
}

// Only the names are checked here, not whether a switch is on or off.
std::optional<std::string> unknownFeatures(const nlohmann::json& features) {
    std::vector<std::string> unknown;
    for (const auto& [id, on] : features.items())
        if (std::ranges::find(EditorSettings::featureIDs, id) == EditorSettings::featureIDs.end()) unknown.push_back(id);
    return unknownNames("editor.features", unknown, "功能", "功能", plainList(EditorSettings::featureIDs));
}

std::optional<std::string> unknownHiddenCommands(const std::string& hiddenCommands) {
    std::vector<std::string> unknown, known;
    for (const auto& command : SlashCommand::builtins()) known.push_back(command.id);
    // A template's command is named by its note, which may come and go.
    for (const auto& id : SlashCommand::hiddenIDs(hiddenCommands))
        if (!id.starts_with(SlashCommand::templatePrefix) && std::ranges::find(known, id) == known.end()) unknown.push_back(id);
    return unknownNames("editor.hiddenCommands", unknown, "斜杠命令", "命令", plainList(known));
}

// A number outside the choices is reported, not replaced: readAgain() takes it as stored. So 14
// gets the message that records older than 14 days go at launch, while 0 or -5 gets the one that
// nothing is deleted.
std::optional<std::string> retentionKept(std::int64_t days) {
    if (EditorSettings::isRetentionChoice(days)) return std::nullopt;
    return days > 0 ? fmt::format(" AI 对话记录保留是 {} 天，不在 7 天、30 天、永久之中：启动时删除 {} 天以前的记录。", days, days)
                    : fmt::format(" AI 对话记录保留是 {}，不在 7 天、30 天、永久之中：和永久一样，不删除记录。", days);
}

}  // namespace

std::vector<std::string> EditorSettings::unreadValues(const UserDefaults& defaults) {
    // get<>() throws on a value of another type, so this relies on being asked only about values
    // that already have the kind editorKeys() gives them.
    auto check = [](std::string_view key, const nlohmann::json& value) -> std::optional<std::string> {
        if (key == "editor.features") return unknownFeatures(value);
        if (key == "editor.hiddenCommands") return unknownHiddenCommands(value.get<std::string>());
        if (key == "editor.assistantRetentionDays") return retentionKept(value.get<std::int64_t>());
        return std::nullopt;
    };
    return defaults.unreadValues(editorKeys(), [](std::string_view key) { return key.starts_with("editor."); }, check);
}

EditorSettings::EditorSettings(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<Permissions> permissions)
    : defaults_(std::move(defaults)), permissions_(std::move(permissions)) {
    // Reads through `defaults_`, since the parameter has been moved from. The result is of no use
    // yet: nobody has started on older values.
    readAgain();
}

bool EditorSettings::readAgain() {
    const auto& d = *defaults_;
    // Read as the editor starts: the shortcuts it registers, the features it runs, whether it runs.
    bool atStart = take(enabled_, d.boolean(enabledKey).value_or(false));
    // take() stands left of || so that it runs for each setting. The other way round, the first
    // change would short-circuit the rest, and those fields would keep their old values.
    atStart = take(paused_, d.boolean(pausedKey).value_or(false)) || atStart;
    atStart = take(features_, storedFeatures(d)) || atStart;
    atStart = take(quickOpen_, d.string("editor.quickOpen").value_or("⌘O")) || atStart;
    atStart = take(globalQuickOpen_, d.string("editor.globalQuickOpen").value_or("⌥⌘O")) || atStart;
    atStart = take(aiShortcut_, d.string("editor.aiShortcut").value_or("⌥⌘A")) || atStart;
    atStart = take(outlineShortcut_, d.string("editor.outlineShortcut").value_or("⇧⌘O")) || atStart;
    // Read where they are used.
    take(fullWidth_, d.boolean("editor.fullWidth").value_or(true));
    // From here on a change leaves the result alone, this shortcut's included, unlike the four
    // shortcuts above.
    take(skillsShortcut_, d.string("editor.skillsShortcut").value_or("⌥⌘P"));
    take(nativeWrites_, nativeWritesEnabled(d));
    take(backlinkBadge_, d.boolean("editor.backlinkBadge").value_or(true));
    take(assistantRetentionDays_, d.integer("editor.assistantRetentionDays").value_or(std::int64_t{30}));
    take(hiddenCommands_, d.string("editor.hiddenCommands").value_or(""));
    take(templateDateFormat_, d.string("editor.templateDateFormat").value_or("yyyy-MM-dd"));
    return atStart;
}

// A feature is off only when false is stored under its ID; an ID without an entry is on.
bool EditorSettings::isEnabled(std::string_view feature) const {
    auto found = features().find(std::string(feature));
    return found == features().end() || found->second;
}

std::vector<std::string> EditorSettings::recentSlashCommands() const {
    return defaults_->stringArray(recentSlashCommandsKey).value_or(std::vector<std::string>{});
}

// Cuts from the end, so the caller must put the entries to keep first: two over the limit lose the
// last two.
void EditorSettings::setRecentSlashCommands(const std::vector<std::string>& ids) {
    auto kept = ids.size() > recentSlashCommandsLimit
                    ? std::vector<std::string>(ids.begin(), ids.begin() + recentSlashCommandsLimit)
                    : ids;
    write(recentSlashCommandsKey, kept);
}

std::vector<std::string> EditorSettings::recentNotes() const {
    return defaults_->stringArray(recentNotesKey).value_or(std::vector<std::string>{});
}

// The same cut as for the commands: the front of the list survives.
void EditorSettings::setRecentNotes(const std::vector<std::string>& uuids) {
    auto kept = uuids.size() > recentNotesLimit ? std::vector<std::string>(uuids.begin(), uuids.begin() + recentNotesLimit)
                                                : uuids;
    write(recentNotesKey, kept);
}

// Needs the defaults alone, and readAgain() asks it too, so the fallback to on is written once.
bool EditorSettings::nativeWritesEnabled(const UserDefaults& defaults) {
    return defaults.boolean(nativeWritesKey).value_or(true);
}

void EditorSettings::requestPermissions() {
    permissions_->requestAccessibility();
    if (!permissions_->canListenToEvents()) permissions_->requestListenToEvents();
}

// `unsaved_` holds one message for all keys: a later store that succeeds clears it, even when it
// was for another key.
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
