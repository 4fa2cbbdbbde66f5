// Writes for socket clients through the open Notes editor, and their fallback to a script write.
#include <algorithm>
#include <chrono>

#include "EditorKit/EditorLibrary.h"
#include "EditorKit/EditorRuntime.h"
#include "NoteKitCore/Writing/ScriptWriter.h"
#include "Platform/Log.h"
#include "Platform/Tasks/Detached.h"
#include "Platform/Tasks/Sleep.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// How long Notes may take to show a note opened by its link with the body focused, how often we look,
// and when and how often the body is clicked meanwhile.
constexpr auto presentTimeout = std::chrono::seconds(6);
constexpr auto presentPoll = std::chrono::milliseconds(150);
constexpr auto firstClickAfter = std::chrono::milliseconds(600);
constexpr auto clickInterval = std::chrono::milliseconds(1500);
constexpr auto userActivity = std::chrono::seconds(300);

const VelloranError notPresented = VelloranError::accessibilityFailed("没能在备忘录里打开并聚焦这条笔记。");

void throwIfGivenUp(const std::shared_ptr<const InsertStop>& stop) {
    if (stop) stop->throwIfStopped();
}

// A link with blanks or control characters in it names no address.
bool formsURL(std::string_view link) {
    return std::none_of(link.begin(), link.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// The title line of a new note's Markdown (its first "# " line, else its first line) and the rest.
std::pair<std::string, std::string> splitTitleLine(const std::string& markdown) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        auto end = markdown.find('\n', start);
        lines.push_back(markdown.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    auto title = std::find_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("# "); });
    if (title == lines.end()) title = lines.begin();
    std::string titleLine = *title;
    lines.erase(title);
    std::string body;
    for (size_t i = 0; i < lines.size(); ++i) body += (i ? "\n" : "") + lines[i];
    return {titleLine, Unicode::trimWhiteSpace(body)};
}

std::string fallbackNotice(const std::string& reason) {
    return "没能在备忘录里原位插入（" + reason + "），已改用后台写入，部分格式在 iPhone 上可能显示不正常。";
}

}  // namespace

class EditorRuntime::EditorWriteScope {
public:
    explicit EditorWriteScope(EditorRuntime& runtime) : runtime_(runtime), alive_(runtime.self_) {
        if (runtime.insertionBusy_ || runtime.processing_) throw VelloranError::conflict;
        runtime.insertionBusy_ = true;
        runtime.closeSlash();
        if (!runtime.keys_.isStarted()) {
            // Without the tap the inserter cannot tell the user's typing from its own.
            if (!runtime.keys_.start()) {
                runtime.insertionBusy_ = false;
                throw VelloranError::editorUnavailable;
            }
            startedTap_ = true;
        }
        held_ = runtime.keys_.hold();
    }
    ~EditorWriteScope() {
        if (alive_.expired()) return;
        if (startedTap_) runtime_.keys_.stop();
        runtime_.insertionBusy_ = false;
        runtime_.adoptEditorSnapshot();
    }
    EditorWriteScope(const EditorWriteScope&) = delete;
    EditorWriteScope& operator=(const EditorWriteScope&) = delete;

private:
    EditorRuntime& runtime_;
    std::weak_ptr<EditorRuntime*> alive_;
    bool startedTap_ = false;
    KeyMonitor::Hold held_;
};

bool EditorRuntime::canWriteNatively() const {
    if (!settings_->enabled() || settings_->paused() || insertionBusy_ || processing_) return false;
    auto granted = surroundings_.desktop.permissions->states();
    return granted.accessibilityTrusted && granted.canPostEvents && granted.canListenToEvents &&
           std::chrono::duration<double>(granted.secondsSinceLastInputEvent) < userActivity;
}

SafeInserter& EditorRuntime::inserter() {
    if (!inserter_) {
        std::weak_ptr<EditorRuntime*> weak = self_;
        inserter_ = std::make_unique<SafeInserter>(
            actions_, panels_,
            [weak] {
                auto self = weak.lock();
                return self ? (*self)->keys_.userInputSerial() : int64_t{0};
            },
            [weak] {
                auto self = weak.lock();
                return self && (*self)->keys_.isStarted();
            });
    }
    return *inserter_;
}

