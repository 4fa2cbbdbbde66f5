/*
 * Keeps providers, skills, assistant messages and token usage in SQLite tables, and salvages the
 * same data, skills excepted, from another state file. The constructor runs the migration first,
 * so the other methods can count on the tables and columns being there. Each method then hands a
 * block to the one shared connection wrapper, reading or writing, and turns rows into plain
 * records after the block has returned. Salvaging works in two stages: it reads into memory
 * whatever the other file still yields, then inserts that here, reporting failure through its
 * result instead of an exception.
 */
#include "LLMKit/LLMState.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "Platform/WebURL.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/UUID.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// The key is a text id, so SQLite keeps a separate integer rowid for this table, and takeIn pages
// by that.
const char* const createProvider =
    "CREATE TABLE IF NOT EXISTS llm_provider (\n    id TEXT PRIMARY KEY,\n    kind TEXT NOT NULL,\n"
    "    name TEXT NOT NULL,\n    base_url TEXT NOT NULL,\n    model TEXT NOT NULL,\n"
    "    context_tokens INTEGER NOT NULL,\n    is_default INTEGER NOT NULL\n)";
// Has no presentation column even for a new file: migrate adds it afterwards, so old and new files
// end up with the same columns.
const char* const createSkill =
    "CREATE TABLE IF NOT EXISTS skill (\n    name TEXT PRIMARY KEY,\n    description TEXT NOT NULL,\n"
    "    model TEXT NOT NULL,\n    output TEXT NOT NULL,\n    instructions TEXT NOT NULL,\n"
    "    source_uuid TEXT,\n    modified REAL\n)";
// With AUTOINCREMENT a new message gets a larger id than any the table has held, even after a
// purge, so ordering by id gives the order of appending.
const char* const createAssistantMessage =
    "CREATE TABLE IF NOT EXISTS assistant_message (\n    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    conversation TEXT NOT NULL,\n    note_uuid TEXT,\n    role TEXT NOT NULL,\n    content TEXT NOT NULL,\n"
    "    created REAL NOT NULL\n)";
// Serves the lookups by conversation: one conversation's messages, and the two subqueries that run
// per conversation in the summaries.
const char* const createConversationIndex =
    "CREATE INDEX IF NOT EXISTS assistant_message_conversation ON assistant_message(conversation)";
// SQLite has no IF NOT EXISTS for a column, so migrate has to look first. The default is required
// too: a NOT NULL column cannot be added without one.
const char* const addPresentation =
    "ALTER TABLE skill ADD COLUMN presentation TEXT NOT NULL DEFAULT 'automatic'";
const char* const createUsage =
    "CREATE TABLE IF NOT EXISTS llm_usage (\n    id INTEGER PRIMARY KEY AUTOINCREMENT,\n    created REAL NOT NULL,\n"
    "    provider_id TEXT NOT NULL,\n    model TEXT NOT NULL,\n    input_tokens INTEGER NOT NULL,\n"
    "    output_tokens INTEGER NOT NULL\n)";

// The column order is a contract with providers(), which reads the row by position.
const char* const selectProviders =
    "SELECT id, kind, name, base_url, model, context_tokens, is_default\nFROM llm_provider ORDER BY name";
// On a known id the existing row is updated in place, so saving a provider again changes its
// fields without adding a second one.
const char* const upsertProvider =
    "INSERT INTO llm_provider (id, kind, name, base_url, model, context_tokens, is_default)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?)\nON CONFLICT(id) DO UPDATE SET\n    kind = excluded.kind,\n"
    "    name = excluded.name,\n    base_url = excluded.base_url,\n    model = excluded.model,\n"
    "    context_tokens = excluded.context_tokens,\n    is_default = excluded.is_default";
const char* const insertSkill =
    "INSERT INTO skill (name, description, model, output, instructions, source_uuid, modified, presentation)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
// Read by position in skills(), so a new column belongs at the end of the list.
const char* const selectSkills =
    "SELECT name, description, model, output, instructions, source_uuid, modified, presentation\n"
    "FROM skill ORDER BY name";
const char* const insertMessage =
    "INSERT INTO assistant_message (conversation, note_uuid, role, content, created) VALUES (?, ?, ?, ?, ?)";
// The comparison role = 'user' yields 1 or 0, so its sum counts the user's messages: user,
// assistant, user gives 2 turns. The first question and the note come from the lowest id, while
// `updated` comes from the largest creation time. With no user message `first` is NULL.
const char* const selectSummaries =
    "SELECT conversation, MAX(created) AS updated, SUM(role = 'user') AS turns,\n"
    "    (SELECT content FROM assistant_message f WHERE f.conversation = m.conversation AND f.role = 'user' "
    "ORDER BY f.id LIMIT 1) AS first,\n"
    "    (SELECT note_uuid FROM assistant_message f WHERE f.conversation = m.conversation ORDER BY f.id LIMIT 1) "
    "AS note\nFROM assistant_message m GROUP BY conversation ORDER BY updated DESC LIMIT ?";
