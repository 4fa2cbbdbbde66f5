#include "App/LiveNoteService.h"

#include "NoteKitCore/Document/VelloranError.h"
#include "NoteService/NoteService.h"

namespace velloran {

namespace {

// Notes' scripting interface, as long as this build cannot reach it: every question is refused as
// Automation not being allowed, which is what the user would see.
class UnscriptedSelection : public NoteSelection {
public:
    ScriptNote current() override { throw VelloranError::permissionAutomation; }
    NoteDoc document(const ScriptNote&, const std::optional<std::string>&) override {
        throw VelloranError::permissionAutomation;
    }
    std::vector<NoteDoc> documents(const std::vector<std::string>&) override {
        throw VelloranError::permissionAutomation;
    }
};

}  // namespace

std::shared_ptr<NoteService> makeLiveNoteService(const ServiceLaunch& launch) {
    NoteService::Setup setup;
    setup.selection = std::make_shared<UnscriptedSelection>();
    setup.isReadOnly = launch.isReadOnly;
    setup.focusedNote = launch.focusedNote;
    setup.updateReadOnly = launch.updateReadOnly;
    return std::make_shared<NoteService>(
        NoteService::Files{.indexURL = launch.indexURL, .backupRoot = launch.backupRoot}, std::move(setup));
}

}  // namespace velloran
