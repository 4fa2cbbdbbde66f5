// The settings window: the general tab, the editor tab's stored settings and reloads, and the model
// tab's providers, key and connection test.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "App/SettingsView.h"
#include "NoteService/ModelResolution.h"
#include "NoteService/NoteService.h"
#include "Platform/FileContents.h"
#include "Platform/Tasks/TaskRuntime.h"
#include "Tests/App/AppTestSupport.h"
#include "Tests/Support/TestHTTPServer.h"

using namespace velloran;
using namespace velloran::test;

namespace {

// The settings window over a harness's model, with a task runtime of its own for the connection test.
struct SettingsBed {
    // The members are built in the order they stand and each uses earlier ones: the model comes
    // from app, the loop from the clock, the tasks from the loop, and the view from the model, app
    // and tasks. Moving one above what it uses would hand over an object not yet constructed.
    AppHarness app;
    std::shared_ptr<AppModel> model = app.makeModel();
    std::shared_ptr<StandInEditor> editor = std::make_shared<StandInEditor>();
    ManualClock clock;
    MainLoop loop{clock};
    TaskRuntime tasks{loop};
    // Every call of the two callbacks lands here in order, so comparing the whole list shows an
    // extra or repeated call as well as a missing one.
    std::vector<std::string> actions;
    SettingsView view{model,
                      app.defaults,
                      {.install = [this] { actions.push_back("install"); },
                       .copyMCP = [this] { actions.push_back("copyMCP"); }},
                      tasks,
                      app.pasteboard};
    // The window draws through this closure, which holds the bed's address, as the view's two
    // callbacks do. A bed therefore has to stay where it was built.
    UIWindow window{std::string(SettingsView::title), {520, 640}, {}, [this] { return view.render(); }};

    SettingsBed() {
        // Attaching the editor and refreshing must not reload it: the tests count reloads from the
        // finished bed, and several expect 0 after a change.
        model->setEditor(editor);
        model->refresh();
        window.makeKeyAndOrderFront();
    }
    // Each call renders again, so a tree kept in a variable shows the state at the time it was
    // taken, handlers included. Tests that change something take a new one.
    ViewNode tree() { return window.render(); }
    std::string dump() { return window.dump(); }
    // The ASSERT returns from this helper alone. When the choice is not found, the test that
    // called it is marked failed but still runs on.
    void choose(const std::string& label, const std::string& value) { ASSERT_TRUE(View::select(tree(), label, value)); }
    nlohmann::json stored(std::string_view key) {
        // The main queue is drained before the read, so a write still waiting there counts. A key
        // that is not stored comes back as JSON null, which differs from false and 0: comparing
        // with either also proves that something was written.
        app.drainMain();
        return app.defaults->object(key).value_or(nlohmann::json());
    }
};

}  // namespace

TEST(SettingsWindow, GeneralTabSetsTheReadOnlyValueTheSwitchAsksForAndKeepsTheTabAcrossClosing) {
    SettingsBed bed;
    // This harness has no note added, and the headline calls the database unreadable. The status
    // menu test adds one and expects a readable database, with the same count of 0.
    EXPECT_NE(bed.dump().find("text \"数据库不可读，索引 0 条\" [headline]"), std::string::npos) << bed.dump();
    EXPECT_TRUE(bed.window.setToggle("只读模式", true));
    EXPECT_TRUE(bed.model->flag().value());
    EXPECT_EQ(bed.stored("readOnlyMode"), true);
    EXPECT_TRUE(bed.window.setToggle("只读模式", false));
    EXPECT_FALSE(bed.model->flag().value());
    EXPECT_EQ(bed.stored("readOnlyMode"), false);

    // Another part of the application turned read-only on and the switch was drawn before it: asking
    // for on keeps it on, where flipping the flag would have turned the safety off.
    auto stale = bed.tree();
    // The flag changes behind the drawn tree: stale still holds a switch drawn as off while the
    // model is already on.
    bed.model->flag().set(true);
    const auto* readOnly = View::find(stale, "只读模式");
    ASSERT_NE(readOnly, nullptr);
    readOnly->onToggle(true);
    EXPECT_TRUE(bed.model->flag().value());
    EXPECT_TRUE(bed.model->readOnly());

    EXPECT_NE(bed.dump().find("toggle [x] \"自动检查新版本\""), std::string::npos);  // nothing stored: on
    EXPECT_TRUE(bed.window.setToggle("自动检查新版本", false));
    EXPECT_EQ(bed.stored("automaticUpdateChecksEnabled"), false);
    EXPECT_TRUE(bed.window.press("安装命令行"));
    EXPECT_EQ(bed.actions, (std::vector<std::string>{"install"}));

    bed.choose("", "model");
    EXPECT_EQ(bed.model->settingsTab(), "model");
    // The chosen tab lives in the model, not in the window, which is why it is still there when
    // the window is shown again.
    bed.window.close();
    bed.window.makeKeyAndOrderFront();
    EXPECT_NE(bed.dump().find("tabs = \"model\""), std::string::npos);
}

