/*
 * Opens SQLite files and runs SQL on them, copying results into SQLValue variants that outlive the
 * statement. Opening a database checks the file names first, then opens the handle and applies the
 * options in a fixed order. After that, SQL goes through prepare, which caches compiled statements
 * by their text and binds the arguments; rows and eachRow step the statement, and StatementReset
 * makes it ready for its next use. The connection borrows the handle and owns the cached
 * statements, so it has to go before SQLiteDatabase closes the handle. Engine failures surface as
 * SQLiteError with the primary result code.
 */
#include "Platform/SQLiteDatabase.h"

#include "Platform/FileContents.h"
#include "Platform/FileDescriptor.h"
#include "Platform/Overloaded.h"
#include "Platform/PrivateFolder.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

namespace velloran {

namespace {

// Copies the value out, because the engine's text and blob pointers hold only until the statement
// is stepped or reset.
SQLValue readColumn(sqlite3_stmt* statement, int index) {
    switch (sqlite3_column_type(statement, index)) {
        case SQLITE_INTEGER:
            return static_cast<int64_t>(sqlite3_column_int64(statement, index));
        case SQLITE_FLOAT:
            return sqlite3_column_double(statement, index);
        case SQLITE_TEXT: {
            // The text is fetched before its length, so that sqlite3_column_bytes counts the UTF-8
            // form just produced. Building the string from that length keeps text with a zero byte
            // inside whole.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
            return std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, index)));
        }
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement, index));
            auto size = static_cast<size_t>(sqlite3_column_bytes(statement, index));
            // The engine answers a blob of length zero with a null pointer.
            return bytes ? SQLBlob(bytes, bytes + size) : SQLBlob{};
        }
        default:
            return nullptr;
    }
}

// A database holds what the user wrote: a file the opening makes is the user's alone, whatever the
// umask. The engine gives the log and shared-memory files it makes beside it the same mode.
void createPrivately(const std::string& path) {
    // The engine's own names: a database in memory, a URI.
    if (path.empty() || path == ":memory:" || path.starts_with("file:")) return;
    // O_EXCL makes this fail when the name is already taken, so an existing file keeps its
    // contents and its mode. A failure here is not reported: the engine's own open follows and
    // decides.
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // The umask can take bits away from the mode given to open: with 0277, 0600 would become 0400.
    // Setting the mode on the descriptor gives exactly 0600.
    if (file) ::fchmod(file.get(), 0600);
}

// The engine opens its files with an ordinary open, which a FIFO at one of their names would hold for
// good: only regular files are opened.
void refuseOtherKinds(const std::string& path) {
    if (path.empty() || path == ":memory:" || path.starts_with("file:")) return;
    for (const char* suffix : SQLiteDatabase::fileSuffixes) {
        // For "a.db" this looks at "a.db", "a.db-wal", "a.db-shm" and "a.db-journal" in turn.
        auto name = path + suffix;
        if (auto refused = FileContents::otherKind(name))
            throw SQLiteError(SQLITE_CANTOPEN, FileContents::refusal(name, *refused), path, name);
    }
}

// A database the program writes below its support folder is its own: neither it nor a file the engine
// keeps beside it is reached through a link planted there.
void refuseLinks(const std::string& path) {
    if (path.empty() || path == ":memory:" || path.starts_with("file:")) return;
    for (const char* suffix : SQLiteDatabase::fileSuffixes) {
        try {
            PrivateFolder::refuseLinksBelowSupportFolder(path + suffix);
        } catch (const std::filesystem::filesystem_error& error) {
            // Turned into the engine's error type, so that a caller handles one kind of failure on
            // opening; the last argument tells which of the names was refused.
            throw SQLiteError(SQLITE_CANTOPEN, error.what(), path, path + suffix);
        }
    }
}

