// The editor layer over the desktop session in-process, as the shell drives it.
#include <gtest/gtest.h>

#include "App/LiveEditorLayer.h"
#include "EditorKit/EditorEnvironment.h"
#include "EditorKit/EditorRuntime.h"
#include "EditorKit/FocusedNoteBox.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Tests/Support/SessionTestbed.h"

using namespace velloran;

TEST(LiveEditorLayer, RunsInTheSessionsNotesFollowsTheNoteCountsKeysAndWritesOnlyWithPermission) {
    SessionTestbed bed({.body = {"周报\n本周", {}}});
    auto& desktop = bed.desktop();
    LiveEditorLayer layer(std::make_shared<UIApplication>(), bed.loop(), desktop.pasteboards, desktop.workspace);
    EXPECT_FALSE(layer.isAvailable());
    EXPECT_TRUE(layer.awaitsSession());
    layer.use(desktop);
    ASSERT_TRUE(layer.isAvailable());
    EXPECT_FALSE(layer.awaitsSession());
    auto settings = std::make_shared<EditorSettings>(std::make_shared<UserDefaults>(bed.database().parent_path() / "defaults.json"),
                                                     desktop.permissions);
    // The template refresh a start begins runs scripts on the layer's own workers, which nothing here
    // waits for, and this test gives no script host: its failure would land in the status at any time.
    settings->setFeatures({{"templates", false}});
    settings->setEnabled(true);
    auto box = std::make_shared<FocusedNoteBox>();
    auto parts = layer.start({
        .store = std::make_shared<StoreReader>(),
        .backupRoot = bed.database().parent_path() / "backups",
        .readOnly = [] { return false; },
        .settings = settings,
        .focusedNoteBox = box,
        .environment = std::make_shared<EditorEnvironment>(bed.loop(), desktop.pasteboards),
    });
    ASSERT_TRUE(parts);
    EXPECT_TRUE(parts->writes);
    auto& editor = *parts->runtime;
    EXPECT_EQ(editor.status(), EditorRuntime::offStatus);

    editor.reload();
    bed.settle();
    EXPECT_EQ(editor.status(), EditorRuntime::runningStatus);
    EXPECT_TRUE(editor.monitoringActive());
    EXPECT_EQ(box->current(), bed.noteUUID());
    EXPECT_TRUE(editor.canWriteNatively());

    // Keys the user types in the body count; nothing else does.
    bed.hands().key(8);
    bed.hands().key(USKeyboard::v);
    bed.advance(0.1);
    EXPECT_EQ(editor.realKeystrokes(), 2);

    bed.hands().revoke({"accessibility"});
    editor.reload();
    bed.settle();
    EXPECT_EQ(editor.status(), EditorRuntime::permissionStatus);
    EXPECT_FALSE(editor.monitoringActive());
    EXPECT_FALSE(editor.canWriteNatively());
    EXPECT_EQ(box->current(), bed.noteUUID());
    editor.stop();
}