// A switch whose setting cannot be stored (the settings file's folder is a file, a full disk) says so
// under it, and the switch shows the value still stored: the failure left the window, and Quorvel ended.
TEST(SettingsWindow, ASettingThatCannotBeStoredSaysSo) {
    SettingsBed bed;
    auto unwritable = bed.app.unwritableDefaults();
    // Only this view gets the unwritable defaults; the model keeps the bed's. The write that fails
    // is therefore the one the view makes itself for the update switch.
    SettingsView view{bed.model, unwritable, {}, bed.tasks, bed.app.pasteboard};
    UIWindow window{std::string(SettingsView::title), {520, 640}, {}, [&] { return view.render(); }};
    window.makeKeyAndOrderFront();

    EXPECT_NO_THROW(window.setToggle("自动检查新版本", false));
    // Nothing was ever stored, so the value to fall back to is the default, on. The box is drawn
    // ticked although the user just asked for off.
    EXPECT_NE(window.dump().find("toggle [x] \"自动检查新版本\""), std::string::npos) << window.dump();
    EXPECT_NE(window.dump().find("“自动检查新版本”没有改成：设置文件“" + unwritable->file().string() +
                                 "”写不进去。"),
              std::string::npos)
        << window.dump();
}

// An editor setting the settings file cannot record holds for this run, and the editor tab says it will
// not after a restart: the failure went to the log alone.
TEST(SettingsWindow, AnEditorSettingThatCannotBeStoredIsTold) {
    AppHarness app;
    // The defaults are replaced before makeModel, so the model's editor settings write to the
    // unwritable file too. Replaced afterwards, only the view would meet the failure.
    app.defaults = app.unwritableDefaults();
    auto model = app.makeModel();
    ManualClock clock;
    MainLoop loop{clock};
    TaskRuntime tasks{loop};
    SettingsView view{model, app.defaults, {}, tasks, app.pasteboard};
    UIWindow window{std::string(SettingsView::title), {520, 640}, {}, [&] { return view.render(); }};
    window.makeKeyAndOrderFront();
    model->setSettingsTab("editor");

    EXPECT_TRUE(window.setToggle("全角别名", false));
    // Unlike the update switch in the test above, an editor setting keeps the new value in memory
    // when storing fails. The message has to match that: in effect now, back to the old value at
    // the next start.
    EXPECT_FALSE(model->editorSettings().fullWidth());
    EXPECT_NE(window.dump().find("编辑增强的设置这次已经生效，但没有记下：设置文件“" + app.defaults->file().string() +
                                 "”写不进去，下次启动时会回到原来的设置。"),
              std::string::npos)
        << window.dump();
}