// Resets the statement when a block leaves, so a cached statement never holds a read open.
struct StatementReset {
    // Borrowed from the connection's cache: the destructor ends its run and drops its bound values
    // but does not finalize it.
    sqlite3_stmt* statement;
    ~StatementReset() {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

}  // namespace

// Converts without ever throwing: NULL, blobs, NaN and text that does not start with a number give
// 0.
int64_t sqlInt64(const SQLValue& value) {
    return std::visit(overloaded{[](std::nullptr_t) -> int64_t { return 0; },
                                 [](int64_t v) { return v; },
                                 [](double v) {
                                     if (std::isnan(v)) return int64_t{0};
                                     // The limit is 2^63, the nearest double to INT64_MAX, and is
                                     // itself out of range, hence >= and not >. Casting a double
                                     // outside the range is undefined, so 1e19 is answered with
                                     // INT64_MAX before the cast; a value such as -2.9 passes both
                                     // tests and is cut to -2.
                                     if (v >= 9.2233720368547758e18) return INT64_MAX;
                                     if (v <= -9.2233720368547758e18) return INT64_MIN;
                                     return static_cast<int64_t>(v);
                                 },
                                 [](const std::string& v) -> int64_t {
                                     try {
                                         // Reads the leading number and ignores the rest: "12abc"
                                         // gives 12 and "3.9" gives 3. Text beyond the 64-bit
                                         // range makes stoll throw and so gives 0, unlike a
                                         // double, which is held to the nearest limit.
                                         return std::stoll(v);
                                     } catch (...) {
                                         return 0;
                                     }
                                 },
                                 [](const SQLBlob&) -> int64_t { return 0; }},
                      value);
}

double sqlReal(const SQLValue& value) {
    return std::visit(overloaded{[](std::nullptr_t) { return 0.0; }, [](int64_t v) { return static_cast<double>(v); },
                                 [](double v) { return v; },
                                 [](const std::string& v) {
                                     try {
                                         return std::stod(v);
                                     } catch (...) {
                                         return 0.0;
                                     }
                                 },
                                 [](const SQLBlob&) { return 0.0; }},
                      value);
}

std::string sqlText(const SQLValue& value) {
    return std::visit(overloaded{[](std::nullptr_t) { return std::string(); },
                                 [](int64_t v) { return std::to_string(v); },
                                 [](double v) {
                                     char buffer[32];
                                     // sqlite3_snprintf takes the size before the buffer, the
                                     // reverse of snprintf. The "!" keeps a digit after the
                                     // decimal point, so 2.0 becomes "2.0" and stays distinct from
                                     // the integer text "2".
                                     sqlite3_snprintf(sizeof buffer, buffer, "%!.15g", v);
                                     return std::string(buffer);
                                 },
                                 [](const std::string& v) { return v; },
                                 [](const SQLBlob& v) { return std::string(v.begin(), v.end()); }},
                      value);
}

bool sqlIsNull(const SQLValue& value) { return std::holds_alternative<std::nullptr_t>(value); }

std::string sqlQuoteIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

const SQLValue& SQLiteRow::operator[](std::string_view column) const {
    const auto& names = *columns_;
    // The match is exact, including case, and the first of several columns with the same name
    // wins. A join that yields "id" twice needs aliases or access by index to reach the second.
    auto it = std::find(names.begin(), names.end(), column);
    if (it == names.end()) throw std::out_of_range("no column " + std::string(column));
    return values_[static_cast<size_t>(it - names.begin())];
}

bool SQLiteRow::has(std::string_view column) const {
    return std::find(columns_->begin(), columns_->end(), column) != columns_->end();
}

// The accessors by index go through at(), so an index past the last column throws
// std::out_of_range.
bool SQLiteRow::isNull(size_t index) const { return sqlIsNull(values_.at(index)); }
int64_t SQLiteRow::int64(size_t index) const { return sqlInt64(values_.at(index)); }
double SQLiteRow::real(size_t index) const { return sqlReal(values_.at(index)); }
std::string SQLiteRow::text(size_t index) const { return sqlText(values_.at(index)); }

SQLBlob SQLiteRow::blob(size_t index) const {
    const auto& v = values_.at(index);
    if (const auto* b = std::get_if<SQLBlob>(&v)) return *b;
    // Text gives its bytes unchanged; numbers fall through and read as empty, as NULL does.
    if (const auto* s = std::get_if<std::string>(&v)) return SQLBlob(s->begin(), s->end());
    return {};
}

std::optional<int64_t> SQLiteRow::optionalInt64(size_t index) const {
    // Tested first because int64() alone would turn NULL into 0 and the caller could not tell the
    // two apart.
    if (isNull(index)) return std::nullopt;
    return int64(index);
}

std::optional<std::string> SQLiteRow::optionalText(size_t index) const {
    if (isNull(index)) return std::nullopt;
    return text(index);
}

fts5_api* sqliteFullTextAPI(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    int status = sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr);
    if (status == SQLITE_OK) {
        // FTS5 hands out its interface by writing it to the address bound here. The engine passes
        // the pointer on only under the matching type name, so "fts5_api_ptr" has to stay exactly
        // as it is; otherwise api remains null.
        sqlite3_bind_pointer(statement, 1, &api, "fts5_api_ptr", nullptr);
        sqlite3_step(statement);
        // Finalizing returns the error of the last step, if there was one, which is why the step's
        // own result is not looked at.
        status = sqlite3_finalize(statement);
    }
    if (status != SQLITE_OK || !api) throw SQLiteError(status, "FTS5 is not available: " + std::string(sqlite3_errmsg(db)));
    return api;
}

