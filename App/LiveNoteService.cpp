#include "App/LiveNoteService.h"

#include "IPC/IPC.h"
#include "LLMKit/KeychainSecretStore.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Store/SearchIndex.h"
#include "NoteKitCore/Store/StoreReader.h"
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
    std::filesystem::create_directories(launch.indexURL.parent_path());
    NoteService::Setup setup;
    try {
        setup.library = std::make_shared<StoreNoteLibrary>(std::make_shared<StoreReader>());
    } catch (const std::exception&) {
        // The service runs without the Notes database; onboarding asks for it.
    }
    setup.search = std::make_shared<SearchIndexStore>(std::make_shared<SearchIndex>(launch.indexURL));
    setup.llm = std::make_shared<LLMState>(launch.indexURL);
    setup.secrets = std::make_shared<KeychainSecretStore>(std::string(IPC::bundleIdentifier));
    setup.selection = std::make_shared<UnscriptedSelection>();
    setup.isReadOnly = launch.isReadOnly;
    setup.focusedNote = launch.focusedNote;
    setup.updateReadOnly = launch.updateReadOnly;
    return std::make_shared<NoteService>(std::move(setup));
}

}  // namespace velloran
