/*
 * Checks publishing a note as an article, a Markdown file, cards or a thread, by sending publish
 * requests to the note service and inspecting both the answer and the files on disk. The fixture
 * supplies one weekend note and builds the request parameters. Where a model rewrite is wanted, a
 * local HTTP server plays the provider, and its recorded requests show what was asked and how
 * often. Notes, skills, themes and the provider are put in place before start(), and requests
 * follow it. The refusal and cancellation tests also check that no output folder is left behind.
 */
#include <fstream>

#include "IPC/IPC.h"
#include "IPC/RequestStop.h"
#include "SkillFixture.h"
#include "Tests/Support/TestHTTPServer.h"

using namespace velloran;
using velloran::test::TestHTTPServer;

namespace {

// Each test gets a fresh note of two lines, one about hiking on Saturday and one about reading on
// Sunday. The tests look for the hiking line in outputs and prompts to prove that the body, not
// just the title, got through.
class PublishRequest : public SkillTest {
protected:
    void SetUp() override {
        SkillTest::SetUp();
        note = addNote("周末计划", {"周六爬山", "周日读书"});
    }

    // The id defaults to the note's title, so most tests also go through lookup by title. Pass
    // std::nullopt to send no id at all. The output folder is placed under root but not created
    // here, which lets a test check that a refused run made none.
    IPCParams params(const std::string& platform, const std::string& folder,
                     std::optional<std::string> id = "周末计划") {
        IPCParams p;
        p.id = std::move(id);
        p.platform = platform;
        p.out = (root / folder).string();
        return p;
    }

    // Takes the last entry of the messages array, where the prompt text is expected. A body that
    // is not JSON, or content that is not a string, throws and fails the test.
    static std::string userText(const TestHTTPServer::Request& request) {
        return nlohmann::json::parse(request.body)["messages"].back()["content"];
    }

    WrittenNote note;
};

}  // namespace

TEST_F(PublishRequest, EachPlatformWritesItsFilesWithoutAModel) {
    struct Case {
        std::string platform, wire, mainFile;
    };
    // The wire name is the one the answer reports: "markdown" comes back as "md", and " x " is
    // trimmed to "x". The main file is expected first in the list of files.
    const Case cases[] = {
        {"wechat", "wechat", "公众号.html"},
        {"md", "md", "周末计划.md"},
        {"markdown", "md", "周末计划.md"},
        {" x ", "x", "串推.txt"},
    };
    start();
    for (const auto& c : cases) {
        // The folder is built from the platform as typed, so " x " writes into "out- x ". Both
        // aliases of the Markdown bundle thereby get separate folders and cannot meet each other's
        // files.
        auto result = call(IPCMethod::publish, params(c.platform, "out-" + c.platform));
        ASSERT_TRUE(result.publish) << c.platform;
        EXPECT_EQ(result.publish->platform, c.wire) << c.platform;
        ASSERT_FALSE(result.publish->files.empty()) << c.platform;
        std::filesystem::path main = result.publish->files.front();
        EXPECT_EQ(main.filename(), c.mainFile) << c.platform;
        EXPECT_EQ(main.parent_path(), root / ("out-" + c.platform)) << c.platform;
        EXPECT_TRUE(std::filesystem::exists(main)) << c.platform;
        EXPECT_NE(result.publish->text.find("周六爬山"), std::string::npos) << c.platform;
        // A publish answer fills only its own field; the fields of reading, writing and skill
        // answers stay empty.
        EXPECT_FALSE(result.notes || result.note || result.output || result.usage || result.truncated) << c.platform;
    }
    // No provider is configured, and none was needed.
    EXPECT_TRUE(state->usageTotals().empty());
}

// The command line tells a user waiting for cards whether browsers have to start first.
TEST_F(PublishRequest, TheStatusSaysWhetherTheCardBrowsersRun) {
    start();
    // Asked before the first card run, so the later true can only come from the publish in
    // between.
    EXPECT_EQ(call(IPCMethod::status).status->cardBrowserRunning, false);
    auto result = call(IPCMethod::publish, params("xhs", "cards"));
    ASSERT_TRUE(result.publish);
    ASSERT_EQ(result.publish->files.size(), 2u);
    EXPECT_EQ(call(IPCMethod::status).status->cardBrowserRunning, true);
}

