/*
 * Checks how skill notes in the library become the skills the service lists, and how the built-in
 * skills are turned into notes. Tests prepare notes of many shapes, start the service, then call
 * listSkills or installBuiltinSkills(). They compare three views: the list returned with its
 * notice, the skills kept in LLMState, and the create commands recorded by the fake. State holds
 * the skills read from notes, while the list also fills in built-ins that no note replaces, so the
 * two can differ in length. Problems with a note are reported in the notice and do not make the
 * listing fail.
 */
#include "SkillFixture.h"

using namespace velloran;

namespace {

// A note as typed in Notes: the title line in the title style, then one paragraph per line.
ParsedNote typed(const std::string& title, const std::vector<std::string>& lines) {
    ParsedNote note = body({title});
    // body() gives one run per paragraph, so run 0 is exactly the title line.
    note.runs[0].styleType = StoredStyle::title;
    auto rest = body(lines);
    note.text += rest.text;
    // Text and runs are appended in the same order, since a run has just a length and finds its
    // text by position.
    note.runs.insert(note.runs.end(), rest.runs.begin(), rest.runs.end());
    return note;
}

// The lines with each "---" one a divider, as a note may hold them.
ParsedNote withDividers(const std::vector<std::string>& lines) {
    ParsedNote note;
    for (const auto& line : lines) {
        bool divider = line == "---";
        // A divider is an attachment: the text holds one U+FFFC for it and the run carries the
        // attachment's id and type. Its run length is 2, the placeholder and the line break.
        std::string text = divider ? Unicode::fromUTF16(u"\uFFFC") : line;
        note.text += text + "\n";
        note.runs.push_back({.length = static_cast<int64_t>(Unicode::utf16Length(text) + 1)});
        if (divider) {
            // The size is taken after the push, so ids count from 1 and stay distinct. For a list
            // whose first and fourth lines are "---" they are D1 and D4.
            note.runs.back().attachmentID = "D" + std::to_string(note.runs.size());
            note.runs.back().attachmentUTI = "com.apple.notes.inlinetextattachment.dividerline";
        }
    }
    return note;
}

}  // namespace

TEST_F(SkillTest, BuiltinSkillsAreListedAndInstalledAsNotes) {
    start();
    auto names = builtinNames();
    ASSERT_EQ(names.size(), 5u);
    // Listing works before anything is installed: with no skill notes, the built-ins themselves
    // make up the list.
    EXPECT_EQ(listedNames(), names);
    auto listed = call(IPCMethod::listSkills).skills.value();
    auto diary = std::find_if(listed.begin(), listed.end(), [](const auto& s) { return s.name == "口述日记整理"; });
    ASSERT_NE(diary, listed.end());
    // The heading to write under comes with the built-in; a note of the same name loses it, as a
    // later test shows.
    EXPECT_EQ(diary->writeHeading, "整理版");
    EXPECT_EQ(diary->output, "markdown");

    service->installBuiltinSkills();
    auto sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(skillNotes(), sorted);
    auto calls = commands->calls();
    ASSERT_EQ(calls.size(), 5u);
    // Notes are created in the order of BuiltinSkills::files().
    EXPECT_EQ(calls[0].extra, names[0]);
    // The notes are the skills now; a second launch creates nothing.
    EXPECT_EQ(state->skills().size(), 5u);
    service->installBuiltinSkills();
    EXPECT_EQ(commands->calls().size(), 5u);
}

TEST_F(SkillTest, InstallationCreatesNothingInReadOnlyMode) {
    start();
    // Set after start() on purpose: the service asks through the isReadOnly callback, so the
    // switch takes effect without a new service.
    readOnly = true;
    service->installBuiltinSkills();
    EXPECT_TRUE(commands->calls().empty());
    EXPECT_TRUE(skillNotes().empty());
}

// Each note takes a script run of a second or more: a quit while they are made waits for the one in hand
// only, and the next launch makes the rest.
TEST_F(SkillTest, InstallationStopsAfterTheNoteInHandWhenQuorvelQuits) {
    start();
    // This replaces the fixture's handler, so no note is written. The stop arrives during the
    // first create, which still completes and is recorded; the loop must notice it before the
    // second.
    commands->handler = [this](const FakeCommands::Call&) {
        service->stopIndexing();
        return WriteResult{};
    };
    service->installBuiltinSkills();
    EXPECT_EQ(commands->calls().size(), 1u);
}

