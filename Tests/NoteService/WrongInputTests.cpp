#include <fstream>
#include <sstream>

#include "CLI/CommandLine.h"
#include "CLI/MCPServer.h"
#include "IPC/IPCServer.h"
#include "ServiceFixture.h"

using namespace velloran;
using nlohmann::json;

namespace {

// The service behind a socket, as velloran and its MCP server meet it: each wrong input is refused
// with a message that names it (and, where the choices are few, lists them), in both channels.
class WrongInput : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        library().addFolder({.title = "工作", .account = account});
        library().addFolder({.title = "生活", .account = account});
        library().addFolder({.title = "Recently Deleted", .account = account, .folderType = 1});
        addNote("周末计划", {"周六爬山", "周日读书"});
        commands->handler = [](const FakeCommands::Call& call) -> WriteResult {
            // What Notes says of a folder it does not find where the database shows one.
            if (call.operation == "move" && call.extra == "生活") throw VelloranError::notFound("文件夹");
            return {};
        };
        start();
        server = std::make_unique<IPCServer>(root / "ipc.sock",
                                             [this](IPCMethod method, const IPCParams& params) {
                                                 return service->handle(method, params);
                                             });
        server->start();
    }
    void TearDown() override {
        server->stop();
        ServiceTest::TearDown();
    }

    struct Ran {
        int status;
        std::string err;
    };
    Ran command(const std::vector<std::string>& arguments) {
        std::ostringstream out, err;
        int status = CommandLine::run(arguments, out, err);
        return {status, err.str()};
    }

    // The text of a tool call's answer, and whether it is an error.
    std::pair<std::string, bool> tool(const std::string& name, const json& arguments) {
        MCPServer mcp{IPCClient(root / "ipc.sock")};
        json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                        {"params", {{"name", name}, {"arguments", arguments}}}};
        auto answer = mcp.handle(request.dump());
        if (!answer || !answer->contains("result")) {
            ADD_FAILURE() << name << ": " << (answer ? answer->dump() : "no answer");
            return {};
        }
        const json& result = (*answer)["result"];
        return {result["content"][0]["text"], result["isError"]};
    }

    std::string out(const std::string& name) { return (root / name).string(); }

    ScopedEnv socketVariable{"VELLORAN_SOCKET", (root / "ipc.sock").string()};
    std::unique_ptr<IPCServer> server;
};

