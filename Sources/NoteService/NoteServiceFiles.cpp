#include "IPC/IPC.h"
#include "LLMKit/KeychainSecretStore.h"
#include "NoteKitCore/Scripting/ScriptReader.h"
#include "NoteKitCore/Store/SearchIndex.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NoteKitCore/Writing/ScriptWriter.h"
#include "NoteService/NoteService.h"
#include "NoteService/StateFiles.h"
#include "Platform/Log.h"
#include "Platform/PrivateFolder.h"

namespace velloran {

namespace {

// The service's writes through the script writer: never to a shared note, and moves without a date
// check or new folders.
class LiveCommands : public NoteCommands {
public:
    explicit LiveCommands(std::shared_ptr<const ScriptWriter> writer) : writer_(std::move(writer)) {}

    WriteResult create(const std::string& folder, const std::string& markdown, const std::optional<std::string>& title,
                       bool createFolder) override {
        return writer_->create(folder, markdown, title, createFolder);
    }
    WriteResult append(const std::string& id, const std::string& markdown,
                       const std::optional<Date>& expectedModified) override {
        return writer_->append(id, markdown, expectedModified, false);
    }
    WriteResult upsertSection(const std::string& id, const std::string& heading, const std::string& markdown,
                              const std::optional<Date>& expectedModified) override {
        return writer_->upsertSection(id, heading, markdown, expectedModified, false);
    }
    WriteResult move(const std::string& id, const std::string& folder) override {
        return writer_->move(id, folder, std::nullopt, false, false);
    }
    void open(const std::string& id) override { writer_->open(id); }
    WriteResult replaceHTML(const std::string& id, const std::string& html,
                            const std::optional<Date>& expectedModified) override {
        return writer_->replaceHTML(id, html, expectedModified, false);
    }

private:
    std::shared_ptr<const ScriptWriter> writer_;
};

}  // namespace

NoteService::NoteService(const Files& files, Setup setup) : NoteService(opened(files, std::move(setup))) {
    // Without the Notes database the service still answers what it can, and says why it cannot read notes.
    tryOpeningLibrary();
}

NoteService::Setup NoteService::opened(const Files& files, Setup setup) {
    if (!setup.secrets) setup.secrets = std::make_shared<KeychainSecretStore>(std::string(IPC::bundleIdentifier));
    // Writes by scripting id need no database; the others come with it.
    setup.commands = std::make_shared<LiveCommands>(std::make_shared<ScriptWriter>(nullptr, files.backupRoot));
    setup.libraryOpener = LibraryOpener{
        .databaseURL = files.databaseURL.value_or(StoreReader::defaultDatabaseURL()),
        .open =
            [databaseURL = files.databaseURL, backupRoot = files.backupRoot] {
                // Table cells a stored body lacks are read from the note's HTML through Notes.
                auto reader = std::make_shared<StoreReader>(databaseURL, std::make_shared<ScriptReader>());
                return NotesAccess{std::make_shared<StoreNoteLibrary>(reader),
                                   std::make_shared<LiveCommands>(std::make_shared<ScriptWriter>(reader, backupRoot))};
            },
    };
    // Whatever happened to the state database, the notes are still read and written.
    auto stateFile = files.stateDatabaseURL.value_or(files.indexURL);
    setup.stateFiles = {files.indexURL, stateFile};
    try {
        PrivateFolder::make(files.indexURL.parent_path());
        PrivateFolder::make(stateFile.parent_path());
    } catch (const std::filesystem::filesystem_error& error) {
        // A folder that cannot be made for want of room or rights leaves the notes served as well.
        auto why = StateFiles::unwritable(stateFile, setup.roomOnDisk);
        if (!why) throw;
        Log::error("service", "状态库没有打开：{}（{}）", *why, error.what());
        setup.stateProblem = std::move(why);
        return setup;
    }
    auto state = StateFiles::open(files.indexURL, stateFile, setup.roomOnDisk);
    setup.search = state.index ? std::make_shared<SearchIndexStore>(std::move(state.index)) : nullptr;
    setup.llm = std::move(state.llm);
    setup.stateProblem = std::move(state.problem);
    setup.stateNotices = std::move(state.told);
    return setup;
}

}  // namespace velloran
