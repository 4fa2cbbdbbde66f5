#include "NoteService/StateFiles.h"

#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "Platform/AtomicFile.h"
#include "Platform/FileContents.h"
#include "Platform/Log.h"
#include "Platform/SetAside.h"
#include "Platform/ShownPath.h"
#include "Platform/SQLiteDatabase.h"

namespace velloran::StateFiles {

namespace fs = std::filesystem;

namespace {

// The files the engine keeps beside a database, which go where it goes.
constexpr const char* companions[] = {"-wal", "-shm", "-journal"};

// Each setting aside makes room for one more try; a few are all one opening can need (an odd file at
// each of the names, then the damage of the file itself).
constexpr int mostTries = 8;

// Whether the disk the state database is on has too little room for the engine to open a database, which
// then says only "disk I/O error" (it cannot make its shared-memory file). A folder not made yet is on the
// disk of the nearest one that is.
bool onFullDisk(const fs::path& file, const RoomOnDisk& roomOnDisk) {
    // The engine needs room for its log and shared memory to open.
    constexpr uintmax_t roomToOpen = 1024 * 1024;
    auto folder = file.parent_path();
    std::error_code unknown;
    while (folder.has_relative_path() && !fs::exists(folder, unknown)) folder = folder.parent_path();
    return roomOnDisk(folder) < roomToOpen;
}

// The file standing where a folder on the way to `folder` goes, as a clause; none when there is none.
std::optional<std::string> notAFolder(const fs::path& folder) {
    std::error_code unknown;
    for (auto at = folder; at.has_relative_path(); at = at.parent_path()) {
        if (!fs::exists(at, unknown)) continue;
        if (fs::is_directory(at, unknown)) return std::nullopt;
        return fmt::format("“{}”是一个文件，不是文件夹", shownPath(at));
    }
    return std::nullopt;
}

// Why the user may not write at `path`, as a clause; none when they may.
std::optional<std::string> refused(const fs::path& path) {
    if (::access(path.c_str(), W_OK) == 0 || errno == ENOENT) return std::nullopt;
    if (errno == EROFS) return fmt::format("“{}”所在的磁盘是只读的", shownPath(path));
    if (errno == EACCES || errno == EPERM) return fmt::format("没有权限写入“{}”", shownPath(path));
    return std::nullopt;
}

// The mark beside a state database found damaged while in use; it holds the engine's words for the damage.
fs::path damageMark(const fs::path& file) {
    auto mark = file;
    mark += ".damaged";
    return mark;
}

// Found damaged while in use and marked so: the engine's words for the damage.
std::optional<std::string> markedDamage(const fs::path& file) {
    constexpr uintmax_t largestMark = 4096;
    return FileContents::read(damageMark(file), largestMark, FileContents::Links::refuse);
}

// What the user hears of the user's own state taken over from the file set aside.
std::string keptSentence(const LLMState::TakenIn& taken) {
    if (taken.providers + taken.messages + taken.usage == 0)
        return taken.whole ? "旧的状态库里没有模型服务商、助手对话和用量记录。"
                           : "旧的状态库里的模型服务商、助手对话和用量记录读不出来，都从头开始；它们原样留在旧文件里。";
    return fmt::format("从旧的状态库里读出了 {} 个模型服务商、{} 条助手消息和 {} 条用量记录，放进了新的状态库{}",
                       taken.providers, taken.messages, taken.usage, taken.whole ? "。" : "；读不出的留在旧文件里。");
}

// Why the state database `file` cannot be used after `failure`: why nothing can be written there, else
// the engine's words.
std::string cause(const fs::path& file, const std::exception& failure, const RoomOnDisk& roomOnDisk) {
    if (auto why = unwritable(file, roomOnDisk)) return *why;
    return fmt::format("“{}”打不开（{}）", shownPath(file), failure.what());
}

}  // namespace

void markDamaged(const fs::path& file, const std::string& reason) {
    try {
        AtomicFile::write(damageMark(file), reason);
    } catch (const std::exception& error) {
        Log::error("service", "状态库损坏的记号没有写下 path={} reason={}", file.string(), error.what());
    }
}

std::optional<std::string> unwritable(const fs::path& file, const RoomOnDisk& roomOnDisk) {
    if (auto why = notAFolder(file.parent_path())) return why;
    if (onFullDisk(file, roomOnDisk)) return fmt::format("“{}”所在的磁盘已满", shownPath(file.parent_path()));
    if (auto why = refused(file.parent_path())) return why;
    return refused(file);
}

Opened open(const fs::path& indexFile, const fs::path& stateFile, const RoomOnDisk& roomOnDisk) {
    Opened opened;
    // The state file set aside as damaged, whose user state the new one takes over.
    std::optional<fs::path> damagedState;
    // Which of the two files is made anew.
    bool newIndex = false, newState = false;
    auto madeAnew = [&](const fs::path& file) {
        newIndex = newIndex || file == indexFile;
        newState = newState || file == stateFile;
    };
    auto setDamagedAside = [&](const fs::path& file, const std::string& reason) {
        auto aside = setAside(file, companions);
        if (file == stateFile) damagedState = aside;
        madeAnew(file);
        opened.told.push_back(
            fmt::format("Quorvel 的状态库“{}”坏了（{}），已改名为“{}”留在同一个文件夹里，另建了一个新的。", shownPath(file),
                        reason, aside.filename().string()));
        Log::error("service", "状态库坏了，已放在一旁 path={} aside={} reason={}", file.string(), aside.string(),
                   reason);
    };
    // Found damaged while in use: it may open, and be damaged where the opening does not look.
    for (const auto& file : {indexFile, stateFile}) {
        auto reason = markedDamage(file);
        if (!reason) continue;
        try {
            if (fs::exists(fs::symlink_status(file))) setDamagedAside(file, *reason);
            fs::remove(damageMark(file));
        } catch (const std::exception& error) {
            opened.problem = cause(file, error, roomOnDisk);
            return opened;
        }
    }
    for (int tries = 0; tries < mostTries; ++tries) {
        const fs::path* failing = &indexFile;
        try {
            auto index = std::make_shared<SearchIndex>(indexFile);
            failing = &stateFile;
            auto llm = std::make_shared<LLMState>(stateFile);
            opened.index = std::move(index);
            opened.llm = std::move(llm);
            if (damagedState) opened.told.push_back(keptSentence(opened.llm->takeIn(*damagedState)));
            if (newIndex && newState) opened.told.push_back("搜索索引按备忘录重新建立，Skill 从 Skills 笔记重新读取。");
            if (newIndex && !newState) opened.told.push_back("搜索索引按备忘录重新建立。");
            if (newState && !newIndex) opened.told.push_back("Skill 从 Skills 笔记重新读取。");
            return opened;
        } catch (const SQLiteError& error) {
            try {
                if (!error.inTheWay.empty()) {
                    // Not a file of the database's: it holds nothing of the user's state. One at the
                    // database's own name takes the files the engine kept beside it along.
                    bool database = error.inTheWay == failing->string();
                    auto aside = database ? setAside(error.inTheWay, companions) : setAside(error.inTheWay);
                    if (database) madeAnew(*failing);
                    opened.told.push_back(fmt::format("Quorvel 的状态库打开时，“{}”{}，已改名为“{}”放在一旁。",
                                                      shownPath(error.inTheWay),
                                                      FileContents::reason(aside, {FileContents::Unread::notAFile}),
                                                      aside.filename().string()));
                    Log::error("service", "状态库的文件不是普通文件，已放在一旁 path={} aside={}", error.inTheWay,
                               aside.string());
                    continue;
                }
                if (error.damaged()) {
                    setDamagedAside(*failing, error.what());
                    continue;
                }
                opened.problem = cause(*failing, error, roomOnDisk);
            } catch (const std::exception& setAsideFailure) {
                opened.problem = cause(*failing, setAsideFailure, roomOnDisk);
            }
            Log::error("service", "状态库没有打开：{}（{}）", *opened.problem, error.what());
            break;
        } catch (const std::exception& error) {
            opened.problem = cause(*failing, error, roomOnDisk);
            Log::error("service", "状态库没有打开：{}（{}）", *opened.problem, error.what());
            break;
        }
    }
    if (!opened.problem) opened.problem = fmt::format("“{}”一再打不开", shownPath(stateFile));
    // Neither, so that nothing is half there: searches and skills say why alike.
    opened.index.reset();
    opened.llm.reset();
    return opened;
}

}  // namespace velloran::StateFiles