TEST_F(PublishRequest, ACardRewriteDrawsTheModelsPostAndStoresItsUsage) {
    // The first title has 21 characters counting the comma, one past the limit of 20, which is
    // just enough to cause the truncation notice expected below.
    TestHTTPServer server([](auto& exchange) {
        exchange.reply(
            200, openAIReply(
                     R"({"titles":["爬山读书两不误，周末就该这样过才对得起自己"],"body":"周末这样过","tags":["周末"]})",
                     30, 7));
    });
    provider(server.url("/v1"));
    start();

    auto p = params("xhs", "cards");
    p.aiRewrite = true;
    auto result = call(IPCMethod::publish, p);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(userText(requests[0]).find("周六爬山"), std::string::npos);
    ASSERT_TRUE(result.publish);
    EXPECT_EQ(result.publish->platform, "xhs");
    EXPECT_EQ(result.publish->body, "周末这样过");
    ASSERT_FALSE(result.publish->files.empty());
    EXPECT_EQ(std::filesystem::path(result.publish->files.front()).filename(), "01.png");
    for (const auto& file : result.publish->files) EXPECT_TRUE(std::filesystem::exists(file)) << file;
    // The title over the card's limit is a notice of the run, not an error.
    EXPECT_EQ(result.notice, "标题超过 20 个字，已截断。");
    EXPECT_EQ(result.publish->notices, std::vector<std::string>{"标题超过 20 个字，已截断。"});
    // The 30 and 7 are the token counts given to the canned reply, stored under the model's name.
    EXPECT_EQ(state->usageTotals(), (std::vector<UsageTotal>{{"m-1", 30, 7}}));
}

// A choice past the titles the model wrote takes the last of them: the rewrite is paid for by then.
TEST_F(PublishRequest, ATitleChoicePastTheCandidatesWritesTheCardsWithTheNearestTitle) {
    TestHTTPServer server([](auto& exchange) {
        exchange.reply(200, openAIReply(R"({"titles":["爬山","读书"],"body":"周末这样过","tags":[]})"));
    });
    provider(server.url("/v1"));
    start();

    auto p = params("xhs", "cards");
    p.aiRewrite = true;
    // Choices count from zero: with two titles, 0 and 1 are valid, so 2 is the first value past
    // the end and falls back to index 1, "读书".
    p.choice = 2;
    auto result = call(IPCMethod::publish, p);
    ASSERT_TRUE(result.publish);
    EXPECT_EQ(result.publish->title, "读书");
    EXPECT_FALSE(result.publish->files.empty());
    EXPECT_EQ(result.notice, "候选标题只有 2 个，封面用了最后一个「读书」。");
}

// A client that leaves while the model rewrites the post gets no cards drawn, nor a folder made.
TEST_F(PublishRequest, ARunWhoseClientLeavesDuringTheRewriteDrawsNoCard) {
    // Declared before the server because the handler holds it by reference; it must outlive the
    // server, which is destroyed first.
    std::stop_source client;
    TestHTTPServer server([&](auto& exchange) {
        // Stopping before the reply goes out guarantees that the request is already cancelled when
        // the rewrite's result arrives.
        client.request_stop();
        exchange.reply(200, openAIReply(R"({"titles":["爬山"],"body":"周末这样过","tags":[]})"));
    });
    provider(server.url("/v1"));
    start();
    RequestStop::Scope request(client.get_token());
    auto p = params("xhs", "cards");
    p.aiRewrite = true;
    EXPECT_EQ(failure(IPCMethod::publish, p), RequestStop::clientGone());
    // One recorded request proves that the run got as far as the model, so the stop took effect
    // after the rewrite and not ahead of it.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(root / "cards"));
}

TEST_F(PublishRequest, AThreadRewriteOpensTheThreadWithTheModelsReply) {
    TestHTTPServer server([](auto& exchange) { exchange.reply(200, openAIReply("周末别躺平，试试这样过")); });
    provider(server.url("/v1"));
    addSkill("X 开头", {}, "用户自己的开头：{{note.title}}");
    start();

    auto p = params("x", "thread");
    p.aiRewrite = true;
    auto result = call(IPCMethod::publish, p);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The user's skill note of that name is used instead of the built-in skill.
    EXPECT_EQ(userText(requests[0]), "用户自己的开头：周末计划");
    ASSERT_TRUE(result.publish);
    ASSERT_FALSE(result.publish->posts.empty());
    EXPECT_NE(result.publish->posts.front().find("周末别躺平，试试这样过"), std::string::npos);
    EXPECT_EQ(state->usageTotals().size(), 1u);
}

