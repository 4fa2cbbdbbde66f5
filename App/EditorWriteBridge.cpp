#include "App/EditorWriteBridge.h"

#include <condition_variable>
#include <mutex>
#include <variant>

#include "EditorKit/EditorRuntime.h"
#include "IPC/IPCFailure.h"
#include "NoteService/NoteRendering.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

constexpr std::string_view incomplete = "交互写入参数不完整。";

// What the main loop's task hands the waiting thread.
struct EditorWriteResult {
    std::mutex lock;
    std::condition_variable signalled;
    bool done = false;
    std::optional<std::variant<IPCResult, IPCFailure>> value;

    void deliver(std::optional<std::variant<IPCResult, IPCFailure>> outcome) {
        {
            std::lock_guard held(lock);
            value = std::move(outcome);
            done = true;
        }
        signalled.notify_all();
    }

    // A task destroyed before it delivered (the editor withdrawn) still answers its caller.
    void deliverIfNone() {
        {
            std::lock_guard held(lock);
            if (done) return;
            done = true;
        }
        signalled.notify_all();
    }
};

// Wakes the waiting thread whenever a clock that jumps (a test's) has moved, so that it looks at its
// deadline again; the system clock never does.
class DeadlineWatch : public Clock::Listener {
public:
    DeadlineWatch(Clock& clock, EditorWriteResult& box) : clock_(clock), box_(box) { clock_.addListener(*this); }
    ~DeadlineWatch() { clock_.removeListener(*this); }
    DeadlineWatch(const DeadlineWatch&) = delete;
    DeadlineWatch& operator=(const DeadlineWatch&) = delete;

    void clockMoved() override {
        { std::lock_guard held(box_.lock); }
        box_.signalled.notify_all();
    }

private:
    Clock& clock_;
    EditorWriteResult& box_;
};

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
        auto created = co_await runtime->createFromTemplate(*params.folder, *params.templateName, std::move(vars), stop);
        std::optional<std::string> notice;
        if (created.omittedAttachments > 0) notice = "模板附件未插入，已在原位置添加提示。";
        co_return noteResult(created.meta, std::move(notice));
    }
    const std::string markdown = params.markdown.value_or("");
    if (!params.interactive.value_or(false)) {
        if (method == IPCMethod::upsertSection) {
            if (!params.id || isBlank(params.heading)) throw invalid(incomplete);
            NoteMeta meta = co_await runtime->upsertNatively(*params.id, *params.heading, markdown,
                                                             params.expectedModified, stop);
            co_return noteResult(meta);
        }
        if (method == IPCMethod::append) {
            if (!params.id) throw invalid(incomplete);
            NoteMeta meta = co_await runtime->appendNatively(*params.id, markdown, params.expectedModified, stop);
            co_return noteResult(meta);
        }
        if (method == IPCMethod::create) {
            if (isBlank(params.folder)) throw invalid("文件夹不能为空。");
            auto created = co_await runtime->createNatively(Unicode::trimWhiteSpace(*params.folder), markdown, params.title,
                                                            params.createFolder.value_or(false), stop);
            co_return noteResult(created.meta, created.notice);
        }
        throw invalid(incomplete);
    }
    if ((method != IPCMethod::append && method != IPCMethod::upsertSection) || !params.id) throw invalid(incomplete);
    std::string uuid = runtime->resolveInteractiveNote(*params.id);
    if (isBlank(markdown)) throw invalid("正文不能为空。");
    // An interactive append is the user's "insert here": it goes to the caret, in place of a selection.
    InsertPosition position = CaretPosition{};
    if (method == IPCMethod::upsertSection) {
        if (isBlank(params.heading)) throw invalid("小节标题不能为空。");
        position = ReplaceSectionPosition{*params.heading};
    }
    NoteMeta meta = co_await runtime->insertInteractively(uuid, position, markdown, params.expectedModified, stop);
    co_return noteResult(meta);
}

Task<void> carryOut(std::shared_ptr<EditorRuntime> runtime, std::shared_ptr<EditorWriteResult> box, IPCMethod method,
                    IPCParams params, std::shared_ptr<const InsertStop> stop) {
    struct Unanswered {
        std::shared_ptr<EditorWriteResult> box;
        ~Unanswered() { box->deliverIfNone(); }
    } unanswered{box};
    std::variant<IPCResult, IPCFailure> outcome;
    try {
        IPCResult result = co_await handleEditorWrite(runtime, method, params, stop);
        outcome = std::move(result);
    } catch (const VelloranError& error) {
        outcome = IPCFailure(error.code, error.message);
    } catch (const IPCFailure& failure) {
        outcome = failure;
    } catch (...) {
        outcome = IPCFailure("WRITE_FAILED", "写入没有完成，请检查当前笔记。");
    }
    box->deliver(std::move(outcome));
}

}  // namespace

EditorWriteBridge::EditorWriteBridge(std::shared_ptr<EditorRuntime> runtime, TaskRuntime& tasks)
    : runtime_(std::move(runtime)), tasks_(tasks), scope_(std::make_unique<TaskScope>(tasks)) {}

EditorWriteBridge::~EditorWriteBridge() = default;

IPCResult EditorWriteBridge::run(IPCMethod method, const IPCParams& params, double timeout) {
    // Waiting here would hold the very thread the write needs.
    if (tasks_.loop().isMainThread()) throw IPCFailure("CONFLICT", "请从命令行或 MCP 发起交互写入。");
    auto box = std::make_shared<EditorWriteResult>();
    auto stop = std::make_shared<InsertStop>();
    std::weak_ptr<EditorWriteBridge> weak = weak_from_this();
    tasks_.loop().async([weak, box, method, params, stop] {
        auto self = weak.lock();
        if (!self || !self->scope_) {
            box->deliver(std::nullopt);
            return;
        }
        self->scope_->spawn(carryOut(self->runtime_, box, method, params, stop));
    });

    Clock& clock = tasks_.clock();
    DeadlineWatch watch(clock, *box);
    const auto deadline = clock.monotonicNow() + Clock::seconds(timeout);
    std::unique_lock held(box->lock);
    while (!box->done && clock.monotonicNow() < deadline) clock.waitUntil(box->signalled, held, deadline);
    if (!box->done) {
        held.unlock();
        stop->stop(InsertStop::Reason::timedOut);
        throw IPCFailure("WRITE_FAILED", std::string(InsertStop::timedOutMessage));
    }
    if (!box->value) throw IPCFailure("WRITE_FAILED", "写入没有返回结果。");
    if (const auto* failure = std::get_if<IPCFailure>(&*box->value)) throw *failure;
    return std::get<IPCResult>(*box->value);
}

void EditorWriteBridge::withdraw() {
    // The tasks hold the runtime: they go first.
    scope_.reset();
    runtime_.reset();
}

}  // namespace velloran
