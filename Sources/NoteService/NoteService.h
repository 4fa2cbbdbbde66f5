#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "IPC/IPCMethod.h"
#include "IPC/IPCParams.h"
#include "IPC/IPCResult.h"
#include "LLMKit/HTTPLLMClient.h"
#include "LLMKit/LLMProvider.h"
#include "LLMKit/LLMState.h"
#include "LLMKit/SecretStore.h"
#include "LLMKit/Skill.h"
#include "NoteKitCore/Scripting/AutomationPermissionProbe.h"
#include "NoteKitCore/Store/ChangeWatcher.h"
#include "NoteService/IndexSyncResult.h"
#include "NoteService/ModelResolution.h"
#include "NoteService/NoteCommands.h"
#include "NoteService/NoteLibrary.h"
#include "NoteService/NoteSearchStore.h"
#include "NoteService/NoteSelection.h"
#include "Platform/Clock.h"
#include "Platform/Date.h"
#include "Platform/SerialQueue.h"

namespace velloran {

// The one object behind every request: it resolves, loads and renders notes, serves searches, listings
// and background writes, keeps the search index in step with the Notes database, keeps skills as notes
// and runs them against the language model. Dispatched requests are serialised by one lock, which is
// never held across a model call; index synchronisation runs on its own queue under its own lock.
class NoteService {
public:
    struct Setup {
        std::shared_ptr<NoteLibrary> library;  // none: the Notes database could not be opened
        std::shared_ptr<NoteCommands> commands;
        std::shared_ptr<NoteSearchStore> search;
        // Notes itself, through its scripts.
        std::shared_ptr<NoteSelection> selection = std::make_shared<ScriptSelection>();
        std::function<bool()> isReadOnly = [] { return false; };
        std::function<bool()> labEnabled = [] { return false; };
        // The UUID of the note last focused in the Notes editor.
        std::function<std::optional<std::string>()> focusedNote = [] { return std::nullopt; };
        std::function<void(bool)> updateReadOnly = [](bool) {};
        std::shared_ptr<LLMState> llm;  // none: the state database could not be opened
        std::shared_ptr<SecretStore> secrets;
        // None: every model call gets a new HTTP client of its own.
        std::shared_ptr<const LLMCompleting> completer;
        // Whether Notes lets itself be automated, asked with a time-out in seconds.
        std::function<bool(double)> automationProbe = AutomationPermissionProbe::check;
        // The time of usage rows and templates, and of the change watcher's quiet periods.
        Clock* clock = &Clock::system();
    };

    // Where the service keeps what it opens itself.
    struct Files {
        std::optional<std::filesystem::path> databaseURL;  // none: the store reader's own search
        std::filesystem::path indexURL;                    // the search index; its folder is made
        std::optional<std::filesystem::path> backupRoot;   // none: the script writer's default
        std::optional<std::filesystem::path> stateDatabaseURL;  // none: the index file holds the state too
    };

    static constexpr std::string_view focusedFallbackNotice = "备忘录没有报告选中的笔记，这是最近一次正在编辑的笔记。";

    explicit NoteService(Setup setup);
    // Opens the Notes database (running without it when it does not open), the search index and the
    // state database; the setup gives the rest. The secret store is the keychain unless one is given.
    NoteService(const Files& files, Setup setup);
    // A synchronisation already running finishes; queued ones and the change watcher's calls are dropped.
    ~NoteService();
    NoteService(const NoteService&) = delete;
    NoteService& operator=(const NoteService&) = delete;

    bool databaseReadable() const { return library_ != nullptr; }

    // Every socket method the service serves. Failures leave as IPCFailure: the system's own errors keep
    // their code and message, any other becomes READ_FAILED.
    IPCResult handle(IPCMethod method, const IPCParams& params);

    // Every folder path below the accounts, "/"-joined, sorted as file names are.
    std::vector<std::string> folderPaths();

