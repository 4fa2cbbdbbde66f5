#include <fstream>

#include <nlohmann/json.hpp>

#include "SkillFixture.h"
#include "Tests/Support/TestHTTPServer.h"

using namespace velloran;
using velloran::test::TestHTTPServer;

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

TEST_F(ScriptedService, WritesChangeTheNoteInNotesLeaveABackupAndReachTheIndex) {
    auto plan = addNote("计划", {"第一步"});
    library().addFolder({.title = "归档", .account = account});
    open();
    SearchIndex opened(root / "index.sqlite");
    auto titles = [&] {
        std::vector<std::string> found;
        for (const auto& hit : opened.search({.limit = 100, .sort = SearchQuery::Sort::time}))
            found.push_back(hit.meta.title);
        std::sort(found.begin(), found.end());
        return found;
    };
    auto text = [&](const std::string& id) { return call(IPCMethod::get, {.id = id, .format = "text"}).note->body; };

    auto created = call(IPCMethod::create, {.folder = "Notes", .markdown = "开头", .title = "新计划"}).note.value();
    EXPECT_EQ(created.title, "新计划");
    EXPECT_EQ(created.folderPath, (std::vector<std::string>{"iCloud", "Notes"}));
    EXPECT_EQ(titles(), std::vector<std::string>{"新计划"});

    call(IPCMethod::append, {.id = "计划", .markdown = "第二步"});
    EXPECT_EQ(text(plan.uuid), "第一步\n第二步");
    call(IPCMethod::upsertSection, {.id = plan.uuid, .markdown = "完成", .heading = "## 小结"});
    EXPECT_EQ(text(plan.uuid), "第一步\n第二步\n小结\n完成");
    auto moved = call(IPCMethod::move, {.id = scriptID(plan), .folder = "归档"}).note.value();
    EXPECT_EQ(moved.folderPath, (std::vector<std::string>{"iCloud", "归档"}));
    // Notes titles a note by its first line once its body is rewritten.
    EXPECT_EQ(titles(), (std::vector<std::string>{"新计划", "第一步"}));
    EXPECT_EQ(call(IPCMethod::search, {.query = "第二步"}).notes->size(), 1u);

    // Every change to the existing note kept its body first; the new note had none to keep.
    size_t backups = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "backups"))
        backups += entry.is_regular_file();
    EXPECT_EQ(backups, 3u);

    // A refused write changes nothing.
    EXPECT_EQ(failure(IPCMethod::append, {.id = plan.uuid, .markdown = "x", .expectedModified = Date{1}}).code,
              "CONFLICT");
    EXPECT_EQ(text(plan.uuid), "第一步\n第二步\n小结\n完成");
}

TEST_F(ScriptedService, BuiltinSkillsBecomeNotesAndTheDiarySkillWritesItsAnswerIntoTheNote) {
    auto diary = addNote("日记", {"今天去了公园"});
    TestHTTPServer server([](auto& exchange) {
        nlohmann::json reply = {{"choices", {{{"message", {{"role", "assistant"}, {"content", "上午去了公园。"}}}}}},
                                {"usage", {{"prompt_tokens", 30}, {"completion_tokens", 6}}}};
        exchange.reply(200, reply.dump());
    });
    open();
    service->saveProvider({.kind = "openai", .name = "本地", .baseURL = server.url("/v1"), .model = "m-1",
                           .contextTokens = 10'000, .isDefault = true},
                          "sk-test");

    service->installBuiltinSkills();
    std::vector<std::string> skillNotes;
    for (const auto& note : StoreReader().documentsInFolderPath("Quorvel/Skills")) skillNotes.push_back(note.meta.title);
    std::sort(skillNotes.begin(), skillNotes.end());
    auto names = builtinNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(skillNotes, names);

    auto result = call(IPCMethod::runSkill, {.id = diary.uuid, .skill = "口述日记整理"});
    EXPECT_EQ(result.notice, "已写回小节「整理版」。");
    EXPECT_EQ(result.output, "上午去了公园。");
    EXPECT_EQ(NoteContent::plainText(StoreReader().note(diary.uuid).blocks), "今天去了公园\n整理版\n上午去了公园。");
    EXPECT_NE(result.note->body->find("上午去了公园。"), std::string::npos);
    EXPECT_EQ(service->usageSummaryText(), "m-1 输入 30 输出 6");
}
