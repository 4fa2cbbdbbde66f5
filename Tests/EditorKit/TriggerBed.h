#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "EditorKit/EditorEnvironment.h"
#include "EditorKit/EditorLibrary.h"
#include "EditorKit/EditorRuntime.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NotesSim/ScriptLibrary.h"
#include "Platform/Log.h"
#include "Tests/EditorKit/NotesDoubles.h"
#include "Tests/EditorKit/NotesOriginals.h"
#include "Tests/EditorKit/TaskOutcome.h"
#include "Tests/Support/ScratchFolder.h"
#include "Tests/Support/SessionTestbed.h"

namespace velloran {

inline bool hasBoldWeight(const ParsedRun& run) { return run.fontWeight.value_or(0) & 1; }

// Notes' attachment count as its script gives it, read from the session's library in this process: no
// script host runs, so nothing races the script's time-out.
inline EditorLibrary::AttachmentCounter attachmentsAsStored(std::filesystem::path database) {
    return [database = std::move(database)](const std::string& scriptID) -> int64_t {
        constexpr std::string_view marker = "/ICNote/p";
        auto at = scriptID.rfind(marker);
        if (at == std::string::npos) throw VelloranError::readFailed("无法读取附件数量。");
        int64_t pk = std::stoll(scriptID.substr(at + marker.size()));
        auto state = ScriptLibrary::state(database, std::vector<int64_t>{pk});
        for (const auto& note : state.at("notes")) {
            if (note.at("pk").get<int64_t>() != pk) continue;
            if (note.at("locked").get<bool>()) throw VelloranError::locked;
            return note.at("attachments").get<int64_t>();
        }
        throw VelloranError::readFailed("无法读取附件数量。");
    };
}

// An editor runtime over the session's Notes showing one note, its backups in the temporary home, Notes'
// attachment count read from the session's library and the error log kept. The backup's read of the
// note through Notes is answered by the test: it runs off the main thread, which settle() waits for. The
// runtime stays stopped until start(); its actions work either way. With `noIndex` it runs as launched
// for the live tests.
class TriggerBed {
public:
    explicit TriggerBed(SessionTestbed::Options options, bool noIndex = false) : session(options) {
        desktop.accessibility = accessibility;
        desktop.eventPosting = posting;
        desktop.workspace = workspace;
        environment = std::make_shared<EditorEnvironment>(session.loop(), desktop.pasteboards);
        originals->answer(session.noteScriptID(), {"Plan", "<div>Plan</div>", false, false});
        auto library = std::make_shared<EditorLibrary>(std::make_shared<StoreReader>(), backups(), true,
                                                       [this] { return readOnly.load(); }, originals, session.clock(),
                                                       [counts = attachmentCounts, counter = attachmentsAsStored(session.database())](
                                                           const std::string& scriptID) {
                                                           ++*counts;
                                                           return counter(scriptID);
                                                       });
        runtime = std::make_unique<EditorRuntime>(settings, library, box,
                                                  EditorRuntime::Surroundings{desktop, environment, ui, session.tasks(), noIndex});
        Log::addSink(log);
    }
    ~TriggerBed() { Log::removeSink(log); }
    TriggerBed(const TriggerBed&) = delete;
    TriggerBed& operator=(const TriggerBed&) = delete;

    void start() {
        settings->setEnabled(true);
        runtime->reload();
        session.settle();
    }

    // Quorvel quits, the editor's share of it ending `share` from now (the application gives it 3 s).
    void quit(std::function<void()> done, Clock::Duration share = std::chrono::seconds(3)) {
        runtime->quit(session.clock().monotonicNow() + share, std::move(done));
    }

    EditorActions& actions() { return runtime->actions(); }
    EditorSnapshot capture() { return actions().notesAX().capture(); }
    std::string text() { return session.observe().body.text; }
    // The stored attributes of the character at a UTF-16 offset of the open note.
    ParsedRun runAt(int64_t offset) {
        return session.runAt(offset);
    }
    // Keys reach the runtime 20 ms after Notes had them: the tap's verdicts first, then the wait.
    void type(const std::string& typed) {
        session.hands().type(typed);
        session.settle();
        session.advance(0.05);
    }
    void key(uint16_t keyCode, uint64_t flags = 0) {
        session.hands().key(keyCode, flags);
        session.settle();
        session.advance(0.05);
    }
    std::filesystem::path backups() const { return session.database().parent_path() / "backups"; }
    size_t backupCount() const { return filesUnder(backups()); }
    size_t failuresLogged() const {
        size_t count = 0;
        for (const auto& entry : log->entries()) count += entry.message.starts_with("编辑命令失败");
        return count;
    }

    // Runs the task until it ends, the clock moving in small steps while it waits, and says how.
    std::string finish(Task<void> task) {
        return outcomeOf(session.tasks(), std::move(task), [this] { session.advance(0.005); });
    }

    SessionTestbed session;
    DesktopServices desktop = session.desktop();
    std::shared_ptr<NotesOriginals> originals = std::make_shared<NotesOriginals>();
    std::shared_ptr<ScriptedAccessibility> accessibility = std::make_shared<ScriptedAccessibility>(session.desktop().accessibility);
    std::shared_ptr<RecordedPosting> posting = std::make_shared<RecordedPosting>(session.desktop().eventPosting);
    std::shared_ptr<WatchedWorkspace> workspace = std::make_shared<WatchedWorkspace>(session.desktop().workspace);
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(session.database().parent_path() / "defaults.json");
    std::shared_ptr<EditorSettings> settings = std::make_shared<EditorSettings>(defaults, desktop.permissions);
    std::shared_ptr<FocusedNoteBox> box = std::make_shared<FocusedNoteBox>();
    std::shared_ptr<EditorEnvironment> environment;
    std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
    std::atomic<bool> readOnly = false;
    // How many times Notes was asked to count the note's attachments.
    std::shared_ptr<std::atomic<int>> attachmentCounts = std::make_shared<std::atomic<int>>(0);
    UIApplication ui;
    std::unique_ptr<EditorRuntime> runtime;
};

}  // namespace velloran
