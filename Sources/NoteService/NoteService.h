#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "IPC/IPCMethod.h"
#include "IPC/IPCParams.h"
#include "IPC/IPCResult.h"
#include "LLMKit/ChatStream.h"
#include "LLMKit/HTTPLLMClient.h"
#include "LLMKit/LLMFailures.h"
#include "LLMKit/LLMProvider.h"
#include "LLMKit/LLMState.h"
#include "LLMKit/SecretStore.h"
#include "LLMKit/Skill.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Scripting/AutomationPermissionProbe.h"
#include "NoteKitCore/Store/ChangeWatcher.h"
#include "NoteService/AssistantRequest.h"
#include "NoteService/AssistantTasks.h"
#include "NoteService/IndexProgress.h"
#include "NoteService/IndexSyncResult.h"
#include "NoteService/ModelResolution.h"
#include "NoteService/NavigatorNote.h"
#include "NoteService/NoteCommands.h"
#include "NoteService/NoteLibrary.h"
#include "NoteService/NoteRendering.h"
#include "NoteService/NoteSearchStore.h"
#include "NoteService/NoteSelection.h"
#include "NoteService/SelectionSkill.h"
#include "NoteService/WriteOrder.h"
#include "Platform/Clock.h"
#include "Platform/Date.h"
#include "Platform/FileIdentity.h"
#include "Platform/SerialQueue.h"
#include "PublishKit/CardSnapshot.h"
#include "PublishKit/PublishOptions.h"

namespace velloran {

// The one object behind every request: it resolves, loads and renders notes, serves searches, listings
// and background writes, keeps the search index in step with the Notes database, keeps skills as notes
// and runs them against the language model. Dispatched requests are serialised by one lock, which is
// never held across a model call, while notes read are rendered, nor across a script run or any other wait
// on Notes: a write holds it for its checks and its bookkeeping only, writes to one note keeping their
// order (WriteOrder), so that reads and searches go on beside a slow write. Index synchronisation runs on
// its own queue under its own lock.
class NoteService {
public:
    // The Notes database as the service reads it and writes to it.
    struct NotesAccess {
        std::shared_ptr<NoteLibrary> library;
        std::shared_ptr<NoteCommands> commands;  // none: the service keeps the commands it has
    };
    // Opens the Notes database for a service that started without it, throwing why it cannot: NOT_FOUND
    // when there is no database there at all. Tried again at each request and, while the index is kept
    // in step, whenever the database's log is polled.
    struct LibraryOpener {
        std::filesystem::path databaseURL;  // the file it opens, whose log is watched
        std::function<NotesAccess()> open;
    };

    struct Setup {
        std::shared_ptr<NoteLibrary> library;  // none: the Notes database could not be opened
        std::shared_ptr<NoteCommands> commands;
        // None: a service without the library stays without it.
        std::optional<LibraryOpener> libraryOpener;
        std::shared_ptr<NoteSearchStore> search;
        // Notes itself, through its scripts.
        std::shared_ptr<NoteSelection> selection = std::make_shared<ScriptSelection>();
        std::function<bool()> isReadOnly = [] { return false; };
        std::function<bool()> labEnabled = [] { return false; };
        // The UUID of the note last focused in the Notes editor.
        std::function<std::optional<std::string>()> focusedNote = [] { return std::nullopt; };
        std::function<void(bool)> updateReadOnly = [](bool) {};
        std::shared_ptr<LLMState> llm;  // none: the state database could not be opened
        // Why the state database (the index, the model state) could not be opened at launch, when it could not.
        std::optional<std::string> stateProblem;
        // What the opening set aside of the state database, kept and started afresh: sentences for the user.
        std::vector<std::string> stateNotices;
        // The files of the index and the model state, whose damage found later the service takes note of.
        std::vector<std::filesystem::path> stateFiles;
        // The bytes left on the disk holding a folder; as many as can be when it cannot be told.
        std::function<uintmax_t(const std::filesystem::path&)> roomOnDisk = [](const std::filesystem::path& folder) {
            std::error_code unknown;
            return std::filesystem::space(folder, unknown).available;
        };
        std::shared_ptr<SecretStore> secrets;
        // None: every model call gets a new HTTP client of its own.
        std::shared_ptr<const LLMCompleting> completer;
        // None: every assistant answer gets a new streaming HTTP client of its own.
        std::shared_ptr<const ChatStreaming> chatStreamer;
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
    // notes.current with neither a selected note nor one edited last that still exists.
    // What searches and the tag list say while the index still holds the notes of a database file that
    // another took the place of.
    static constexpr std::string_view indexOfReplacedLibraryNotice =
        "备忘录数据库已被替换，索引正在按新的数据库重建，完成前搜索不到笔记。";
    static constexpr std::string_view noCurrentNote =
        "找不到当前笔记：备忘录里没有选中的笔记，也没有在编辑器里编辑过、现在还在的笔记。";

