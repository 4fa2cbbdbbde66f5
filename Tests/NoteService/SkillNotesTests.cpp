#include "SkillFixture.h"

using namespace velloran;

TEST_F(SkillTest, BuiltinSkillsAreListedAndInstalledAsNotes) {
    start();
    auto names = builtinNames();
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(listedNames(), names);
    auto listed = call(IPCMethod::listSkills).skills.value();
    auto diary = std::find_if(listed.begin(), listed.end(), [](const auto& s) { return s.name == "口述日记整理"; });
    ASSERT_NE(diary, listed.end());
    EXPECT_EQ(diary->writeHeading, "整理版");
    EXPECT_EQ(diary->output, "markdown");

    service->installBuiltinSkills();
    auto sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(skillNotes(), sorted);
    auto calls = commands->calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].extra, names[0]);
    EXPECT_EQ(calls[0].text, BuiltinSkills::files()[0].markdown);
    // The notes are the skills now; a second launch creates nothing.
    EXPECT_EQ(state->skills().size(), 5u);
    service->installBuiltinSkills();
    EXPECT_EQ(commands->calls().size(), 5u);
}

TEST_F(SkillTest, InstallationCreatesNothingInReadOnlyMode) {
    start();
    readOnly = true;
    service->installBuiltinSkills();
    EXPECT_TRUE(commands->calls().empty());
    EXPECT_TRUE(skillNotes().empty());
}

TEST_F(SkillTest, InstallationCountsTitlesAsSynchronisationReadsThem) {
    addSkill(" 小红书文案 \n", {}, "我自己的小红书指令");
    addSkill("润色", {}, "有密码", true);
    start();
    service->installBuiltinSkills();
    std::vector<std::string> created;
    for (const auto& c : commands->calls()) created.push_back(c.extra);
    EXPECT_EQ(created, (std::vector<std::string>{"X 开头", "口述日记整理", "要点总结"}));

    // The user's note is the skill; the locked one is not, so its built-in stands.
    auto skills = state->skills();
    auto own = std::find_if(skills.begin(), skills.end(), [](const Skill& s) { return s.name == "小红书文案"; });
    ASSERT_NE(own, skills.end());
    EXPECT_EQ(own->instructions, "我自己的小红书指令");
    EXPECT_TRUE(std::none_of(skills.begin(), skills.end(), [](const Skill& s) { return s.name == "润色"; }));
    EXPECT_EQ(listedNames(), builtinNames());
}

TEST_F(SkillTest, TwoNotesWithOneNameGiveTheFirstAndTheRestAreLogged) {
    auto kept = addSkill("总结", {}, "第一条");
    auto extra = addSkill(" 总结", {}, "第二条");
    start();
    auto listed = call(IPCMethod::listSkills).skills.value();
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const auto& s) { return s.name == "总结"; }), 1);
    auto skills = state->skills();
    auto summary = std::find_if(skills.begin(), skills.end(), [](const Skill& s) { return s.name == "总结"; });
    ASSERT_NE(summary, skills.end());
    EXPECT_EQ(summary->sourceUUID, kept.uuid);
    EXPECT_TRUE(log->contains("uuid=" + extra.uuid));
}

TEST_F(SkillTest, SkillNotesOverrideBuiltinsAndListInPlainTextOrder) {
    auto diary =
        addSkill("口述日记整理", {"description: 我的版本", "output: json", "model: m-1"}, "整理 {{note.markdown}}");
    addSkill("abc", {}, "小写");
    addSkill("Abc", {}, "大写");
    addSkill("", {}, "没有标题");
    start();
    auto listed = call(IPCMethod::listSkills).skills.value();
    std::vector<std::string> names;
    for (const auto& s : listed) names.push_back(s.name);
    // Code point order: capitals, then small letters, then Chinese.
    auto expected = builtinNames();
    expected.insert(expected.begin(), "Abc");
    expected.insert(expected.begin() + 2, "abc");
    ASSERT_EQ(expected[1], "X 开头");
    EXPECT_EQ(names, expected);
    auto mine = std::find_if(listed.begin(), listed.end(), [](const auto& s) { return s.name == "口述日记整理"; });
    EXPECT_EQ(*mine, (IPCSkill{"口述日记整理", "我的版本", "m-1", "json", std::nullopt}));
    auto stored = state->skills();
    auto source = std::find_if(stored.begin(), stored.end(), [](const Skill& s) { return s.name == "口述日记整理"; });
    EXPECT_EQ(source->sourceUUID, diary.uuid);
    EXPECT_EQ(source->modified, Date{20});
}

TEST_F(SkillTest, WithoutTheNotesDatabaseOnlyBuiltinsRemain) {
    addSkill("自己的", {}, "指令");
    start();
    service->syncSkills();
    EXPECT_EQ(state->skills().size(), 1u);

    auto parts = setup();
    parts.library = nullptr;
    start(parts);
    EXPECT_EQ(listedNames(), builtinNames());
    EXPECT_TRUE(state->skills().empty());
    try {
        service->installBuiltinSkills();
        ADD_FAILURE() << "no error";
    } catch (const VelloranError& error) {
        EXPECT_EQ(error, VelloranError::permissionDB);
    }

    parts = setup();
    parts.commands = nullptr;
    start(parts);
    EXPECT_THROW(service->installBuiltinSkills(), VelloranError);

    parts = setup();
    parts.llm = nullptr;
    start(parts);
    EXPECT_EQ(failure(IPCMethod::listSkills), IPCFailure("INVALID_ARGUMENT", "模型功能没有准备好。"));
}