TEST(SettingsWindow, EditorTabReloadsTheEditorOnlyForWhatItReadsAsItStarts) {
    struct Case {
        const char* change;
        std::function<void(SettingsBed&)> act;
        // The exact number of reloads, not a minimum: a setting the editor needs no restart for
        // must leave it at 0, and one change must not reload twice.
        int reloads;
        // Counts single requests. One act that asks for permission makes two of them, so those
        // rows expect 2.
        int permissionRequests;
    };
    // Typing is counted by keystroke: "⇧P" is two characters, each changes the shortcut and each
    // reloads the editor, hence 2, while "X" gives 1. The two characters of the date format give
    // 0, because that setting does not reload at all. Pausing reloads once without asking for
    // permission; switching the enhancement on does both.
    const std::vector<Case> cases = {
        {"enhancement on", [](SettingsBed& bed) { bed.window.setToggle("开启编辑增强", true); }, 1, 2},
        {"paused", [](SettingsBed& bed) { bed.window.setToggle("暂停编辑增强", true); }, 1, 0},
        {"permission button", [](SettingsBed& bed) { bed.window.press("请求编辑权限"); }, 1, 2},
        {"a feature", [](SettingsBed& bed) { bed.window.setToggle("目录和反链", false); }, 1, 0},
        {"global quick open, two keystrokes", [](SettingsBed& bed) { bed.window.type("全局快速打开", "⇧P"); }, 2, 0},
        {"AI shortcut", [](SettingsBed& bed) { bed.window.type("AI 助手", "X"); }, 1, 0},
        {"date format", [](SettingsBed& bed) { bed.window.type("模板日期格式", "dd"); }, 0, 0},
        {"skills launcher", [](SettingsBed& bed) { bed.window.type("Skills 启动器", "K"); }, 0, 0},
        {"full-width aliases", [](SettingsBed& bed) { bed.window.setToggle("全角别名", false); }, 0, 0},
        {"native writes", [](SettingsBed& bed) { bed.window.setToggle("AI 和命令行写入优先用原生格式", false); }, 0, 0},
        {"backlink badge", [](SettingsBed& bed) { bed.window.setToggle("菜单栏图标显示反链数量", false); }, 0, 0},
        {"retention", [](SettingsBed& bed) { bed.choose("AI 对话记录保留", "7"); }, 0, 0},
    };
    // Each row gets a bed of its own, so both counters start at 0 and no row sees what an earlier
    // one stored.
    for (const auto& each : cases) {
        SettingsBed bed;
        bed.model->setSettingsTab("editor");
        each.act(bed);
        EXPECT_EQ(bed.editor->reloads, each.reloads) << each.change;
        EXPECT_EQ(bed.app.permissions->requests, each.permissionRequests) << each.change;
    }

    SettingsBed bed;
    bed.model->setSettingsTab("editor");
    EXPECT_TRUE(bed.window.setToggle("斜杠命令", false));
    // Only the feature that was touched is written. The others stay out of the object and keep
    // following their defaults.
    EXPECT_EQ(bed.stored("editor.features"), (nlohmann::json{{"slash", false}}));
    EXPECT_TRUE(bed.window.setToggle("斜杠命令", true));
    EXPECT_EQ(bed.stored("editor.features"), (nlohmann::json{{"slash", true}}));  // kept, not removed
    // Typing adds to what the field already holds: the default ⌥⌘O followed by K is stored as
    // ⌥⌘OK, whether or not that makes a usable shortcut.
    bed.window.type("全局快速打开", "K");
    EXPECT_EQ(bed.stored("editor.globalQuickOpen"), "⌥⌘OK");
    bed.choose("AI 对话记录保留", "0");
    // The picker works with strings, but the setting is stored as a number: the choice "0" has to
    // arrive as 0.
    EXPECT_EQ(bed.stored("editor.assistantRetentionDays"), 0);
    // Two turns of the feature switch and one keystroke make 1 + 1 + 1 = 3 reloads; the retention
    // choice adds none.
    EXPECT_EQ(bed.editor->reloads, 3);
}