const char* const insertUsage =
    "INSERT INTO llm_usage (created, provider_id, model, input_tokens, output_tokens)\nVALUES (?, ?, ?, ?, ?)";
const char* const selectUsageTotals =
    "SELECT model, SUM(input_tokens), SUM(output_tokens)\nFROM llm_usage GROUP BY model ORDER BY model";

// Absent text is stored as SQL NULL, which keeps it distinct from an empty string.
SQLValue optionalText(const std::optional<std::string>& text) {
    if (text) return *text;
    return nullptr;
}

// Runs at each opening, so every step must do no harm when repeated: the CREATE statements skip
// what exists, and the column is added only after a check.
void migrate(SQLiteConnection& db) {
    db.execute(createProvider);
    db.execute(createSkill);
    db.execute(createAssistantMessage);
    db.execute(createConversationIndex);
    auto columns = db.rows("PRAGMA table_info(skill)");
    bool hasPresentation = std::any_of(columns.begin(), columns.end(),
                                       [](const SQLiteRow& c) { return sqlText(c["name"]) == "presentation"; });
    if (!hasPresentation) db.execute(addPresentation);
    db.execute(createUsage);
}

// The draft as it is stored: trimmed texts, a new id when it has none; throws on the first bad field.
LLMProviderDraft checked(const LLMProviderDraft& draft) {
    LLMProviderDraft record = draft;
    // Each text is trimmed before it is tested, so a name of spaces alone counts as empty. The
    // tests run in a fixed order and the first that fails decides the message.
    record.kind = Unicode::trimWhiteSpace(draft.kind);
    if (record.kind != "openai" && record.kind != "anthropic")
        throw VelloranError::invalidArgument("服务商只能是 openai 或 anthropic。");
    record.name = Unicode::trimWhiteSpace(draft.name);
    if (record.name.empty()) throw VelloranError::invalidArgument("服务商名称不能为空。");
    record.model = Unicode::trimWhiteSpace(draft.model);
    if (record.model.empty()) throw VelloranError::invalidArgument("模型名不能为空。");
    if (draft.contextTokens < 1) throw VelloranError::invalidArgument("输入上限要大于 0。");
    record.baseURL = Unicode::trimWhiteSpace(draft.baseURL);
    if (!WebURL::isHTTP(record.baseURL)) throw VelloranError::invalidArgument("模型地址必须是 http 或 https。");
    // Trimming only decides whether an id is present; one that is present is kept exactly as
    // given, so that it matches the stored row.
    if (Unicode::trimWhiteSpace(draft.id).empty()) record.id = newUUIDString();
    return record;
}

}  // namespace

LLMState::LLMState(const std::filesystem::path& databaseURL)
    : queue_(databaseURL.string(), SQLiteOptions{.foreignKeys = true}) {
    // A failure here leaves the constructor by exception, so no LLMState exists without its
    // tables.
    queue_.write(migrate);
}

std::vector<LLMProviderDraft> LLMState::providers() {
    auto rows = queue_.read([](SQLiteConnection& db) { return db.rows(selectProviders); });
    std::vector<LLMProviderDraft> out;
    for (const auto& r : rows)
        out.push_back({r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.int64(5), r.int64(6) != 0, false});
    return out;
}

LLMProviderDraft LLMState::save(const LLMProviderDraft& provider) {
    LLMProviderDraft record = checked(provider);
    // `record` is captured by reference, because the block may still turn it into the default and
    // the caller must get that back.
    queue_.write([&](SQLiteConnection& db) {
        auto count = db.value("SELECT COUNT(*) FROM llm_provider");
        // Counting and storing happen in one write block, so the answer to "is this the first
        // provider" still holds when the row goes in.
        if (!count || sqlInt64(*count) == 0 || record.isDefault) {
            record.isDefault = true;
            // Must come before the upsert: afterwards it would also clear the flag of the provider
            // just saved.
            db.execute("UPDATE llm_provider SET is_default = 0");
        }
        db.execute(upsertProvider, {record.id, record.kind, record.name, record.baseURL, record.model,
                                    record.contextTokens, int64_t{record.isDefault ? 1 : 0}});
    });
    return record;
}

