#include "NoteService/NoteService.h"

#include <algorithm>

#include "IPC/IPC.h"
#include "IPC/IPCFailure.h"
#include "IPC/RequestStop.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteService/StateFiles.h"
#include "Platform/FileIdentity.h"
#include "Platform/Log.h"
#include "Platform/Overloaded.h"
#include "Platform/SQLiteDatabase.h"
#include "Platform/ShownPath.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// Removes trailing notes while the encoded result is over the limit; at least one note stays.
IPCResult limit(IPCResult result) {
    while (result.encodedByteCount() > IPC::bodyLimit && result.notes && result.notes->size() >= 2) {
        result.notes->pop_back();
        result.truncated = true;
        result.notice = std::string(IPC::truncationNotice);
    }
    return result;
}

}  // namespace

NoteService::NoteService(Setup setup)
    : library_(std::move(setup.library)),
      commands_(setup.commands),
      detachedCommands_(std::move(setup.commands)),
      libraryOpener_(std::move(setup.libraryOpener)),
      searchStore_(std::move(setup.search)),
      selection_(std::move(setup.selection)),
      isReadOnly_(std::move(setup.isReadOnly)),
      labEnabled_(std::move(setup.labEnabled)),
      focusedNote_(std::move(setup.focusedNote)),
      updateReadOnly_(std::move(setup.updateReadOnly)),
      llm_(std::move(setup.llm)),
      secrets_(std::move(setup.secrets)),
      completer_(std::move(setup.completer)),
      chatStreamer_(std::move(setup.chatStreamer)),
      automationProbe_(std::move(setup.automationProbe)),
      clock_(*setup.clock),
      stateProblem_(std::move(setup.stateProblem)),
      stateNotices_(std::move(setup.stateNotices)),
      stateFiles_(std::move(setup.stateFiles)) {}

std::optional<std::string> NoteService::stateProblem() const {
    if (stateProblem_) return stateProblem_;
    std::lock_guard guard(damageLock_);
    return stateDamage_;
}

bool NoteService::stateDamaged() const {
    std::lock_guard guard(damageLock_);
    return stateDamage_.has_value();
}

std::optional<std::string> NoteService::stateRefusal() const {
    if (stateProblem_)
        return "Quorvel 的状态库没有打开：" + *stateProblem_ + "。笔记照常读写，搜索和 Skill 要等解决后重启 Quorvel 才能用。";
    std::lock_guard guard(damageLock_);
    if (!stateDamage_) return std::nullopt;
    return "Quorvel 的状态库坏了：" + *stateDamage_ +
           "。笔记照常读写，搜索和 Skill 要等重启 Quorvel 才能再用：那时它会改名留在原处，读得出的模型服务商、助手对话和用量记录放进新建的状态库，搜索索引按备忘录重新建立。";
}

VelloranError NoteService::stateUnavailable() const {
    if (auto refusal = stateRefusal()) return VelloranError::readFailed(*refusal);
    return VelloranError::permissionDB;
}

bool NoteService::noteStateDamage(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const SQLiteError& error) {
        if (!error.damaged() || error.database.empty()) return false;
        std::error_code unknown;
        auto file = std::filesystem::weakly_canonical(error.database, unknown);
        auto state = std::find_if(stateFiles_.begin(), stateFiles_.end(), [&](const std::filesystem::path& state) {
            std::error_code unseen;
            return std::filesystem::weakly_canonical(state, unseen) == file;
        });
        if (state == stateFiles_.end()) return false;
        std::lock_guard guard(damageLock_);
        if (!stateDamage_) {
            stateDamage_ = "“" + shownPath(*state) + "”读出错（" + error.what() + "）";
            Log::error("service", "状态库坏了 path={} reason={}", state->string(), error.what());
            // The next launch sets it aside even when it opens: the damage may lie where an opening does
            // not look.
            StateFiles::markDamaged(*state, error.what());
        }
        return true;
    } catch (...) {
        return false;
    }
}

NoteService::~NoteService() {
    assistantTasks_.stop();
    stopIndexing();
    std::lock_guard guard(watcherLock_);
    watcher_.reset();
}

template <typename Body>
IPCResult NoteService::logged(IPCMethod method, Body&& body) {
    auto fail = [this, method](IPCFailure failure) {
        // A request given up because its client left is no fault of the service. A quit ends every
        // connection too, and the client, still there, hears of the quit.
        if (failure == RequestStop::clientGone() && quitting_.stop_requested()) {
            Log::info("service", "method={} Quorvel 正在退出，请求已停下", toString(method));
            return IPCFailure(failure.code, "Quorvel 正在退出，请求没有做完就停下了。");
        }
        if (failure == RequestStop::clientGone())
            Log::info("service", "method={} 客户端已经断开，请求已停下", toString(method));
        else
            Log::error("service", "method={} code={}", toString(method), failure.code);
        return failure;
    };
    try {
        return body();
    } catch (const IPCFailure& failure) {
        throw fail(failure);
    } catch (const VelloranError& error) {
        throw fail(IPCFailure(error.code, error.message));
    } catch (const std::exception& error) {
        // Damage of the state database is told as such, and leaves it alone from then on.
        if (noteStateDamage(std::current_exception())) {
            auto refused = stateUnavailable();
            throw fail(IPCFailure(refused.code, refused.message));
        }
        // The client reads a fixed sentence; the log keeps what went wrong.
        auto failure = IPCFailure::otherError();
        Log::error("service", "method={} code={} reason={}", toString(method), failure.code,
                   Unicode::abridged(error.what(), 200));
        throw failure;
    } catch (...) {
        throw fail(IPCFailure::otherError());
    }
}

