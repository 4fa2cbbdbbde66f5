#include "App/EditorWriteBridge.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include "EditorKit/CaretMessage.h"
#include "EditorKit/EditorRuntime.h"
#include "IPC/IPCFailure.h"
#include "NoteKitCore/Scripting/WriteAtQuit.h"
#include "NoteKitCore/Scripting/WriteRoute.h"
#include "NoteKitCore/Store/NoteResolver.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NoteService/NoteLibrary.h"
#include "NoteService/NoteRendering.h"
#include "Platform/Tasks/Sleep.h"
#include "Platform/Unicode.h"

namespace velloran {

// What the main loop's task hands the waiting thread.
struct EditorWriteResult {
    std::mutex lock;
    std::condition_variable signalled;
    bool done = false;
    std::optional<std::variant<IPCResult, IPCFailure>> value;

    // The first answer is the one: the task's end after its answer changes nothing.
    void deliver(std::optional<std::variant<IPCResult, IPCFailure>> outcome) {
        {
            std::lock_guard held(lock);
            if (done) return;
            value = std::move(outcome);
            done = true;
        }
        signalled.notify_all();
    }
    // The waiting thread looks again at what it waits for (the write was stopped).
    void wake() {
        { std::lock_guard held(lock); }
        signalled.notify_all();
    }
};

// One request: its answer, and how the waiting thread or the quit stops it.
struct EditorWrite {
    EditorWriteResult result;
    InsertStop stop;
};

// The bridge's writes, each from its request's arrival until its task on the main loop has ended.
struct EditorWritesInHand {
    std::mutex lock;
    // Told when a write leaves and at the quit.
    std::condition_variable changed;
    std::vector<std::shared_ptr<EditorWrite>> writes;
    bool stopped = false;
    // Set with `stopped`: by when a write in hand is answered, ended or not.
    Clock::TimePoint answerBy{};
    // Main loop only: a write has the editor.
    bool editorTaken = false;

    void remove(const std::shared_ptr<EditorWrite>& write) {
        {
            std::lock_guard held(lock);
            std::erase(writes, write);
        }
        changed.notify_all();
    }
};

namespace {

constexpr std::string_view incomplete = "交互写入参数不完整。";
// How often a write waiting for the editor looks whether it is free.
constexpr auto freePoll = std::chrono::milliseconds(50);

IPCFailure asFailure(const VelloranError& error) { return {error.code, error.message}; }

IPCFailure stoppedFailure(InsertStop::Reason reason) { return asFailure(InsertStop::error(reason)); }

// A write that comes once the quit has begun: none of it ran.
IPCFailure refusedAtQuit() { return asFailure(VelloranError::writeFailed("Quorvel 正在退出，这次写入没有进行。")); }

// Wakes a waiting thread whenever a clock that jumps (a test's) has moved, so that it looks at its
// deadline again; the system clock never does.
class DeadlineWatch : public Clock::Listener {
public:
    DeadlineWatch(Clock& clock, std::mutex& lock, std::condition_variable& wake) : clock_(clock), lock_(lock), wake_(wake) {
        clock_.addListener(*this);
    }
    ~DeadlineWatch() { clock_.removeListener(*this); }
    DeadlineWatch(const DeadlineWatch&) = delete;
    DeadlineWatch& operator=(const DeadlineWatch&) = delete;

    void clockMoved() override {
        { std::lock_guard held(lock_); }
        wake_.notify_all();
    }

private:
    Clock& clock_;
    std::mutex& lock_;
    std::condition_variable& wake_;
};

}  // namespace

// A write's place, held by its task from the moment it is made: however the task ends, destroyed
// unfinished included, the waiting thread has exactly one answer, the editor is handed on, the
// availability is looked at again and the write leaves the writes in hand. Main loop only.
class WriteTurn {
public:
    WriteTurn(std::weak_ptr<EditorWriteBridge> bridge, std::shared_ptr<EditorRuntime> runtime,
              std::shared_ptr<EditorWritesInHand> inHand, std::shared_ptr<EditorWrite> write)
        : bridge_(std::move(bridge)), runtime_(std::move(runtime)), inHand_(std::move(inHand)), write_(std::move(write)) {}
    WriteTurn(WriteTurn&& other) noexcept
        : bridge_(std::move(other.bridge_)),
          runtime_(std::move(other.runtime_)),
          inHand_(std::move(other.inHand_)),
          write_(std::move(other.write_)),
          tookEditor_(std::exchange(other.tookEditor_, false)) {}
    WriteTurn& operator=(WriteTurn&&) = delete;
    ~WriteTurn() {
        if (!write_) return;
        if (tookEditor_) inHand_->editorTaken = false;
        if (auto bridge = bridge_.lock()) bridge->setAvailable(runtime_->nativeWrites().canWriteNatively());
        write_->result.deliver(std::nullopt);
        inHand_->remove(write_);
    }