    explicit NoteService(Setup setup);
    // Opens the Notes database (running without it when it does not open), the search index and the
    // state database (StateFiles): one that does not open leaves the service without the index and the
    // model state, saying why (stateProblem()); throws only when the folder of the index cannot be made
    // for another reason than room or rights. The setup gives the rest; the secret store is the keychain
    // unless one is given.
    NoteService(const Files& files, Setup setup);
    // A synchronisation or rebuild still running stops as stopIndexing() says.
    ~NoteService();
    NoteService(const NoteService&) = delete;
    NoteService& operator=(const NoteService&) = delete;

    bool databaseReadable() const { return library() != nullptr; }
    // Why the state database did not open at launch, or, once a request or the index met its damage since,
    // what is wrong with it: searches, skills and the model state are not served meanwhile, and the index
    // is not kept in step.
    std::optional<std::string> stateProblem() const;
    // The sentence a request that needs the state database is refused with while there is a problem.
    std::optional<std::string> stateRefusal() const;
    // What the launch set aside of the state database, kept and started afresh: sentences for the user.
    const std::vector<std::string>& stateNotices() const { return stateNotices_; }
    // databaseReadable() once a database file deleted or replaced since it was opened is let go of: a look
    // at the file, no read, so what the user is shown never says a library that is gone is readable.
    bool databaseReadableNow();

    // Every socket method the service serves. Failures leave as IPCFailure: the system's own errors keep
    // their code and message, any other becomes READ_FAILED.
    IPCResult handle(IPCMethod method, const IPCParams& params);

    // Every folder outside the trash as a caller names it (FolderLookup), sorted as file names are.
    std::vector<std::string> folderPaths();
    // Throws, as a request would, why the Notes database is not open: there is none, or it cannot be
    // read. Opens it first when it can be opened now.
    void requireLibrary();
    // Refuses the folder of `params` as a create refuses it: blank, not there (named, with the folders there
    // are) or leading into the trash; without the database Notes alone tells. Failures leave as from handle.
    void refuseUnwritableFolder(const IPCParams& params);

    // Index synchronisation: compares modification dates, reads what changed, removes what is gone.
    IndexSyncResult syncIndex();
    // Queues one synchronisation unless one is already waiting (its completion is then never called).
    void scheduleIndexSync(std::function<void()> completion = nullptr);
    // Watches the Notes database's write-ahead log and schedules a synchronisation after each quiet period;
    // a database that is not there yet is opened and indexed when its log is polled after it appeared.
    void startAutomation();
    // Indexes one note again, unless the index holds it as the library shows it; failures are dropped.
    void refreshNoteIndex(const std::string& uuid);
    void rebuildIndex();
    int64_t indexCount();
    // For shutting down: a synchronisation in progress stops after the note in hand, keeping the notes it
    // indexed for the next one to go on from; a rebuild stops and leaves the index as it was. Queued
    // synchronisations and the change watcher's calls are dropped, and built-in skills' notes being made
    // stop after the one in hand.
    void stopIndexing();

    // Reads the skill notes into the state database.
    void syncSkills();
    // Creates a note for every built-in skill that has none in the Skills folder.
    void installBuiltinSkills();
    // What the launch does for skills: the notes read, then the built-in ones installed, on the caller's
    // thread while the Notes database is open; else as soon as it opens (by a request or the change
    // watcher), on the index queue; and again on the index queue for a database that takes the place of
    // the one read. One set-up at a time. Failures are left for the next launch.
    void setUpSkills();

    // A provider stored whose key the secret store did not take: the error's message is the store's.
    struct KeyNotSaved : VelloranError {
        KeyNotSaved(LLMProviderDraft provider, const std::string& message)
            : VelloranError("WRITE_FAILED", message), provider(std::move(provider)) {}
        LLMProviderDraft provider;
    };

