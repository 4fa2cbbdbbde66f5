/*
 * Runs skills on a piece of selected text through a NoteService and checks both the answer and
 * what the model was sent. A test adds skill notes to the simulated library, points the default
 * provider at a local HTTP server, builds the service with start(), then calls selectionSkills()
 * or runSkill(). The server has to exist before provider(), which stores its address. A later
 * start() replaces the service but keeps the same library and state. The requests the server
 * recorded show the exact prompt, or that a refused run sent nothing.
 */
#include "LLMKit/SkillTemplate.h"
#include "SkillFixture.h"
#include "Tests/Support/TestHTTPServer.h"

using namespace velloran;
using velloran::test::TestHTTPServer;

namespace {

inline void PrintTo(const SelectionSkillInfo& info, std::ostream* out) {
    *out << "{" << info.name << ", " << info.description << ", " << info.presentation << "}";
}

class SelectionSkill : public SkillTest {
protected:
    void SetUp() override {
        SkillTest::SetUp();
        // The body is text that must stay out of a prompt; the expected prompts use the title, the
        // creation date 50 that addNote sets, and the selection.
        note = addNote("读书笔记", {"全文不该发送"});
    }

    static std::string userText(const TestHTTPServer::Request& request) {
        return nlohmann::json::parse(request.body)["messages"].back()["content"];
    }

    WrittenNote note;
};

}  // namespace

TEST_F(SelectionSkill, TheListHoldsMarkdownSkillsWithoutTheWriteBackSkill) {
    addSkill("翻译", {"description: 翻成英文", "presentation: edit"}, "翻译：{{selection}}");
    addSkill("抽取", {"output: json"}, "抽取");
    addSkill("润色", {"description: 我的润色"}, "润色：{{selection}}");
    start();

    std::vector<SelectionSkillInfo> expected;
    // A note named 润色 replaces the built-in, so the built-in is skipped here and the note's entry
    // added below. Its front matter gives no presentation, which reads as "automatic". 抽取 is not
    // expected at all, because its output is json.
    for (const auto& file : BuiltinSkills::files())
        if (file.skill.output == "markdown" && file.name != "口述日记整理" && file.name != "润色")
            expected.push_back({file.name, file.skill.description, file.skill.presentation});
    expected.push_back({"润色", "我的润色", "automatic"});
    expected.push_back({"翻译", "翻成英文", "edit"});
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.name < b.name; });

    EXPECT_EQ(service->selectionSkills(), expected);
}

TEST_F(SelectionSkill, ASkillRunsOnTheCleanedSelectionAndAnswersWithItsPresentation) {
    TestHTTPServer server([&](auto& exchange) { exchange.reply(200, openAIReply("\n\n  改好的句子 \n\n", 9, 4)); });
    provider(server.url("/v1"));
    addSkill("就地", {"presentation: standalone"}, "改：{{selection}}|{{note.title}}|{{note.created}}|{{date}}");
    addSkill("无位", {}, "{{notes}}");
    addSkill("抽取", {"output: json"}, "抽取 {{selection}}");
    start();

    // Cleaning takes away the U+FFFC that stands for an attachment as well as the blanks around
    // the text, which leaves 原句.
    auto output = service->runSkill("就地", " 原句\xEF\xBF\xBC \n", note.uuid);
    EXPECT_EQ(output, (SelectionSkillOutput{"改好的句子", "standalone"}));
    auto sentText = [&](size_t index) { return userText(server.requests().at(index)); };
    EXPECT_EQ(sentText(0), "改：原句|读书笔记|" + SkillTemplate::stamp(Date{50}, false) + "|" +
                               SkillTemplate::stamp(Date{800'000'000}, true));

    // Without a place for the selection it follows the instructions.
    service->runSkill("无位", "原句", note.uuid);
    // {{notes}} becomes a block with the note's title and date and the selection as its text, so
    // the selection is sent twice: in the block and after the rule.
    EXPECT_EQ(sentText(1), SkillTemplate::noteBlock("读书笔记", Date{50}, "原句") + "\n\n---\n\n原句");

    // Skills the list leaves out still run by name; the write-back skill writes nothing here.
    service->runSkill("抽取", "原句", note.uuid);
    service->runSkill("口述日记整理", "原句", note.uuid);
    EXPECT_EQ(server.requests().size(), 4u);
    EXPECT_TRUE(commands->calls().empty());
    // Usage adds up per model over the four runs: 4 × 9 = 36 tokens in, 4 × 4 = 16 out.
    EXPECT_EQ(state->usageTotals(), (std::vector<UsageTotal>{{"m-1", 36, 16}}));
}

TEST_F(SelectionSkill, RefusalsComeBeforeAnythingIsSent) {
    TestHTTPServer server([](auto& exchange) { exchange.reply(200, openAIReply("不该到这里")); });
    provider(server.url("/v1"), 20);
    auto locked = library().addNote({.title = "锁", .folder = notesFolder, .modified = 1, .locked = true});
    addSkill("改", {}, "改：{{selection}}");
    start();

    struct Case {
        std::string name, skill, selection, noteUUID, code, message;
    };
    // Each row breaks one condition and keeps the rest valid, so the code names the check that
    // refused. In the last row the filled-in prompt is estimated at 33 tokens against the
    // provider's limit of 20.
    const Case cases[] = {
        {"attachments and blanks only", "改", " \xEF\xBF\xBC\n\xEF\xBF\xBC ", note.uuid, "INVALID_ARGUMENT",
         "没有选中文字。"},
        {"name not trimmed", " 改", "句子", note.uuid, "NOT_FOUND", "找不到这个 Skill。"},
        {"locked note", "改", "句子", locked.uuid, "LOCKED", "这条笔记有密码，不能写入。"},
        {"missing note", "改", "句子", "00000000-0000-4000-8000-000000000000", "NOT_FOUND", "找不到笔记。"},
        {"over the input limit", "改", std::string(60, 'a'), note.uuid, "INVALID_ARGUMENT",
         "选中的内容超过模型的输入上限（估算 33，上限 20）。没有截断，也没有发送。"},
    };
    for (const auto& c : cases) {
        try {
            service->runSkill(c.skill, c.selection, c.noteUUID);
            ADD_FAILURE() << "no failure: " << c.name;
        } catch (const VelloranError& error) {
            EXPECT_EQ(error.code, c.code) << c.name;
            EXPECT_EQ(error.message, c.message) << c.name;
        }
    }
    EXPECT_TRUE(server.requests().empty());

    auto parts = setup();
    parts.llm = nullptr;
    start(parts);
    // The inner catch compares the whole error and rethrows it, so that EXPECT_THROW still sees
    // the exception.
    EXPECT_THROW(
        {
            try {
                service->runSkill("改", "句子", note.uuid);
            } catch (const VelloranError& error) {
                EXPECT_EQ(error, VelloranError::invalidArgument("模型功能没有准备好。"));
                throw;
            }
        },
        VelloranError);
}

TEST_F(SelectionSkill, WithoutTheNotesDatabaseARunGoesOnWithoutNoteData) {
    TestHTTPServer server([](auto& exchange) { exchange.reply(200, openAIReply("好")); });
    provider(server.url("/v1"));
    auto parts = setup();
    parts.library = nullptr;
    start(parts);

    // Any note id will do: there is no library to read it from.
    EXPECT_EQ(service->runSkill("润色", "句子", "随便"), (SelectionSkillOutput{"好", "edit"}));
    EXPECT_TRUE(userText(server.requests().at(0)).ends_with("\n句子"));
    EXPECT_FALSE(service->selectionSkills().empty());
}