TEST_F(WrongInput, EachChannelNamesTheInputAndTheChoices) {
    std::ofstream(root / "empty.md") << "  \n";
    auto repeated = [](const std::string& piece, size_t times) {
        std::string out;
        for (size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    const std::string folders = "现有的文件夹：Notes、工作、生活。";
    const std::string themes = "可用的主题：简洁、技术、杂志。";
    struct Case {
        std::string what;
        std::vector<std::string> arguments;  // none: the command line has no such case
        std::string tool;                    // empty: MCP has no such case
        json toolArguments;
        int status;                          // the command line's exit status
        std::string message;                 // "CODE: message", or the part of it that must be there
    };
    const std::vector<Case> cases = {
        {"search in a folder that is not there", {"search", "爬山", "--folder", "生货"}, "notes_search",
         {{"query", "爬山"}, {"folder", "生货"}}, 3, "NOT_FOUND: 找不到文件夹“生货”。" + folders},
        {"create in a folder that is not there", {"create", "--folder", "工做", "--title", "周记", "--file", out("empty.md")},
         "notes_create", {{"folder", "工做"}, {"title", "周记"}}, 3, "NOT_FOUND: 找不到文件夹“工做”。" + folders},
        {"move into a folder that is not there", {"move", "周末计划", "--to", "生货"}, "notes_move",
         {{"id", "周末计划"}, {"folder", "生货"}}, 3, "NOT_FOUND: 找不到文件夹“生货”。" + folders},
        {"move into a folder that Notes does not find", {"move", "周末计划", "--to", "生活"}, "notes_move",
         {{"id", "周末计划"}, {"folder", "生活"}}, 3, "NOT_FOUND: 找不到文件夹“生活”。" + folders},
        // Notes takes its trash as a folder, and a note put there is gone for every reader.
        {"create in the trash", {"create", "--folder", "Recently Deleted", "--title", "周记", "--file", out("empty.md")},
         "notes_create", {{"folder", "Recently Deleted"}, {"title", "周记"}}, 3,
         "NOT_FOUND: 找不到文件夹“Recently Deleted”。" + folders},
        {"move into the trash", {"move", "周末计划", "--to", "Recently Deleted"}, "notes_move",
         {{"id", "周末计划"}, {"folder", "Recently Deleted"}}, 3,
         "NOT_FOUND: 找不到文件夹“Recently Deleted”。" + folders},
        {"search for a blank text", {"search", " \n"}, "notes_search", {{"query", ""}, {"tag", "菜谱"}}, 1,
         "INVALID_ARGUMENT: 搜索词是空的。只按文件夹、标签或日期筛选时不要给搜索词。"},
        {"search in a blank folder", {}, "notes_search", {{"query", "爬山"}, {"folder", " / "}}, 0,
         "INVALID_ARGUMENT: 文件夹不能为空。"},
        {"a range that ends before it starts", {"search", "--since", "2026-09-02", "--until", "2026-09-01"}, "", {}, 1,
         "INVALID_ARGUMENT: --since 的日期在 --until 之后，这段时间是空的。"},
        {"a range that ends before it starts", {}, "notes_search", {{"since", "2026-09-02"}, {"until", "2026-09-01"}}, 0,
         "INVALID_ARGUMENT: since 的日期在 until 之后，这段时间是空的。"},
        {"a theme the platform does not use", {}, "publish_note", {{"id", "周末计划"}, {"platform", "x"}, {"theme", "杂志"}},
         0, "INVALID_ARGUMENT: theme 只用于 wechat 和 xhs。"},
        {"a title choice for no cards", {}, "publish_note", {{"id", "周末计划"}, {"platform", "wechat"}, {"choice", 1}}, 0,
         "INVALID_ARGUMENT: choice 只用于 xhs 的卡片。"},
        {"create with nothing to write", {"create", "--folder", "工作", "--file", out("empty.md")}, "notes_create",
         {{"folder", "工作"}, {"markdown", " \n"}}, 1,
         "INVALID_ARGUMENT: 新笔记的正文（markdown）和标题（title）都是空的，没有新建。"},
        {"a theme that is not there",
         {"publish", "周末计划", "--platform", "wechat", "--theme", "不存在", "--out", out("wechat")}, "publish_note",
         {{"id", "周末计划"}, {"platform", "wechat"}, {"theme", "不存在"}, {"out", out("wechat")}}, 1,
         "INVALID_ARGUMENT: 没有名为“不存在”的主题。" + themes},
        // Told before the note is looked for: the caller fixes one mistake, not two in turn.
        {"a theme that is not there, no note open", {"publish", "--platform", "wechat", "--theme", "不存在"},
         "publish_note", {{"platform", "wechat"}, {"theme", "不存在"}}, 1,
         "INVALID_ARGUMENT: 没有名为“不存在”的主题。" + themes},
        {"the current note in a format that is none", {"current", "--format", "pdf"}, "", {}, 1,
         "INVALID_ARGUMENT: format 只能是 md、markdown、html、text 或 json。"},
        {"a limit past the most", {"search", "爬山", "--limit", "1000"}, "", {}, 1,
         "INVALID_ARGUMENT: --limit 要在 1 到 100 之间（收到 1000）。"},
        {"a limit of nothing", {"search", "爬山", "--limit", "0"}, "", {}, 1,
         "INVALID_ARGUMENT: --limit 要在 1 到 100 之间（收到 0）。"},
        {"a negative title choice", {"publish", "--platform", "xhs", "--choice=-1"}, "", {}, 1,
         "INVALID_ARGUMENT: --choice 不能小于 0（收到 -1）。"},
        {"several notes without ids", {}, "notes_get_many", json::object(), 0, "\"ids\""},
        {"the current note when there is none", {"current"}, "notes_current", json::object(), 3,
         "NOT_FOUND: " + std::string(NoteService::noCurrentNote)},
        {"a command misspelt", {"foldres"}, "", {}, 1, "INVALID_ARGUMENT: 不认识的命令“foldres”。命令有：folders、search"},
        {"an option misspelt", {"search", "--limt", "5"}, "", {}, 1, "INVALID_ARGUMENT: 不认识的参数：--limt"},
        {"a required option left out", {"create", "--stdin"}, "", {}, 1, "INVALID_ARGUMENT: 缺少 --folder。"},
        {"a date field that is none", {"search", "--date-field", "changed"}, "", {}, 1,
         "INVALID_ARGUMENT: --date-field 只能是 modified、created（收到“changed”）。"},
        // Far past any tag, which the index could not filter by; long values are quoted in part.
        {"a tag of 20,000 characters", {"search", "--tag", repeated("标", 20'000)}, "notes_search",
         {{"tag", repeated("标", 20'000)}}, 1, "INVALID_ARGUMENT: 标签最多 1000 个字（收到 20000 个）。"},
        {"a folder of 300,000 characters", {}, "notes_search", {{"query", "爬山"}, {"folder", repeated("夹", 300'000)}}, 0,
         "NOT_FOUND: 找不到文件夹“" + repeated("夹", 80) + "…（共 300000 个字）”。" + folders},
        {"a theme of 300,000 characters", {}, "publish_note",
         {{"id", "周末计划"}, {"platform", "wechat"}, {"theme", repeated("题", 300'000)}}, 0,
         "INVALID_ARGUMENT: 没有名为“" + repeated("题", 80) + "…（共 300000 个字）”的主题。" + themes},
    };
    for (const auto& c : cases) {
        if (!c.arguments.empty()) {
            auto ran = command(c.arguments);
            EXPECT_EQ(ran.status, c.status) << c.what << ": " << ran.err;
            EXPECT_NE(ran.err.find(c.message), std::string::npos) << c.what << ": " << ran.err;
        }
        if (!c.tool.empty()) {
            auto [text, isError] = tool(c.tool, c.toolArguments);
            EXPECT_TRUE(isError) << c.what << ": " << text;
            EXPECT_NE(text.find(c.message), std::string::npos) << c.what << ": " << text;
        }
    }
    // Nothing was written for any of them: Notes was asked only for the folder it does not find.
    for (const auto& call : commands->calls()) EXPECT_EQ(call.extra, "生活") << call.operation;
    EXPECT_FALSE(std::filesystem::exists(root / "wechat"));
    EXPECT_FALSE(std::filesystem::exists(root / "xhs"));
}

// What the socket refuses that neither channel sends: the service's own check of each fact.
TEST_F(WrongInput, TheSocketRefusesANegativeLimitAndSeveralNotesWithoutIds) {
    IPCClient client(root / "ipc.sock");
    auto refusal = [&](IPCMethod method, const IPCParams& params) {
        try {
            client.call(method, params, 10);
        } catch (const IPCFailure& failure) {
            return failure.description();
        }
        return std::string("served");
    };
    EXPECT_EQ(refusal(IPCMethod::search, {.query = "爬山", .limit = -3}),
              "INVALID_ARGUMENT: limit 不能是负数（收到 -3），要 0 到 100。");
    EXPECT_EQ(refusal(IPCMethod::getMany, {}), "INVALID_ARGUMENT: 缺少 ids：要读取的笔记 id 列表。");
    // Past the most is served as the most, as before.
    EXPECT_EQ(refusal(IPCMethod::search, {.query = "爬山", .limit = 500}), "served");
}

}  // namespace