namespace {

int createStateless(void*, const char**, int arguments, Fts5Tokenizer** out) {
    // Words after the tokenizer's name in a table's tokenize option arrive as arguments; one or
    // more of them makes creating the tokenizer fail.
    if (arguments != 0) return SQLITE_ERROR;
    // Only the address is used, as a non-null instance for FTS5 to hold. It is shared by all
    // tokenizers registered here, so deleteStateless has nothing to free.
    static int instance;
    *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
    return SQLITE_OK;
}

void deleteStateless(Fts5Tokenizer*) {}

}  // namespace

void registerStatelessTokenizer(sqlite3* db, const std::string& name, SQLiteTokenize tokenize) {
    fts5_api* api = sqliteFullTextAPI(db);
    // FTS5 copies this table of functions when registering it, so a local one is enough.
    fts5_tokenizer tokenizer{createStateless, deleteStateless, tokenize};
    if (int status = api->xCreateTokenizer(api, name.c_str(), nullptr, &tokenizer, nullptr); status != SQLITE_OK)
        throw SQLiteError(status, "the tokenizer " + name + " could not be registered");
}

SQLiteConnection::~SQLiteConnection() {
    // The handle stays open: closing it is left to SQLiteDatabase, after this has run.
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
}

bool SQLiteError::diskFull() const { return code == SQLITE_FULL; }
bool SQLiteError::damaged() const { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

void SQLiteConnection::fail(int code) const {
    const char* file = sqlite3_db_filename(handle_, "main");
    // The low byte of an extended code is the primary one: SQLITE_IOERR_READ, 266, becomes 10,
    // SQLITE_IOERR. diskFull() and damaged() compare with primary codes and rely on this.
    throw SQLiteError(code & 0xFF, sqlite3_errmsg(handle_), file ? file : "");
}

// Returns a statement with its arguments bound, ready for the first step. It still belongs to the
// cache, so the caller must reset it and not finalize it. The key is the exact SQL text, and
// entries stay as long as the connection: values belong in the arguments, since writing them into
// the text would add an entry for each new value.
sqlite3_stmt* SQLiteConnection::prepare(const std::string& sql, const std::vector<SQLValue>& arguments) {
    sqlite3_stmt* statement = nullptr;
    if (auto it = statements_.find(sql); it != statements_.end()) {
        statement = it->second;
    } else {
        // Compiles the first statement of the text only; executeScript is the way to run several.
        int rc = sqlite3_prepare_v2(handle_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
        if (rc != SQLITE_OK) fail(rc);
        statements_.emplace(sql, statement);
    }
    for (size_t i = 0; i < arguments.size(); ++i) {
        // SQL parameters count from 1, so arguments[0] goes to ?1. An argument beyond the last
        // parameter makes the bind fail, while a parameter left without an argument reads as NULL.
        int index = static_cast<int>(i + 1);
        int rc = std::visit(
            overloaded{[&](std::nullptr_t) { return sqlite3_bind_null(statement, index); },
                       [&](int64_t v) { return sqlite3_bind_int64(statement, index, v); },
                       [&](double v) { return sqlite3_bind_double(statement, index, v); },
                       [&](const std::string& v) {
                           // SQLITE_TRANSIENT has the engine take its own copy, so the binding
                           // does not depend on how long the argument lives.
                           return sqlite3_bind_text64(statement, index, v.data(), v.size(), SQLITE_TRANSIENT,
                                                      SQLITE_UTF8);
                       },
                       [&](const SQLBlob& v) {
                           return sqlite3_bind_blob64(statement, index, v.data(), v.size(), SQLITE_TRANSIENT);
                       }},
            arguments[i]);
        if (rc != SQLITE_OK) {
            // The caller's StatementReset does not exist yet at this point, so the values bound so
            // far are cleared by hand before the statement is used again from the cache.
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
            fail(rc);
        }
    }
    return statement;
}

std::vector<SQLiteRow> SQLiteConnection::rows(const std::string& sql, const std::vector<SQLValue>& arguments) {
    sqlite3_stmt* statement = prepare(sql, arguments);
    StatementReset reset{statement};
    int count = sqlite3_column_count(statement);
    // One list of names is shared by all rows of the result, and it stays alive as long as any of
    // them does.
    auto names = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < count; ++i) names->emplace_back(sqlite3_column_name(statement, i));
    std::vector<SQLiteRow> result;
    for (;;) {
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) fail(rc);
        std::vector<SQLValue> values;
        values.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) values.push_back(readColumn(statement, i));
        result.emplace_back(names, std::move(values));
    }
    return result;
}