TEST_F(PublishRequest, RefusalsComeBeforeAnyModelCallOrFile) {
    TestHTTPServer server([](auto& exchange) { exchange.reply(200, openAIReply("不该到这里")); });
    provider(server.url("/v1"));
    addNote("日记", {"私事"}, notesFolder, 100);
    library().addNote(
        {.title = "密码本", .folder = notesFolder, .modified = 100, .locked = true, .body = body({"秘密"})});
    start();

    struct Case {
        std::string name, platform;
        std::optional<std::string> id;
        bool rewrite;
        std::string code, message;
    };
    // Several rows hold two mistakes at once, and the expected error shows which check runs first.
    // An unknown platform with a missing note reports the platform; a missing note with an
    // unsupported rewrite reports the note. A blank id counts as none, so it falls through to the
    // selected note, and here nothing is selected.
    const Case cases[] = {
        {"bad platform before a bad id", "weibo", "没有这条", false, "INVALID_ARGUMENT",
         "平台要用 wechat、xhs、x 或 md。"},
        {"missing note before the rewrite refusal", "wechat", "没有这条", true, "NOT_FOUND", "找不到笔记“没有这条”。"},
        {"no rewrite for the article", "wechat", "日记", true, "INVALID_ARGUMENT", "这个平台没有改写 Skill。"},
        {"no rewrite for the bundle", "markdown", "日记", true, "INVALID_ARGUMENT", "这个平台没有改写 Skill。"},
        {"locked note without a rewrite", "md", "密码本", false, "LOCKED", "这条笔记有密码，不能写入。"},
        {"locked note with a rewrite", "x", "密码本", true, "LOCKED", "这条笔记有密码，不能写入。"},
        {"no note selected", "md", "  ", false, "NOT_FOUND", std::string(NoteService::noCurrentNote)},
    };
    for (const auto& c : cases) {
        auto p = params(c.platform, "refused", c.id);
        if (c.rewrite) p.aiRewrite = true;
        auto failed = failure(IPCMethod::publish, p);
        EXPECT_EQ(failed.code, c.code) << c.name;
        EXPECT_EQ(failed.message, c.message) << c.name;
    }
    EXPECT_TRUE(server.requests().empty());
    // Every row names the same folder, so this one check after the loop covers them all.
    EXPECT_FALSE(std::filesystem::exists(root / "refused"));
    EXPECT_TRUE(state->usageTotals().empty());
}

TEST_F(PublishRequest, WithoutAnIdTheNoteSelectedInNotesIsPublished) {
    ScriptNote selected;
    // The selection is tied to the stored note by its scripting id.
    selected.scriptID = scriptID(note);
    selected.name = "周末计划";
    selection->selected = selected;
    start();

    auto result = call(IPCMethod::publish, params("md", "current", std::nullopt));
    ASSERT_TRUE(result.publish);
    EXPECT_EQ(result.publish->title, "周末计划");
}

TEST_F(PublishRequest, TheThemeComesFromTheRequestOrFromThePreviewsOptions) {
    auto themes = IPC::supportDirectory() / "themes" / "wechat";
    std::filesystem::create_directories(themes);
    // The temporary stream closes at the end of this statement, so the stylesheet is complete on
    // disk before the service starts.
    std::ofstream(themes / "墨.css") << "p { color: #123456; }\n";
    start();
    // The colour occurs only in the custom stylesheet, so finding it in the HTML shows that the
    // theme was applied.
    auto inked = [](const IPCResult& result) { return result.publish->html.find("#123456") != std::string::npos; };

    auto p = params("wechat", "padded");
    p.theme = " 墨\n";
    EXPECT_TRUE(inked(call(IPCMethod::publish, p)));
    p = params("wechat", "blank");
    // A theme of nothing but spaces counts as not given and is no error.
    p.theme = "   ";
    EXPECT_FALSE(inked(call(IPCMethod::publish, p)));

    PublishOptions options;
    options.theme = "墨";
    EXPECT_TRUE(inked(service->publishPreview(note.uuid, "wechat", options, (root / "preview").string(), false)));
    options.theme = "简洁";
    EXPECT_FALSE(inked(service->publishPreview(note.uuid, "wechat", options, (root / "preview2").string(), false)));
}

// Two notes of one title published on one day each keep a folder of their own, and each one's later runs
// find it: neither replaces the other's files, and neither is mixed into the other's folder.
TEST_F(PublishRequest, NotesOfOneTitleEachKeepAFolderOfTheirOwn) {
    auto other = addNote("周末计划", {"周六游泳"});
    start();
    // EXPECT is used because ASSERT returns void and cannot stand in a lambda that returns a
    // value.
    auto publish = [&](const WrittenNote& written) {
        // The UUID is needed here since the title now names two notes. Clearing the output path
        // makes the service choose the folder itself, which is what this test is about.
        auto p = params("md", "", written.uuid);
        p.out.reset();
        auto result = call(IPCMethod::publish, p);
        EXPECT_TRUE(result.publish);
        return result.publish ? *result.publish : IPCPublish{};
    };
    auto first = publish(note);
    auto second = publish(other);
    std::filesystem::path firstFolder = std::filesystem::path(first.files.front()).parent_path();
    std::filesystem::path secondFolder = std::filesystem::path(second.files.front()).parent_path();
    EXPECT_EQ(secondFolder, firstFolder.string() + "-2");
    EXPECT_TRUE(second.notices.empty()) << second.notices.front();

    // Published again, each note finds its own folder and replaces only its own file there.
    for (const auto& [written, folder, text] :
         {std::tuple{note, firstFolder, "周六爬山"}, std::tuple{other, secondFolder, "周六游泳"}}) {
        auto again = publish(written);
        ASSERT_FALSE(again.files.empty());
        EXPECT_EQ(std::filesystem::path(again.files.front()).parent_path(), folder);
        EXPECT_EQ(again.notices, std::vector<std::string>{"“周末计划.md”是 Quorvel 之前写的，这次换成了新写的。"});
        std::ifstream file(again.files.front());
        std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Both files have the same name, so only the body text can show that the right note was
        // written to the folder.
        EXPECT_NE(contents.find(text), std::string::npos) << folder;
    }
}
