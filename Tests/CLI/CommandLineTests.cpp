/*
 * Runs the command line in-process against a scripted server and checks both ends: the request
 * that arrives there, and the exit status, standard output and standard error that come back. The
 * fixture's server answers from two fields, so a test sets a reply or a failure first, runs a
 * command, and then reads the recorded requests. Arguments that are refused must stop before a
 * request goes out, which shows as an empty request list. The last two tests do without the
 * fixture: one has nothing listening on its socket, the other a server that holds its answer until
 * standard error has been flushed.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "CLI/CommandLine.h"
#include "IPC/IPCText.h"
#include "Tests/IPC/ScriptedServer.h"
#include "Tests/Support/Gate.h"

namespace velloran {
namespace {

using testing::ScriptedServer;

// run() fills this by position, so the order of the fields matters. The two streams stay apart
// because the tests check which of them a text went to.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

class CommandLineTest : public ::testing::Test {
protected:
    // The server's handler reads this field and the next when a request arrives, so a value set
    // between two runs takes effect with the second. Both are declared before the server, hence
    // built before it and destroyed after it.
    IPCResult reply;
    // Once set it wins over the reply, and it stays set for later requests until a test changes
    // it.
    std::optional<IPCFailure> failure;
    ScriptedServer app{[this](IPCMethod, const IPCParams&) {
        if (failure) throw *failure;
        return reply;
    }};
    // This has to follow the server in the class, because the path is taken from it during
    // construction.
    ScopedEnv socket{"VELLORAN_SOCKET", app.socket().string()};

    // The arguments start with the command itself, with no program name in front. Each run gets
    // new streams, so the text of two runs cannot mix.
    Outcome run(std::vector<std::string> arguments) {
        std::ostringstream out, err;
        int status = CommandLine::run(arguments, out, err);
        return {status, out.str(), err.str()};
    }
    // Returns the parameters of the newest request. ADD_FAILURE does not leave the function, so
    // the empty return is needed: back() on an empty list is undefined. A wrong method is recorded
    // as a failure too, and the caller still gets the parameters to compare.
    IPCParams lastParams(IPCMethod expected) {
        auto requests = app.requests();
        if (requests.empty()) {
            ADD_FAILURE() << "no request";
            return {};
        }
        EXPECT_EQ(requests.back().first, expected);
        return requests.back().second;
    }
};

// Each row runs one command and compares the whole parameter object, so a default counts as much
// as a typed value: a bare search must arrive with the date field "modified" and a limit of 20.
TEST_F(CommandLineTest, ArgumentsBecomeRequestParameters) {
    ScratchFolder folder;
    std::string bodyFile = (folder.path() / "body.md").string();
    std::ofstream(bodyFile) << "- a\n";
    struct Case {
        std::vector<std::string> arguments;
        IPCMethod method;
        // Receives default-constructed parameters and sets what the command should send. The
        // result is the expected side of the comparison.
        std::function<void(IPCParams&)> expect;
    };
    std::vector<Case> cases = {
        {{"folders"}, IPCMethod::listFolders, [](IPCParams&) {}},
        {{"search", "周报", "--folder", "工作", "--tag", "w", "--date-field", "created", "--limit", "5"},
         IPCMethod::search,
         [](IPCParams& p) {
             p.query = "周报";
             p.folder = "工作";
             p.tag = "w";
             p.dateField = "created";
             p.limit = 5;
         }},
        // Notes shows a tag with its "#", and a user types it so.
        {{"search", "--tag", "#日记"}, IPCMethod::search,
         [](IPCParams& p) {
             p.tag = "日记";
             p.dateField = "modified";
             p.limit = 20;
         }},
        {{"search"}, IPCMethod::search,
         [](IPCParams& p) {
             p.dateField = "modified";
             p.limit = 20;
         }},
        {{"get", "U1"}, IPCMethod::get,
         [](IPCParams& p) {
             p.id = "U1";
             p.format = "markdown";
         }},
        {{"current", "--format", "html"}, IPCMethod::current, [](IPCParams& p) { p.format = "html"; }},
        {{"from-template", "周报", "--folder", "工作", "--var", "week=36", "--var", "who=a=b"},
         IPCMethod::createFromTemplate,
         [](IPCParams& p) {
             p.folder = "工作";
             p.templateName = "周报";
             // A variable is split at its first "=", so "who=a=b" gives the name "who" and the
             // value "a=b".
             p.vars = std::map<std::string, std::string>{{"week", "36"}, {"who", "a=b"}};
         }},
        {{"move", "U1", "--to", "归档"}, IPCMethod::move,
         [](IPCParams& p) {
             p.id = "U1";
             p.folder = "归档";
             p.createFolder = false;
         }},
        {{"open", "U1"}, IPCMethod::open, [](IPCParams& p) { p.id = "U1"; }},
        {{"skills"}, IPCMethod::listSkills, [](IPCParams&) {}},
        {{"run-skill", "润色", "--note", "U1"}, IPCMethod::runSkill,
         [](IPCParams& p) {
             p.skill = "润色";
             p.id = "U1";
             // With no --var an empty map is expected; the row below adds one and takes the note
             // as a plain word.
             p.vars = std::map<std::string, std::string>{};
         }},
        // The note as its second word, as every other command takes it.
        {{"run-skill", "润色", "U1", "--var", "tone=短"}, IPCMethod::runSkill,
         [](IPCParams& p) {
             p.skill = "润色";
             p.id = "U1";
             p.vars = std::map<std::string, std::string>{{"tone", "短"}};
         }},
        {{"publish", "--platform", "md"}, IPCMethod::publish,
         [](IPCParams& p) {
             p.platform = "md";
             p.choice = 0;
         }},
        {{"publish", "U1", "--platform", "xhs", "--theme", "暖", "--out", "/o", "--choice", "2", "--ai-rewrite"},
         IPCMethod::publish,
         [](IPCParams& p) {
             p.id = "U1";
             p.platform = "xhs";
             p.theme = "暖";
             p.out = "/o";
             p.choice = 2;
             p.aiRewrite = true;
         }},
        {{"doctor"}, IPCMethod::checkAutomation, [](IPCParams&) {}},
        {{"lab-run", "smoke", "--note", "U1"}, IPCMethod::labRun,
         [](IPCParams& p) {
             p.name = "smoke";
             p.id = "U1";
         }},
        {{"create", "--folder", "工作", "--title", "新", "--file", bodyFile}, IPCMethod::create,
         [&folder](IPCParams& p) {
             p.folder = "工作";
             p.title = "新";
             p.markdown = "- a\n";
             // The text travels in the request rather than the file's path, and the folder that
             // holds the file goes along with it.
             p.markdownFolder = folder.path().string();
             p.createFolder = false;
         }},
        {{"append", "U1", "--file", bodyFile}, IPCMethod::append,
         [&folder](IPCParams& p) {
             p.id = "U1";
             p.markdown = "- a\n";
             p.markdownFolder = folder.path().string();
             p.interactive = false;
         }},
        {{"section", "U1", "--heading", "小结", "--file", bodyFile, "--interactive"}, IPCMethod::upsertSection,
         [&folder](IPCParams& p) {
             p.id = "U1";
             p.heading = "小结";
             p.markdown = "- a\n";
             p.markdownFolder = folder.path().string();
             p.interactive = true;
         }},
    };
    // One reply serves all rows, whatever the method, so it carries both a status and an output.
    // The rows check the exit status and the request, not what is printed.
    reply.status = IPCStatus{"0.22.2", true, true, "已授权", 0, false};
    reply.output = "done";
    for (auto& c : cases) {
        Outcome result = run(c.arguments);
        EXPECT_EQ(result.status, 0) << c.arguments[0] << result.err;
        IPCParams expected;
        c.expect(expected);
        EXPECT_EQ(lastParams(c.method), expected) << c.arguments[0];
    }
}

// As text, the body goes to standard output and the notice about what was lost to standard error,
// so redirected output holds the note alone. As JSON, standard error stays empty.
TEST_F(CommandLineTest, PrintsTextOrJSON) {
    IPCNote note;
    note.uuid = "U1";
    note.title = "T";
    note.body = "正文";
    note.lossy = {"附件没有导出。"};
    reply.note = note;
    Outcome text = run({"get", "U1"});
    EXPECT_EQ(text.out, "正文\n");
    EXPECT_EQ(text.err, "附件没有导出。\n");

    Outcome json = run({"get", "U1", "--json"});
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(json.out.back(), '\n');
    EXPECT_NE(json.out.find("\n  \"note\": {"), std::string::npos);
    EXPECT_NE(json.out.find("\"body\": \"正文\""), std::string::npos);
}

// Scripts can branch on these numbers, but not every number has one meaning: 1 is also the status
// of a usage error and 2 that of an application that is not running. The code that starts the
// message tells them apart.
TEST_F(CommandLineTest, FailuresMapToExitStatuses) {
    struct Case {
        IPCFailure failure;
        int status;
    };
    for (const auto& [given, status] : std::vector<Case>{{{"NOT_FOUND", "找不到笔记。"}, 3},
                                                          {{"CONFLICT", "笔记已被修改。"}, 4},
                                                          {IPCFailure::readOnly(), 2},
                                                          {{"WRITE_FAILED", "写入没有完成。"}, 1}}) {
        failure = given;
        Outcome result = run({"open", "U1"});
        EXPECT_EQ(result.status, status) << given.code;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, given.description() + "\n");
    }
}

// Goes from errors with a message of their own, through usage errors checked by status alone, to
// refusals compared word for word. The request list is checked after the second group and again at
// the end, which narrows down where a stray request came from.
TEST_F(CommandLineTest, LocalAndUsageErrorsNeverReachTheApp) {
    Outcome noBody = run({"append", "U1"});
    EXPECT_EQ(noBody.status, 1);
    EXPECT_EQ(noBody.err, "INVALID_ARGUMENT: 请用 --file 或 --stdin 提供正文。\n");

    Outcome badDay = run({"search", "--since", "2026/09/01"});
    EXPECT_EQ(badDay.status, 1);
    EXPECT_EQ(badDay.err, "INVALID_ARGUMENT: 日期要用 yyyy-MM-dd，例如 2026-09-01。\n");

    // The first element spells out its type because the list's type is deduced from it; the bare
    // braces after it give nothing to deduce from. The rows are a missing word, an unknown
    // command, a value outside its set and a variable without "=".
    for (std::vector<std::string> usage : {std::vector<std::string>{"get"},
                                           {"bogus"},
                                           {"search", "--date-field", "changed"},
                                           {"from-template", "t", "--folder", "f", "--var", "novalue"}}) {
        Outcome result = run(usage);
        EXPECT_EQ(result.status, 1);
    }
    EXPECT_TRUE(app.requests().empty());

    // What the command would drop or leave unused without a word.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"search", "--folder", ""}, "--folder 不能是空的"},
        {{"search", "--tag", " "}, "--tag 不能是空的"},
        {{"create", "--folder", "工作", "--title", "", "--stdin"}, "--title 不能是空的"},
        {{"search", "--tag", "#"}, "--tag 不能是空的"},
        {{"section", "U1", "--heading", " ", "--stdin"}, "--heading 不能是空的"},
        {{"section", "U1", "--heading", "## ", "--stdin"}, "--heading 要有标题的文字（收到“## ”）"},
        {{"publish", "--platform", "md", "--out", ""}, "--out 不能是空的"},
        {{"publish", "--platform", "xhs", "--theme", ""}, "--theme 不能是空的"},
        {{"run-skill", "润色", "--note", "U1", "--var", "=x"}, "--var 要写成 名字=值（收到“=x”）"},
        {{"publish", "--platform", "wechat", "--choice", "1"}, "--choice 只用于 xhs 的卡片"},
        {{"publish", "--platform", "x", "--theme", "杂志"}, "--theme 只用于 wechat 和 xhs"},
        {{"publish", "--platform", "markdown", "--theme", "杂志"}, "--theme 只用于 wechat 和 xhs"},
        {{"publish", "--platform", "pdf"}, "--platform 只能是 wechat、xhs、x、md、markdown（收到“pdf”）"},
        // Given twice, one of the two would be dropped.
        {{"search", "--limit", "5", "--limit", "6"}, "--limit 只能给一次（给了 2 次）"},
        {{"folders", "--json", "--json"}, "--json 只能给一次（给了 2 次）"},
        {{"run-skill", "润色", "--note", "U1", "--var", "a=1", "--var", "b=2", "--var", "a=3"},
         "--var 的名字“a”只能给一次（给了 2 次）"},
        {{"append", "U1", "--stdin", "--interactive", "--stdin"}, "--stdin 只能给一次（给了 2 次）"},
        {{"append", "U1", "--file", "a.md", "--stdin"}, "--file 和 --stdin 只能给一个"},
        {{"run-skill", "润色", "U1", "--note", "U2"}, "note 和 --note 只能给一个"},
        {{"run-skill", "润色"}, "缺少 note"},
        // What was not taken is named in the order it was typed, the misspelt command alone.
        {{"Search", "周报"}, "不认识的命令“Search”。命令有：folders、search、get、current、create、append、section、"
                             "from-template、move、open、skills、run-skill、publish、doctor、mcp"},
        {{"search", "周", "报", "--bogus"}, "不认识的参数：报 --bogus"},
        {{"get", "--", "U1", "extra"}, "不认识的参数：extra"},
    };
    // A row holds the middle of the message; the code prefix and the hint about --help are added
    // here. Blanks count as empty, while "## " has its own message because it is a mark without
    // text. --var itself may repeat, but "a=1", "b=2", "a=3" gives the name "a" twice. In "search
    // 周 报 --bogus" the first word is the query, so the other two are reported.
    for (const auto& [arguments, message] : refused) {
        Outcome result = run(arguments);
        EXPECT_EQ(result.status, 1) << message;
        EXPECT_EQ(result.err, "INVALID_ARGUMENT: " + message + "。运行 velloran --help 查看用法。\n");
    }
    EXPECT_TRUE(app.requests().empty());

    // The bare command is answered with the help, as --help is, in the words of every other message.
    for (std::vector<std::string> asked : {std::vector<std::string>{"--help"}, {}}) {
        // Help that was asked for is a success: it goes to standard output with status 0 and
        // leaves standard error empty. The run of spaces in the expected text pins the column
        // where descriptions start.
        Outcome help = run(asked);
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find("用法: velloran [选项] [命令]"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("\n命令:\n  folders                   列出文件夹和其中的笔记数\n"), std::string::npos);
        EXPECT_EQ(help.err, "");
    }
    // A command's own help too: its options, marks and the help flag.
    Outcome create = run({"create", "--help"});
    EXPECT_NE(create.out.find("--folder PATH （必填）"), std::string::npos) << create.out;
    EXPECT_NE(create.out.find("显示这段说明并退出"), std::string::npos);
    // Finding one of these words would mean that part of the help is still in English.
    for (const char* english : {"Usage", "Options", "REQUIRED", "Print", "Read the", "Excludes"})
        EXPECT_EQ(create.out.find(english), std::string::npos) << english;
}

// Stands outside the fixture, which would start a server. The folder exists and the socket in it
// is never created, and the message is built from that same path.
TEST(CommandLineNoAppTest, NotRunningExitsWithTwo) {
    ScratchFolder folder;
    auto absent = folder.path() / "absent.sock";
    ScopedEnv socket("VELLORAN_SOCKET", absent.string());
    std::ostringstream out, err;
    EXPECT_EQ(CommandLine::run({"folders"}, out, err), 2);
    EXPECT_EQ(err.str(), IPCFailure::notRunningAtGivenSocket(absent).description() + "\n");
}

// Standard error that opens a gate once something was flushed to it.
class SignallingBuffer : public std::stringbuf {
public:
    // Keeps a reference, so the gate must outlive the buffer; the test below declares the gate
    // first.
    explicit SignallingBuffer(Gate& flushed) : flushed_(flushed) {}

protected:
    // The stream calls this on a flush, not when text is merely inserted, so a notice left in the
    // buffer does not open the gate. Returning 0 reports success; -1 would set the stream's bad
    // bit.
    int sync() override {
        flushed_.open();
        return 0;
    }

private:
    Gate& flushed_;
};

// Cards wait for the card browsers to start, tens of seconds, when they do not run yet. The user is told
// while it waits, also when standard error is no terminal (a script or a tool collecting it), and the JSON
// stays whole.
TEST(CommandLineWaitTest, AnAnswerSlowToComeIsAnnouncedOnceOnStandardError) {
    // Runs once for each wording of the notice, with browsers that still have to start and with
    // browsers already running.
    for (bool running : {false, true}) {
        Gate told;
        IPCResult reply;
        reply.publish = IPCPublish{};
        reply.publish->platform = "xhs";
        reply.publish->files = {"/out/01.png"};
        // The handler uses the gate and the reply by reference, so both are declared before the
        // server.
        ScriptedServer app([&](IPCMethod method, const IPCParams&) {
            // This reply is how the command learns whether the browsers run, and so which wording
            // to print. It is answered without the gate, since the notice that opens the gate
            // depends on it.
            if (method == IPCMethod::status) {
                IPCResult status;
                status.status = IPCStatus{};
                status.status->cardBrowserRunning = running;
                return status;
            }
            // Holds the answer to the publish request until the notice has been flushed: the user
            // must be told during the wait, not after it.
            told.wait();
            return reply;
        });
        ScopedEnv socket("VELLORAN_SOCKET", app.socket().string());
        SignallingBuffer errBuffer(told);
        std::ostream err(&errBuffer);
        std::ostringstream out;
        EXPECT_EQ(CommandLine::run({"publish", "日记", "--platform", "xhs", "--json"}, out, err), 0);
        // Comparing the whole buffer also rules out a second notice or other text beside it.
        EXPECT_EQ(errBuffer.str(), running ? "正在等待 Quorvel 生成卡片（最长 22 分钟）…\n"
                                           : "正在等待 Quorvel 生成卡片：要先启动画卡片的浏览器，可能要等一会儿（最长 22 分钟）…\n");
        // Standard output must equal the rendered reply and a line break, so a notice that strayed
        // into it would fail here.
        EXPECT_EQ(out.str(), IPCText::json(reply) + "\n");
    }
}

}  // namespace
}  // namespace velloran
