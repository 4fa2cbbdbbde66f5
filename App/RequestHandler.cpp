#include "App/RequestHandler.h"

#include "App/EditorLayer.h"
#include "IPC/NulCharacters.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteService/NoteService.h"
#include "Platform/Log.h"

namespace velloran::RequestHandler {

namespace {

IPCResult createFromTemplate(const RequestRoutes& routes, const IPCParams& params) {
    // Templates are filled in the Notes editor: what is missing is the editor, or the database it needs.
    if (!routes.service->databaseReadable()) {
        const VelloranError& missing = VelloranError::permissionDB;
        throw IPCFailure(missing.code, missing.message);
    }
    // Notes would only say that a folder is missing, and only once a running editor filled the template.
    routes.service->refuseUnwritableFolder(params);
    if (!routes.editorWrites || !routes.editorWrites->present())
        throw IPCFailure("EDITOR_UNAVAILABLE", std::string(templateNeedsEditor));
    auto result = routes.editorWrites->run(IPCMethod::createFromTemplate, params, templateTimeout);
    if (result.note) routes.service->refreshNoteIndex(result.note->uuid);
    return result;
}

IPCResult checkAutomation(const RequestRoutes& routes, const IPCParams& params) {
    auto result = routes.coordinator(IPCMethod::checkAutomation, params);
    if (!result.status) return result;
    std::optional<Diagnostics::EditorStatus> editor;
    bool answered = routes.mainLoop->syncFor(routes.editorStatusWait, [&] { editor = routes.editorStatus(); });
    if (!answered) {
        Log::error("service", "method={} editor status not read in time", toString(IPCMethod::checkAutomation));
        return result;
    }
    auto& status = *result.status;
    status.accessibilityTrusted = editor->accessibilityTrusted;
    status.inputMonitoring = editor->inputMonitoring;
    status.editorRunning = editor->running;
    status.editorStatus = editor->status;
    return result;
}

}  // namespace

IPCHandler make(RequestRoutes routes) {
    return [routes = std::move(routes)](IPCMethod method, const IPCParams& params) -> IPCResult {
        IPCMethods::refuseUnserved(method);
        NulCharacters::refuseInTexts(params);
        switch (method) {
            case IPCMethod::createFromTemplate: return createFromTemplate(routes, params);
            case IPCMethod::checkAutomation: return checkAutomation(routes, params);
            case IPCMethod::listFolders:
            case IPCMethod::search:
            case IPCMethod::get:
            case IPCMethod::getMany:
            case IPCMethod::current:
            case IPCMethod::create:
            case IPCMethod::append:
            case IPCMethod::upsertSection:
            case IPCMethod::move:
            case IPCMethod::open:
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
