#include "App/RequestHandler.h"

#include "App/EditorLayer.h"
#include "IPC/NulCharacters.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteService/NoteService.h"
#include "Platform/Log.h"

namespace velloran::RequestHandler {

namespace {

IPCResult createFromTemplate(const RequestRoutes& routes, const IPCParams& params) {
    // Templates are filled in the Notes editor: what is missing is the editor, or the database it needs,
    // which is named with why it cannot be read.
    routes.service->requireLibrary();
    // Notes would only say that a folder is missing, and only once a running editor filled the template.
    routes.service->refuseUnwritableFolder(params);
    if (!routes.editorWrites || !routes.editorWrites->present())
        throw IPCFailure("EDITOR_UNAVAILABLE", std::string(templateNeedsEditor));
    auto result = routes.editorWrites->run(IPCMethod::createFromTemplate, params, templateTimeout);
    if (result.note) routes.service->refreshNoteIndex(result.note->uuid);
    return result;
}

// The editor's state as the main thread has it; none when the main thread does not answer in time.
std::optional<Diagnostics::EditorStatus> editorState(const RequestRoutes& routes, IPCMethod method) {
    std::optional<Diagnostics::EditorStatus> editor;
    if (routes.mainLoop->syncFor(routes.editorStatusWait, [&] { editor = routes.editorStatus(); })) return editor;
    Log::error("service", "method={} editor status not read in time", toString(method));
    return std::nullopt;
}

IPCResult checkAutomation(const RequestRoutes& routes, const IPCParams& params) {
    auto result = routes.coordinator(IPCMethod::checkAutomation, params);
    if (!result.status) return result;
    auto editor = editorState(routes, IPCMethod::checkAutomation);
    if (!editor) return result;
    auto& status = *result.status;
    status.accessibilityTrusted = editor->accessibilityTrusted;
    status.inputMonitoring = editor->inputMonitoring;
    status.editorRunning = editor->running;
    status.editorStatus = editor->status;
    return result;
}

// On Linux Notes' window is the desktop session's: without one, nothing shows the note.
IPCResult open(const RequestRoutes& routes, const IPCParams& params) {
    if (auto editor = editorState(routes, IPCMethod::open); editor && editor->status == Diagnostics::noSessionStatus)
        throw IPCFailure("EDITOR_UNAVAILABLE", std::string(noWindowToOpen));
    return routes.coordinator(IPCMethod::open, params);
}

// A note the background cannot rewrite safely is written through the Notes editor: a refusal says what
// keeps the editor from writing now.
IPCResult rewrite(const RequestRoutes& routes, IPCMethod method, const IPCParams& params) {
    try {
        return routes.coordinator(method, params);
    } catch (const IPCFailure& failure) {
        if (failure.code != "UNSAFE_WRITE") throw;
        auto editor = editorState(routes, method);
        if (!editor || editor->status == Diagnostics::notBuiltStatus || (editor->running && !editor->writeBlock)) throw;
        // A running editor may still be kept from writing: by a permission only writes need, or an idle user.
        const std::string& block = editor->running ? *editor->writeBlock : editor->status;
        std::string why = "备忘录的编辑器可以安全地写入这条笔记，但编辑增强现在不能写（" + block + "）。";
        if (editor->status == Diagnostics::switchedOffStatus) why += "在 Quorvel 设置 → 编辑增强 中打开“开启编辑增强”后再试。";
        throw IPCFailure(failure.code, failure.message + why);
    }
}

}  // namespace

IPCHandler make(RequestRoutes routes) {
    return [routes = std::move(routes)](IPCMethod method, const IPCParams& params) -> IPCResult {
        IPCMethods::refuseUnserved(method);
        NulCharacters::refuseInTexts(params);
        switch (method) {
            case IPCMethod::createFromTemplate: return createFromTemplate(routes, params);
            case IPCMethod::checkAutomation: return checkAutomation(routes, params);
            case IPCMethod::open: return open(routes, params);
            case IPCMethod::append:
            case IPCMethod::upsertSection: return rewrite(routes, method, params);
            case IPCMethod::listFolders:
            case IPCMethod::search:
            case IPCMethod::get:
            case IPCMethod::getMany:
            case IPCMethod::current:
            case IPCMethod::create:
            case IPCMethod::move:
            case IPCMethod::listTags:
            case IPCMethod::listSkills:
            case IPCMethod::runSkill:
            case IPCMethod::publish:
            case IPCMethod::status:
            case IPCMethod::setReadOnly:
            case IPCMethod::labRun: break;
        }
        return routes.coordinator(method, params);
    };
}

}  // namespace velloran::RequestHandler