TEST_F(SkillTest, InstallationCountsTitlesAsSynchronisationReadsThem) {
    // The blanks and the line break around the title are trimmed before it is compared, so this
    // note counts as 小红书文案.
    addSkill(" 小红书文案 \n", {}, "我自己的小红书指令");
    addSkill("润色", {}, "有密码", true);
    start();
    service->installBuiltinSkills();
    std::vector<std::string> created;
    for (const auto& c : commands->calls()) created.push_back(c.extra);
    // Two of the five built-in titles are taken, which leaves three to create. A locked note still
    // occupies its title, although its text cannot serve as a skill.
    EXPECT_EQ(created, (std::vector<std::string>{"X 开头", "口述日记整理", "要点总结"}));

    // The user's note is the skill; the locked one is not, so its built-in stands.
    auto skills = state->skills();
    auto own = std::find_if(skills.begin(), skills.end(), [](const Skill& s) { return s.name == "小红书文案"; });
    ASSERT_NE(own, skills.end());
    EXPECT_EQ(own->instructions, "我自己的小红书指令");
    EXPECT_TRUE(std::none_of(skills.begin(), skills.end(), [](const Skill& s) { return s.name == "润色"; }));
    // The list has the same five names even though state has no 润色: the built-in fills that gap.
    EXPECT_EQ(listedNames(), builtinNames());
}

TEST_F(SkillTest, TwoNotesWithOneNameGiveTheFirstAndTheRestAreLogged) {
    auto kept = addSkill("总结", {}, "第一条");
    // The leading blank is trimmed, so both notes have the name 总结. The note added first is the
    // one expected to win.
    auto extra = addSkill(" 总结", {}, "第二条");
    start();
    auto result = call(IPCMethod::listSkills);
    auto listed = result.skills.value();
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const auto& s) { return s.name == "总结"; }), 1);
    // Whoever lists the skills learns which note was left out.
    EXPECT_EQ(result.notice, "有两条 Skill 笔记都叫“总结”，用的是 " + kept.uuid + "，没有用 " + extra.uuid +
                                 "：请给其中一条改名。");
    auto skills = state->skills();
    auto summary = std::find_if(skills.begin(), skills.end(), [](const Skill& s) { return s.name == "总结"; });
    ASSERT_NE(summary, skills.end());
    EXPECT_EQ(summary->sourceUUID, kept.uuid);
    EXPECT_TRUE(log->contains("uuid=" + extra.uuid));
}

// A skill note whose body cannot be read stops neither the others nor the list: whoever lists the skills
// is told which note it is, and no second note of its title is made.
TEST_F(SkillTest, ASkillNoteThatCannotBeReadIsNamedWithTheListAndNotMadeAgain) {
    addSkill("总结", {}, "第一条");
    // These bytes cannot be decompressed as a note body, while the title stays readable; that is
    // why the notice can name the note.
    library().addNote({.title = "润色", .folder = skillsFolder(), .modified = 20,
                       .storedBody = std::vector<uint8_t>{0x1f, 0x8b, 1, 2, 3}});
    start();
    auto result = call(IPCMethod::listSkills);
    auto listed = result.skills.value();
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const auto& s) { return s.name == "总结"; }), 1);
    EXPECT_EQ(result.notice, "Skill 笔记“润色”无法读取（笔记正文解压失败），没有用它。");

    service->installBuiltinSkills();
    std::vector<std::string> created;
    for (const auto& c : commands->calls()) created.push_back(c.extra);
    // Installation has to go by the titles of notes, not by the skills it could read. Otherwise
    // the damaged 润色 would look absent and a second one would be created beside it.
    EXPECT_EQ(std::count(created.begin(), created.end(), "润色"), 0) << "the user's note is still there";
}

