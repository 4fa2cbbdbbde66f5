#include <sys/statvfs.h>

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

// What the user is told of a state database that did not open: a full disk named as such, with its folder
// (the engine says only "disk I/O error" when it cannot make its shared-memory file there).
std::string stateFailure(const std::filesystem::path& file, const std::exception& error) {
    // Less than this left counts as full: the engine needs room for its log and shared memory to open.
    constexpr unsigned long long roomToOpen = 1024 * 1024;
    auto folder = file.parent_path();
    struct statvfs space {};
    if (statvfs(folder.c_str(), &space) == 0 &&
        static_cast<unsigned long long>(space.f_bavail) * space.f_frsize < roomToOpen)
        return fmt::format("“{}”所在的磁盘已满", folder.string());
    return fmt::format("“{}”打不开（{}）", file.string(), error.what());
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
    // Without them the notes are still read and written: a full disk is no reason to serve nothing.
    try {
        PrivateFolder::make(files.indexURL.parent_path());
        setup.search = std::make_shared<SearchIndexStore>(std::make_shared<SearchIndex>(files.indexURL));
        setup.llm = std::make_shared<LLMState>(files.stateDatabaseURL.value_or(files.indexURL));
    } catch (const std::exception& error) {
        setup.search = nullptr;
        setup.llm = nullptr;
        setup.stateProblem = stateFailure(files.stateDatabaseURL.value_or(files.indexURL), error);
        Log::error("service", "状态库没有打开：{}（{}）", *setup.stateProblem, error.what());
    }
    if (!setup.secrets) setup.secrets = std::make_shared<KeychainSecretStore>(std::string(IPC::bundleIdentifier));
    return setup;
}

}  // namespace velloran
