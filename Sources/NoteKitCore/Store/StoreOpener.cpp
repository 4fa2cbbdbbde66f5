#include "NoteKitCore/Store/StoreOpener.h"

#include <unistd.h>

#include <fmt/format.h>

#include <exception>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/FileContents.h"
#include "Platform/HomeFolder.h"
#include "Platform/SecurityScopedBookmark.h"
#include "Platform/ShownPath.h"
#include "Platform/TemporaryFolder.h"

namespace velloran::StoreOpener {

namespace fs = std::filesystem;

namespace {

// A bookmark holds the path of a folder: far less than this.
constexpr uintmax_t largestBookmark = 64 * 1024;

// The connection, or why the file did not open: absent when that is no more than the file's absence.
std::optional<Opened> openOriginal(const fs::path& path, const std::optional<fs::path>& scoped,
                                   std::exception_ptr* failure = nullptr) {
    try {
        return Opened{makeQueue(path, true), [] {}, scoped, path};
    } catch (const std::exception&) {
        if (failure) *failure = std::current_exception();
        return std::nullopt;
    }
}

// Why SQLite took the file for no database of its own, or for a damaged one; none for any other failure,
// which a private copy may get past (a folder that takes no shared-memory file, a lock held too long).
std::optional<std::string> damage(const std::exception_ptr& failure) {
    if (!failure) return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const SQLiteError& error) {
        if (error.damaged()) return std::string(error.what());
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<Opened> openBookmarked() {
    for (const auto& location : bookmarkURLs()) {
        auto data = FileContents::read(location, largestBookmark);
        if (!data) continue;
        auto folder = SecurityScopedBookmark::resolve(*data);
        if (!folder) continue;
        if (!SecurityScopedBookmark::startAccessing(*folder)) return std::nullopt;
        if (auto opened = openOriginal(*folder / "NoteStore.sqlite", folder)) return opened;
        SecurityScopedBookmark::stopAccessing(*folder);
        return std::nullopt;
    }
    return std::nullopt;
}

// A database that is not there is told apart from one that cannot be read.
bool isAbsent(const fs::path& path) {
    std::error_code error;
    return fs::status(path, error).type() == fs::file_type::not_found;
}

// On Linux there is no Notes app to make one; NotesSim stands in for it.
VelloranError absentDatabase(const fs::path& path) {
    return {"NOT_FOUND", "找不到备忘录数据库 " + path.string() + "。在 Linux 上可以用 notes-sim demo 生成一个演示库。"};
}

}  // namespace

std::array<fs::path, 2> bookmarkURLs() {
    auto support = HomeFolder::supportFolder();
    return {support / "group.com.apple.notes.bookmark", support / "spikes/group.com.apple.notes.bookmark"};
}

std::unique_ptr<SQLiteDatabase> makeQueue(const fs::path& path, bool readonly) {
    if (readonly && isAbsent(path)) throw absentDatabase(path);
    auto queue = std::make_unique<SQLiteDatabase>(
        path.string(), SQLiteOptions{.readOnly = readonly,
                                     .foreignKeys = false,
                                     .busyTimeout = std::chrono::milliseconds(2000),
                                     .statementsAtOpen = {"PRAGMA query_only = ON"}});
    queue->read([](SQLiteConnection& db) { db.rows("SELECT * FROM sqlite_master LIMIT 1"); });
    return queue;
}

Opened open(const fs::path& path) {
    std::exception_ptr failure;
    if (auto opened = openOriginal(path, std::nullopt, &failure)) return std::move(*opened);
    if (auto opened = openBookmarked()) return std::move(*opened);
    if (isAbsent(path)) throw absentDatabase(path);
    // A pipe or a folder of that name is no database, and no access right would open it.
    if (auto file = FileContents::open(path); !file.file && file.refused.unread == FileContents::Unread::notAFile)
        throw VelloranError::readFailed("备忘录数据库" + FileContents::refusal(path, file.refused));
    if (::access(path.c_str(), R_OK) != 0) throw VelloranError::permissionDB;
    // SQLite read the file and found no database of its own, or a damaged one: a copy of it would be no
    // other, and copying a file of gigabytes on every request costs what it cannot mend.
    if (auto why = damage(failure))
        throw VelloranError::readFailed(fmt::format("备忘录数据库“{}”不是完好的 SQLite 数据库（{}），没有读取。",
                                                    shownPath(path), *why));
    return openCopy(path);
}

Opened openCopy(const fs::path& path) {
    // Held for as long as the copy is open: the cleanup owns it.
    auto folder = std::make_shared<RunFolder>(TemporaryFolder::makeRunFolder("velloran-read-"));
    auto copy = folder->path() / path.filename();
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::path source = path.string() + suffix;
        std::error_code error;
        if (!fs::exists(source, error)) continue;
        if (!fs::copy_file(source, copy.string() + suffix, error) || error) throw VelloranError::permissionDB;
    }
    for (bool readonly : {true, false}) {
        try {
            return Opened{makeQueue(copy, readonly), [folder]() mutable { folder.reset(); }, std::nullopt, path, readonly};
        } catch (const std::exception&) {
        }
    }
    throw VelloranError::permissionDB;
}

}  // namespace velloran::StoreOpener