void LLMState::replaceSkills(const std::vector<Skill>& skills) {
    queue_.write([&](SQLiteConnection& db) {
        // The list replaces the table as a whole, so a skill missing from it is gone and an empty
        // list empties the table. The name is the primary key, so no two skills in the list may
        // share one.
        db.execute("DELETE FROM skill");
        for (const auto& s : skills) {
            SQLValue modified = nullptr;
            // Dates are stored as seconds since the reference date, and skills() reads them back
            // in the same unit.
            if (s.modified) modified = s.modified->secondsSinceReferenceDate;
            db.execute(insertSkill, {s.name, s.description, s.model, s.output, s.instructions,
                                     optionalText(s.sourceUUID), modified, s.presentation});
        }
    });
}

std::vector<Skill> LLMState::skills() {
    auto rows = queue_.read([](SQLiteConnection& db) { return db.rows(selectSkills); });
    std::vector<Skill> out;
    for (const auto& r : rows) {
        std::optional<Date> modified;
        if (!r.isNull(6)) modified = Date{r.real(6)};
        // The fallback is the same value that the column has as its default.
        out.push_back({r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.optionalText(5), modified,
                       r.isNull(7) ? "automatic" : r.text(7)});
    }
    return out;
}

void LLMState::appendAssistantMessage(const std::string& conversation, const std::optional<std::string>& noteUUID,
                                      const std::string& role, const std::string& content, Date created) {
    // The id is left out of the insert, so SQLite assigns it; that id, not `created`, fixes the
    // message's place in the conversation.
    queue_.write([&](SQLiteConnection& db) {
        db.execute(insertMessage,
                   {conversation, optionalText(noteUUID), role, content, created.secondsSinceReferenceDate});
    });
}

std::vector<AssistantMessage> LLMState::assistantMessages(const std::string& conversation) {
    auto rows = queue_.read([&](SQLiteConnection& db) {
        // An unknown conversation gives an empty list, not an error.
        return db.rows("SELECT role, content FROM assistant_message WHERE conversation = ? ORDER BY id",
                       {conversation});
    });
    std::vector<AssistantMessage> out;
    for (const auto& r : rows) out.push_back({r.text(0), r.text(1)});
    return out;
}

std::vector<AssistantConversationSummary> LLMState::assistantConversations(int64_t limit) {
    auto rows = queue_.read([&](SQLiteConnection& db) { return db.rows(selectSummaries, {limit}); });
    std::vector<AssistantConversationSummary> out;
    for (const auto& r : rows) {
        // Here columns are fetched by the aliases of the query, so those names must change
        // together with it.
        const SQLValue& note = r["note"];
        out.push_back({sqlText(r["conversation"]),
                       sqlIsNull(note) ? std::nullopt : std::optional(sqlText(note)),
                       sqlText(r["first"]),
                       Date{sqlReal(r["updated"])},
                       sqlInt64(r["turns"])});
    }
    return out;
}

int64_t LLMState::purgeAssistant(std::optional<Date> before) {
    return queue_.write([&](SQLiteConnection& db) {
        // The bound is exclusive: a message created exactly at `before` stays.
        if (before)
            db.execute("DELETE FROM assistant_message WHERE created < ?", {before->secondsSinceReferenceDate});
        else
            db.execute("DELETE FROM assistant_message");
        // Reports on the latest statement of this connection, so nothing may run between the
        // delete and this call.
        return db.changes();
    });
}

void LLMState::recordUsage(const std::string& providerID, const std::string& model, int64_t inputTokens,
                           int64_t outputTokens, Date created) {
    queue_.write([&](SQLiteConnection& db) {
        db.execute(insertUsage, {created.secondsSinceReferenceDate, providerID, model, inputTokens, outputTokens});
    });
}

std::vector<UsageTotal> LLMState::usageTotals() {
    auto rows = queue_.read([](SQLiteConnection& db) { return db.rows(selectUsageTotals); });
    std::vector<UsageTotal> out;
    // The sums come back in the order model, input, output, which is also the field order of
    // UsageTotal.
    for (const auto& r : rows) out.push_back({r.text(0), r.int64(1), r.int64(2)});
    return out;
}

namespace {

using Rows = std::vector<std::vector<SQLValue>>;

// The rows of a statement with one `?` for the last id read, page by page in id order: damage part of the
// way through costs the rows after it, not those before. False when a page could not be read.
bool readPaged(SQLiteDatabase& database, const std::string& select, Rows& into) {
    // The cursor starts at the smallest integer so that negative ids are read as well.
    int64_t after = INT64_MIN;
    try {
        while (true) {
            // Each page is a read of its own, and a page that fails adds nothing to `into`. With
            // ids 1 to 1200 and pages of 500, `after` goes 500, 1000, 1200, and the empty fourth
            // page ends the loop.
            auto page = database.read([&](SQLiteConnection& db) { return db.rows(select, {after}); });
            if (page.empty()) return true;
            for (const auto& row : page) {
                std::vector<SQLValue> values;
                // Copied into a plain vector, the form in which takeIn passes a row on as the
                // parameters of its insert.
                for (size_t i = 0; i < row.size(); ++i) values.push_back(row[i]);
                into.push_back(std::move(values));
            }
            // The first selected column must therefore be the integer that the statement filters
            // and sorts by; otherwise pages would repeat or skip rows.
            after = page.back().int64(0);
        }
    } catch (const std::exception&) {
        // The pages gathered before stay in `into`, so the caller can still use them.
        return false;
    }
}

}  // namespace