std::optional<RunningApplication> EditorRuntime::frontmostBeforeWrite() const {
    return surroundings_.desktop.workspace->frontmostApplication();
}

void EditorRuntime::returnFocus(const std::optional<RunningApplication>& before) const {
    // An application that has quit cannot be activated; the workspace says so and nothing happens.
    if (before && before->bundleIdentifier != NotesFocus::bundleID) surroundings_.desktop.workspace->activate(*before);
}

template <typename T>
Task<T> EditorRuntime::returningFocus(Task<T> operation) {
    auto before = frontmostBeforeWrite();
    std::optional<T> value;
    std::exception_ptr failure;
    try {
        value.emplace(co_await std::move(operation));
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    returnFocus(before);
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*value);
}

Task<void> EditorRuntime::presentForWriting(std::string uuid, std::shared_ptr<const InsertStop> stop) {
    // Why the note is not shown yet, and whether the last try clicked into its body: said when we give up.
    std::string unshown;
    bool clicked = false;
    auto shown = [this, &uuid, &unshown] {
        try {
            actions_.notesAX().capture(uuid);
            return true;
        } catch (const std::exception& error) {
            unshown = error.what();
            return false;
        }
    };
    if (shown()) co_return;
    std::string link = NoteRef{.uuid = uuid}.notesURL();
    if (!formsURL(link)) throw VelloranError::conflict;
    auto& workspace = *surroundings_.desktop.workspace;
    workspace.open(link);
    auto& clock = surroundings_.tasks.clock();
    const auto start = clock.monotonicNow();
    std::optional<Clock::TimePoint> lastClick;
    while (clock.monotonicNow() - start < presentTimeout) {
        co_await sleepFor(presentPoll);
        throwIfGivenUp(stop);
        if (shown()) co_return;
        const auto now = clock.monotonicNow();
        if (NotesFocus::pid(workspace) && now - start > firstClickAfter && (!lastClick || now - *lastClick > clickInterval)) {
            clicked = actions_.notesAX().focusBody(uuid);
            lastClick = now;
        }
    }
    Log::error("editor", "笔记没能打开以写入 clicked={} reason={}", clicked, unshown);
    throw notPresented;
}

Task<NoteMeta> EditorRuntime::nativeAppend(std::string uuid, std::string markdown,
                                           std::optional<Date> expectedModified,
                                           std::shared_ptr<const InsertStop> stop) {
    // Named before the co_await: GCC 12 destroys an aggregate made inside one twice.
    InsertPosition position = EndPosition{};
    co_return co_await insertInteractively(uuid, std::move(position), markdown, expectedModified, stop);
}

Task<NoteMeta> EditorRuntime::nativeUpsert(std::string uuid, std::string heading, std::string markdown,
                                           std::optional<Date> expectedModified,
                                           std::shared_ptr<const InsertStop> stop) {
    // Named before the co_await: GCC 12 destroys an aggregate made inside one twice.
    InsertPosition position = ReplaceSectionPosition{heading};
    co_return co_await insertInteractively(uuid, std::move(position), markdown, expectedModified, stop);
}

Task<void> EditorRuntime::presentOrUnavailable(std::string uuid, std::shared_ptr<const InsertStop> stop) {
    try {
        co_await presentForWriting(uuid, stop);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& error) {
        // The caller may write by another way; the reason stays in the log.
        Log::error("editor", "原生写入不可用 reason={}", error.what());
        throw VelloranError::editorUnavailable;
    }
}

Task<NoteMeta> EditorRuntime::presentAndAppend(std::string uuid, std::string markdown,
                                               std::optional<Date> expectedModified,
                                               std::shared_ptr<const InsertStop> stop) {
    co_await presentOrUnavailable(uuid, stop);
    co_return co_await nativeAppend(uuid, markdown, expectedModified, stop);
}

Task<NoteMeta> EditorRuntime::presentAndUpsert(std::string uuid, std::string heading, std::string markdown,
                                               std::optional<Date> expectedModified,
                                               std::shared_ptr<const InsertStop> stop) {
    co_await presentOrUnavailable(uuid, stop);
    co_return co_await nativeUpsert(uuid, heading, markdown, expectedModified, stop);
}

