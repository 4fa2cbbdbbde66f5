#include <fmt/format.h>

#include "IPC/IPC.h"
#include "LLMKit/KeychainSecretStore.h"
#include "NoteKitCore/Scripting/ScriptReader.h"
#include "NoteKitCore/Store/SearchIndex.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NoteKitCore/Writing/ScriptWriter.h"
#include "NoteService/NoteService.h"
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

// Whether the disk the state database is on has too little room for the engine to open a database, which
// then says only "disk I/O error" (it cannot make its shared-memory file). A folder not made yet is on the
// disk of the nearest one that is.
bool onFullDisk(const std::filesystem::path& file, const NoteService::Setup& setup) {
    // The engine needs room for its log and shared memory to open.
    constexpr uintmax_t roomToOpen = 1024 * 1024;
    auto folder = file.parent_path();
    std::error_code unknown;
    while (folder.has_relative_path() && !std::filesystem::exists(folder, unknown)) folder = folder.parent_path();
    return setup.roomOnDisk(folder) < roomToOpen;
}

}  // namespace

NoteService::NoteService(const Files& files, Setup setup) : NoteService(opened(files, std::move(setup))) {
    // Without the Notes database the service still answers what it can, and says why it cannot read notes.
    tryOpeningLibrary();
}

NoteService::Setup NoteService::opened(const Files& files, Setup setup) {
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
    // On a full disk the notes are still read and written: that is no reason to serve nothing.
    auto stateFile = files.stateDatabaseURL.value_or(files.indexURL);
    try {
        PrivateFolder::make(files.indexURL.parent_path());
        setup.search = std::make_shared<SearchIndexStore>(std::make_shared<SearchIndex>(files.indexURL));
        setup.llm = std::make_shared<LLMState>(stateFile);
    } catch (const std::exception& error) {
        if (!onFullDisk(stateFile, setup)) throw;
        setup.search = nullptr;
        setup.llm = nullptr;
        setup.stateProblem = fmt::format("“{}”所在的磁盘已满", stateFile.parent_path().string());
        Log::error("service", "状态库没有打开：{}（{}）", *setup.stateProblem, error.what());
    }
    if (!setup.secrets) setup.secrets = std::make_shared<KeychainSecretStore>(std::string(IPC::bundleIdentifier));
    return setup;
}

}  // namespace velloran