TEST_F(SkillTest, SkillNotesOverrideBuiltinsAndListInPlainTextOrder) {
    auto diary =
        addSkill("口述日记整理", {"description: 我的版本", "output: json", "model: m-1"}, "整理 {{note.markdown}}");
    addSkill("abc", {}, "小写");
    addSkill("Abc", {}, "大写");
    // A note without a title has no name to list it by. It is left out silently: the expected
    // names lack it and there is no notice.
    addSkill("", {}, "没有标题");
    start();
    auto result = call(IPCMethod::listSkills);
    EXPECT_EQ(result.notice, std::nullopt);  // every note read whole
    auto listed = result.skills.value();
    std::vector<std::string> names;
    for (const auto& s : listed) names.push_back(s.name);
    // Code point order: capitals, then small letters, then Chinese.
    auto expected = builtinNames();
    // The first insert gives Abc, X 开头, ...; the second then puts abc at index 2, because A (65) <
    // X (88) < a (97). The overridden 口述日记整理 keeps its place and adds no entry.
    expected.insert(expected.begin(), "Abc");
    expected.insert(expected.begin() + 2, "abc");
    ASSERT_EQ(expected[1], "X 开头");
    EXPECT_EQ(names, expected);
    auto mine = std::find_if(listed.begin(), listed.end(), [](const auto& s) { return s.name == "口述日记整理"; });
    ASSERT_NE(mine, listed.end());
    // The note replaces the built-in as a whole: writeHeading is empty here, though the built-in
    // has 整理版. Nothing is merged from it.
    EXPECT_EQ(*mine, (IPCSkill{"口述日记整理", "我的版本", "m-1", "json", std::nullopt}));
    auto stored = state->skills();
    auto source = std::find_if(stored.begin(), stored.end(), [](const Skill& s) { return s.name == "口述日记整理"; });
    ASSERT_NE(source, stored.end());
    EXPECT_EQ(source->sourceUUID, diary.uuid);
    EXPECT_EQ(source->modified, Date{20});
}

TEST_F(SkillTest, WithoutTheNotesDatabaseOnlyBuiltinsRemain) {
    addSkill("自己的", {}, "指令");
    start();
    // Fills state with the one skill note, so the next step can show that it is removed again.
    service->syncSkills();
    EXPECT_EQ(state->skills().size(), 1u);

    auto parts = setup();
    parts.library = nullptr;
    start(parts);
    EXPECT_EQ(listedNames(), builtinNames());
    // Skills stored from an earlier run do not outlive the library they came from: once the list
    // is read without a library, state is empty.
    EXPECT_TRUE(state->skills().empty());
    try {
        service->installBuiltinSkills();
        ADD_FAILURE() << "no error";
    } catch (const VelloranError& error) {
        EXPECT_EQ(error, VelloranError::permissionDB);
    }

    // Each round starts from a fresh setup() and takes away one part, so a failure can be traced
    // to that part.
    parts = setup();
    parts.commands = nullptr;
    start(parts);
    EXPECT_THROW(service->installBuiltinSkills(), VelloranError);

    parts = setup();
    parts.llm = nullptr;
    start(parts);
    EXPECT_EQ(failure(IPCMethod::listSkills), IPCFailure("INVALID_ARGUMENT", "模型功能没有准备好。"));
}

