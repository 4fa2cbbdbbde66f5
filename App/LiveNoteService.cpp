/*
 * Translates the launch options into the note service's setup and file locations, then builds the
 * service, whose constructor failures pass through to the caller.
 */
#include "App/LiveNoteService.h"

#include "NoteService/NoteService.h"

namespace velloran {

std::shared_ptr<NoteService> makeLiveNoteService(const ServiceLaunch& launch) {
    NoteService::Setup setup;
    setup.isReadOnly = launch.isReadOnly;
    setup.focusedNote = launch.focusedNote;
    setup.updateReadOnly = launch.updateReadOnly;
    return std::make_shared<NoteService>(
        NoteService::Files{.indexURL = launch.indexURL, .backupRoot = launch.backupRoot}, std::move(setup));
}

}  // namespace velloran