TEST(SettingsWindow, AShortcutThatCannotBeIsToldUnderItsFieldAndStillStored) {
    // The message without the quoted shortcut that stands before it, so that it can be searched
    // for both with and without the typed text.
    const std::string told = "不是快捷键，现在不起作用：要有 ⌘、⌥ 或 ⌃，再加一个字母或数字，例如 ⌥⌘O。";
    struct Case {
        const char* label;
        const char* key;
        const char* typed;
        bool refused;
    };
    // A usable shortcut needs ⌘, ⌥ or ⌃ and then exactly one letter or digit. "⌘F1" has two
    // characters after the modifier, "⌘;" has punctuation, "P" has no modifier, and "Ctrl+O"
    // spells the modifier out, which is not read as one. Pluses, blanks and lower case do no harm,
    // so "⌥ + ⌘ + k" passes.
    const std::vector<Case> cases = {
        {"备忘录内快速打开", "editor.quickOpen", "⇧A", true},  // shift alone
        {"全局快速打开", "editor.globalQuickOpen", "⌘F1", true},
        {"目录和反链", "editor.outlineShortcut", "Ctrl+O", true},
        {"AI 助手", "editor.aiShortcut", "⌘;", true},
        {"Skills 启动器", "editor.skillsShortcut", "P", true},
        {"AI 助手", "editor.aiShortcut", "⌥ + ⌘ + k", false},
        {"备忘录内快速打开", "editor.quickOpen", "", false},  // empty: no shortcut, as the field's note says
    };
    for (const auto& each : cases) {
        SettingsBed bed;
        bed.model->setSettingsTab("editor");
        // setText replaces the field's whole text in one change, unlike type, which would add to
        // the default shortcut.
        ASSERT_TRUE(View::setText(bed.tree(), each.label, each.typed)) << each.label;
        // The text is stored exactly as typed, refused or not. Nothing is normalised or thrown
        // away, so the user can go on correcting it.
        EXPECT_EQ(bed.stored(each.key), each.typed) << each.label;
        auto dump = bed.dump();
        // This ties the message to the text just typed. The next check leaves that text out, so
        // for an accepted shortcut it also proves that no other field on the tab shows the
        // message.
        EXPECT_EQ(dump.find("“" + std::string(each.typed) + "”" + told) != std::string::npos, each.refused)
            << each.label << " " << each.typed << "\n" << dump;
        EXPECT_EQ(dump.find(told) != std::string::npos, each.refused) << each.label << " " << each.typed;
    }
}

TEST(SettingsWindow, AShortcutThatAnEarlierFieldTakesInNotesIsToldUnderIt) {
    SettingsBed bed;
    bed.model->setSettingsTab("editor");
    ASSERT_TRUE(View::setText(bed.tree(), "目录和反链", "⌘ O"));  // quick open's ⌘O, written otherwise
    // The message quotes the shortcut as the user wrote it, blank included, although the
    // comparison ignores the blank.
    const std::string outlineTold = "“⌘ O”和「备忘录内快速打开」相同：在备忘录里按下时打开的是「备忘录内快速打开」，这里的现在不起作用。";
    EXPECT_NE(bed.dump().find(outlineTold), std::string::npos) << bed.dump();
    // Three fields now want ⌘O. The assistant's message names quick open, the first of them, and
    // not the outline, which does not get the key either.
    ASSERT_TRUE(View::setText(bed.tree(), "AI 助手", "⌘O"));
    EXPECT_NE(bed.dump().find("“⌘O”和「备忘录内快速打开」相同"), std::string::npos) << bed.dump();
    // With quick open switched off, the outline has the key, and the assistant gives way to it.
    EXPECT_TRUE(bed.window.setToggle("快速打开", false));
    EXPECT_EQ(bed.dump().find(outlineTold), std::string::npos) << bed.dump();
    EXPECT_NE(bed.dump().find("“⌘O”和「目录和反链」相同"), std::string::npos) << bed.dump();
    // Nothing in the editor takes the skills launcher's shortcut: the field says so.
    EXPECT_NE(bed.dump().find("这一版还没有 Skills 启动器：这个快捷键只保存下来，按下时不会打开任何东西。"), std::string::npos);
}

TEST(SettingsWindow, ARetentionNoChoiceShowsIsToldUntilOneIsChosen) {
    SettingsBed bed;
    // Written straight into the defaults, since the picker offers no way to choose 14.
    bed.app.defaults->set("editor.assistantRetentionDays", 14);
    bed.model->setSettingsTab("editor");
    // The odd number is not replaced by the nearest choice: the message says that 14 is the value
    // used for deleting, which the user has to know before the next start.
    const std::string told = "AI 对话记录保留是 14 天，不在 7 天、30 天、永久之中：启动时删除 14 天以前的记录。";
    EXPECT_NE(bed.dump().find(told), std::string::npos) << bed.dump();
    bed.choose("AI 对话记录保留", "7");
    EXPECT_EQ(bed.stored("editor.assistantRetentionDays"), 7);
    EXPECT_EQ(bed.dump().find(told), std::string::npos) << bed.dump();
}