    // No other write of ours, no trigger and no feature's insertion may be running.
    bool takeEditor() {
        if (inHand_->editorTaken || runtime_->insertionBusy() || runtime_->isProcessing()) return false;
        inHand_->editorTaken = tookEditor_ = true;
        return true;
    }
    const std::shared_ptr<EditorRuntime>& runtime() const { return runtime_; }
    std::shared_ptr<const InsertStop> stop() const { return {write_, &write_->stop}; }
    void answer(std::variant<IPCResult, IPCFailure> outcome) { write_->result.deliver(std::move(outcome)); }

private:
    std::weak_ptr<EditorWriteBridge> bridge_;
    std::shared_ptr<EditorRuntime> runtime_;
    std::shared_ptr<EditorWritesInHand> inHand_;
    std::shared_ptr<EditorWrite> write_;
    bool tookEditor_ = false;
};

namespace {

bool isBlank(const std::optional<std::string>& text) { return !text || Unicode::trimWhiteSpace(*text).empty(); }

VelloranError invalid(std::string_view message) { return VelloranError::invalidArgument(std::string(message)); }

IPCResult noteResult(const NoteMeta& meta, std::optional<std::string> notice = std::nullopt) {
    IPCResult result;
    result.note = NoteRendering::metadataNote(meta);
    result.notice = std::move(notice);
    return result;
}

// Checks the request's parameters and makes the one editor operation its method names.
Task<IPCResult> handleEditorWrite(std::shared_ptr<EditorRuntime> runtime, IPCMethod method, IPCParams params,
                                  std::shared_ptr<const InsertStop> stop) {
    if (method == IPCMethod::createFromTemplate) {
        // The template is looked up as given: a name of blanks is still a name.
        if (isBlank(params.folder) || !params.templateName || params.templateName->empty())
            throw invalid("请指定文件夹和模板。");
        TemplateValues vars;
        for (const auto& [name, value] : params.vars.value_or(std::map<std::string, std::string>{})) vars.emplace(name, value);
        auto created = co_await runtime->editorTemplates().createFromTemplate(*params.folder, *params.templateName,
                                                                              std::move(vars), stop);
        std::optional<std::string> notice;
        if (created.omittedAttachments > 0) notice = "模板附件未插入，已在原位置添加提示。";
        IPCResult result = noteResult(created.meta, std::move(notice));
        result.note->lossy = std::move(created.lossy);
        co_return result;
    }
    const std::string markdown = params.markdown.value_or("");
    NativeWrites& writes = runtime->nativeWrites();
    if (!params.interactive.value_or(false)) {
        if (method == IPCMethod::upsertSection) {
            if (!params.id || isBlank(params.heading)) throw invalid(incomplete);
            NoteMeta meta = co_await writes.upsertNatively(*params.id, *params.heading, markdown,
                                                           params.expectedModified, stop);
            co_return noteResult(meta);
        }
        if (method == IPCMethod::append) {
            if (!params.id) throw invalid(incomplete);
            NoteMeta meta = co_await writes.appendNatively(*params.id, markdown, params.expectedModified, stop);
            co_return noteResult(meta);
        }
        if (method == IPCMethod::create) {
            if (isBlank(params.folder)) throw invalid("文件夹不能为空。");
            auto created = co_await writes.createNatively(Unicode::trimWhiteSpace(*params.folder), markdown, params.title,
                                                          params.createFolder.value_or(false), stop);
            IPCResult result = noteResult(created.meta, created.notice);
            // The notice says the body went by script after all: the note is marked with that channel.
            if (created.notice) result.note->channel = std::string(toString(WriteChannel::background));
            co_return result;
        }
        throw invalid(incomplete);
    }
    if ((method != IPCMethod::append && method != IPCMethod::upsertSection) || !params.id) throw invalid(incomplete);
    std::string uuid = runtime->editorTemplates().resolveInteractiveNote(*params.id);
    if (isBlank(markdown)) throw invalid("正文不能为空。");
    // An interactive append is the user's "insert here": it goes to the caret, in place of a selection.
    InsertPosition position = CaretPosition{};
    if (method == IPCMethod::upsertSection) {
        if (isBlank(params.heading)) throw invalid("小节标题不能为空。");
        position = ReplaceSectionPosition{*params.heading};
    }
    NoteMeta meta = co_await writes.insertInteractively(uuid, position, markdown, params.expectedModified, stop);
    co_return noteResult(meta);
}

// The note a write stopped at quit was changing, read afresh off the main loop, which is stopping: the
// write's own once it knew it, else the one its request names. None when neither is known or the
// database cannot tell.
std::optional<NoteMeta> noteOfStoppedWrite(const InsertStop& stop, const IPCParams& params) {
    try {
        auto store = std::make_shared<StoreReader>();
        if (auto uuid = stop.note()) return store->metaForUUID(*uuid);
        if (!params.id) return std::nullopt;
        StoreNoteLibrary library(store);
        return NoteResolver::resolve(&library, NoteIdentifier::parse(*params.id));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// What stands of a write the quit stopped, by how far it got, naming its note: the write's text placed is
// a write made (its checks are what the quit cut short); its edits taken back, or none sent, leave the
// note as it was; an edit sent and not known taken back may have left part of it in the note.
IPCResult answerAtQuit(const InsertStop& stop, IPCMethod method, const IPCParams& params) {
    const auto progress = stop.progress();
    const auto note = noteOfStoppedWrite(stop, params);
    if (progress == InsertStop::Progress::placed && note) return noteResult(*note);
    const bool untouched = progress == InsertStop::Progress::untouched || progress == InsertStop::Progress::takenBack;
    if (!note && (method == IPCMethod::create || method == IPCMethod::createFromTemplate))
        throw asFailure(untouched ? WriteAtQuit::notCreated() : WriteAtQuit::maybeCreated(params.folder.value_or("")));
    std::string title = note ? (note->title.empty() ? "无标题" : note->title)
                             : Unicode::trimWhiteSpace(params.id.value_or(""));
    throw asFailure(untouched ? WriteAtQuit::untouched(title) : WriteAtQuit::partly(title));
}

Task<void> carryOut(WriteTurn turn, IPCMethod method, IPCParams params) {
    std::variant<IPCResult, IPCFailure> outcome;
    try {
        while (!turn.takeEditor()) {
            turn.stop()->throwIfStopped();
            co_await sleepFor(freePoll);
        }
        IPCResult result = co_await handleEditorWrite(turn.runtime(), method, params, turn.stop());
        outcome = std::move(result);
    } catch (const VelloranError& error) {
        outcome = asFailure(error);
    } catch (const IPCFailure& failure) {
        outcome = failure;
    } catch (...) {
        outcome = asFailure(VelloranError::writeFailed("写入没有完成，请检查当前笔记。"));
    }
    if (const auto* failure = std::get_if<IPCFailure>(&outcome))
        CaretMessage::logCommandFailure(toString(method), failure->code, failure->message);
    turn.answer(std::move(outcome));
}

// Answers once the user has paused typing in the note the id names, when they type in it, with the
// count of their keys then in `typed`.
Task<void> typingPause(WriteTurn turn, std::string id, std::shared_ptr<int64_t> typed) {
    std::variant<IPCResult, IPCFailure> outcome = IPCResult{};
    try {
        std::string uuid = turn.runtime()->editorTemplates().resolveInteractiveNote(id);
        co_await turn.runtime()->nativeWrites().untilTypingPausesIn(uuid);
    } catch (const VelloranError& error) {
        // A note the id does not name is the write's to report.
        if (error.code == VelloranError::conflict.code) outcome = asFailure(error);
    }
    *typed = turn.runtime()->keys().userInputSerial();
    turn.answer(std::move(outcome));
}

}  // namespace

EditorWriteBridge::EditorWriteBridge(std::shared_ptr<EditorRuntime> runtime, TaskRuntime& tasks)
    : runtime_(std::move(runtime)),
      tasks_(tasks),
      inHand_(std::make_shared<EditorWritesInHand>()),
      scope_(std::make_unique<TaskScope>(tasks)) {}

EditorWriteBridge::~EditorWriteBridge() = default;

IPCResult EditorWriteBridge::run(IPCMethod method, const IPCParams& params, Clock::Duration timeout) {
    return awaitAnswer([method, params](WriteTurn turn) { return carryOut(std::move(turn), method, params); },
                       [method, params](const InsertStop& stop) { return answerAtQuit(stop, method, params); }, timeout);
}

std::optional<int64_t> EditorWriteBridge::untilTypingPauses(const std::string& id) {
    // Written on the main loop before the answer, read here after it.
    auto typed = std::make_shared<int64_t>(0);
    awaitAnswer([id, typed](WriteTurn turn) { return typingPause(std::move(turn), id, typed); },
                [](const InsertStop&) -> IPCResult { throw refusedAtQuit(); }, WriteCoordinator::nativeTimeout);
    return *typed;
}

IPCResult EditorWriteBridge::awaitAnswer(Answering answering, AnsweringAtQuit atQuit, Clock::Duration timeout) {
    // Waiting here would hold the very thread the write needs.
    if (tasks_.loop().isMainThread()) throw IPCFailure(VelloranError::conflict.code, "请从命令行或 MCP 发起交互写入。");
    auto write = std::make_shared<EditorWrite>();
    {
        std::lock_guard held(inHand_->lock);
        if (inHand_->stopped) throw refusedAtQuit();
        inHand_->writes.push_back(write);
    }
    std::weak_ptr<EditorWriteBridge> weak = weak_from_this();
    tasks_.loop().async([weak, inHand = inHand_, write, answering = std::move(answering)] {
        auto self = weak.lock();
        if (!self || !self->scope_) {
            write->result.deliver(std::nullopt);
            return;
        }
        self->scope_->spawn(answering(WriteTurn(weak, self->runtime_, inHand, write)));
    });

    EditorWriteResult& box = write->result;
    Clock& clock = tasks_.clock();
    DeadlineWatch watch(clock, box.lock, box.signalled);
    auto deadline = clock.monotonicNow() + timeout;
    std::unique_lock held(box.lock);
    auto quitting = [&stop = write->stop] { return stop.reason() == InsertStop::Reason::quitting; };
    auto answerBy = [inHand = inHand_] {
        std::lock_guard stopped(inHand->lock);
        return inHand->answerBy;
    };
    while (!box.done && clock.monotonicNow() < deadline) {
        // The quit stopped the write: it ends whole or taken back within the editor's share of the quit,
        // and its answer is awaited that long.
        if (quitting()) deadline = std::min(deadline, answerBy());
        if (clock.monotonicNow() >= deadline) break;
        clock.waitUntil(box.signalled, held, deadline);
    }
    // What the write did so far is known here, and its client is told that, naming its note, unless it
    // has its answer of a write made.
    if (quitting() && !(box.done && box.value && std::holds_alternative<IPCResult>(*box.value))) {
        held.unlock();
        return atQuit(write->stop);
    }
    if (!box.done) {
        held.unlock();
        write->stop.stop(InsertStop::Reason::timedOut);
        throw stoppedFailure(InsertStop::Reason::timedOut);
    }
    if (!box.value) throw unanswered();
    if (const auto* failure = std::get_if<IPCFailure>(&*box.value)) throw *failure;
    return std::get<IPCResult>(*box.value);
}

bool EditorWriteBridge::available() const {
    Clock& clock = tasks_.clock();
    DeadlineWatch watch(clock, inHand_->lock, inHand_->changed);
    const auto deadline = clock.monotonicNow() + WriteCoordinator::nativeTimeout;
    std::unique_lock held(inHand_->lock);
    while (!inHand_->writes.empty() && !inHand_->stopped && clock.monotonicNow() < deadline)
        clock.waitUntil(inHand_->changed, held, deadline);
    if (inHand_->stopped) return false;
    held.unlock();
    return EditorWrites::available();
}

void EditorWriteBridge::refuseIfStopped() const {
    std::lock_guard held(inHand_->lock);
    if (inHand_->stopped) throw refusedAtQuit();
}

void EditorWriteBridge::stopWrites(Clock::TimePoint answerBy) {
    std::vector<std::shared_ptr<EditorWrite>> writes;
    {
        std::lock_guard held(inHand_->lock);
        inHand_->stopped = true;
        inHand_->answerBy = answerBy;
        writes = inHand_->writes;
    }
    inHand_->changed.notify_all();
    // No write in hand starts an edit or places its text from here on; its waiting thread tells its
    // client what became of it.
    for (const auto& write : writes) {
        write->stop.stop(InsertStop::Reason::quitting);
        write->result.wake();
    }
}

void EditorWriteBridge::withdraw() {
    // The tasks hold the runtime: they go first.
    scope_.reset();
    runtime_.reset();
}

}  // namespace velloran