IPCResult NoteService::handle(IPCMethod method, const IPCParams& params) {
    return logged(method, [&] {
        IPCMethods::refuseUnserved(method);
        openLibrary();
        if (IPCMethods::needsNotes(method))
            if (auto missing = missingLibrary()) throw *missing;
        // Skill runs and publishing take the lock only for their own short steps. Every other method is
        // dispatched under it, and dispatch has a case for each.
        if (method == IPCMethod::runSkill) return limit(runSkill(params));
        if (method == IPCMethod::publish) return limit(publishNote(params, std::nullopt));
        auto dispatched = [&] {
            std::lock_guard guard(lock_);
            // Requests wait here one behind the other: one whose client left meanwhile is not worked for.
            RequestStop::check();
            return dispatch(method, params);
        }();
        // Decoding, rendering and cutting to size need nothing the lock guards: the next request goes ahead
        // meanwhile.
        return limit(std::visit(overloaded{[](IPCResult& result) { return std::move(result); },
                                           [](NoteRendering::ReadNotes& read) {
                                               return NoteRendering::rendered(std::move(read));
                                           },
                                           [](Unlocked& rest) { return rest(); }},
                                dispatched));
    });
}

std::shared_ptr<NoteLibrary> NoteService::library() const {
    std::lock_guard guard(accessLock_);
    return library_;
}

std::shared_ptr<NoteLibrary> NoteService::libraryOrFail() const {
    std::lock_guard guard(accessLock_);
    if (!library_) throw libraryFailure_.value_or(VelloranError::permissionDB);
    return library_;
}

std::optional<VelloranError> NoteService::missingLibrary() const {
    std::lock_guard guard(accessLock_);
    if (library_ || !libraryFailure_ || libraryFailure_->code != "NOT_FOUND") return std::nullopt;
    return libraryFailure_;
}

void NoteService::requireLibrary() {
    openLibrary();
    try {
        libraryOrFail();
    } catch (const VelloranError& error) {
        throw IPCFailure(error.code, error.message);
    }
}

std::shared_ptr<NoteCommands> NoteService::commands() const {
    std::lock_guard guard(accessLock_);
    return commands_;
}

bool NoteService::tryOpeningLibrary() {
    if (!libraryOpener_ || library()) return false;
    std::lock_guard opening(openingLock_);
    if (library()) return false;
    NotesAccess access;
    // Taken before the opening: a file that takes the place meanwhile shows as another at the next check.
    auto file = FileIdentity::of(libraryOpener_->databaseURL);
    try {
        access = libraryOpener_->open();
    } catch (const VelloranError& error) {
        std::lock_guard guard(accessLock_);
        libraryFailure_ = error;
        return false;
    } catch (const std::exception&) {
        std::lock_guard guard(accessLock_);
        libraryFailure_ = VelloranError::permissionDB;
        return false;
    }
    {
        std::lock_guard guard(accessLock_);
        library_ = std::move(access.library);
        libraryFile_ = file;
        if (access.commands) commands_ = std::move(access.commands);
        libraryFailure_.reset();
    }
    Log::info("service", "备忘录数据库已打开 path={}", libraryOpener_->databaseURL.string());
    return true;
}

bool NoteService::dropReplacedLibrary() {
    if (!libraryOpener_) return false;
    std::lock_guard opening(openingLock_);
    auto file = FileIdentity::of(libraryOpener_->databaseURL);
    {
        std::lock_guard guard(accessLock_);
        if (!library_ || file == libraryFile_) return false;
        library_.reset();
        libraryFile_.reset();
        // The writer's read-back would look in the old file too.
        commands_ = detachedCommands_;
    }
    ++libraryReplacements_;
    indexOfReplacedLibrary_ = true;
    {
        // The library that opens in its place gets the built-in skills' notes as the launch gave them.
        std::lock_guard guard(skillsLock_);
        if (skillsSetUp_) skillsAwaitLibrary_ = true;
    }
    Log::info("service", "备忘录数据库已被删除或替换 path={}", libraryOpener_->databaseURL.string());
    return true;
}

bool NoteService::databaseReadableNow() {
    // Without one there is nothing to let go of, and no wait behind an opening under way.
    if (!library()) return false;
    dropReplacedLibrary();
    return databaseReadable();
}

bool NoteService::indexHoldsReplacedLibrary() const { return indexedReplacements_ != libraryReplacements_; }

void NoteService::openLibrary() {
    dropReplacedLibrary();
    if (!tryOpeningLibrary()) return;
    // Whichever of this and startAutomation() comes second schedules the synchronisation.
    unsynchronisedLibrary_ = true;
    if (automating_ && unsynchronisedLibrary_.exchange(false)) scheduleIndexSync();
    // Queued after that synchronisation: the skills' notes are written into a library the index holds.
    std::lock_guard guard(skillsLock_);
    if (std::exchange(skillsAwaitLibrary_, false))
        indexQueue_.async([this] {
            if (!stopping_) setUpSkills();
        });
}

}  // namespace velloran