    // Index synchronisation: compares modification dates, reads what changed, removes what is gone.
    IndexSyncResult syncIndex();
    // Queues one synchronisation unless one is already waiting (its completion is then never called).
    void scheduleIndexSync(std::function<void()> completion = nullptr);
    // Watches the Notes database's write-ahead log and schedules a synchronisation after each quiet period.
    void startAutomation();
    // Indexes one note again; failures are dropped.
    void refreshNoteIndex(const std::string& uuid);
    void rebuildIndex();
    int64_t indexCount();

    // Reads the skill notes into the state database.
    void syncSkills();
    // Creates a note for every built-in skill that has none in the Skills folder.
    void installBuiltinSkills();

    std::vector<LLMProviderDraft> providerDrafts();
    LLMProviderDraft saveProvider(const LLMProviderDraft& provider, const std::optional<std::string>& key);
    // One tiny request; the line tells the model, the time taken and the reply.
    std::string testProvider(const std::string& id);
    std::string usageSummaryText();

private:
    struct PreparedSkill {
        std::shared_ptr<const LLMCompleting> completer;
        LLMPrompt prompt;
        std::optional<std::string> heading;  // where the answer is written back
        std::string scriptID;                // the write-back's target
        Date expectedModified;
        NoteDoc document;
    };

    static Setup opened(const Files& files, Setup setup);

    template <typename Body>
    IPCResult logged(IPCMethod method, Body&& body);
    IPCResult dispatch(IPCMethod method, const IPCParams& params);
    IPCResult search(const IPCParams& params);
    IPCResult statusResult(const std::string& automation);
    void checkWritable() const;
    NoteCommands& commandsOrFail() const;

    NoteMeta resolve(const std::string& id);
    NoteDoc load(const std::string& id);
    std::string writeID(const std::string& id);
    std::pair<NoteDoc, std::optional<std::string>> loadCurrent();
    NoteLibrary& libraryOrFail() const;

    void remember(const NoteMeta& meta);
    bool belongsInIndex(const NoteMeta& meta) const;

    void syncSkillsLocked();
    std::string skillsFolderPath();
    std::vector<IPCSkill> listedSkills();
    Skill skillNamed(const std::string& name);

    IPCResult runSkill(const IPCParams& params);
    PreparedSkill prepareSkillLocked(const IPCParams& params);
    PreparedSkill preparePromptForSkillLocked(const std::string& name, const NoteDoc& note,
                                              const std::vector<NoteDoc>& notes,
                                              const std::map<std::string, std::string>& vars);
    PreparedSkill promptFor(const Skill& skill, const NoteDoc& note, const std::vector<NoteDoc>& contextNotes,
                            const std::map<std::string, std::string>& vars);
    IPCResult finishSkillLocked(const PreparedSkill& prepared, const LLMCompletion& completion);
    LLMState& stateOrFail() const;

    ResolvedModel resolveModel(const std::string& name);
    std::shared_ptr<const LLMCompleting> completionClient() const;
    void recordUsage(const std::string& providerID, const LLMCompletion& completion);

    std::mutex lock_;
    std::mutex indexLock_;
    std::mutex pendingLock_;
    bool indexSyncPending_ = false;
    const std::shared_ptr<NoteLibrary> library_;
    const std::shared_ptr<NoteCommands> commands_;
    const std::shared_ptr<NoteSearchStore> searchStore_;
    const std::shared_ptr<NoteSelection> selection_;
    const std::function<bool()> isReadOnly_;
    const std::function<bool()> labEnabled_;
    const std::function<std::optional<std::string>()> focusedNote_;
    const std::function<void(bool)> updateReadOnly_;
    const std::shared_ptr<LLMState> llm_;
    const std::shared_ptr<SecretStore> secrets_;
    const std::shared_ptr<const LLMCompleting> completer_;
    const std::function<bool(double)> automationProbe_;
    Clock& clock_;
    std::mutex watcherLock_;
    std::unique_ptr<ChangeWatcher> watcher_;
    std::atomic<bool> stopping_ = false;
    // Last, so that its thread is joined while everything its jobs touch still exists.
    SerialQueue indexQueue_{"com.velloran.index"};
};

}  // namespace velloran