    std::vector<LLMProviderDraft> providerDrafts();
    // The providers, each with whether it has a key; when the secret store cannot say, the providers all
    // the same, each marked keyUnknown, and the store's error.
    struct ProviderListing {
        std::vector<LLMProviderDraft> providers;
        std::optional<VelloranError> keysUnread;
    };
    ProviderListing providerListing();
    // The provider as stored. Throws KeyNotSaved when it was stored and its key could not be.
    LLMProviderDraft saveProvider(const LLMProviderDraft& provider, const std::optional<std::string>& key);
    // One tiny request; the line tells the model, the time taken and the reply.
    std::string testProvider(const std::string& id);
    std::string usageSummaryText();

    // For shutting down, which would otherwise wait for the last card or the model's answer: card runs in
    // progress stop before their next card, and later ones before their first; skill runs and publishing
    // rewrites stop waiting for the model, and write nothing. Their clients are told that Quorvel quits.
    void stopRequests();
    // Stops the card browsers kept between posts; a post being drawn lets go of its own as it ends.
    void stopCardBrowsers();

    // The publish window's run: the window's own options rule, not the request's theme and choice.
    IPCResult publishPreview(const std::optional<std::string>& id, const std::string& platform,
                             const PublishOptions& options, const std::optional<std::string>& output, bool aiRewrite);

    // Quick open: index hits and up to 5 matching folders for a query; for a blank one, up to 10 of the
    // recently opened notes, then the most recently modified ones, up to `limit` rows.
    QuickOpenResult quickOpen(const std::string& query, const std::vector<std::string>& recent, int64_t limit);
    // The most recently modified of the indexed notes of exactly that folder path; none when there is none.
    std::optional<NavigatorNote> latestNote(const std::vector<std::string>& inFolder);
    // The notes that link to a note, by Notes' own links and the index's, ordered by title.
    std::vector<NavigatorNote> backlinks(const std::string& of);
    // A new note from Markdown, beside the given note or in "Notes", made as a socket request would be.
    std::string createNote(const std::string& markdown, const std::optional<std::string>& besideNote);

    // One question of the assistant panel: notices, then the streamed answer, while the model may use
    // the note tools; the question, answer and usage are stored once the answer is complete.
    AssistantStream assistant(AssistantRequest request);
    void purgeAssistantHistory(int64_t keepingDays);
    std::vector<AssistantConversationSummary> assistantConversations(int64_t limit);
    std::vector<AssistantMessage> assistantMessages(const std::string& conversation);
    void clearAssistantHistory();

    // The skills that work on selected text: Markdown ones, the write-back skill left out.
    std::vector<SelectionSkillInfo> selectionSkills();
    // Runs any skill on selected text; nothing is written into the note. Once `stopped` answers true the
    // model call gives up.
    SelectionSkillOutput runSkill(const std::string& named, const std::string& selection, const std::string& noteUUID,
                                  const LLMCompleting::Stopped& stopped = {});

private:
    // What a request needing the index or the model state fails with when they are not there.
    VelloranError stateUnavailable() const;
    // Whether the index is there and not found damaged.
    bool indexUsable() const { return searchStore_ && !stateDamaged(); }
    bool stateDamaged() const;
    // Takes note of a failure that is damage of the state database; true when it is.
    bool noteStateDamage(const std::exception_ptr& failure);
    struct PreparedSkill {
        std::shared_ptr<const LLMCompleting> completer;
        LLMPrompt prompt;
        std::optional<std::string> heading;  // where the answer is written back
        std::string scriptID;                // the write-back's target
        Date expectedModified;
        NoteDoc document;
    };

    static Setup opened(const Files& files, Setup setup);

    struct PreparedAssistant {
        ChatRequest request;
        std::vector<std::string> notices;
    };
    using SourceCallback = std::function<void(const std::string& uuid, const std::string& title)>;