LLMState::TakenIn LLMState::takeIn(const std::filesystem::path& other) {
    // Each table with its columns, id first; what is read of it goes into the same columns here.
    struct Table {
        const char* name;
        const char* columns;
        int64_t TakenIn::*count;
    };
    // The position matters: `read` is indexed in parallel, and entry 0 is treated specially below
    // because its leading rowid is not copied. The member pointer names the counter to raise for
    // each table.
    static constexpr Table tables[] = {
        {"llm_provider", "rowid, id, kind, name, base_url, model, context_tokens, is_default", &TakenIn::providers},
        {"assistant_message", "id, conversation, note_uuid, role, content, created", &TakenIn::messages},
        {"llm_usage", "id, created, provider_id, model, input_tokens, output_tokens", &TakenIn::usage},
    };
    TakenIn taken;
    std::vector<Rows> read(std::size(tables));
    // Read-only, so that the file stays as it was set aside; a log beside it that a reader alone cannot
    // take in without its shared memory is taken in by a connection that may write, into the file.
    auto opened = [&](bool readOnly) {
        // With query_only on, SQL statements that change data are refused even on the connection
        // opened for writing.
        auto database = std::make_unique<SQLiteDatabase>(
            other.string(), SQLiteOptions{.readOnly = readOnly, .statementsAtOpen = {"PRAGMA query_only = ON"}});
        // SQLite touches the file only when a statement needs it. Reading the schema makes a
        // failure show here, where the second way of opening can still be tried, instead of in the
        // first page.
        database->read([](SQLiteConnection& db) { db.value("SELECT COUNT(*) FROM sqlite_master"); });
        return database;
    };
    try {
        std::unique_ptr<SQLiteDatabase> database;
        try {
            database = opened(true);
        } catch (const SQLiteError& error) {
            // Damage would not go away by opening for writing, so it goes on to the outer handler:
            // nothing is read and `whole` becomes false.
            if (error.damaged()) throw;
            database = opened(false);
        }
        for (size_t t = 0; t < std::size(tables); ++t) {
            // The provider's id is text and cannot serve as the integer cursor, so that table is
            // paged by rowid.
            const char* id = t == 0 ? "rowid" : "id";
            std::string select = std::string("SELECT ") + tables[t].columns + " FROM " + tables[t].name + " WHERE " + id +
                                 " > ? ORDER BY " + id + " LIMIT 500";
            // A table that fails does not stop the loop, so the tables after it are still read.
            if (!readPaged(*database, select, read[t])) taken.whole = false;
        }
    } catch (const std::exception&) {
        taken.whole = false;
    }
    // Stands apart from the reading, so whatever was read before a failure is still stored.
    try {
        queue_.write([&](SQLiteConnection& db) {
            for (size_t t = 0; t < std::size(tables); ++t) {
                // The provider table's own key is its id text; its rowid only paged the reading.
                std::string columns = t == 0 ? std::string(tables[t].columns).substr(std::string("rowid, ").size())
                                             : tables[t].columns;
                // One more than the commas: the provider columns without rowid hold six commas, so
                // seven placeholders are made. This works as long as the lists hold bare column
                // names.
                size_t count = static_cast<size_t>(std::count(columns.begin(), columns.end(), ',')) + 1;
                std::string marks = "?";
                for (size_t i = 1; i < count; ++i) marks += ", ?";
                // A row the damage left without a value it must have is passed over.
                std::string insert =
                    std::string("INSERT OR IGNORE INTO ") + tables[t].name + " (" + columns + ") VALUES (" + marks + ")";
                for (auto& row : read[t]) {
                    // Removes the rowid value, matching the column list shortened above; otherwise
                    // eight values would meet seven placeholders.
                    if (t == 0) row.erase(row.begin());
                    db.execute(insert, row);
                    // It is 1 for an inserted row and 0 for an ignored one. A row whose id is
                    // already held here is ignored too, so the existing one stays and the count
                    // covers only what was added.
                    taken.*tables[t].count += db.changes();
                }
            }
        });
    } catch (const std::exception&) {
        // A failed write reports nothing as taken, even for tables whose inserts had been counted
        // already, and `whole` is false even if the reading was complete.
        taken = TakenIn{0, 0, 0, false};
    }
    return taken;
}

}  // namespace velloran
