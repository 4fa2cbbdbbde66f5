/*
 * Pins down how the editor's settings behave over a defaults store: fallback values, rejection and
 * reporting of values that do not fit, announcement and writing of changes, and permission
 * questions passed on to the desktop. Most tests build a fixture whose store and permissions are
 * shared by the settings objects made from it, so a test can write raw values before making one,
 * or make a second to see what the first stored. The last test covers the box that holds the
 * focused note.
 */
#include <gtest/gtest.h>

#include "EditorKit/EditorSettings.h"
#include "EditorKit/FocusedNoteBox.h"
#include "Tests/Support/ScratchFolder.h"
#include "Tests/Support/SessionTestbed.h"

using namespace velloran;

namespace {

// Counts requests and lets a test switch the listening answer. The accessibility answer is left to
// the base, so asking for it never turns it into a yes here.
struct CountingPermissions : UnservedPermissions {
    bool listening = false;
    int accessibilityRequests = 0;
    int listenRequests = 0;
    void requestAccessibility() override { ++accessibilityRequests; }
    bool canListenToEvents() const override { return listening; }
    void requestListenToEvents() override { ++listenRequests; }
};

// Declaration order matters: the path of defaults comes from scratch, which must be initialised
// before it.
struct SettingsFixture {
    ScratchFolder scratch{"editor-settings"};
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(scratch.path() / "defaults.json");
    std::shared_ptr<CountingPermissions> permissions = std::make_shared<CountingPermissions>();
    EditorSettings make() { return EditorSettings(defaults, permissions); }
};

}  // namespace

TEST(EditorSettings, AFreshInstallationHasTheDefaults) {
    SettingsFixture fixture;
    auto settings = fixture.make();
    EXPECT_FALSE(settings.enabled());
    EXPECT_FALSE(settings.paused());
    EXPECT_TRUE(settings.fullWidth());
    EXPECT_TRUE(settings.features().empty());
    // The features map is empty, yet these are on: a feature without an entry counts as enabled.
    for (const char* feature : {"markdown", "slash", "templates", "toolbar", "quickOpen", "outline", "ai"})
        EXPECT_TRUE(settings.isEnabled(feature)) << feature;
    EXPECT_EQ(settings.quickOpen(), "⌘O");
    EXPECT_EQ(settings.globalQuickOpen(), "⌥⌘O");
    EXPECT_EQ(settings.aiShortcut(), "⌥⌘A");
    EXPECT_EQ(settings.skillsShortcut(), "⌥⌘P");
    EXPECT_EQ(settings.outlineShortcut(), "⇧⌘O");
    EXPECT_TRUE(settings.nativeWrites());
    EXPECT_TRUE(settings.backlinkBadge());
    EXPECT_EQ(settings.assistantRetentionDays(), 30);
    EXPECT_EQ(settings.hiddenCommands(), "");
    EXPECT_EQ(settings.templateDateFormat(), "yyyy-MM-dd");
    EXPECT_TRUE(EditorSettings::nativeWritesEnabled(*fixture.defaults));
}

TEST(EditorSettings, StoredValuesOfTheWrongTypeGiveTheDefaultsAndEmptyTextsStay) {
    SettingsFixture fixture;
    fixture.defaults->set("editor.fullWidth", "yes");
    fixture.defaults->set("editor.assistantRetentionDays", "7");
    // One bad entry rejects the whole map: slash is a proper false, but because ai is a text,
    // features() comes back empty and slash falls back to on.
    fixture.defaults->set("editor.features", nlohmann::json{{"slash", false}, {"ai", "off"}});
    // A number does not pass for a boolean, so 0 does not turn native writes off.
    fixture.defaults->set("editor.nativeWrites", 0);
    // An empty text has the right type, so it is kept instead of giving way to ⌘O.
    fixture.defaults->set("editor.quickOpen", "");
    auto settings = fixture.make();
    EXPECT_TRUE(settings.fullWidth());
    EXPECT_EQ(settings.assistantRetentionDays(), 30);
    EXPECT_TRUE(settings.features().empty());
    EXPECT_TRUE(settings.nativeWrites());
    EXPECT_EQ(settings.quickOpen(), "");
}