Task<NoteMeta> EditorRuntime::appendNatively(std::string id, std::string markdown,
                                             std::optional<Date> expectedModified,
                                             std::shared_ptr<const InsertStop> stop) {
    if (!canWriteNatively()) throw VelloranError::editorUnavailable;
    std::string uuid = resolveInteractiveNote(id);
    co_return co_await returningFocus(presentAndAppend(uuid, markdown, expectedModified, stop));
}

Task<NoteMeta> EditorRuntime::upsertNatively(std::string id, std::string heading, std::string markdown,
                                             std::optional<Date> expectedModified,
                                             std::shared_ptr<const InsertStop> stop) {
    if (!canWriteNatively()) throw VelloranError::editorUnavailable;
    std::string uuid = resolveInteractiveNote(id);
    co_return co_await returningFocus(presentAndUpsert(uuid, heading, markdown, expectedModified, stop));
}

Task<EditorRuntime::NativeCreation> EditorRuntime::createNatively(std::string folder, std::string markdown,
                                                                  std::optional<std::string> title, bool createFolder,
                                                                  std::shared_ptr<const InsertStop> stop) {
    if (actions_.library().readOnly()) throw VelloranError::readOnlyMode;
    if (!canWriteNatively()) throw VelloranError::editorUnavailable;
    auto [titleLine, body] = splitTitleLine(ScriptWriter::markdownForCreate(markdown, title));
    auto create = [writer = scriptedNotes_, folder, titleMarkdown = titleLine + "\n", createFolder] {
        return writer->create(folder, titleMarkdown, std::nullopt, createFolder);
    };
    WriteResult created = co_await detached(create);
    if (body.empty()) co_return NativeCreation{created.meta, std::nullopt};
    co_return co_await writeCreatedBody(created.meta, body, stop);
}

Task<NoteMeta> EditorRuntime::writeBodyInEditor(std::string uuid, std::string body,
                                                std::shared_ptr<std::optional<std::string>> before,
                                                std::shared_ptr<const InsertStop> stop) {
    co_await presentForWriting(uuid, stop);
    *before = actions_.notesAX().capture(uuid).text;
    co_return co_await nativeAppend(uuid, body, std::nullopt, stop);
}

Task<EditorRuntime::NativeCreation> EditorRuntime::writeCreatedBody(NoteMeta created, std::string body,
                                                                    std::shared_ptr<const InsertStop> stop) {
    const std::string uuid = created.ref.uuid;
    auto before = std::make_shared<std::optional<std::string>>();
    std::exception_ptr failure;
    try {
        NoteMeta written = co_await returningFocus(writeBodyInEditor(uuid, body, before, stop));
        co_return NativeCreation{written, std::nullopt};
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // A write its caller gave up on must not land later by another way.
    if (stop && stop->reason()) std::rethrow_exception(failure);
    if (*before) {
        std::optional<std::string> now;
        try {
            now = actions_.notesAX().capture(uuid).text;
        } catch (const std::exception&) {
        }
        // The note may already hold part of the body: a second copy by script would only add to it.
        if (now != **before) std::rethrow_exception(failure);
    }
    auto append = [writer = scriptedNotes_, uuid, body] { return writer->append(uuid, body, std::nullopt, false); };
    WriteResult appended = co_await detached(append);
    std::string code = "OTHER";
    std::string reason;
    try {
        std::rethrow_exception(failure);
    } catch (const VelloranError& error) {
        code = error.code;
        reason = error.message;
    } catch (const std::exception& error) {
        reason = error.what();
    } catch (...) {
        reason = "未知错误";
    }
    Log::error("editor", "原生写入改走后台 code={}", code);
    co_return NativeCreation{appended.meta, fallbackNotice(reason)};
}

Task<NoteMeta> EditorRuntime::insertInteractively(std::string uuid, InsertPosition position, std::string content,
                                                  std::optional<Date> expectedModified,
                                                  std::shared_ptr<const InsertStop> stop) {
    EditorWriteScope scope(*this);
    throwIfGivenUp(stop);
    co_return co_await inserter().insert(uuid, position, content, expectedModified, false, stop);
}

void EditorRuntime::useScriptedNotes(std::shared_ptr<const ScriptedNotes> writer) {
    scriptedNotes_ = writer;
    templates_ = std::make_shared<TemplateCatalog>(actions_.library().sharedStore(), surroundings_.desktop.appleEvents,
                                                   std::move(writer));
}

}  // namespace velloran
