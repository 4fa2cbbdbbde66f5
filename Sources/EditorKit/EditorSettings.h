#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Permissions.h"
#include "Platform/UI/ChangePublisher.h"
#include "Platform/UserDefaults.h"

namespace velloran {

// Every option of the editor enhancement, over the user defaults: loaded at the start and again when the
// application finds the store changed, each change announced to observers and written straight back
// under the same key. Main thread only, except nativeWritesEnabled(), which reads the store afresh and may
// be called from any thread.
class EditorSettings {
public:
    static constexpr std::string_view enabledKey = "editor.enabled";
    static constexpr std::string_view pausedKey = "editor.paused";
    static constexpr std::string_view nativeWritesKey = "editor.nativeWrites";
    static constexpr std::string_view recentSlashCommandsKey = "editor.recentSlashCommands";
    static constexpr size_t recentSlashCommandsLimit = 5;
    static constexpr std::string_view recentNotesKey = "editor.recentNotes";
    static constexpr size_t recentNotesLimit = 20;

    EditorSettings(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<Permissions> permissions);
    EditorSettings(const EditorSettings&) = delete;
    EditorSettings& operator=(const EditorSettings&) = delete;

    ChangePublisher& changes() { return changes_; }

    // Takes every option as the store holds it now, as a launch would (the file edited by hand while the
    // application runs), announcing those that changed. True when one the running editor reads as it
    // starts changed: it must reload to use it.
    bool readAgain();

    bool enabled() const { return enabled_.get(); }
    void setEnabled(bool value) { store(enabled_, enabledKey, value); }
    bool paused() const { return paused_.get(); }
    void setPaused(bool value) { store(paused_, pausedKey, value); }
    bool fullWidth() const { return fullWidth_.get(); }
    void setFullWidth(bool value) { store(fullWidth_, "editor.fullWidth", value); }
    const std::map<std::string, bool>& features() const { return features_.get(); }
    void setFeatures(std::map<std::string, bool> value) { store(features_, "editor.features", std::move(value)); }
    const std::string& quickOpen() const { return quickOpen_.get(); }
    void setQuickOpen(std::string value) { store(quickOpen_, "editor.quickOpen", std::move(value)); }
    const std::string& globalQuickOpen() const { return globalQuickOpen_.get(); }
    void setGlobalQuickOpen(std::string value) { store(globalQuickOpen_, "editor.globalQuickOpen", std::move(value)); }
    const std::string& aiShortcut() const { return aiShortcut_.get(); }
    void setAIShortcut(std::string value) { store(aiShortcut_, "editor.aiShortcut", std::move(value)); }
    const std::string& skillsShortcut() const { return skillsShortcut_.get(); }
    void setSkillsShortcut(std::string value) { store(skillsShortcut_, "editor.skillsShortcut", std::move(value)); }
    const std::string& outlineShortcut() const { return outlineShortcut_.get(); }
    void setOutlineShortcut(std::string value) { store(outlineShortcut_, "editor.outlineShortcut", std::move(value)); }
    bool nativeWrites() const { return nativeWrites_.get(); }
    void setNativeWrites(bool value) { store(nativeWrites_, nativeWritesKey, value); }
    bool backlinkBadge() const { return backlinkBadge_.get(); }
    void setBacklinkBadge(bool value) { store(backlinkBadge_, "editor.backlinkBadge", value); }
    std::int64_t assistantRetentionDays() const { return assistantRetentionDays_.get(); }
    void setAssistantRetentionDays(std::int64_t value) {
        store(assistantRetentionDays_, "editor.assistantRetentionDays", value);
    }
    const std::string& hiddenCommands() const { return hiddenCommands_.get(); }
    void setHiddenCommands(std::string value) { store(hiddenCommands_, "editor.hiddenCommands", std::move(value)); }
    const std::string& templateDateFormat() const { return templateDateFormat_.get(); }
    void setTemplateDateFormat(std::string value) {
        store(templateDateFormat_, "editor.templateDateFormat", std::move(value));
    }

    // The features that can be switched off, by id.
    static constexpr std::array<std::string_view, 7> featureIDs{"markdown", "slash",   "templates", "toolbar",
                                                                "quickOpen", "outline", "ai"};
    // A feature id (featureIDs) is on unless it is stored as off.
    bool isEnabled(std::string_view feature) const;

    // Most recent first, at most five; read from and written to the store at every call, unobserved.
    std::vector<std::string> recentSlashCommands() const;
    void setRecentSlashCommands(const std::vector<std::string>& ids);
    // The notes opened or focused last, by UUID, most recent first, at most 20; read from and written to
    // the store at every call, unobserved. Anything but a list of texts reads as none.
    std::vector<std::string> recentNotes() const;
    void setRecentNotes(const std::vector<std::string>& uuids);

    // What the store holds under an editor key that the editor does not take as written, a sentence each:
    // a key it does not know, a value of another kind (the default stands in), a feature or a hidden slash
    // command it does not know, a retention that is none of the settings window's choices (what it keeps
    // is said).
    static std::vector<std::string> unreadValues(const UserDefaults& defaults);
    // The retention the settings window offers, in days; 0 keeps everything.
    static bool isRetentionChoice(std::int64_t days) { return days == 7 || days == 30 || days == 0; }

    // Whether socket writes may use the Notes editor: the stored Boolean, true when there is none.
    static bool nativeWritesEnabled(const UserDefaults& defaults);

    const UserDefaults& defaults() const { return *defaults_; }
    // What the user is told while the last change could not be written back: it holds for this run only.
    const std::string& unsaved() const { return unsaved_; }

    bool hasAccessibility() const { return permissions_->accessibilityTrusted(); }
    bool hasInputMonitoring() const { return permissions_->canListenToEvents(); }
    // Asks for Accessibility trust, then for listening to key events when that is not allowed yet.
    void requestPermissions();

private:
    template <typename T>
    void store(Published<T>& setting, std::string_view key, T value);
    // Sets the option when the value differs; true when it did.
    template <typename T>
    static bool take(Published<T>& setting, T value);
    void write(std::string_view key, nlohmann::json value);

    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<Permissions> permissions_;
    ChangePublisher changes_;
    // Each as readAgain() reads it.
    Published<bool> enabled_{changes_, {}};
    Published<bool> paused_{changes_, {}};
    Published<bool> fullWidth_{changes_, {}};
    Published<std::map<std::string, bool>> features_{changes_, {}};
    Published<std::string> quickOpen_{changes_, {}};
    Published<std::string> globalQuickOpen_{changes_, {}};
    Published<std::string> aiShortcut_{changes_, {}};
    Published<std::string> skillsShortcut_{changes_, {}};
    Published<std::string> outlineShortcut_{changes_, {}};
    Published<bool> nativeWrites_{changes_, {}};
    Published<bool> backlinkBadge_{changes_, {}};
    Published<std::int64_t> assistantRetentionDays_{changes_, {}};
    Published<std::string> hiddenCommands_{changes_, {}};
    Published<std::string> templateDateFormat_{changes_, {}};
    std::string unsaved_;
};

template <typename T>
void EditorSettings::store(Published<T>& setting, std::string_view key, T value) {
    setting.set(value);
    write(key, nlohmann::json(std::move(value)));
}

template <typename T>
bool EditorSettings::take(Published<T>& setting, T value) {
    if (setting.get() == value) return false;
    setting.set(std::move(value));
    return true;
}

}  // namespace velloran
