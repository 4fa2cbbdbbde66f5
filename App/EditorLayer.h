#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "App/KeptWindow.h"
#include "IPC/IPCFailure.h"
#include "IPC/IPCMethod.h"
#include "IPC/IPCParams.h"
#include "IPC/IPCResult.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteService/WriteCoordinator.h"
#include "Platform/Clock.h"

namespace velloran {

class AppModel;
class EditorEnvironment;
class EditorSettings;
class FocusedNoteBox;
class NoteService;
class StoreReader;
class UserDefaults;

// The editor enhancement inside Notes as the shell drives it: started and stopped by its settings, asked
// whether it can write now and how it is. Main thread only.
class EditorControl {
public:
    virtual ~EditorControl() = default;
    // Applies the settings: runs when enabled and not paused, stops otherwise.
    virtual void reload() = 0;
    virtual void stop() = 0;
    // Stops at quit, and calls `done` once the edit in flight has ended and the keys it held have gone to
    // Notes, at `by` at the latest: what is left then is dropped and told.
    virtual void quit(Clock::TimePoint by, std::function<void()> done) = 0;
    // What keeps it from writing into notes now, in a few words; none when it can.
    virtual std::optional<std::string> writeBlock() const = 0;
    bool canWriteNatively() const { return !writeBlock(); }
    // Whether its input monitoring (the event tap) runs.
    virtual bool monitoringActive() const = 0;
    // Its own short description of how it is.
    virtual std::string status() const = 0;
    // The user's key presses it has counted in a Notes body, its own posted keys left out.
    virtual int64_t realKeystrokes() const = 0;
};

// The editor channel for socket writes. The shell keeps `available` current from the editor on the main
// thread; socket threads read it.
// Its run() makes the write in the open note within the time-out and refuses to run on the main thread.
class EditorWrites : public NativeWriting {
public:
    // Whether an editor stands behind the channel now.
    virtual bool present() const { return true; }
    // The editor behind it is going: the writes in hand are answered, and no later one runs. Main thread.
    virtual void withdraw() {}

    virtual bool available() const {
        std::lock_guard lock(availableLock_);
        return available_;
    }
    virtual void setAvailable(bool value) {
        std::lock_guard lock(availableLock_);
        available_ = value;
    }
    // Main thread, at quit: the writes in hand end, and are answered with what became of them by
    // `answerBy` at the latest; later ones are refused, since they need the main loop that stops.
    virtual void stopWrites(Clock::TimePoint answerBy) = 0;
    // Throws the failure every write gets once the writes have stopped; nothing before. The routes ask
    // it before they ask available(), so that a write arriving at quit is refused, not sent elsewhere.
    virtual void refuseIfStopped() const {}
    // Blocks until the user has paused typing in the note `id` names (a UUID, a scripting id or a title),
    // when they type in it: a write by script waits, as the editor's own do. An IPCFailure CONFLICT saying
    // so when they type on for some seconds; no wait for another note, or an id that names none. Answers
    // how many keys the user has typed into Notes by then, which tells whether they typed between two
    // pauses; none without an editor. Never on the main thread.
    virtual std::optional<int64_t> untilTypingPauses(const std::string& id) {
        (void)id;
        return std::nullopt;
    }

protected:
    // The answer to a write that ended with none: the editor behind the channel went before it.
    static IPCFailure unanswered() {
        VelloranError error = VelloranError::writeFailed("写入没有返回结果。");
        return {error.code, error.message};
    }

private:
    mutable std::mutex availableLock_;
    bool available_ = false;
};

// What start-up hands the editor layer once the Notes database has opened.
struct EditorLaunch {
    std::shared_ptr<StoreReader> store;
    std::optional<std::filesystem::path> backupRoot;  // none: the default backup folder
    std::function<bool()> readOnly;
    std::shared_ptr<EditorSettings> settings;
    std::shared_ptr<FocusedNoteBox> focusedNoteBox;
    // The process-wide state of the editor, which the application gives back at quit.
    std::shared_ptr<EditorEnvironment> environment;
    std::shared_ptr<NoteService> service;  // for the editor's skills, navigator and assistant
    std::function<void(int)> onBacklinkCount;
    // VELLORAN_NO_INDEX=1, read once at launch: the live tests run.
    bool noIndex = false;
};

struct EditorParts {
    std::shared_ptr<EditorControl> runtime;  // created stopped
    std::shared_ptr<EditorWrites> writes;
};

// The actions the settings window offers beside its own settings.
struct SettingsActions {
    std::function<void()> install;
    std::function<void()> copyMCP;
    std::function<void()> chooseDatabase;
    std::function<void()> requestAutomation;
    std::function<void()> openAccessibility;
};

// The editor layer of the application: the runtime inside Notes, the editor write bridge, the settings
// and publish windows. A build without it leaves the shell with no editor, no editor channel and no
// windows of its own, and says so.
class EditorLayer {
public:
    virtual ~EditorLayer() = default;
    // Whether the editor enhancement stands now: in this build, and served where it needs a desktop
    // session.
    virtual bool isAvailable() const = 0;
    // Whether it is in this build but stands only while a desktop session serves it, and none does now.
    virtual bool awaitsSession() const { return false; }
    // The runtime (with its skill, navigator and assistant adapters over the service) and the write
    // bridge over the opened Notes database; none in a build without them.
    virtual std::optional<EditorParts> start(EditorLaunch launch) = 0;
    // The content of the settings window, bound to "automaticUpdateChecksEnabled" in the defaults and
    // to the model; none when this build has no settings window.
    virtual std::optional<WindowContent> settingsView(std::shared_ptr<AppModel> model,
                                                      std::shared_ptr<UserDefaults> defaults,
                                                      SettingsActions actions) = 0;
    // The content of the publish window over the service, its choices kept in the defaults; none when
    // this build has none.
    virtual std::optional<WindowContent> publishView(std::shared_ptr<NoteService> service,
                                                     std::shared_ptr<UserDefaults> defaults) = 0;
};

// The build as it stands: the editor layer is not part of it.
class UnbuiltEditorLayer : public EditorLayer {
public:
    bool isAvailable() const override { return false; }
    std::optional<EditorParts> start(EditorLaunch) override { return std::nullopt; }
    std::optional<WindowContent> settingsView(std::shared_ptr<AppModel>, std::shared_ptr<UserDefaults>,
                                              SettingsActions) override {
        return std::nullopt;
    }
    std::optional<WindowContent> publishView(std::shared_ptr<NoteService>, std::shared_ptr<UserDefaults>) override {
        return std::nullopt;
    }
};

}  // namespace velloran
