#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct fts5_api;
struct Fts5Tokenizer;

namespace velloran {

using SQLBlob = std::vector<uint8_t>;
using SQLValue = std::variant<std::nullptr_t, int64_t, double, std::string, SQLBlob>;

// A failure of the database engine, passed on unchanged by the layers above.
class SQLiteError : public std::runtime_error {
public:
    SQLiteError(int code, const std::string& message, std::string database = {}, std::string inTheWay = {})
        : std::runtime_error(message), code(code), database(std::move(database)), inTheWay(std::move(inTheWay)) {}
    int code;  // the engine's primary result code
    // The file of the connection that failed, as it was opened; empty when not known.
    std::string database;
    // What stood at the name of the database or of a file the engine keeps beside it, so that it was not
    // opened: no regular file, or a link where none may be. Empty for every other failure.
    std::string inTheWay;
    // The file system had no room for what the engine had to write.
    bool diskFull() const;
    // The engine found no database of its own in the file, or a damaged one.
    bool damaged() const;
};

struct SQLiteOptions {
    bool readOnly = false;
    bool foreignKeys = false;
    // Two connections share "state.sqlite"; a writer waits for the other's lock rather than fail.
    std::chrono::milliseconds busyTimeout{5000};
    // Keeps the file in write-ahead-log mode, where connections that only read see the last committed
    // state and never wait for a writer. Opening fails when the file cannot be switched.
    bool writeAheadLog = false;
    // The page size a file made by this opening gets; a file that exists keeps its own.
    std::optional<int> pageSizeOfNewFile;
    // A file made by this opening keeps what it needs to give free pages back to the file system on
    // request (`PRAGMA incremental_vacuum`); a file that exists keeps its own way.
    bool incrementalVacuumOfNewFile = false;
    std::vector<std::string> statementsAtOpen;
};

class SQLiteRow {
public:
    SQLiteRow(std::shared_ptr<const std::vector<std::string>> columns, std::vector<SQLValue> values)
        : columns_(std::move(columns)), values_(std::move(values)) {}

    size_t size() const { return values_.size(); }
    const std::vector<std::string>& columnNames() const { return *columns_; }
    const SQLValue& operator[](size_t index) const { return values_.at(index); }
    // Throws std::out_of_range for a column the row does not have.
    const SQLValue& operator[](std::string_view column) const;
    bool has(std::string_view column) const;

    bool isNull(size_t index) const;
    int64_t int64(size_t index) const;    // NULL reads as 0
    double real(size_t index) const;      // NULL reads as 0
    std::string text(size_t index) const;  // NULL reads as ""
    SQLBlob blob(size_t index) const;     // NULL reads as empty
    std::optional<int64_t> optionalInt64(size_t index) const;
    std::optional<std::string> optionalText(size_t index) const;

private:
    std::shared_ptr<const std::vector<std::string>> columns_;
    std::vector<SQLValue> values_;
};

int64_t sqlInt64(const SQLValue& value);
double sqlReal(const SQLValue& value);
std::string sqlText(const SQLValue& value);
bool sqlIsNull(const SQLValue& value);

// Quotes a name for use as an SQL identifier ("a""b").
std::string sqlQuoteIdentifier(std::string_view name);
// The connection's full-text (FTS5) interface, for registering tokenizers and ranking functions.
// Throws SQLiteError when the engine has none.
fts5_api* sqliteFullTextAPI(sqlite3* db);

// A tokenizer that keeps no state and takes no options, as FTS5 calls it: (instance, context, flags,
// text, size, emit), emit being (context, flags, token, size, start, end).
using SQLiteTokenize = int (*)(Fts5Tokenizer*, void*, int, const char*, int,
                               int (*)(void*, int, const char*, int, int, int));
// Makes such a tokenizer known to the connection's FTS5 under the name. Throws SQLiteError.
void registerStatelessTokenizer(sqlite3* db, const std::string& name, SQLiteTokenize tokenize);

// The statements of one connection; handed to read and write blocks.
class SQLiteConnection {
public:
    explicit SQLiteConnection(sqlite3* handle) : handle_(handle) {}
    ~SQLiteConnection();
    SQLiteConnection(const SQLiteConnection&) = delete;
    SQLiteConnection& operator=(const SQLiteConnection&) = delete;

    void execute(const std::string& sql, const std::vector<SQLValue>& arguments = {});
    // Runs several statements without arguments (schema scripts).
    void executeScript(const std::string& sql);
    std::vector<SQLiteRow> rows(const std::string& sql, const std::vector<SQLValue>& arguments = {});
    std::optional<SQLiteRow> row(const std::string& sql, const std::vector<SQLValue>& arguments = {});
    // The first column of every row.
    std::vector<SQLValue> column(const std::string& sql, const std::vector<SQLValue>& arguments = {});
    // The first column of the first row; absent when there is no row.
    std::optional<SQLValue> value(const std::string& sql, const std::vector<SQLValue>& arguments = {});
    // Hands each row over as the statement standing on it, without collecting the rows, for results too
    // many to copy.
    void eachRow(const std::string& sql, const std::vector<SQLValue>& arguments,
                 const std::function<void(sqlite3_stmt*)>& row);
    int64_t changes() const;
    int64_t lastInsertRowID() const;

    sqlite3* handle() const { return handle_; }

private:
    sqlite3_stmt* prepare(const std::string& sql, const std::vector<SQLValue>& arguments);
    [[noreturn]] void fail(int code) const;

    sqlite3* handle_;
    std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
};

// One serialised connection to a database file. Read blocks and write blocks run one at a time; a
// write block runs inside one IMMEDIATE transaction, rolled back when the block throws.
class SQLiteDatabase {
public:
    // What the engine appends to a database's name for the files it keeps beside it, the database's own
    // name first.
    static constexpr const char* fileSuffixes[] = {"", "-wal", "-shm", "-journal"};

    SQLiteDatabase(const std::string& path, const SQLiteOptions& options = {});
    ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    const std::string& path() const { return path_; }

    // A read block runs inside its own transaction, so all it reads comes from one state of the file
    // while other processes keep writing.
    template <typename F>
    auto read(F&& block) -> decltype(block(std::declval<SQLiteConnection&>())) {
        std::lock_guard lock(mutex_);
        return transaction("BEGIN", block);
    }

    template <typename F>
    auto write(F&& block) -> decltype(block(std::declval<SQLiteConnection&>())) {
        std::lock_guard lock(mutex_);
        return transaction("BEGIN IMMEDIATE", block);
    }

    // Runs statements that cannot run inside a transaction (VACUUM), one at a time with the blocks.
    void executeOutsideTransaction(const std::string& sql) {
        std::lock_guard lock(mutex_);
        connection_->executeScript(sql);
    }

private:
    template <typename F>
    auto transaction(const char* begin, F& block) -> decltype(block(std::declval<SQLiteConnection&>())) {
        connection_->execute(begin);
        try {
            if constexpr (std::is_void_v<decltype(block(*connection_))>) {
                block(*connection_);
                connection_->execute("COMMIT");
            } else {
                auto result = block(*connection_);
                connection_->execute("COMMIT");
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    void rollback() noexcept;

    std::string path_;
    std::mutex mutex_;
    std::unique_ptr<SQLiteConnection> connection_;
};

}  // namespace velloran