TEST(EditorSettings, EditorValuesNotTakenAsWrittenAreSaidOneByOne) {
    SettingsFixture fixture;
    EXPECT_TRUE(EditorSettings::unreadValues(*fixture.defaults).empty());
    fixture.defaults->set("editor.fullWidth", "yes");
    fixture.defaults->set("editor.features", nlohmann::json{{"slash", false}, {"ai", "off"}});
    // Differs from the real key only in the case of one letter, and so is told as an unknown
    // setting.
    fixture.defaults->set("editor.quickopen", "⌘O");
    fixture.defaults->set("editor.recentNotes", nlohmann::json::array({"A", 1}));
    fixture.defaults->set("readOnlyMode", true);  // not the editor's
    fixture.defaults->set("editor.quickOpen", "");
    const std::string file = fixture.defaults->file().string();
    // The order is part of the check: sentences come sorted by key, not in the order set above,
    // and the quoted JSON object has its keys sorted too, ai before slash.
    const std::vector<std::string> told{
        "设置文件 " + file + " 里的“editor.features”是 {\"ai\":\"off\",\"slash\":false}，不是各功能对应 true 或 false 的对象：没有用上，用的是默认值。",
        "设置文件 " + file + " 里的“editor.fullWidth”是 \"yes\"，不是布尔值（true 或 false）：没有用上，用的是默认值。",
        "设置文件 " + file + " 里的“editor.quickopen”不是 Quorvel 的设置，没有用上。",
        "设置文件 " + file + " 里的“editor.recentNotes”是 [\"A\",1]，不是文字的列表：没有用上，用的是默认值。",
    };
    EXPECT_EQ(EditorSettings::unreadValues(*fixture.defaults), told);

    // A retention the settings window does not offer is used as it stands: the user hears what it keeps.
    SettingsFixture alone;
    // A store of its own, so the bad values set above add no sentences to the ones expected here.
    const std::string in = "设置文件 " + alone.defaults->file().string() + " 里的";
    const std::vector<std::pair<nlohmann::json, std::string>> retentions{
        {7, ""},
        {0, ""},
        {14, in + " AI 对话记录保留是 14 天，不在 7 天、30 天、永久之中：启动时删除 14 天以前的记录。"},
        {-3, in + " AI 对话记录保留是 -3，不在 7 天、30 天、永久之中：和永久一样，不删除记录。"},
        {"7", in + "“editor.assistantRetentionDays”是 \"7\"，不是整数：没有用上，用的是默认值。"},
    };
    for (const auto& [days, sentence] : retentions) {
        alone.defaults->set("editor.assistantRetentionDays", days);
        // An empty sentence in the table stands for no report at all, not for a report with empty
        // text.
        auto expected = sentence.empty() ? std::vector<std::string>{} : std::vector<std::string>{sentence};
        EXPECT_EQ(EditorSettings::unreadValues(*alone.defaults), expected) << days;
    }
}

TEST(EditorSettings, ChangesAreAnnouncedFirstAndWrittenThroughAtOnce) {
    SettingsFixture fixture;
    auto settings = fixture.make();
    std::vector<bool> seen;
    // The handler reads the setting at the moment of the announcement, which shows whether the
    // value has changed by then.
    auto subscription = settings.changes().subscribe([&] { seen.push_back(settings.paused()); });
    settings.setPaused(true);
    settings.setFeatures({{"markdown", false}});
    settings.setNativeWrites(false);
    settings.setRecentSlashCommands({"h1", "h2", "h3", "todo", "quote", "code", "table"});

    // The first announcement comes from setPaused(true) and still sees the old false: a subscriber
    // that needs the new value must read it after the announcement.
    EXPECT_EQ(seen.front(), false);
    // No save call comes in between: a second object over the same store already finds the
    // changes.
    auto reread = fixture.make();
    EXPECT_TRUE(reread.paused());
    EXPECT_FALSE(reread.isEnabled("markdown"));
    EXPECT_TRUE(reread.isEnabled("slash"));
    EXPECT_FALSE(EditorSettings::nativeWritesEnabled(*fixture.defaults));
    // Seven commands went in and the first five are kept; code and table fall off the end.
    EXPECT_EQ(reread.recentSlashCommands(), (std::vector<std::string>{"h1", "h2", "h3", "todo", "quote"}));
}

TEST(EditorSettings, AsksForListeningOnlyWhenItIsNotAllowedYet) {
    SettingsFixture fixture;
    auto settings = fixture.make();
    settings.requestPermissions();
    fixture.permissions->listening = true;
    settings.requestPermissions();
    // Accessibility is asked for on both calls, but listening only on the first, as it was allowed
    // before the second.
    EXPECT_EQ(fixture.permissions->accessibilityRequests, 2);
    EXPECT_EQ(fixture.permissions->listenRequests, 1);
    EXPECT_TRUE(settings.hasInputMonitoring());
    EXPECT_FALSE(settings.hasAccessibility());
}

TEST(EditorSettings, PermissionQuestionsAskTheSessionAndAreAnsweredNoWithoutOne) {
    SessionTestbed bed({.body = {"x", {}}, .grants = ""});
    SettingsFixture fixture;
    EditorSettings settings(fixture.defaults, bed.desktop().permissions);
    EXPECT_FALSE(settings.hasAccessibility());
    EXPECT_FALSE(settings.hasInputMonitoring());
    settings.requestPermissions();
    EXPECT_EQ(bed.core().grants().requested, (std::set<std::string, std::less<>>{"accessibility", "input"}));
    // The same settings object must see the grant without being made again, so its answers cannot
    // be remembered from construction.
    bed.hands().grant({"accessibility", "input"});
    EXPECT_TRUE(settings.hasAccessibility());
    EXPECT_TRUE(settings.hasInputMonitoring());

    // With no session behind the permissions, a request must return without failing and the
    // answers stay no.
    EditorSettings unserved(fixture.defaults, DesktopServices::unserved().permissions);
    unserved.requestPermissions();
    EXPECT_FALSE(unserved.hasAccessibility());
    EXPECT_FALSE(unserved.hasInputMonitoring());
}

TEST(FocusedNoteBox, HoldsTheLastNoteSet) {
    FocusedNoteBox box;
    EXPECT_EQ(box.current(), std::nullopt);
    box.set("6C3A0E9E-0B64-4E8A-9C39-8B1F0F5D2A11");
    EXPECT_EQ(box.current(), "6C3A0E9E-0B64-4E8A-9C39-8B1F0F5D2A11");
    // Setting no note empties the box; keeping the last note is up to whoever calls set.
    box.set(std::nullopt);
    EXPECT_EQ(box.current(), std::nullopt);
}
