#include <signal.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

#include "NoteKitCore/Document/BlockBuilder.h"
#include "NoteKitCore/Document/NoteDocumentJSON.h"
#include "NoteKitCore/Writing/ScriptWriter.h"
#include "Platform/ChildProcess.h"
#include "Platform/HTMLEscape.h"
#include "PublishKit/XHSPaginator.h"
#include "SkillFixture.h"
#include "Tests/Support/Eventually.h"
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

// The texts of the code blocks, those inside quotes included.
std::vector<std::string> codeTexts(const Blocks& blocks) {
    std::vector<std::string> texts;
    for (const auto& block : blocks) {
        if (const auto* code = block.as<CodeBlock>()) texts.push_back(code->text);
        if (const auto* quote = block.as<QuoteBlock>())
            for (auto& inner : codeTexts(quote->blocks)) texts.push_back(std::move(inner));
    }
    return texts;
}

bool holds(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

TEST_F(ScriptedService, TheCurrentNoteIsTheOneSelectedInNotesElseTheOneLastFocused) {
    auto plan = addNote("计划", {"第一步"});
    auto diary = addNote("日记", {"今天"});
    open();
    EXPECT_EQ(failure(IPCMethod::current).message, NoteService::noCurrentNote);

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

// The database is there but cannot be read (here no database at all, as one without the permission to
// read it is): Notes itself still reads a note by its scripting id. Where there is no database at all,
// Notes has no note either, and every request says where the library was looked for.
TEST_F(ScriptedService, WithoutTheNotesDatabaseAScriptingIDIsReadThroughNotes) {
    auto plan = addNote("计划", {"第一步"});
    auto unreadable = root / "unreadable" / "NoteStore.sqlite";
    std::filesystem::create_directories(unreadable.parent_path());
    std::ofstream(unreadable) << "no database";
    open(unreadable);
    ASSERT_FALSE(service->databaseReadable());
    auto note = call(IPCMethod::get, {.id = scriptID(plan), .format = "text"}).note.value();
    EXPECT_EQ(note.title, "计划");
    EXPECT_EQ(note.scriptID, scriptID(plan));
    EXPECT_EQ(note.body, "第一步");
    auto unread = failure(IPCMethod::get, {.id = plan.uuid});
    EXPECT_EQ(unread, IPCFailure("READ_FAILED", "备忘录数据库“" + unreadable.string() +
                                                    "”不是完好的 SQLite 数据库（file is not a database），没有读取。"));

    open(root / "elsewhere" / "NoteStore.sqlite");
    for (const auto& id : {scriptID(plan), plan.uuid}) {
        auto missing = failure(IPCMethod::get, {.id = id});
        EXPECT_EQ(missing.code, "NOT_FOUND");
        EXPECT_NE(missing.message.find((root / "elsewhere" / "NoteStore.sqlite").string()), std::string::npos);
    }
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
    auto text = [&](const std::string& id) { return call(IPCMethod::get, {.id = id, .format = "text"}).note.value().body; };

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
    EXPECT_EQ(call(IPCMethod::search, {.query = "第二步"}).notes.value().size(), 1u);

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

// Quorvel quits while an append's script runs: the script ends with it, and the client hears, naming the
// note, whether the line went in: not, the script stopped before its change; written, once Notes had made
// it. Nothing reaches the note after the answer. In a process of its own: the quit ends every child.
TEST_F(ScriptedService, AnAppendTheQuitCutsShortSaysWhetherItWentInNamingTheNote) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "the change made" : "before the change");
        EXPECT_EXIT(
            {
                auto plan = addNote("计划", {"第一步"});
                faults(changed ? "hang-after-change" : "hang");
                open();
                auto text = [&] { return StoreReader().editorDocumentState(plan.uuid).text(); };
                std::string answer;
                std::thread client([&] {
                    try {
                        call(IPCMethod::append, {.id = plan.uuid, .markdown = "第二步"});
                        answer = "written";
                    } catch (const IPCFailure& failure) {
                        answer = failure.description();
                    }
                });
                bool ok = eventually([&] {
                    return changed ? holds(text(), "第二步") : ChildProcess::unreaped() > 0;
                });
                ChildProcess::endAll(SIGTERM);
                client.join();
                const std::string told = changed ? "written" : "WRITE_FAILED: Quorvel 正在退出，没有写入笔记「计划」，它保持原样。";
                ok = ok && answer == told && holds(text(), "第二步") == changed;
                if (!ok) std::cerr << answer << "\n" << text() << "\n";
                std::exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(ScriptedService, BuiltinSkillsBecomeNotesThatKeepTheirSettingsAndTheDiarySkillWritesIntoTheNote) {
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
    for (const auto& note : StoreReader().documentsInFolderPath("Quorvel/Skills").notes) skillNotes.push_back(note.meta.title);
    std::sort(skillNotes.begin(), skillNotes.end());
    auto names = builtinNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(skillNotes, names);

    // Each note, read back, is its skill with the settings of its file.
    auto listed = call(IPCMethod::listSkills).skills.value();
    auto stored = LLMState(root / "index.sqlite").skills();
    ASSERT_EQ(stored.size(), BuiltinSkills::files().size());
    for (const auto& file : BuiltinSkills::files()) {
        auto skill = std::find_if(stored.begin(), stored.end(), [&](const Skill& s) { return s.name == file.name; });
        ASSERT_NE(skill, stored.end()) << file.name;
        EXPECT_TRUE(skill->sourceUUID) << file.name;  // read from its note, not the file
        Skill read = *skill;
        read.sourceUUID.reset();
        read.modified.reset();
        EXPECT_EQ(read, file.skill) << file.name;
        auto entry = std::find_if(listed.begin(), listed.end(), [&](const IPCSkill& s) { return s.name == file.name; });
        ASSERT_NE(entry, listed.end()) << file.name;
        EXPECT_EQ(*entry, (IPCSkill{file.name, file.skill.description, file.skill.model, file.skill.output,
                                    file.skill.writeHeading()}))
            << file.name;
    }
    // In Notes the front matter reads as the lines a user would type.
    auto xhs = std::find_if(stored.begin(), stored.end(), [](const Skill& s) { return s.name == "小红书文案"; });
    ASSERT_NE(xhs, stored.end());
    ASSERT_TRUE(xhs->sourceUUID);
    auto note = StoreReader().note(*xhs->sourceUUID);
    EXPECT_TRUE(NoteContent::plainText(note.blocks)
                    .starts_with("小红书文案\n---\ndescription: 把笔记改写成一篇小红书图文，给出候选标题、正文和话题标签\n"
                                 "model: default\noutput: json\n---\n请把"))
        << NoteContent::plainText(note.blocks);

    auto result = call(IPCMethod::runSkill, {.id = diary.uuid, .skill = "口述日记整理"});
    EXPECT_EQ(result.notice, "已写回小节「整理版」。");
    EXPECT_EQ(result.output, "上午去了公园。");
    EXPECT_EQ(NoteContent::plainText(StoreReader().note(diary.uuid).blocks), "今天去了公园\n整理版\n上午去了公园。");
    ASSERT_TRUE(result.note && result.note->body);
    EXPECT_NE(result.note->body->find("上午去了公园。"), std::string::npos);
    EXPECT_EQ(service->usageSummaryText(), "m-1 输入 30 输出 6");
}

// Indented code holding an empty line, stored as Notes stores it (a paragraph per line), read into every
// output and written back into notes from them, reads back as it was.
TEST_F(ScriptedService, CodeStaysWholeThroughEveryOutputAndBackIntoNotes) {
    const std::vector<std::string> lines = {"def show(notes):", "    for note in notes:", "",
                                            "        if note.size < 10 & ok:", "\t\t\tprint(note.title)"};
    std::string code;
    ParsedNote stored;
    auto paragraph = [&](const std::string& text, std::optional<int64_t> style) {
        stored.text += text + "\n";
        stored.runs.push_back({.length = static_cast<int64_t>(Unicode::utf16Length(text) + 1), .styleType = style});
    };
    paragraph("代码", StoredStyle::title);
    paragraph("读一遍：", std::nullopt);
    for (const auto& line : lines) {
        code += (code.empty() ? "" : "\n") + line;
        paragraph(line, StoredStyle::monospaced);
    }
    paragraph("完。", std::nullopt);
    auto note =
        library().addNote({.title = "代码", .folder = notesFolder, .created = 50, .modified = 100, .body = stored});
    open();
    auto codeOf = [](const std::string& uuid) { return codeTexts(StoreReader().note(uuid).blocks); };
    ASSERT_EQ(codeOf(note.uuid), std::vector<std::string>{code});

    auto body = [&](const std::string& format) {
        return call(IPCMethod::get, {.id = note.uuid, .format = format}).note.value().body.value();
    };
    const std::string fenced = "```\n" + code + "\n```", escaped = HTMLEscape::text(code);
    auto markdown = body("markdown"), html = body("html");
    EXPECT_TRUE(holds(markdown, fenced)) << markdown;
    EXPECT_TRUE(holds(html, "<pre>" + escaped + "</pre>")) << html;
    EXPECT_TRUE(holds(body("text"), code));
    EXPECT_EQ(codeTexts(nlohmann::json::parse(body("json")).get<NoteDoc>().blocks), std::vector<std::string>{code});

    auto publish = [&](const std::string& platform) {
        return call(IPCMethod::publish, {.id = note.uuid, .platform = platform, .out = (root / platform).string()})
            .publish.value();
    };
    auto article = publish("wechat").html;
    EXPECT_TRUE(holds(article, "white-space: pre-wrap\">" + escaped + "</pre>")) << article;
    EXPECT_TRUE(holds(publish("md").text, fenced));
    EXPECT_TRUE(holds(publish("x").text, code));
    // The cards draw the code blocks their pages are given.
    auto published = PublishDoc::make(StoreReader().note(note.uuid), {});
    std::vector<std::string> notices, onCards;
    for (const auto& page : XHSPaginator::pages(published.title, published.blocks, "", XHSMetrics::standard, notices))
        for (const auto& block : page.blocks)
            if (block.kind == PublishBlock::Kind::code) onCards.push_back(block.text);
    EXPECT_EQ(onCards, std::vector<std::string>{code});

    // Back into notes: a note made from the Markdown, the code appended, a section added and then
    // rewritten (which writes the whole body as HTML).
    auto copy = call(IPCMethod::create, {.folder = "Notes", .markdown = markdown, .title = "副本"}).note.value();
    EXPECT_EQ(codeOf(copy.uuid), std::vector<std::string>{code});
    call(IPCMethod::append, {.id = note.uuid, .markdown = fenced});
    EXPECT_EQ(codeOf(note.uuid), (std::vector<std::string>{code, code}));
    call(IPCMethod::upsertSection, {.id = copy.uuid, .markdown = "> " + fenced, .heading = "## 引用"});
    call(IPCMethod::upsertSection, {.id = copy.uuid, .markdown = fenced, .heading = "## 引用"});
    EXPECT_EQ(codeOf(copy.uuid), (std::vector<std::string>{code, code}));
}

// Pictures the note can hold are each stored, whether they follow one another or stand in text.
TEST_F(ScriptedService, PicturesInARowOrBesideTextAreEachStored) {
    addNote("占位");
    auto folder = root / "pictures";
    std::filesystem::create_directories(folder);
    for (const char* name : {"a.png", "b.png"}) std::ofstream(folder / name) << name;
    auto a = (folder / "a.png").string(), b = (folder / "b.png").string();
    open();
    struct Case {
        std::string name, markdown;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"image, blank line, image", "![](" + a + ")\n\n![](" + b + ")\n", {"image a.png", "image b.png"}},
        {"image and image on one line", "![](" + a + ") ![](" + b + ")\n", {"image a.png", "image b.png"}},
        {"image then text", "![](" + a + ")\n说明文字\n", {"image a.png", "说明文字"}},
    };
    for (const auto& c : cases) {
        auto created =
            call(IPCMethod::create, {.folder = "Notes", .markdown = c.markdown, .title = c.name}).note.value();
        std::vector<std::string> outline;
        for (const auto& block : StoreReader().note(created.uuid).blocks) {
            if (const auto* image = block.as<ImageBlock>()) {
                std::ifstream in(image->attachment->filePath.value_or(""));
                outline.push_back("image " + std::string(std::istreambuf_iterator<char>(in), {}));
            } else if (const auto* paragraph = block.as<ParagraphBlock>()) {
                outline.push_back(BlockBuilder::plain(paragraph->inlines));
            }
        }
        EXPECT_EQ(outline, c.expected) << c.name;
    }
}

TEST_F(ScriptedService, ASkillNoteLeftWithoutItsFrontMatterIsRepairedOnlyWhileUnchanged) {
    library();
    // What an earlier launch made of two built-in skills, their "---" lines lost; the user then added a
    // line to one of them.
    ScriptWriter earlier(std::make_shared<StoreReader>(), root / "backups");
    auto create = [&](const std::string& name) {
        return earlier.create("Quorvel/Skills", BuiltinSkills::file(name)->markdown, name, true).meta.ref.uuid;
    };
    auto bare = create("小红书文案");
    auto changed = create("要点总结");
    earlier.append(changed, "我加的一行", std::nullopt, false);
    auto theirs = StoreReader().note(changed).blocks;
    open();
    auto listedAs = [&](const std::string& name) {
        auto listed = call(IPCMethod::listSkills).skills.value();
        for (const auto& skill : listed)
            if (skill.name == name) return skill;
        return IPCSkill{};
    };
    EXPECT_EQ(listedAs("小红书文案").output, "markdown");

    service->installBuiltinSkills();
    auto xhs = *BuiltinSkills::skill("小红书文案");
    EXPECT_EQ(listedAs("小红书文案"), (IPCSkill{xhs.name, xhs.description, xhs.model, "json", std::nullopt}));
    EXPECT_EQ(StoreReader().note(changed).blocks, theirs);
    EXPECT_EQ(listedAs("要点总结").description, "");
    EXPECT_TRUE(log->contains("uuid=" + changed));
    // Both notes stay the skills' notes: nothing is created beside them.
    EXPECT_EQ(StoreReader().documentsInFolderPath("Quorvel/Skills").notes.size(), BuiltinSkills::files().size());
}
