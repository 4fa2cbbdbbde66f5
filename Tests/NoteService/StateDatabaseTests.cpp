#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "LLMKit/LLMState.h"
#include "Platform/SQLiteDatabase.h"
#include "ServiceFixture.h"
#include "Tests/Support/ChildProcessRun.h"

using namespace velloran;
namespace fs = std::filesystem;

namespace {

const LLMProviderDraft provider{.kind = "openai", .name = "本地", .baseURL = "http://127.0.0.1:9", .model = "m",
                                .contextTokens = 10};

// A state database holding the user's own state: one provider, a conversation of two messages, one
// model call's usage; and the index the service keeps there, in step with the notes.
void writeUsersState(const fs::path& file, const NoteService::Setup& given) {
    {
        LLMState state(file);
        state.save(provider);
        state.appendAssistantMessage("c1", std::nullopt, "user", "问题", Date{1});
        state.appendAssistantMessage("c1", std::nullopt, "assistant", "回答", Date{2});
        state.recordUsage("p", "m", 10, 20, Date{3});
    }
    NoteService(NoteService::Files{.indexURL = file}, given).syncIndex();
}

// Bytes overwritten in the file, the engine's connections all closed.
void overwrite(const fs::path& file, off_t at, const std::string& bytes) {
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekp(at);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The first page of a table the index reads only as it is asked, damaged.
void damageIndexTable(const fs::path& file) {
    int64_t pageSize = 0, root = 0;
    {
        SQLiteDatabase database(file.string());
        // Every page in the file itself, none in a log that would hold a good copy.
        database.executeOutsideTransaction("PRAGMA journal_mode = DELETE");
        database.read([&](SQLiteConnection& db) {
            pageSize = sqlInt64(*db.value("PRAGMA page_size"));
            root = sqlInt64(*db.value("SELECT rootpage FROM sqlite_master WHERE name = 'note_record'"));
        });
    }
    ASSERT_FALSE(fs::exists(file.string() + "-wal"));
    overwrite(file, static_cast<off_t>((root - 1) * pageSize), std::string(static_cast<size_t>(pageSize), '\xff'));
}

std::vector<std::string> titlesFound(NoteService& service, const std::string& query) {
    auto found = service.handle(IPCMethod::search, {.query = query});
    std::vector<std::string> titles;
    for (const auto& note : found.notes.value_or(std::vector<IPCNote>{})) titles.push_back(note.title);
    return titles;
}

}  // namespace

// A state database that cannot be used as it stands is set aside beside itself, whatever made it so, and a
// new one made: the notes are served, the index is built again from them, the user's own state is taken
// over as far as it can be read, and the user is told which file went where and what was kept.
TEST_F(ServiceTest, AStateDatabaseDamagedAtLaunchIsSetAsideAndTheIndexBuiltAgain) {
    addNote("会议纪要");
    NoteService::Setup given;
    given.secrets = secrets;
    struct Case {
        std::string name;
        std::function<void(const fs::path& file)> damage;
        std::string set;  // the name set aside, in the folder
        std::string told;
        size_t providers;
    };
    const Case cases[] = {
        {"its first 100 bytes overwritten", [](const fs::path& file) { overwrite(file, 0, std::string(100, 'x')); },
         "state.sqlite.unreadable",
         "坏了（file is not a database），已改名为“state.sqlite.unreadable”留在同一个文件夹里，另建了一个新的。"
         "旧的状态库里的模型服务商、助手对话和用量记录读不出来，都从头开始；它们原样留在旧文件里。"
         "搜索索引按备忘录重新建立，Skill 从 Skills 笔记重新读取。",
         0},
        {"a FIFO at its log", [](const fs::path& file) { ASSERT_EQ(mkfifo((file.string() + "-wal").c_str(), 0600), 0); },
         "state.sqlite-wal.unreadable", "-wal”不是普通文件（是一个管道），已改名为“state.sqlite-wal.unreadable”放在一旁。", 1},
        {"a folder in its place",
         [](const fs::path& file) {
             fs::remove(file);
             fs::create_directory(file);
         },
         "state.sqlite.unreadable", "”不是普通文件（是一个文件夹），已改名为“state.sqlite.unreadable”放在一旁。", 0},
    };
    for (const auto& c : cases) {
        auto file = root / c.name / "state.sqlite";
        fs::create_directories(file.parent_path());
        writeUsersState(file, given);
        c.damage(file);

        NoteService opened(NoteService::Files{.indexURL = file}, given);
        EXPECT_EQ(opened.stateProblem(), std::nullopt) << c.name;
        std::string told;
        for (const auto& notice : opened.stateNotices()) told += notice;
        EXPECT_NE(told.find(c.told), std::string::npos) << c.name << ": " << told;
        EXPECT_TRUE(fs::exists(fs::symlink_status(file.parent_path() / c.set))) << c.name;
        EXPECT_EQ(opened.handle(IPCMethod::get, {.id = "会议纪要"}).note->title, "会议纪要") << c.name;
        opened.syncIndex();
        EXPECT_EQ(titlesFound(opened, "会议"), std::vector<std::string>{"会议纪要"}) << c.name;
        EXPECT_EQ(opened.providerDrafts().size(), c.providers) << c.name;
    }
}

// Damage found while the service runs (where an opening does not look) leaves the notes served: searches
// and the status say what is wrong and that a restart mends it, and the index is no longer synchronised.
// The next launch sets the file aside, takes over the user's own state, and builds the index again.
TEST_F(ServiceTest, StateDamageFoundWhileRunningIsToldAndTheNextLaunchKeepsTheUsersState) {
    addNote("会议纪要");
    NoteService::Setup given;
    given.secrets = secrets;
    auto file = root / "support" / "state.sqlite";
    fs::create_directories(file.parent_path());
    writeUsersState(file, given);
    damageIndexTable(file);

    {
        NoteService running(NoteService::Files{.indexURL = file}, given);
        ASSERT_EQ(running.stateProblem(), std::nullopt) << "the damage was found at the opening";
        auto refusal = "Quorvel 的状态库坏了：“" + file.string() +
                       "”读出错（database disk image is malformed）。笔记照常读写，搜索和 Skill 要等重启 Quorvel 才能再用："
                       "那时它会改名留在原处，读得出的模型服务商、助手对话和用量记录放进新建的状态库，搜索索引按备忘录重新建立。";
        try {
            running.handle(IPCMethod::search, {.query = "会议"});
            ADD_FAILURE() << "searched a damaged index";
        } catch (const IPCFailure& failure) {
            EXPECT_EQ(failure, IPCFailure("READ_FAILED", refusal));
        }
        EXPECT_EQ(running.handle(IPCMethod::get, {.id = "会议纪要"}).note->title, "会议纪要");
        running.scheduleIndexSync();
        auto status = running.handle(IPCMethod::status, {});
        EXPECT_EQ(status.status->stateProblem, refusal);
        EXPECT_EQ(status.notice, std::nullopt) << "an index said to be catching up";
    }
    EXPECT_FALSE(log->contains("索引同步"));

    NoteService next(NoteService::Files{.indexURL = file}, given);
    std::string told;
    for (const auto& notice : next.stateNotices()) told += notice;
    EXPECT_EQ(told, "Quorvel 的状态库“" + file.string() +
                        "”坏了（database disk image is malformed），已改名为“state.sqlite.unreadable”留在同一个文件夹里，另建了一个新的。"
                        "从旧的状态库里读出了 1 个模型服务商、2 条助手消息和 1 条用量记录，放进了新的状态库。"
                        "搜索索引按备忘录重新建立，Skill 从 Skills 笔记重新读取。");
    EXPECT_EQ(next.stateProblem(), std::nullopt);
    ASSERT_EQ(next.providerDrafts().size(), 1u);
    EXPECT_EQ(next.providerDrafts().front().name, "本地");
    EXPECT_EQ(next.assistantMessages("c1").size(), 2u);
    next.syncIndex();
    EXPECT_EQ(titlesFound(next, "会议"), std::vector<std::string>{"会议纪要"});
}

// A state folder the user may not write leaves the notes served, as a full disk does, and says why.
TEST_F(ServiceTest, AReadOnlyStateFolderLeavesTheNotesServedAndSaysWhy) {
    addNote("会议纪要");
    NoteService::Setup given;
    given.secrets = secrets;
    auto folder = root / "support";
    auto file = folder / "state.sqlite";
    fs::create_directories(folder);
    writeUsersState(file, given);
    auto report = inChildProcess([&]() -> std::string {
        if (!mountReadOnly(folder)) return "skip";
        std::string text;
        try {
            NoteService opened(NoteService::Files{.indexURL = file}, given);
            text += opened.stateProblem().value_or("opened") + "\n";
            text += opened.handle(IPCMethod::get, {.id = "会议纪要"}).note->title + "\n";
            text += opened.handle(IPCMethod::status, {}).status->stateProblem.value_or("no problem told") + "\n";
            opened.handle(IPCMethod::search, {.query = "会议"});
        } catch (const IPCFailure& failure) {
            text += failure.code + " " + failure.message + "\n";
        } catch (const std::exception& error) {
            text += std::string("other ") + error.what() + "\n";
        }
        return text;
    });
    if (report == "skip") GTEST_SKIP() << "this machine lets no test mount a file system of its own";
    auto refusal = "Quorvel 的状态库没有打开：“" + folder.string() +
                   "”所在的磁盘是只读的。笔记照常读写，搜索和 Skill 要等解决后重启 Quorvel 才能用。";
    EXPECT_EQ(report, "“" + folder.string() + "”所在的磁盘是只读的\n会议纪要\n" + refusal + "\nREAD_FAILED " + refusal + "\n");
    EXPECT_FALSE(fs::exists(folder / "state.sqlite.unreadable"));
}

// A file standing where the state folder goes leaves the notes served too, and the user is told which file
// is in the way, not only that the database did not open.
TEST_F(ServiceTest, AFileWhereTheStateFolderGoesLeavesTheNotesServedAndNamesIt) {
    addNote("会议纪要");
    NoteService::Setup given;
    given.secrets = secrets;
    auto inTheWay = root / "not-a-folder";
    std::ofstream(inTheWay) << "a file where the state folder goes";
    NoteService opened(NoteService::Files{.indexURL = inTheWay / "state" / "state.sqlite"}, given);
    auto refusal = "Quorvel 的状态库没有打开：“" + inTheWay.string() +
                   "”是一个文件，不是文件夹。笔记照常读写，搜索和 Skill 要等解决后重启 Quorvel 才能用。";
    EXPECT_EQ(opened.stateRefusal(), refusal);
    EXPECT_EQ(opened.handle(IPCMethod::get, {.id = "会议纪要"}).note->title, "会议纪要");
    try {
        opened.handle(IPCMethod::search, {.query = "会议"});
        ADD_FAILURE() << "a search answered without a state database";
    } catch (const IPCFailure& failure) {
        EXPECT_EQ(failure.message, refusal);
    }
}
