/*
 * Runs the command line's actions against a scripted application on a local socket. A test fills
 * in the reply, calls an action, and compares what it gives for standard output and standard
 * error; the server's record of requests then shows which method and parameters went out. Where
 * input is bad, the tests expect an IPCFailure and an empty record, so the refusal came before any
 * request. The last tests do without the fixture and check the wording of JSON results and of the
 * notices shown while waiting.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "IPC/CLIActions.h"
#include "IPC/IPC.h"
#include "IPC/IPCText.h"
#include "Tests/IPC/ScriptedServer.h"

namespace velloran {
namespace {

using testing::ScriptedServer;

IPCNote note(std::string uuid, std::string title, std::vector<std::string> path) {
    IPCNote n;
    n.uuid = std::move(uuid);
    n.title = std::move(title);
    n.folderPath = std::move(path);
    n.account = "iCloud";
    return n;
}

// Replaces standard input for the life of the object.
class ScopedStdin {
public:
    // buffer_ has to be declared before old_: members are built in that order, and std::cin is
    // given the buffer while old_ is initialised. Swapping the buffer also clears the stream's
    // state, so an end of input reached in an earlier scope does not carry over.
    explicit ScopedStdin(const std::string& text) : buffer_(text), old_(std::cin.rdbuf(&buffer_)) {}
    // Without this std::cin would be left pointing at a buffer destroyed with the object.
    ~ScopedStdin() { std::cin.rdbuf(old_); }

private:
    std::stringbuf buffer_;
    std::streambuf* old_;
};

// Member order matters: the server's handler reads reply, and the client needs the server's
// socket, so reply comes before app and app before client. The handler copies reply when a request
// arrives, which lets a test change it between calls; fields not cleared with reply = {} are still
// there for the next call.
class CLIActionsTest : public ::testing::Test {
protected:
    IPCResult reply;
    ScriptedServer app{[this](IPCMethod, const IPCParams&) { return reply; }};
    IPCClient client{app.socket()};
    ScratchFolder folder;

    // Fits a test's first request alone, since the record keeps growing; later checks take
    // requests().back(). An empty record fails the count and yields a dummy pair instead of
    // calling back() on an empty vector.
    std::pair<IPCMethod, IPCParams> sent() {
        auto requests = app.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? std::pair{IPCMethod::labRun, IPCParams{}} : requests.back();
    }
    std::string writeFile(const std::string& name, const std::string& content) {
        auto path = folder.path() / name;
        // Binary mode keeps the bytes as given, invalid UTF-8 included. The temporary stream is
        // destroyed at the end of the statement, so the file is closed before its path is
        // returned.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
};

TEST_F(CLIActionsTest, ReadsAndListings) {
    reply.folders = std::vector<IPCFolder>{{"工作", 3, {{"项目", 2, {}}}}};
    // A line is the count, a tab and the name, and a subfolder is indented two spaces further than
    // its parent.
    EXPECT_EQ(CLIActions::folders(false, client), (CLIOutput{"3\t工作\n  2\t项目\n", ""}));
    EXPECT_EQ(sent(), (std::pair{IPCMethod::listFolders, IPCParams{}}));

    reply = {};
    EXPECT_EQ(CLIActions::listSkills(false, client).stdout, "没有 Skill。\n");
    // The first skill has no section to write to and is listed as just returning its result; the
    // second names one, and its line says so.
    reply.skills = std::vector<IPCSkill>{{"润色", "让文字更通顺", "m", "markdown", std::nullopt},
                                         {"摘要", "写摘要", "m", "markdown", "摘要"}};
    EXPECT_EQ(CLIActions::listSkills(false, client).stdout,
              "润色\tmarkdown\t只返回结果\n  让文字更通顺\n摘要\tmarkdown\t写回小节「摘要」\n  写摘要\n");
    // What the application could not read of the skill notes goes to standard error, beside the list.
    reply.notice = "Skill“润色”：不认识的键“modle”。\nSkill“摘要”：不认识的键“ouput”。";
    EXPECT_EQ(CLIActions::listSkills(false, client).stderr, *reply.notice + "\n");

    reply = {};
    reply.folders = std::vector<IPCFolder>{};
    // The first argument asks for JSON: the encoded reply is printed, empty list included, with a
    // line feed added.
    EXPECT_EQ(CLIActions::folders(true, client), (CLIOutput{IPCText::json(reply) + "\n", ""}));
}

TEST_F(CLIActionsTest, SearchSendsWholeLocalDays) {
    IPCNote hit = note("U1", "周报", {"工作", "2026"});
    // Line breaks in the snippet become spaces one character at a time, so the \r\n leaves two. U2
    // has neither folder nor snippet and still prints its two indented lines.
    hit.snippet = "周报\n本周…\r\n下周";
    reply.notes = std::vector<IPCNote>{hit, note("U2", "无摘录", {})};
    reply.notice = "结果已截断。请用 notes_get 分开读取。";
    CLIOutput output = CLIActions::search("周", std::nullopt, "work", "2026-09-01", "2026-09-01", "modified", 20,
                                          false, client);
    // Each hit is three lines, its snippet one of them whatever lines of the note it spans.
    EXPECT_EQ(output.stdout, "U1\t周报\n  工作/2026\n  周报 本周…  下周\nU2\t无摘录\n  \n  \n");
    EXPECT_EQ(output.stderr, "结果已截断。请用 notes_get 分开读取。\n");

    auto [method, params] = sent();
    EXPECT_EQ(method, IPCMethod::search);
    EXPECT_EQ(params.query, "周");
    EXPECT_EQ(params.folder, std::nullopt);
    EXPECT_EQ(params.tag, "work");
    EXPECT_EQ(params.dateField, "modified");
    EXPECT_EQ(params.limit, 20);
    ASSERT_TRUE(params.since && params.until);
    // Compared as local fields, not as UTC text, so the test does not depend on the time zone it
    // runs in. The same day given twice spans 00:00:00 to 23:59:59.
    auto since = params.since->localFields(), until = params.until->localFields();
    EXPECT_EQ((std::array{since.year, since.month, since.day, since.hour, since.minute, since.second}),
              (std::array{2026, 9, 1, 0, 0, 0}));
    EXPECT_EQ((std::array{until.year, until.month, until.day, until.hour, until.minute, until.second}),
              (std::array{2026, 9, 1, 23, 59, 59}));

    reply = {};
    EXPECT_EQ(CLIActions::search(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "created", 5,
                                 false, client),
              (CLIOutput{"没有匹配的笔记。\n", ""}));
    // Nothing found while the index is not whole is not "no note matches".
    reply.notice = "索引正在建立（已读 0/30005 条笔记），搜索结果可能还不全。";
    // The notice is joined to the sentence on standard output, and standard error stays empty.
    EXPECT_EQ(CLIActions::search("评审", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "modified", 20, false, client),
              (CLIOutput{"没有搜到匹配的笔记。索引正在建立（已读 0/30005 条笔记），搜索结果可能还不全。\n", ""}));
}

TEST_F(CLIActionsTest, BadDatesFailBeforeAnyRequest) {
    // 2026-02-30 has the right shape but names no day, and an empty string counts as a bad date
    // rather than as no date.
    for (const char* bad : {"2026/09/01", "2026-02-30", "tomorrow", ""}) {
        try {
            CLIActions::search(std::nullopt, std::nullopt, std::nullopt, bad, std::nullopt, "modified", 20, false,
                               client);
            ADD_FAILURE() << bad;
        } catch (const IPCFailure& failure) {
            EXPECT_EQ(failure, IPCFailure("INVALID_ARGUMENT", "日期要用 yyyy-MM-dd，例如 2026-09-01。"));
        }
    }
    // No note can lie in a range that ends before it starts; the same day at both ends is a range.
    try {
        CLIActions::search(std::nullopt, std::nullopt, std::nullopt, "2026-09-02", "2026-09-01", "modified", 20, false,
                           client);
        ADD_FAILURE() << "reversed range";
    } catch (const IPCFailure& failure) {
        EXPECT_EQ(failure, IPCFailure("INVALID_ARGUMENT", "--since 的日期在 --until 之后，这段时间是空的。"));
    }
    EXPECT_TRUE(app.requests().empty());
}

TEST_F(CLIActionsTest, ParseDateTakesTimestampsAsTheyAre) {
    // 10:00 at +08:00 is 02:00 UTC. The flag is true and the time stays put, so it has no say over
    // a full timestamp; a bare day is handled as parseDay does with the same flag.
    Date stamp = CLIActions::parseDate("2026-09-01T10:00:00+08:00", true);
    EXPECT_EQ(stamp.iso8601(), "2026-09-01T02:00:00Z");
    EXPECT_EQ(CLIActions::parseDate("2026-09-01T02:00:00.250Z", false).iso8601(true), "2026-09-01T02:00:00.250Z");
    EXPECT_EQ(CLIActions::parseDate("2026-09-01", true), CLIActions::parseDay("2026-09-01", true));
    EXPECT_THROW(CLIActions::parseDate("2026-09-01 10:00", false), IPCFailure);
}

TEST_F(CLIActionsTest, BodyOutputPutsLossesAndNoticesOnStandardError) {
    IPCNote got = note("U1", "T", {});
    got.body = "# 标题\n正文";
    // Losses come first, one to a line, then the note's own notice. The notice on the reply itself
    // is set to a text that must not show up, since a read takes it from the note.
    got.lossy = {"表格已转成文字。", "图片没有导出。"};
    got.notice = "已使用最近编辑的笔记。";
    reply.note = got;
    reply.notice = "not printed";
    reply.truncated = true;
    EXPECT_EQ(CLIActions::get("U1", "md", false, client),
              (CLIOutput{"# 标题\n正文\n", "表格已转成文字。\n图片没有导出。\n已使用最近编辑的笔记。\n"}));
    auto [method, params] = sent();
    EXPECT_EQ(method, IPCMethod::get);
    EXPECT_EQ(params.id, "U1");
    EXPECT_EQ(params.format, "md");

    // A body in parts: the command line's own words name the command that reads the next part, rather than
    // an MCP tool; the last part says it is.
    got.lossy = {};
    got.truncated = true;
    // The action replaces the notice for part 1 of 3 with a command asking for part 2. That
    // command names the note by its identifier U1 and not by the word 计划 that was asked for, so
    // the next part comes from the same note.
    got.notice = IPC::partNotice(1, 3);
    reply.note = got;
    EXPECT_EQ(CLIActions::get("计划", "json", false, client).stderr,
              "正文超过 100000 字节，分部分输出，这是第 1 部分。下一部分：velloran get U1 --part 2\n");
    // Without a part argument the parameter stays unset rather than being sent as 1.
    EXPECT_FALSE(app.requests().back().second.part);
    // Each format is cut in its own places: the next part is asked for in the one read.
    got.format = "html";
    reply.note = got;
    EXPECT_EQ(CLIActions::get("计划", "html", false, client, 2).stderr,
              "正文超过 100000 字节，分部分输出，这是第 2 部分。下一部分：velloran get U1 --format html --part 3\n");
    got.truncated = false;
    got.notice = IPC::partNotice(3, 3);
    reply.note = got;
    EXPECT_EQ(CLIActions::get("计划", "md", false, client, 3).stderr, "这是正文的最后一部分（第 3 部分）。\n");
    EXPECT_EQ(app.requests().back().second.part, 3);

    reply = {};
    // A reply without a note prints nothing at all, not even a line feed.
    EXPECT_EQ(CLIActions::current("text", false, client), (CLIOutput{"", ""}));
    EXPECT_EQ(app.requests().back().second.format, "text");
}

TEST_F(CLIActionsTest, WritesSendTheBodyAndPrintTheNoteLine) {
    reply.note = note("U9", "新笔记", {"工作", "项目"});
    reply.notice = "已在后台写入。";
    std::string file = writeFile("body.md", "# 正文\n");

    // The printed line is the identifier, the title and the folder path, separated by tabs.
    EXPECT_EQ(CLIActions::create("工作/项目", "新笔记", file, false, false, client),
              (CLIOutput{"U9\t新笔记\t工作/项目\n", "已在后台写入。\n"}));
    IPCParams create = app.requests().back().second;
    EXPECT_EQ(create.folder, "工作/项目");
    EXPECT_EQ(create.title, "新笔记");
    EXPECT_EQ(create.markdown, "# 正文\n");
    EXPECT_EQ(create.createFolder, false);
    // Its pictures named by relative paths are found beside the file, wherever the application runs.
    EXPECT_EQ(create.markdownFolder, std::filesystem::path(file).parent_path().string());

    {
        ScopedStdin input("from stdin");
        // The file wins over standard input.
        CLIActions::append("U9", file, true, false, client, false);
    }
    IPCParams append = app.requests().back().second;
    EXPECT_EQ(append.markdown, "# 正文\n");
    EXPECT_EQ(append.interactive, false);
    EXPECT_EQ(append.id, "U9");

    {
        ScopedStdin input("段落");
        EXPECT_EQ(CLIActions::section("U9", "小结", std::nullopt, true, false, client, true),
                  (CLIOutput{"U9\t新笔记\t工作/项目\n", ""}));
    }
    IPCParams section = app.requests().back().second;
    EXPECT_EQ(app.requests().back().first, IPCMethod::upsertSection);
    EXPECT_EQ(section.heading, "小结");
    EXPECT_EQ(section.markdown, "段落");
    EXPECT_EQ(section.interactive, true);
    // Standard input's pictures are found from the folder the command was given in.
    EXPECT_EQ(section.markdownFolder, std::filesystem::current_path().string());

    // The reply still carries its notice about background writing, yet move does not print it, and
    // neither does section above; create, append and createFromTemplate do.
    EXPECT_EQ(CLIActions::move("U9", "归档", false, client), (CLIOutput{"U9\t新笔记\t工作/项目\n", ""}));
    IPCParams move = app.requests().back().second;
    EXPECT_EQ(move.folder, "归档");
    EXPECT_EQ(move.createFolder, false);

    EXPECT_EQ(CLIActions::createFromTemplate("工作", "周报", {{"week", "36"}}, false, client).stderr,
              "已在后台写入。\n");
    IPCParams fromTemplate = app.requests().back().second;
    EXPECT_EQ(fromTemplate.templateName, "周报");
    EXPECT_EQ(fromTemplate.vars, (std::map<std::string, std::string>{{"week", "36"}}));

    // What the note did not keep of the text is said first, as a read says it, then how it was written.
    reply.note->lossy = {"行内代码按普通文字写入"};
    EXPECT_EQ(CLIActions::append("U9", file, false, false, client, false).stderr, "行内代码按普通文字写入\n已在后台写入。\n");
    // Standard error now has three sources in a fixed order: losses, the note's notice, then the
    // reply's notice. section stops after the second.
    reply.note->notice = "已用后台方式写入，标题、清单、引用和图片在 iPhone 上可能显示不正常。";
    EXPECT_EQ(CLIActions::create("工作", std::nullopt, file, false, false, client).stderr,
              "行内代码按普通文字写入\n已用后台方式写入，标题、清单、引用和图片在 iPhone 上可能显示不正常。\n已在后台写入。\n");
    EXPECT_EQ(CLIActions::section("U9", "小结", file, false, false, client, false).stderr,
              "行内代码按普通文字写入\n已用后台方式写入，标题、清单、引用和图片在 iPhone 上可能显示不正常。\n");
    reply.note->notice.reset();

    reply.note.reset();
    // With no note in the reply, just the line feed is left.
    EXPECT_EQ(CLIActions::move("U9", "归档", false, client).stdout, "\n");
    // An empty top-level path still prints its field.
    reply.note = note("U1", "顶层", {});
    EXPECT_EQ(CLIActions::move("U1", "x", false, client).stdout, "U1\t顶层\t\n");
}

TEST_F(CLIActionsTest, BodySourcesAndTheirFailures) {
    // An empty file is a valid body, unlike a missing source, which fails in the last case below.
    EXPECT_EQ(CLIActions::readBody(writeFile("empty.md", ""), false), "");
    struct Case {
        std::optional<std::string> file;
        bool useStdin;
        std::string input;
        std::string message;
    };
    // Forms a path without creating anything, which the missing-file and long-name cases depend
    // on.
    auto named = [&](const std::string& name) { return (folder.path() / name).string(); };
    // A pipe is refused at once: nothing may ever write into it.
    ASSERT_EQ(mkfifo(named("pipe.md").c_str(), 0600), 0);
    // The files are written while this list is built, before the first case runs. A name of 300
    // letters exceeds the usual limit of 255 bytes, the byte E9 alone at the end of a text is not
    // UTF-8, and neither are FF and FE on standard input.
    for (const auto& c : std::vector<Case>{
             {named("missing.md"), false, "", "读不到 Markdown 文件：“" + named("missing.md") + "”不存在。"},
             {folder.path().string(), false, "",
              "读不到 Markdown 文件：“" + folder.path().string() + "”不是普通文件（是一个文件夹），没有读取。"},
             {named("pipe.md"), false, "",
              "读不到 Markdown 文件：“" + named("pipe.md") + "”不是普通文件（是一个管道），没有读取。要从管道读入正文，请用 --stdin。"},
             {named(std::string(300, 'n')), false, "", "读不到 Markdown 文件：“" + named(std::string(300, 'n')) + "”的名字太长，文件系统不接受。"},
             {writeFile("latin1.md", "caf\xe9"), false, "", "读不到 Markdown 文件：“" + named("latin1.md") + "”不是 UTF-8 文本。"},
             {std::nullopt, true, "\xff\xfe", "标准输入不是 UTF-8 文本。"},
             {std::nullopt, false, "", "请用 --file 或 --stdin 提供正文。"},
         }) {
        // Set for the cases that name a file too, so that none of them can wait on the real
        // standard input.
        ScopedStdin input(c.input);
        try {
            CLIActions::append("U1", c.file, c.useStdin, false, client, false);
            ADD_FAILURE() << c.message;
        } catch (const IPCFailure& failure) {
            EXPECT_EQ(failure, IPCFailure("INVALID_ARGUMENT", c.message));
        }
    }
    EXPECT_TRUE(app.requests().empty());
}

TEST_F(CLIActionsTest, OpenSkillsAndPublish) {
    reply.ok = false;
    EXPECT_EQ(CLIActions::open("U1", client), (CLIOutput{"已打开。\n", ""}));

    reply = {};
    reply.output = "润色后的文字";
    reply.notice = "";
    EXPECT_EQ(CLIActions::runSkill("润色", "U1", {{"tone", "formal"}}, false, client),
              (CLIOutput{"润色后的文字\n", ""}));
    auto skill = app.requests().back().second;
    EXPECT_EQ(skill.skill, "润色");
    EXPECT_EQ(skill.id, "U1");
    reply.notice = "已写回小节「摘要」。";
    EXPECT_EQ(CLIActions::runSkill("摘要", "U1", {}, false, client).stderr, "已写回小节「摘要」。\n");

    reply = {};
    // The answer's notice is the record's notices joined: each is said once, on a line of its own.
    reply.publish = IPCPublish{"xhs", {"/out/1.png", "/out/2.png"}, "", "", "", {}, "", {}, {},
                               {"第 1 张图片没有找到原图，只放了占位。", "", "正文太长，已分页。"}};
    reply.notice = "第 1 张图片没有找到原图，只放了占位。 正文太长，已分页。";
    // The empty entry among the record's notices is skipped, so three entries give two lines.
    EXPECT_EQ(CLIActions::publish(std::nullopt, "xhs", std::nullopt, "/out", 1, false, false, client),
              (CLIOutput{"/out/1.png\n/out/2.png\n", "第 1 张图片没有找到原图，只放了占位。\n正文太长，已分页。\n"}));
    // A line break in a folder's name is shown, not printed: every path stays on a line of its own.
    reply.publish->files = {"/out/周\n记/1.png", "/out/周\t记/2.png"};
    EXPECT_EQ(CLIActions::publish(std::nullopt, "xhs", std::nullopt, "/out", 1, false, false, client).stdout,
              "/out/周\\n记/1.png\n/out/周\\t记/2.png\n");
    // A notice the record does not carry is still said.
    reply.publish->notices = {};
    reply.notice = "已生成。";
    EXPECT_EQ(CLIActions::publish(std::nullopt, "xhs", std::nullopt, "/out", 1, false, false, client).stderr, "已生成。\n");
    auto publish = app.requests().back().second;
    // When the rewrite is not asked for it is left unset, not sent as false; the call below that
    // asks for it sends true.
    EXPECT_EQ(publish.aiRewrite, std::nullopt);
    EXPECT_EQ(publish.choice, 1);
    EXPECT_EQ(publish.out, "/out");
    EXPECT_EQ(publish.theme, std::nullopt);
    CLIActions::publish("U1", "x", "简洁", std::nullopt, 0, true, false, client);
    EXPECT_EQ(app.requests().back().second.aiRewrite, true);
    // The application's working folder is not this one: a relative folder goes out absolute.
    CLIActions::publish("U1", "md", std::nullopt, "cards/今天", 0, false, false, client);
    EXPECT_EQ(app.requests().back().second.out, (std::filesystem::current_path() / "cards/今天").string());
    // A blank folder is passed on untouched instead of being joined to the current folder.
    CLIActions::publish("U1", "md", std::nullopt, " ", 0, false, false, client);
    EXPECT_EQ(app.requests().back().second.out, " ");
}

TEST_F(CLIActionsTest, DoctorReport) {
    // The fields after the read-only flag are left out, and the report shows those checks as not
    // made rather than as refused. The next status gives them, so a false there reads as not
    // granted or not running, and the reason follows the editor line in brackets.
    reply.status = IPCStatus{"0.22.2", true, true, "已授权", 12, false};
    EXPECT_EQ(CLIActions::doctor(client).stdout,
              "Quorvel 正在运行\n版本：0.22.2\n数据库：可以读取\n自动化：已授权\n"
              "辅助功能（AXIsProcessTrusted）：未检测\n输入监控（IOHIDCheckAccess）：未检测\n编辑增强：未检测\n"
              "索引：12 条\n只读模式：关\n");
    // Has to come before the second doctor call, since sent() expects a single request.
    EXPECT_EQ(sent().first, IPCMethod::checkAutomation);

    reply.status = IPCStatus{"0.22.2", true, false, "未授权或超时", 0, true, false, "未授权", false, "设置中已关闭"};
    EXPECT_EQ(CLIActions::doctor(client).stdout,
              "Quorvel 正在运行\n版本：0.22.2\n数据库：不能读取\n自动化：未授权或超时\n"
              "辅助功能（AXIsProcessTrusted）：未授权\n输入监控（IOHIDCheckAccess）：未授权\n"
              "编辑增强：未运行（设置中已关闭）\n索引：0 条\n只读模式：开\n");
    // Why it cannot be read, and what to do, beside it.
    reply.status->databaseProblem = "找不到备忘录数据库 /h/NoteStore.sqlite。在 Linux 上可以用 notes-sim demo 生成一个演示库。";
    // The line feeds at both ends of the searched text show that the reason stands within the
    // database line.
    EXPECT_TRUE(CLIActions::doctor(client).stdout.find(
                    "\n数据库：不能读取（找不到备忘录数据库 /h/NoteStore.sqlite。在 Linux 上可以用 notes-sim demo 生成一个演示库。）\n") !=
                std::string::npos);

    // Notes the index could not take are told under its count.
    reply.status = IPCStatus{"0.22.2", true, true, "已授权", 30, false};
    reply.notice = "有 306 条笔记没能完整编入索引（磁盘已满），搜索结果可能不全。";
    EXPECT_EQ(CLIActions::doctor(client).stdout,
              "Quorvel 正在运行\n版本：0.22.2\n数据库：可以读取\n自动化：已授权\n"
              "辅助功能（AXIsProcessTrusted）：未检测\n输入监控（IOHIDCheckAccess）：未检测\n编辑增强：未检测\n"
              "索引：30 条\n索引提醒：有 306 条笔记没能完整编入索引（磁盘已满），搜索结果可能不全。\n只读模式：关\n");

    reply = {};
    // EXPECT_THROW checks the type alone, so the inner handler compares code and message and then
    // throws on; without that the outer check would see no exception.
    EXPECT_THROW(
        {
            try {
                CLIActions::doctor(client);
            } catch (const IPCFailure& failure) {
                EXPECT_EQ(failure, IPCFailure("READ_FAILED", "没有拿到状态。"));
                throw;
            }
        },
        IPCFailure);
    EXPECT_THROW(CLIActions::labRun("smoke", std::nullopt, client), IPCFailure);
}

TEST(IPCTextTest, UnencodableResultPrintsEmptyObject) {
    IPCResult result;
    // The byte C0 cannot occur in UTF-8, so the result cannot be encoded, and the caller still
    // gets an object that parses.
    result.output = std::string("\xc0");
    EXPECT_EQ(IPCText::json(result), "{}");
    result.output = "a/b";
    EXPECT_EQ(IPCText::json(result), "{\n  \"output\": \"a/b\"\n}");
}

TEST(IPCTextTest, WaitingSaysWhatAndHowLongAtMost) {
    struct Case {
        IPCMethod method;
        std::optional<std::string> platform;
        std::optional<bool> cardBrowserRunning;
        double seconds;
        const char* line;
    };
    // Limits are rounded up: 0.3 gives 1 second and 119.5 gives 2 minutes, while 60 seconds is
    // still said in seconds. For cards the browser state picks among three wordings, with unset as
    // the undecided one; for wechat the state changes nothing.
    for (const Case& c : std::vector<Case>{
             // Only cards need the browsers, whose start takes tens of seconds.
             {IPCMethod::publish, "xhs", false, IPCWait::publish,
              "正在等待 Quorvel 生成卡片：要先启动画卡片的浏览器，可能要等一会儿（最长 22 分钟）…\n"},
             {IPCMethod::publish, "xhs", true, IPCWait::publish, "正在等待 Quorvel 生成卡片（最长 22 分钟）…\n"},
             {IPCMethod::publish, "xhs", std::nullopt, IPCWait::publish,
              "正在等待 Quorvel 生成卡片：画卡片的浏览器没在运行的话要先启动它，可能要等一会儿（最长 22 分钟）…\n"},
             {IPCMethod::publish, "wechat", false, IPCWait::publish, "正在等待 Quorvel 发布笔记（最长 22 分钟）…\n"},
             {IPCMethod::append, std::nullopt, std::nullopt, IPCWait::write, "正在等待 Quorvel 追加内容（最长 5 分钟）…\n"},
             {IPCMethod::search, std::nullopt, std::nullopt, IPCWait::read, "正在等待 Quorvel 搜索笔记（最长 60 秒）…\n"},
             {IPCMethod::get, std::nullopt, std::nullopt, 0.3, "正在等待 Quorvel 读取笔记（最长 1 秒）…\n"},
             {IPCMethod::move, std::nullopt, std::nullopt, 119.5, "正在等待 Quorvel 移动笔记（最长 2 分钟）…\n"},
         }) {
        IPCParams params;
        params.platform = c.platform;
        EXPECT_EQ(IPCText::waiting(c.method, params, c.seconds, c.cardBrowserRunning), c.line) << toString(c.method);
    }
}

// The application says whether the card browsers run only when asked, on a connection of its own; an older
// one does not say, and one that does not answer leaves it open too.
TEST(CLIWaitingNoticeTest, ForCardsItAsksWhetherTheCardBrowsersRun) {
    IPCParams xhs;
    xhs.platform = "xhs";
    IPCParams wechat;
    wechat.platform = "wechat";
    const std::string starts = "正在等待 Quorvel 生成卡片：要先启动画卡片的浏览器，可能要等一会儿（最长 22 分钟）…\n";
    const std::string open =
        "正在等待 Quorvel 生成卡片：画卡片的浏览器没在运行的话要先启动它，可能要等一会儿（最长 22 分钟）…\n";
    struct Case {
        const char* what;
        IPCParams params;
        std::optional<bool> cardBrowserRunning;
        // How many requests the notice may cost: one for cards and none for wechat, even though
        // the server would have an answer.
        size_t questions;
        std::string line;
    };
    for (const Case& c : std::vector<Case>{
             {"running", xhs, true, 1, "正在等待 Quorvel 生成卡片（最长 22 分钟）…\n"},
             {"not running", xhs, false, 1, starts},
             {"an older application", xhs, std::nullopt, 1, open},
             {"no cards", wechat, true, 0, "正在等待 Quorvel 发布笔记（最长 22 分钟）…\n"},
         }) {
        // A new server for each case starts with an empty record, so the count below belongs to
        // this case alone. The handler captures c by reference, which holds because the server is
        // gone before the loop moves on.
        ScriptedServer app([&](IPCMethod, const IPCParams&) {
            IPCResult reply;
            reply.status = IPCStatus{};
            reply.status->cardBrowserRunning = c.cardBrowserRunning;
            return reply;
        });
        IPCClient client(app.socket());
        EXPECT_EQ(CLIActions::waitingNotice(client, {IPCMethod::publish, c.params}, IPCWait::publish), c.line) << c.what;
        auto requests = app.requests();
        EXPECT_EQ(requests.size(), c.questions) << c.what;
        // The question goes out as a status request, so working out the notice does not itself
        // start the publishing.
        for (const auto& [method, params] : requests) EXPECT_EQ(method, IPCMethod::status) << c.what;
    }
    // No server listens in this folder, so the question cannot be answered; the notice must still
    // come back, worded for an unknown state, rather than throw.
    ScratchFolder nobody("ipc-nobody");
    EXPECT_EQ(CLIActions::waitingNotice(IPCClient(nobody.path() / "ipc.sock"), {IPCMethod::publish, xhs}, IPCWait::publish),
              open);
}

}  // namespace
}  // namespace velloran