    template <typename Body>
    IPCResult logged(IPCMethod method, Body&& body);
    // What is left of a request once the lock is given back: a script to run, a wait on Notes; it takes the
    // lock again for what it does after. It runs before handle() returns, and may read the request's parameters.
    using Unlocked = std::function<IPCResult()>;
    // A finished result, the notes read, to be rendered once the lock is given back, or what is left.
    using Dispatched = std::variant<IPCResult, NoteRendering::ReadNotes, Unlocked>;
    Dispatched dispatch(IPCMethod method, const IPCParams& params);
    // A write to `key` made in its turn, without the lock, then remembered under it (rememberWritten).
    Unlocked inTurn(std::string key, std::function<WriteResult()> write, std::function<void(IPCResult&, const NoteMeta&)> finish = {});
    IPCResult search(const IPCParams& params);
    IPCResult statusResult(const std::string& automation);
    void checkWritable() const;
    std::shared_ptr<NoteCommands> commands() const;
    std::shared_ptr<NoteCommands> commandsOrFail() const;

    // The note an identifier names, to be decoded once the service lock is given back.
    StoredNote stored(const std::string& id);
    NoteDoc load(const std::string& id);
    std::string writeID(const std::string& id);
    // The note selected in Notes, else the one edited last, with a notice saying so.
    std::pair<StoredNote, std::optional<std::string>> currentNote();
    // None while the Notes database is not open.
    std::shared_ptr<NoteLibrary> library() const;
    // Throws why the database is not open.
    std::shared_ptr<NoteLibrary> libraryOrFail() const;
    // Why no request can read or write a note: there is no Notes library at all, so neither the database
    // nor Notes' scripts have one. None while there is a library, also one that cannot be read.
    std::optional<VelloranError> missingLibrary() const;
    // A notice that other notes have the title of the note just created; none when none has.
    std::optional<std::string> sameTitleNotice(const NoteMeta& created) const;
    // The failure to tell of a write into `folder`: Notes' missing folder named, with the folders there are.
    VelloranError namedFolderMissing(const VelloranError& error, const std::string& folder) const;
    // Opens the database when the service has none and it opens now; true when this call opened it.
    bool tryOpeningLibrary();
    // Lets go of the database when its file was deleted or another file took its place; true when it did.
    bool dropReplacedLibrary();
    // Whether the index still holds the notes of a database file that was replaced.
    bool indexHoldsReplacedLibrary() const;
    // Opens the database as tryOpeningLibrary() does, the file now at its place when the one read was
    // replaced; a database it opens is indexed once the index is kept in step with it, a replacing one
    // from scratch.
    void openLibrary();
    void notesChanged();

    // The metadata of a note just written, the note put in the index or taken out of it. A writer that
    // could not read the note back (its database replaced meanwhile, or not open) answers with the
    // scripting id in place of the UUID: the library as it is now is asked by that id.
    NoteMeta rememberWritten(NoteMeta written);
    bool belongsInIndex(const NoteMeta& meta) const;
    IndexSyncResult synchronise(NoteLibrary& library);

    // Reads the skill notes into the skill table; returns what of them it could not take, a sentence
    // each: a note whose body cannot be read, a second note of a name, a front matter with something it
    // does not read.
    std::vector<std::string> syncSkillsLocked();
    std::vector<IPCSkill> listedSkills();
    Skill skillNamed(const std::string& name);
    // Built-in skills, then the stored ones replacing them by name; in plain name order.
    std::vector<Skill> skillCatalogue();

    IPCResult runSkill(const IPCParams& params);
    PreparedSkill prepareSkillLocked(const IPCParams& params);
    PreparedSkill preparePromptForSkillLocked(const std::string& name, const NoteDoc& note,
                                              const std::vector<NoteDoc>& notes,
                                              const std::map<std::string, std::string>& vars);
    PreparedSkill promptFor(const Skill& skill, const NoteDoc& note, const std::vector<NoteDoc>& contextNotes,
                            const std::map<std::string, std::string>& vars);
    // The write-back and the answer of a run whose usage is recorded; takes the lock itself, after the
    // write-back.
    IPCResult finishSkill(const PreparedSkill& prepared, const LLMCompletion& completion);
    LLMState& stateOrFail() const;

    IPCResult publishNote(const IPCParams& params, const std::optional<PublishOptions>& options);
    std::string runSkillForPublish(const std::string& name, const NoteDoc& note);

    PreparedAssistant prepareAssistantLocked(const AssistantRequest& request);
    void converse(const AssistantRequest& request, AssistantStream::Sink& sink, AssistantTasks::Ticket ticket);
    void storeAnswerLocked(const AssistantRequest& request, const std::string& providerID, const std::string& model,
                           int64_t inputTokens, int64_t outputTokens, const std::string& answer);
    std::string runAssistantTool(const ToolCall& call, const SourceCallback& source);