TEST_F(SkillTest, SkillNotesTypedInNotesReadTheirSettingsFromTheText) {
    struct Case {
        std::string name;
        ParsedNote body;
        Skill expected;
    };
    // The two empty fields are sourceUUID and modified, filled in by the loop below. The cases
    // cover front matter under a title line, blank paragraphs and indented "---" lines, dividers
    // in place of "---", a missing end line and bad settings. Settings are kept literally, so *重点*
    // and gpt-4o_mini keep their signs. Instruction paragraphs are joined by a blank line. Missing
    // or rejected settings fall back to "default", "markdown" and "automatic". "JSON" is rejected
    // because the value is case-sensitive. Without an end line, 正文 counts as front matter and the
    // instructions are empty.
    const std::vector<Case> cases{
        {"标题行之下",
         typed("标题行之下", {"---", "description: 把 *重点* 标出来", "model: gpt-4o_mini", "output: json",
                              "presentation: edit", "---", "整理下面的笔记：", "{{note.markdown}}"}),
         {"标题行之下", "把 *重点* 标出来", "gpt-4o_mini", "json", "整理下面的笔记：\n\n{{note.markdown}}", {}, {},
          "edit"}},
        {"空行和缩进",
         body({"   ", " --- ", "description: 有空行", "   ", "output: json", "\t---", "正文"}),
         {"空行和缩进", "有空行", "default", "json", "正文", {}, {}, "automatic"}},
        {"分隔线之间", withDividers({"---", "description: 分隔线", "presentation: standalone", "---", "正文"}),
         {"分隔线之间", "分隔线", "default", "markdown", "正文", {}, {}, "standalone"}},
        {"没有结束行", body({"---", "description: 只有开头", "正文"}),
         {"没有结束行", "只有开头", "default", "markdown", "", {}, {}, "automatic"}},
        {"拼错的键", body({"---", "modle: gpt", "output: JSON", "---", "正文"}),
         {"拼错的键", "", "default", "markdown", "正文", {}, {}, "automatic"}},
    };
    std::map<std::string, WrittenNote> notes;
    for (const auto& c : cases)
        notes[c.name] = library().addNote({.title = c.name, .folder = skillsFolder(), .modified = 20, .body = c.body});
    start();
    auto result = call(IPCMethod::listSkills);
    // What was not read is said, note by note, in the order the notes are read.
    auto notice = result.notice.value_or("");
    EXPECT_NE(notice.find("Skill“没有结束行”：开头的“---”后面没有收尾的“---”，整篇都当成了开头，指令是空的。"),
              std::string::npos) << notice;
    // One search string spans both messages, which also checks that they are adjacent and follow
    // the order of the lines in the note.
    EXPECT_NE(notice.find("Skill“拼错的键”：不认识的键“modle”，没有用上（只认 description、model、output、presentation）。\n"
                          "Skill“拼错的键”：output 只能是 markdown 或 json（收到“JSON”），没有用上。"),
              std::string::npos) << notice;
    // Two line breaks mean three messages in all: one for the missing end line and two for the
    // misspelt note. The three well-formed notes add none.
    EXPECT_EQ(std::count(notice.begin(), notice.end(), '\n'), 2) << notice;
    auto listed = result.skills.value();
    auto stored = state->skills();
    for (const auto& c : cases) {
        auto skill = std::find_if(stored.begin(), stored.end(), [&](const Skill& s) { return s.name == c.name; });
        ASSERT_NE(skill, stored.end()) << c.name;
        Skill expected = c.expected;
        expected.sourceUUID = notes[c.name].uuid;
        expected.modified = Date{20};
        EXPECT_EQ(*skill, expected) << c.name;
        auto entry = std::find_if(listed.begin(), listed.end(), [&](const IPCSkill& s) { return s.name == c.name; });
        ASSERT_NE(entry, listed.end()) << c.name;
        // IPCSkill has no presentation, so that setting is checked on the stored skill alone.
        EXPECT_EQ(*entry, (IPCSkill{c.name, expected.description, expected.model, expected.output, std::nullopt}))
            << c.name;
    }
}

TEST_F(SkillTest, SettingsThatMarkdownMadeAHeadingOrTextAreTold) {
    // Created from Markdown, the "---" lines are dividers that Notes drops, and the lines between them a
    // heading or a paragraph: the skill keeps its defaults.
    const std::vector<std::pair<std::string, std::string>> documents{
        {"译成英文", "---\ndescription: 译成英文\noutput: json\n---\n把下面译成英文：{{text}}"},
        {"空行之后", "---\n\nmodel: m-1\n\n---\n\n正文"},
    };
    for (const auto& [title, markdown] : documents)
        library().addNote({.title = title, .folder = skillsFolder(), .modified = 20, .body = createdBody(markdown, title)});
    // This one opens with words that look like a setting but go on as a sentence. The exact
    // comparison of the notice below shows that it is not reported.
    addSkill("说明在前", {}, "output: json 这句只是指令里的话");
    start();
    auto result = call(IPCMethod::listSkills);
    EXPECT_EQ(result.notice,
              "Skill“译成英文”：开头的“description: 译成英文 output: json”成了标题，不是设置：设置行的前后各要一段只写“---”的文字"
              "（Markdown 的 --- 是分隔线，备忘录里留不下），这个 Skill 现在用的是默认设置。\n"
              "Skill“空行之后”：开头的“model: m-1”成了正文，不是设置：设置行的前后各要一段只写“---”的文字"
              "（Markdown 的 --- 是分隔线，备忘录里留不下），这个 Skill 现在用的是默认设置。");
    auto stored = state->skills();
    auto english = std::find_if(stored.begin(), stored.end(), [](const Skill& s) { return s.name == "译成英文"; });
    ASSERT_NE(english, stored.end());
    // The document asked for json; the default shows that a setting lost in the heading is
    // reported but not applied.
    EXPECT_EQ(english->output, "markdown");
}