TEST(SettingsWindow, AReadOnlyModeEditedIntoSomethingElseIsToldOnTheGeneralTabUntilTheSwitchIsSet) {
    SettingsBed bed;
    // This is the text "true", not the boolean. It is not converted: below, the switch shows the
    // default, off, beside the message.
    bed.app.defaults->set("readOnlyMode", "true");
    const std::string told = "设置文件 " + bed.app.defaults->file().string() +
                             " 里的“readOnlyMode”是 \"true\"，不是布尔值（true 或 false）：没有用上，用的是默认值。";
    EXPECT_NE(bed.dump().find(told), std::string::npos) << bed.dump();
    EXPECT_NE(bed.dump().find("toggle [ ] \"只读模式\""), std::string::npos) << bed.dump();
    EXPECT_TRUE(bed.window.setToggle("只读模式", true));
    EXPECT_EQ(bed.stored("readOnlyMode"), true);
    // Setting the switch wrote a real boolean over the text, so there is nothing left to tell.
    EXPECT_EQ(bed.dump().find(told), std::string::npos) << bed.dump();
}

// A settings file cut short by an edit, or a folder in its place: the tabs show the settings in effect
// before, say where and why the file cannot be read, and a change made then keeps every one of them.
TEST(SettingsWindow, ASettingsFileThatCannotBeReadLeavesTheSettingsInEffectAndIsToldOnBothTabs) {
    for (bool folder : {false, true}) {
        SettingsBed bed;
        auto file = bed.app.defaults->file();
        bed.app.defaults->set("editor.enabled", true);
        bed.app.defaults->set("editor.features", nlohmann::json{{"slash", false}});
        bed.app.defaults->set("automaticUpdateChecksEnabled", false);
        // The settings are read while the file is still good. Without this the editor settings
        // would have no earlier values to hold on to once the file breaks.
        bed.model->editorSettings().readAgain();
        // The good file has to go first, because create_directory cannot make a folder where a
        // file stands.
        std::filesystem::remove(file);
        if (folder)
            std::filesystem::create_directory(file);
        else
            std::ofstream(file) << "{\"editor.enabled\": true, ";
        // As the application follows the file.
        EXPECT_FALSE(bed.model->editorSettings().readAgain());
        const std::string told = "设置文件 " + file.string() + " 读不了：" +
                                 (folder ? "那里是一个文件夹，不是文件" : "JSON 没有写完，到文件末尾还缺内容") +
                                 "。Quorvel 照旧用它读坏之前的设置";
        auto general = bed.dump();
        EXPECT_NE(general.find(told), std::string::npos) << general;
        EXPECT_NE(general.find("toggle [ ] \"自动检查新版本\""), std::string::npos) << general;
        bed.model->setSettingsTab("editor");
        auto editor = bed.dump();
        EXPECT_NE(editor.find(told), std::string::npos) << editor;
        EXPECT_NE(editor.find("toggle [x] \"开启编辑增强\""), std::string::npos) << editor;
        EXPECT_NE(editor.find("toggle [ ] \"斜杠命令\""), std::string::npos) << editor;

        // A single change while the file is unreadable writes a whole new file: the new value
        // together with all the settings held from before, not the new value alone.
        EXPECT_TRUE(bed.window.setToggle("全角别名", false));
        // The file is read directly below, not through stored(), so the queue has to be drained
        // here first.
        bed.app.drainMain();
        auto stored = nlohmann::json::parse(*FileContents::read(file));
        // The fallback passed to value() is the opposite of what is expected, here and on the next
        // line. A key lost in the rewrite then fails the check instead of passing by its default.
        EXPECT_EQ(stored.value("editor.enabled", false), true) << stored;
        EXPECT_EQ(stored.value("automaticUpdateChecksEnabled", true), false) << stored;
        EXPECT_EQ(stored["editor.features"], (nlohmann::json{{"slash", false}})) << stored;
        // What could not be read is moved aside under the same name with ".unreadable" added, a
        // folder as a folder and a file with its text unchanged, so the user's edit is not lost.
        auto aside = std::filesystem::path(file.string() + ".unreadable");
        EXPECT_EQ(std::filesystem::is_directory(aside), folder);
        if (!folder) {
            EXPECT_EQ(FileContents::read(aside), "{\"editor.enabled\": true, ");
        }
        EXPECT_EQ(bed.dump().find(told), std::string::npos);
    }
}