    ResolvedModel resolveModel(const std::string& name);
    std::shared_ptr<const LLMCompleting> completionClient() const;
    std::shared_ptr<const ChatStreaming> chatClient() const;
    // The model's answer, outside the service lock. A VelloranError passes unchanged; any other failure
    // becomes the given one.
    static LLMCompletion askModel(const LLMCompleting& client, const LLMPrompt& prompt,
                                  const VelloranError& failure = LLMFailures::unfinished(),
                                  const LLMCompleting::Stopped& stopped = {});
    // A skill run's or publishing rewrite's model call for the request this thread serves: not made once
    // its client has gone, cut short when it goes meanwhile, which then ends the request as gone.
    LLMCompletion askModelForRequest(const LLMCompleting& client, const LLMPrompt& prompt);
    void recordUsage(const std::string& providerID, const LLMCompletion& completion);

    std::mutex lock_;
    std::mutex indexLock_;
    IndexProgress indexProgress_;
    std::mutex pendingLock_;
    bool indexSyncPending_ = false;
    mutable std::mutex accessLock_;  // guards library_, libraryFile_, commands_ and libraryFailure_
    std::shared_ptr<NoteLibrary> library_;
    std::optional<FileIdentity> libraryFile_;  // the file library_ was opened from
    std::shared_ptr<NoteCommands> commands_;
    // The commands the service was set up with, which need no database: kept while none is open.
    const std::shared_ptr<NoteCommands> detachedCommands_;
    std::optional<VelloranError> libraryFailure_;  // why the last opening failed
    const std::optional<LibraryOpener> libraryOpener_;
    std::mutex openingLock_;
    const std::shared_ptr<NoteSearchStore> searchStore_;
    const std::shared_ptr<NoteSelection> selection_;
    const std::function<bool()> isReadOnly_;
    const std::function<bool()> labEnabled_;
    const std::function<std::optional<std::string>()> focusedNote_;
    const std::function<void(bool)> updateReadOnly_;
    const std::shared_ptr<LLMState> llm_;
    const std::shared_ptr<SecretStore> secrets_;
    const std::shared_ptr<const LLMCompleting> completer_;
    const std::shared_ptr<const ChatStreaming> chatStreamer_;
    const std::function<bool(double)> automationProbe_;
    Clock& clock_;
    const std::optional<std::string> stateProblem_;
    const std::vector<std::string> stateNotices_;
    const std::vector<std::filesystem::path> stateFiles_;
    mutable std::mutex damageLock_;
    std::optional<std::string> stateDamage_;  // under damageLock_
    std::mutex watcherLock_;
    std::unique_ptr<ChangeWatcher> watcher_;
    // Set once the index is to follow the database: a database opened later is indexed at once.
    std::atomic<bool> automating_ = false;
    // A database opened after the launch whose synchronisation is not scheduled yet.
    std::atomic<bool> unsynchronisedLibrary_ = false;
    // Skills are to be set up once the database opens. Under skillsLock_, which the opening takes after the
    // library is in place: one of the two sees the other.
    std::mutex skillsLock_;
    bool skillsAwaitLibrary_ = false;
    // Skills were set up once: a database that takes the place of the one read gets them too.
    bool skillsSetUp_ = false;
    // Held for a whole set-up, so that one after a replacement finds the notes of one still under way.
    std::mutex skillsSettingUp_;
    // The index holds the notes of a database file that was replaced: the next synchronisation rebuilds it.
    std::atomic<bool> indexOfReplacedLibrary_ = false;
    // How many times another database file took the place of the one read, and how many of those the
    // index has caught up with: until it has, it answers for a library that is gone.
    std::atomic<uint64_t> libraryReplacements_ = 0;
    std::atomic<uint64_t> indexedReplacements_ = 0;
    std::atomic<bool> stopping_ = false;
    WriteOrder writeOrder_;
    // Requested once Quorvel quits (stopRequests()).
    std::stop_source quitting_;
    // Kept between posts, so that a post's first card does not wait for a browser to start.
    CardSnapshot cards_{clock_, std::chrono::minutes(3)};
    AssistantTasks assistantTasks_;
    // Last, so that its thread is joined while everything its jobs touch still exists.
    SerialQueue indexQueue_{"com.velloran.index"};
};

}  // namespace velloran
