#include <fstream>

#include "ServiceFixture.h"

using namespace velloran;

namespace {

// A service opened on its files over the NotesSim library, reaching Notes through the NotesSim script host.
class ScriptedService : public ServiceTest {
protected:
    NoteService& open(std::optional<std::filesystem::path> databaseURL = std::nullopt) {
        NoteService::Setup given;
        given.secrets = secrets;
        given.isReadOnly = [this] { return readOnly.load(); };
        given.focusedNote = [this] {
            std::lock_guard guard(focusedMutex);
            return focused;
        };
        service = std::make_unique<NoteService>(
            NoteService::Files{
                .databaseURL = databaseURL, .indexURL = root / "index.sqlite", .backupRoot = root / "backups"}, given);
        return *service;
    }

    void faults(const std::string& list) { faultsVariable.emplace("NOTES_SIM_SCRIPT_FAULTS", list); }

    ScopedEnv host{"VELLORAN_OSASCRIPT", std::string(VELLORAN_BINARY_DIR "/NotesSim/osascript")};
    std::optional<ScopedEnv> faultsVariable;
};

}  // namespace

TEST_F(ScriptedService, TheCurrentNoteIsTheOneSelectedInNotesElseTheOneLastFocused) {
    auto plan = addNote("计划", {"第一步"});
    auto diary = addNote("日记", {"今天"});
    open();
    EXPECT_EQ(failure(IPCMethod::current).message, "找不到当前笔记。");

    {
        std::lock_guard guard(focusedMutex);
        focused = diary.uuid;
    }
    auto fallback = call(IPCMethod::current).note.value();
    EXPECT_EQ(fallback.uuid, diary.uuid);
    EXPECT_EQ(fallback.notice, NoteService::focusedFallbackNotice);

    library().select({plan.pk});
    auto selected = call(IPCMethod::current, {.format = "text"}).note.value();
    EXPECT_EQ(selected.uuid, plan.uuid);
    EXPECT_EQ(selected.scriptID, scriptID(plan));
    EXPECT_EQ(selected.body, "第一步");
    EXPECT_FALSE(selected.notice);
}

TEST_F(ScriptedService, AskingForAutomationRunsTheProbeInNotes) {
    addNote("计划");
    open();
    faults("automation-denied");
    EXPECT_EQ(call(IPCMethod::checkAutomation).status->automation, "未授权或超时");
    EXPECT_EQ(failure(IPCMethod::current).code, "PERMISSION_AUTOMATION");

    // A Notes that answers the probe at once, so that a loaded machine cannot make it late.
    auto answering = root / "osascript";
    std::ofstream(answering) << "#!/bin/sh\necho 1\n";
    std::filesystem::permissions(answering, std::filesystem::perms::owner_all);
    ScopedEnv quick{"VELLORAN_OSASCRIPT", answering.string()};
    EXPECT_EQ(call(IPCMethod::checkAutomation).status->automation, "已授权");
}

TEST_F(ScriptedService, WithoutTheNotesDatabaseAScriptingIDIsReadThroughNotes) {
    auto plan = addNote("计划", {"第一步"});
    open(root / "elsewhere" / "NoteStore.sqlite");
    ASSERT_FALSE(service->databaseReadable());
    auto note = call(IPCMethod::get, {.id = scriptID(plan), .format = "text"}).note.value();
    EXPECT_EQ(note.title, "计划");
    EXPECT_EQ(note.scriptID, scriptID(plan));
    EXPECT_EQ(note.body, "第一步");
    EXPECT_EQ(failure(IPCMethod::get, {.id = plan.uuid}).code, "PERMISSION_DB");
}