TEST(SettingsWindow, AFeatureOrSlashCommandMisspeltInTheSettingsFileIsToldOnTheEditorTab) {
    SettingsBed bed;
    // Names are matched with their case: "AI" is unknown although "ai" is a feature. The message
    // lists the unknown names sorted, capitals first, and leaves out "slash", which is known.
    bed.app.defaults->set("editor.features", nlohmann::json{{"markdwn", false}, {"slash", false}, {"AI", false}});
    // Of these entries only "tabel" is told. "date" is a command, "template:" with an id is
    // accepted, and the full-width comma at the end adds no empty entry.
    bed.app.defaults->set("editor.hiddenCommands", "tabel, date,template:0A1B，");
    bed.model->setSettingsTab("editor");
    const std::string in = "设置文件 " + bed.app.defaults->file().string() + " 里的";
    EXPECT_NE(bed.dump().find(in + "“editor.features”有不认识的功能“AI”、“markdwn”：没有用上（功能有 markdown、slash、"
                                   "templates、toolbar、quickOpen、outline、ai）。"),
              std::string::npos)
        << bed.dump();
    EXPECT_NE(bed.dump().find(in + "“editor.hiddenCommands”有不认识的斜杠命令“tabel”：没有用上（命令有 title、heading、"),
              std::string::npos)
        << bed.dump();
}

