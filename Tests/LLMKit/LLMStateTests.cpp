/*
 * Exercises the SQLite-backed state for providers, skills, assistant messages and token usage. The
 * tests write through LLMState and read back through its getters or, where the stored form
 * matters, through a separate connection to the same file. Several of them prepare the file before
 * LLMState opens it, to show that existing tables, rows and the version number survive. The last
 * test replaces SQLite's default file system with one that reports lock waits, so that it can
 * prove a write from a second thread really blocked and then succeeded.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <condition_variable>
#include <regex>
#include <thread>

#include "LLMKit/LLMState.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

class LLMStateTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return folder.path() / "state.sqlite"; }

    // Opens a connection of its own for each call, so it sees what has been committed to the file,
    // not what an LLMState object may hold in memory.
    std::vector<SQLiteRow> query(const std::string& sql) {
        SQLiteDatabase db(file().string());
        return db.read([&](SQLiteConnection& c) { return c.rows(sql); });
    }

    // A draft that passes validation as it stands; the last field is hasKey, the one before it
    // isDefault.
    LLMProviderDraft draft(std::string id, std::string name, bool isDefault = false) {
        return {id, "openai", name, "https://api.example.com/v1", "gpt-4o", 128000, isDefault, false};
    }

    ScratchFolder folder;
};

// Returns the refusal's message, or "" if the save went through. An exception of another type is
// not caught here and fails the test.
std::string saveFailure(LLMState& state, const LLMProviderDraft& draft) {
    try {
        state.save(draft);
    } catch (const VelloranError& error) {
        EXPECT_EQ(error.code, "INVALID_ARGUMENT");
        return error.message;
    }
    return "";
}

}  // namespace

TEST_F(LLMStateTest, CreatesItsTablesOnceAndLeavesTheSearchIndexVersionAlone) {
    {
        // The version is set before LLMState first touches the file, so the 7 read at the end
        // shows that neither opening changed it.
        SQLiteDatabase db(file().string());
        db.write([](SQLiteConnection& c) { c.execute("PRAGMA user_version = 7"); });
    }
    // The temporary is destroyed at the end of this statement, so the next LLMState opens a file
    // that already has tables and one usage row.
    LLMState(file()).recordUsage("p", "m", 1, 2, Date{10});
    auto schema = [&] {
        std::vector<std::string> out;
        for (const auto& r : query("SELECT type, name, sql FROM sqlite_master ORDER BY name"))
            out.push_back(r.text(0) + " " + r.text(1) + " " + r.text(2));
        return out;
    };
    auto before = schema();
    LLMState again(file());
    EXPECT_EQ(schema(), before);
    std::vector<std::string> names;
    // Names starting with "sqlite_" belong to SQLite's own objects, such as automatic indexes, and
    // are left out of the comparison.
    for (const auto& r : query("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"))
        names.push_back(r.text(0));
    EXPECT_EQ(names, (std::vector<std::string>{"assistant_message", "assistant_message_conversation", "llm_provider",
                                               "llm_usage", "skill"}));
    EXPECT_EQ(again.usageTotals(), (std::vector<UsageTotal>{{"m", 1, 2}}));
    EXPECT_EQ(query("PRAGMA user_version")[0].int64(0), 7);
}

TEST_F(LLMStateTest, AddsThePresentationColumnToAnOldSkillTable) {
    {
        SQLiteDatabase db(file().string());
        db.write([](SQLiteConnection& c) {
            // This table has seven columns and no presentation; the row below must come back with
            // "automatic" in that field once LLMState has opened the file.
            c.execute("CREATE TABLE skill (name TEXT PRIMARY KEY, description TEXT NOT NULL, model TEXT NOT NULL, "
                      "output TEXT NOT NULL, instructions TEXT NOT NULL, source_uuid TEXT, modified REAL)");
            c.execute("INSERT INTO skill VALUES ('旧', 'd', 'default', 'markdown', 'i', NULL, NULL)");
        });
    }
    LLMState state(file());
    EXPECT_EQ(state.skills(),
              (std::vector<Skill>{{"旧", "d", "default", "markdown", "i", std::nullopt, std::nullopt, "automatic"}}));
}

TEST_F(LLMStateTest, RefusesBadProvidersInOrderAndWritesNothing) {
    LLMState state(file());
    // Starts each case from a valid draft, so the message can come only from the fields that the
    // case changes.
    auto with = [&](auto change) {
        LLMProviderDraft d = draft("p", "名字");
        change(d);
        return d;
    };
    // Cases with two bad fields pin the order of the checks: kind, name, model, token limit,
    // address. A blank name with a limit of 0, for example, reports the name. The ideographic
    // space U+3000 counts as blank too.
    const std::pair<LLMProviderDraft, std::string> cases[] = {
        {with([](auto& d) { d.kind = "OpenAI"; }), "服务商只能是 openai 或 anthropic。"},
        {with([](auto& d) { d.kind = ""; d.name = ""; }), "服务商只能是 openai 或 anthropic。"},
        {with([](auto& d) { d.name = " \n"; d.contextTokens = 0; }), "服务商名称不能为空。"},
        {with([](auto& d) { d.model = "\u3000"; d.contextTokens = 0; }), "模型名不能为空。"},
        {with([](auto& d) { d.contextTokens = 0; d.baseURL = "ftp://x"; }), "输入上限要大于 0。"},
        {with([](auto& d) { d.contextTokens = -5; }), "输入上限要大于 0。"},
        {with([](auto& d) { d.baseURL = "ftp://example.com"; }), "模型地址必须是 http 或 https。"},
        {with([](auto& d) { d.baseURL = "localhost:11434"; }), "模型地址必须是 http 或 https。"},
        {with([](auto& d) { d.baseURL = "http://exa mple.com"; }), "模型地址必须是 http 或 https。"},
        {with([](auto& d) { d.baseURL = "  "; }), "模型地址必须是 http 或 https。"},
    };
    for (const auto& [d, message] : cases) EXPECT_EQ(saveFailure(state, d), message) << d.kind << d.baseURL;
    EXPECT_TRUE(state.providers().empty());
}

TEST_F(LLMStateTest, SavesTrimmedProvidersWithGeneratedIds) {
    LLMState state(file());
    LLMProviderDraft typed{" \t", " anthropic\n", " 克劳德 ", " HTTPS://Api.Example.com ", " claude ", 200000, false,
                           true};
    LLMProviderDraft saved = state.save(typed);
    // A blank id is replaced by an upper-case UUID in 8-4-4-4-12 form.
    EXPECT_TRUE(std::regex_match(saved.id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << saved.id;
    // The address loses its outer blanks but keeps its letter case. isDefault went in as false and
    // comes back true because this is the first provider stored.
    EXPECT_EQ(saved, (LLMProviderDraft{saved.id, "anthropic", "克劳德", "HTTPS://Api.Example.com", "claude", 200000,
                                       true, true}));
    // The draft still has its blank id, so saving it again adds a second provider instead of
    // updating the first.
    EXPECT_NE(state.save(typed).id, saved.id);

    // An id that is not blank is kept exactly as given, outer spaces included.
    EXPECT_EQ(state.save(draft(" p1 ", "Alpha")).id, " p1 ");
    auto stored = state.providers();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].id, " p1 ");  // "Alpha" sorts before "克劳德" in byte order
    saved.hasKey = false;             // never read back from the state file
    // Two providers share this name and differ in their random ids, so either order is accepted.
    EXPECT_TRUE(stored[1] == saved || stored[2] == saved);
    for (const auto& p : state.providers()) EXPECT_FALSE(p.hasKey);
}

TEST_F(LLMStateTest, KeepsAtMostOneDefaultProvider) {
    LLMState state(file());
    EXPECT_TRUE(state.save(draft("a", "b-first")).isDefault);
    // Provider "a" became the default merely by being first; a later one that does not ask for it
    // leaves that alone.
    EXPECT_FALSE(state.save(draft("b", "a-second")).isDefault);
    EXPECT_TRUE(state.save(draft("b", "a-second", true)).isDefault);
    auto flags = [&] {
        std::vector<std::pair<std::string, bool>> out;
        for (const auto& p : state.providers()) out.emplace_back(p.id, p.isDefault);
        return out;
    };
    // "b" comes first because its name "a-second" sorts before "b-first"; the order stays the same
    // below, when neither is the default.
    EXPECT_EQ(flags(), (std::vector<std::pair<std::string, bool>>{{"b", true}, {"a", false}}));
    // Taking the flag from the default provider leaves none; it does not pass back to "a".
    EXPECT_FALSE(state.save(draft("b", "a-second", false)).isDefault);
    EXPECT_EQ(flags(), (std::vector<std::pair<std::string, bool>>{{"b", false}, {"a", false}}));
}

TEST_F(LLMStateTest, ReplacesSkillsAsAWhole) {
    LLMState state(file());
    Skill a{"b 技能", "d", "gpt", "json", "i", "UUID-1", Date{12.5}, "edit"};
    Skill b{"a 技能", "", "default", "markdown", "", std::nullopt, std::nullopt, "automatic"};
    state.replaceSkills({a, b});
    EXPECT_EQ(state.skills(), (std::vector<Skill>{b, a}));

    Skill duplicate = b;
    duplicate.description = "again";
    // The second skill with the same name fails after the replacement has begun. The old set must
    // still be there afterwards, so the deletion and the inserts have to succeed or fail together.
    EXPECT_THROW(state.replaceSkills({b, duplicate}), SQLiteError);
    EXPECT_EQ(state.skills(), (std::vector<Skill>{b, a}));

    state.replaceSkills({});
    EXPECT_TRUE(state.skills().empty());
}

TEST_F(LLMStateTest, SummarisesAndPurgesAssistantConversations) {
    LLMState state(file());
    // Conversation c1 gets messages with different note ids and with c2 in between, so its summary
    // must pick values from several rows.
    state.appendAssistantMessage("c1", "N1", "user", "第一问", Date{100});
    state.appendAssistantMessage("c1", std::nullopt, "assistant", "答", Date{101});
    state.appendAssistantMessage("c2", "N2", "assistant", "自言自语", Date{200});
    state.appendAssistantMessage("c1", "N3", "user", "第二问", Date{150});
    state.appendAssistantMessage("c3", std::nullopt, "user", "别的", Date{50});

    EXPECT_EQ(state.assistantMessages("c1"),
              (std::vector<AssistantMessage>{{"user", "第一问"}, {"assistant", "答"}, {"user", "第二问"}}));
    EXPECT_TRUE(state.assistantMessages("none").empty());
    // c1 keeps the note and the question of its first message, takes the latest date, 150, and
    // counts 2 because just two of its three messages are the user's. c2 has no user message,
    // hence the empty title and 0.
    AssistantConversationSummary c1{"c1", "N1", "第一问", Date{150}, 2};
    AssistantConversationSummary c2{"c2", "N2", "", Date{200}, 0};
    AssistantConversationSummary c3{"c3", std::nullopt, "别的", Date{50}, 1};
    // Newest conversation first, by last message: 200, 150, 50.
    EXPECT_EQ(state.assistantConversations(20), (std::vector{c2, c1, c3}));
    EXPECT_EQ(state.assistantConversations(2), (std::vector{c2, c1}));
    EXPECT_TRUE(state.assistantConversations(0).empty());
    // A negative limit means no limit, as in SQLite's LIMIT.
    EXPECT_EQ(state.assistantConversations(-1).size(), 3u);

    // Dates 100 and 50 lie before 101, so two messages go and three stay.
    EXPECT_EQ(state.purgeAssistant(Date{101}), 2);  // the message at exactly 101 stays
    EXPECT_EQ(state.assistantMessages("c1"), (std::vector<AssistantMessage>{{"assistant", "答"}, {"user", "第二问"}}));
    EXPECT_EQ(state.purgeAssistant(std::nullopt), 3);
    EXPECT_TRUE(state.assistantConversations(-1).empty());
}

TEST_F(LLMStateTest, SumsUsagePerModelOverProviders) {
    LLMState state(file());
    state.recordUsage("p1", "gpt-4o", 10, 1, Date{1});
    state.recordUsage("p2", "gpt-4o", 5, 2, Date{2});
    state.recordUsage("p1", "claude", 7, 3, Date{3});
    // For gpt-4o, 10 + 5 input and 1 + 2 output tokens are added up across p1 and p2.
    EXPECT_EQ(state.usageTotals(), (std::vector<UsageTotal>{{"claude", 7, 3}, {"gpt-4o", 15, 3}}));
    auto row = query("SELECT created, provider_id FROM llm_usage ORDER BY id")[0];
    EXPECT_EQ(row.real(0), 1.0);
    EXPECT_EQ(row.text(1), "p1");
}

namespace {

// The default file system of SQLite with a watch on its sleep, which a connection calls only while
// it waits for another connection's lock.
class LockWaitWatch {
public:
    // The copied file system is registered as the default (the 1), so connections opened from now
    // on use it. The watch must therefore exist before the databases it is to observe. xSleep is a
    // plain C function pointer and the lambda can capture nothing, which is why it reaches the
    // object through instance_.
    LockWaitWatch() {
        original_ = sqlite3_vfs_find(nullptr);
        vfs_ = *original_;
        vfs_.zName = "lock-wait-watch";
        vfs_.xSleep = [](sqlite3_vfs*, int micros) {
            {
                std::lock_guard lock(instance_->mutex_);
                instance_->waited_ = true;
            }
            instance_->changed_.notify_all();
            // The real sleep runs after the mutex is released, so the waiting thread can wake at
            // once.
            return instance_->original_->xSleep(instance_->original_, micros);
        };
        instance_ = this;
        sqlite3_vfs_register(&vfs_, 1);
    }
    // Open connections point into vfs_, so they have to be closed before the watch is destroyed.
    ~LockWaitWatch() { sqlite3_vfs_unregister(&vfs_); }

    // Waits until a connection sleeps on a lock or `done` holds.
    bool waitForWaiter(const std::function<bool()>& done) {
        // Returns false if `done` came first or 30 seconds passed without a lock wait, so a
        // missing wait fails the test instead of hanging it.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waited_ || done(); });
        return waited_;
    }
    // `done` may depend on a flag set outside the mutex. Taking the mutex once before notifying
    // ensures that a waiter which has just tested the flag is already asleep and gets the signal.
    void notify() {
        { std::lock_guard lock(mutex_); }
        changed_.notify_all();
    }

private:
    // A single pointer serves the callback, so only one watch may be in use at a time.
    static inline LockWaitWatch* instance_ = nullptr;
    sqlite3_vfs vfs_{};
    sqlite3_vfs* original_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool waited_ = false;
};

}  // namespace

// The search index shares the file; a write here while it holds the lock must wait, not get lost.
TEST_F(LLMStateTest, AWriteWaitsForTheSearchIndexLock) {
    // Declared first and so destroyed last, after both databases.
    LockWaitWatch watch;
    LLMState state(file());
    SQLiteDatabase index(file().string(), {.foreignKeys = true});
    std::atomic<bool> finished = false;
    std::string failure;
    std::thread writer;
    // The table creation takes the write lock before the thread starts, and the transaction stays
    // open until the writer is seen sleeping or has finished. Leaving the callback lets the writer
    // go on.
    bool waited = index.write([&](SQLiteConnection& c) {
        c.execute("CREATE TABLE note_index (x)");
        writer = std::thread([&] {
            try {
                state.recordUsage("p", "m", 3, 4, Date{1});
                state.appendAssistantMessage("c", std::nullopt, "user", "问", Date{1});
            } catch (const std::exception& error) {
                failure = error.what();
            }
            finished = true;
            watch.notify();
        });
        return watch.waitForWaiter([&] { return finished.load(); });
    });
    // Joining has to wait until the transaction is over, since the writer needs its lock. After
    // the join, `failure` can be read without a lock of its own.
    writer.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(state.usageTotals(), (std::vector<UsageTotal>{{"m", 3, 4}}));
    EXPECT_EQ(state.assistantMessages("c").size(), 1u);
}
