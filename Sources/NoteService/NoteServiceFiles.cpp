#include "IPC/IPC.h"
#include "LLMKit/KeychainSecretStore.h"
#include "NoteKitCore/Scripting/ScriptReader.h"
#include "NoteKitCore/Store/SearchIndex.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NoteService/NoteService.h"

namespace velloran {

NoteService::NoteService(const Files& files, Setup setup) : NoteService(opened(files, std::move(setup))) {}

NoteService::Setup NoteService::opened(const Files& files, Setup setup) {
    std::filesystem::create_directories(files.indexURL.parent_path());
    std::shared_ptr<StoreReader> reader;
    try {
        // Table cells a stored body lacks are read from the note's HTML through Notes.
        reader = std::make_shared<StoreReader>(files.databaseURL, std::make_shared<ScriptReader>());
    } catch (...) {
        // Without the Notes database the service still answers what it can; onboarding asks for access.
    }
    setup.library = reader ? std::make_shared<StoreNoteLibrary>(reader) : nullptr;
    setup.search = std::make_shared<SearchIndexStore>(std::make_shared<SearchIndex>(files.indexURL));
    setup.llm = std::make_shared<LLMState>(files.stateDatabaseURL.value_or(files.indexURL));
    if (!setup.secrets) setup.secrets = std::make_shared<KeychainSecretStore>(std::string(IPC::bundleIdentifier));
    return setup;
}

}  // namespace velloran