TEST(SettingsWindow, SlashEntriesAreReadAsTheMenuReadsThemAndWrittenSorted) {
    struct Case {
        std::string stored;
        std::string id;
        // The list holds what is hidden, so true takes the id out and false puts it in.
        bool shown;
        std::string written;
    };
    // In the first row, showing bullet takes it out of "table,bullet" and leaves "table". In the
    // third, the empty pieces between commas are dropped, quote is added, and sorting puts it
    // before table. The last row hides what is hidden already and must not list it twice.
    const std::vector<Case> cases = {
        {"table,bullet", "bullet", true, "table"},
        {"table", "title", false, "table,title"},
        {",,table,", "quote", false, "quote,table"},
        {"table，bullet  quote", "bullet", true, "quote,table"},  // full-width commas and blanks separate too
        {"table", "table", false, "table"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(EditorSettingsView::hiddenCommandsWith(each.stored, each.id, each.shown), each.written) << each.stored;

    SettingsBed bed;
    bed.model->setSettingsTab("editor");
    bed.model->editorSettings().setHiddenCommands("table， bullet");
    EXPECT_EQ(View::find(bed.tree(), "圆点列表"), nullptr);  // the group starts closed
    // A closed group's entries are not in the tree at all, so it has to be opened before the
    // toggles below can be found. It stays open over later renders.
    EXPECT_TRUE(View::setExpanded(bed.tree(), "斜杠菜单条目", true));
    auto dump = bed.dump();
    EXPECT_NE(dump.find("toggle [ ] \"圆点列表\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("toggle [ ] \"表格\""), std::string::npos);
    EXPECT_NE(dump.find("toggle [x] \"标题\""), std::string::npos);
    EXPECT_TRUE(bed.window.setToggle("圆点列表", true));
    EXPECT_TRUE(bed.window.setToggle("标题", false));
    // The list began as table and bullet. Showing bullet leaves table, hiding the title entry adds
    // title, and the result is written back with plain commas.
    EXPECT_EQ(bed.stored("editor.hiddenCommands"), "table,title");
    EXPECT_EQ(bed.editor->reloads, 0);
}

TEST(SettingsWindow, ModelTabPresetsPastedKeySaveAndTest) {
    // Stands in for the provider: it gives every request the same successful chat answer and
    // records what it was sent, key header included.
    TestHTTPServer server([](auto& exchange) {
        nlohmann::json reply = {{"model", "deepseek-chat"},
                                {"choices", {{{"message", {{"content", "收到"}}}}}},
                                {"usage", {{"prompt_tokens", 7}, {"completion_tokens", 2}}}};
        exchange.reply(200, reply.dump());
    });
    SettingsBed bed;
    bed.model->setSettingsTab("model");
    auto dump = bed.dump();
    EXPECT_NE(dump.find("还没有保存任何服务商。选一个预设，粘贴 Key，点「保存并测试」。"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("已保存的服务商"), std::string::npos);

    EXPECT_TRUE(bed.window.press("OpenAI"));
    EXPECT_NE(bed.dump().find("请填写模型名，再粘贴 Key。"), std::string::npos);
    // Choosing another preset replaces what the first one filled in. DeepSeek's brings a model
    // name, where OpenAI's left it for the user to enter.
    EXPECT_TRUE(bed.window.press("DeepSeek"));
    EXPECT_NE(bed.dump().find("textField \"模型名\" = \"deepseek-chat\""), std::string::npos);
    EXPECT_NE(bed.dump().find("toggle [x] \"作为默认模型\""), std::string::npos);
    EXPECT_TRUE(bed.window.press("只保存"));
    EXPECT_NE(bed.dump().find("新服务商需要填写 API Key。可以点「从剪贴板粘贴」。"), std::string::npos);

    // The address is pointed at the local server before anything is tested, so the connection test
    // does not go out to the real service.
    View::setText(bed.tree(), "地址", server.url("/v1"));
    View::setText(bed.tree(), "输入上限（token）", "6.4万");
    bed.app.pasteboard->clearContents();
    // The blanks and the line break around the key are dropped. What is left is counted in
    // characters, not bytes: "sk-" is 3, the two Chinese characters 2 and the digits 5, which
    // makes the 10 in the message, though UTF-8 needs 14 bytes.
    bed.app.pasteboard->setString("  sk-密钥12345 \n");
    EXPECT_TRUE(bed.window.press("从剪贴板粘贴"));
    EXPECT_NE(bed.dump().find("已粘贴 Key（10 个字符），点保存生效。"), std::string::npos);
    EXPECT_TRUE(bed.window.press("保存并测试"));
    // "6.4万" is refused as a whole rather than read as 6 or 64000. Blanks around a whole number,
    // as in the next text, are allowed.
    EXPECT_NE(bed.dump().find("输入上限要是整数。"), std::string::npos);
    View::setText(bed.tree(), "输入上限（token）", " 64000 ");

    EXPECT_TRUE(bed.window.press("保存并测试"));
    // Taken before the tasks settle, so the test is still running: the button is disabled, and the
    // key must not appear anywhere in the tab.
    dump = bed.dump();
    EXPECT_NE(dump.find("button \"测试中…\" (default) (disabled)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("正在测试连接…"), std::string::npos);
    EXPECT_EQ(dump.find("sk-"), std::string::npos);
    bed.tasks.settle();
    dump = bed.dump();
    EXPECT_NE(dump.find("text \"连接成功：deepseek-chat"), std::string::npos) << dump;
    // The line break right after "(default)" proves that no "(disabled)" follows: the button can
    // be pressed again.
    EXPECT_NE(dump.find("button \"保存并测试\" (default)\n"), std::string::npos);
    EXPECT_NE(dump.find("已保存：DeepSeek · deepseek-chat · 默认 · Key 已存"), std::string::npos);
    EXPECT_NE(dump.find("secureField \"已有 Key，留空则不修改\" = \"\""), std::string::npos);
    auto drafts = bed.model->service().providerDrafts();
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].contextTokens, 64000);
    EXPECT_EQ(bed.app.secrets->get(ModelResolution::keyAccount(drafts[0].id)), "sk-密钥12345");
    // One request in all: the two presses that were refused for a missing key and a bad limit
    // never reached the provider.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer sk-密钥12345");

    // The stored DeepSeek with another address: its preset selects it and puts the preset address back.
    EXPECT_TRUE(bed.window.press("DeepSeek"));
    EXPECT_NE(bed.dump().find("地址已改成 DeepSeek 的地址（原来是 " + server.url("/v1") + "），点「保存并测试」生效。"),
              std::string::npos);
    EXPECT_NE(bed.dump().find("textField \"地址\" = \"https://api.deepseek.com/v1\""), std::string::npos);

    // A provider stored elsewhere shows when the window opens again, not at every redraw.
    bed.model->service().saveProvider({"", "anthropic", "Claude", std::string(ModelSettingsSection::anthropicURL),
                                       "claude", 200000, false, false},
                                      "sk-2");
    EXPECT_EQ(bed.dump().find("已保存：Claude"), std::string::npos);
    bed.view.opened();
    EXPECT_NE(bed.dump().find("已保存：Claude · claude · Key 已存"), std::string::npos);
}

// The keychain does not take the key: the provider is stored all the same, and the tab says which was saved
// and which not; saving again once the keychain opens stores the key on the same provider, not on a twin.
TEST(SettingsWindow, AKeyTheKeychainDoesNotTakeIsToldApartFromTheProviderSavedBesideIt) {
    SettingsBed bed;
    bed.model->setSettingsTab("model");
    EXPECT_TRUE(bed.window.press("DeepSeek"));
    View::setText(bed.tree(), "名称", "假服务商");
    View::setText(bed.tree(), "模型名", "fake-model");
    View::setText(bed.tree(), "API Key", "sk-假的");
    // Only storing fails here. The keychain can still be read, so the list can say for certain
    // that there is no key.
    bed.app.secrets->storeFailure = VelloranError("WRITE_FAILED", "钥匙串没有打开。");
    EXPECT_TRUE(bed.window.press("保存并测试"));
    auto dump = bed.dump();
    EXPECT_NE(dump.find("已保存「假服务商」的地址和模型 fake-model；Key 没有保存：钥匙串没有打开。打开钥匙串后，再点「只保存」存入 Key。"),
              std::string::npos)
        << dump;
    EXPECT_EQ(dump.find("测试中…"), std::string::npos) << "no test of a provider without its key";
    EXPECT_NE(dump.find("已保存：假服务商 · fake-model · 默认 · 没有 Key"), std::string::npos) << dump;

    bed.app.secrets->storeFailure.reset();
    // The key is not typed again: the form kept it after the failure, and the second save takes it
    // from there.
    EXPECT_TRUE(bed.window.press("只保存"));
    EXPECT_NE(bed.dump().find("已保存：假服务商 · fake-model · 默认 · Key 已存"), std::string::npos) << bed.dump();
    auto drafts = bed.model->service().providerDrafts();
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(bed.app.secrets->get(ModelResolution::keyAccount(drafts[0].id)), "sk-假的");
}

// A keychain that cannot be opened, read or written: the provider just saved still stands in the list,
// which says that whether its key is stored is not known, never that nothing is saved.
TEST(SettingsWindow, AProviderSavedWhileTheKeychainCannotBeReadIsListed) {
    SettingsBed bed;
    bed.model->setSettingsTab("model");
    EXPECT_TRUE(bed.window.press("DeepSeek"));
    View::setText(bed.tree(), "名称", "假服务商");
    View::setText(bed.tree(), "API Key", "sk-假的");
    // Both reading and storing fail, unlike in the test above. The list then may not claim that
    // there is no key, only that it cannot tell.
    bed.app.secrets->failure = VelloranError("INVALID_ARGUMENT", "钥匙串没有打开。");
    bed.app.secrets->storeFailure = VelloranError("WRITE_FAILED", "钥匙串没有打开。");
    EXPECT_TRUE(bed.window.press("只保存"));
    auto dump = bed.dump();
    EXPECT_EQ(dump.find("还没有保存任何服务商"), std::string::npos) << dump;
    EXPECT_NE(dump.find("已保存：假服务商 · deepseek-chat · 默认 · 钥匙串读不了，不知道 Key 存了没有"), std::string::npos) << dump;
}

TEST(SettingsWindow, AFailedTestOfARefusedKeyHintsAtTheAddressOnlyWhenTheNameDoesNotMatchIt) {
    TestHTTPServer server([](auto& exchange) { exchange.reply(401, R"({"error":{"message":"bad key"}})"); });
    for (std::string name : {"DeepSeek", "OpenAI"}) {
        SettingsBed bed;
        bed.model->setSettingsTab("model");
        EXPECT_TRUE(bed.window.press("DeepSeek"));
        View::setText(bed.tree(), "名称", name);
        View::setText(bed.tree(), "地址", server.url("/v1"));
        View::setText(bed.tree(), "API Key", "sk-1");
        EXPECT_TRUE(bed.window.press("保存并测试"));
        bed.tasks.settle();
        auto dump = bed.dump();
        // Both texts are plain character pointers, so one has to become a std::string before they
        // can be joined below. The server's own "bad key" is not expected in the message.
        auto failure = "连接失败：模型请求失败（HTTP 401）。请检查 Key、模型和地址。";
        auto hint = " 地址可能填错了：服务商叫「DeepSeek」，地址却是 127.0.0.1。可以点上方预设改回来。";
        EXPECT_NE(dump.find(failure), std::string::npos) << dump;
        // One check covers both names: with "DeepSeek" the hint must follow the failure directly,
        // with "OpenAI" it must be absent.
        EXPECT_EQ(dump.find(std::string(failure) + hint) != std::string::npos, name == "DeepSeek") << name;
        EXPECT_NE(dump.find("button \"保存并测试\" (default)\n"), std::string::npos);
    }
}