void SQLiteConnection::execute(const std::string& sql, const std::vector<SQLValue>& arguments) {
    eachRow(sql, arguments, [](sqlite3_stmt*) {});
}

void SQLiteConnection::executeScript(const std::string& sql) {
    char* message = nullptr;
    // Runs the statements in order and stops at the first that fails; outside a transaction, the
    // ones before it keep their effect. Nothing is cached.
    int rc = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // The message was allocated by the engine, so it is copied and released before the throw.
        std::string text = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        const char* file = sqlite3_db_filename(handle_, "main");
        throw SQLiteError(rc & 0xFF, text, file ? file : "");
    }
}

std::optional<SQLiteRow> SQLiteConnection::row(const std::string& sql, const std::vector<SQLValue>& arguments) {
    // Runs the query to its end and collects all of it, even though one row is returned. A query
    // that can match many rows should carry its own LIMIT.
    auto all = rows(sql, arguments);
    if (all.empty()) return std::nullopt;
    return std::move(all.front());
}

std::vector<SQLValue> SQLiteConnection::column(const std::string& sql, const std::vector<SQLValue>& arguments) {
    std::vector<SQLValue> out;
    for (auto& r : rows(sql, arguments))
        if (r.size() > 0) out.push_back(r[0]);
    return out;
}

std::optional<SQLValue> SQLiteConnection::value(const std::string& sql, const std::vector<SQLValue>& arguments) {
    auto first = row(sql, arguments);
    // An absent result means no row; a row whose first column is NULL gives a present value that
    // holds nullptr.
    if (!first || first->size() == 0) return std::nullopt;
    return (*first)[0];
}

void SQLiteConnection::eachRow(const std::string& sql, const std::vector<SQLValue>& arguments,
                               const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3_stmt* statement = prepare(sql, arguments);
    StatementReset reset{statement};
    for (;;) {
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) return;
        // The exception is built before StatementReset runs, so the message read from the handle
        // is still that of the failed step.
        if (rc != SQLITE_ROW) fail(rc);
        // The callback may read columns but must not step or finalize the statement, nor run the
        // same SQL on this connection, which would fetch this very statement from the cache. If it
        // throws, StatementReset still ends the read.
        row(statement);
    }
}

int64_t SQLiteConnection::changes() const { return sqlite3_changes64(handle_); }
int64_t SQLiteConnection::lastInsertRowID() const { return sqlite3_last_insert_rowid(handle_); }

SQLiteDatabase::SQLiteDatabase(const std::string& path, const SQLiteOptions& options) : path_(path) {
    if (!options.readOnly) {
        // Links are refused before the file is created, so that nothing is made in a folder
        // reached through one.
        refuseLinks(path);
        createPrivately(path);
    }
    // Comes after the creation and right before the engine's open, and applies to databases opened
    // for reading as well.
    refuseOtherKinds(path);
    sqlite3* handle = nullptr;
    int flags = SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_URI;
    flags |= options.readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still leave a handle, which carries the message and has to be closed.
        // The message is copied first, and closing a null handle does nothing.
        std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        sqlite3_close_v2(handle);
        throw SQLiteError(rc & 0xFF, message, path);
    }
    connection_ = std::make_unique<SQLiteConnection>(handle);
    // If a step below throws, ~SQLiteDatabase does not run, so the catch block has to close the
    // handle itself.
    try {
        sqlite3_busy_timeout(handle, static_cast<int>(options.busyTimeout.count()));
        // The engine ignores it for a file that already has pages, and it is fixed once the log is kept.
        if (options.pageSizeOfNewFile)
            connection_->execute("PRAGMA page_size = " + std::to_string(*options.pageSizeOfNewFile));
        // Like the page size, this takes effect only while the database has no tables, so it
        // precedes the statements at open.
        if (options.incrementalVacuumOfNewFile) connection_->execute("PRAGMA auto_vacuum = INCREMENTAL");
        if (options.writeAheadLog) {
            // The engine answers with the mode it is left in, without an error, when it cannot switch.
            auto mode = connection_->value("PRAGMA journal_mode = WAL");
            // A database in memory answers "memory" here, so asking for a write-ahead log on one
            // fails.
            if (!mode || sqlText(*mode) != "wal")
                throw SQLiteError(SQLITE_CANTOPEN, "the database cannot keep a write-ahead log", path);
        }
        // The engine keeps this setting per connection and not in the file, so it is made at each
        // opening.
        if (options.foreignKeys) connection_->execute("PRAGMA foreign_keys = ON");
        for (const auto& statement : options.statementsAtOpen) connection_->executeScript(statement);
    } catch (...) {
        // Finalizes the cached statements first; sqlite3_close_v2 would otherwise keep the
        // connection open until the last of them was gone.
        connection_.reset();
        sqlite3_close_v2(handle);
        throw;
    }
}

SQLiteDatabase::~SQLiteDatabase() {
    // Taken out before the reset, since the connection object is what holds the handle.
    sqlite3* handle = connection_->handle();
    connection_.reset();
    sqlite3_close_v2(handle);
}

void SQLiteDatabase::rollback() noexcept {
    try {
        // Runs while transaction() handles an exception, and also after a COMMIT that failed and
        // may have left the transaction open. An error thrown from here would replace the one the
        // caller needs to see, so it is swallowed.
        connection_->execute("ROLLBACK");
    } catch (...) {
        // The engine may have rolled back on its own already.
    }
}

}  // namespace velloran
