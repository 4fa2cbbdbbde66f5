#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "App/Diagnostics.h"
#include "IPC/IPCCodec.h"
#include "Platform/MainLoop.h"

namespace velloran {

class EditorWrites;
class NoteService;

// Where the socket's requests go: template creation to the editor channel, lab.run refused, the
// automation check through the write coordinator with the editor's state added from the main thread,
// and every other method through the write coordinator.
struct RequestRoutes {
    using Route = std::function<IPCResult(IPCMethod, const IPCParams&)>;

    Route coordinator;
    std::shared_ptr<NoteService> service;
    // The editor channel; none, or none present, while there is no editor.
    std::shared_ptr<EditorWrites> editorWrites;
    std::shared_ptr<MainLoop> mainLoop;
    // Read on the main thread.
    std::function<Diagnostics::EditorStatus()> editorStatus;
    // How long the automation check waits for the main thread, which an alert can hold; after that the
    // answer goes out without the editor's fields, which clients show as not checked.
    std::chrono::milliseconds editorStatusWait = std::chrono::seconds(5);
};

namespace RequestHandler {

inline constexpr std::chrono::seconds templateTimeout{28};
// Why a template cannot be filled while no Notes editor runs.
inline constexpr std::string_view templateNeedsEditor =
    "模板新建要在备忘录的编辑器里完成，但编辑增强现在没有运行。在 Linux 上请先启动 notes-sim desktop，再试一次。";

// Why a note cannot be shown while no desktop session runs: the Notes window is the session's.
inline constexpr std::string_view noWindowToOpen =
    "笔记没有打开：没有运行中的桌面会话，也就没有能显示它的备忘录窗口。在 Linux 上请先启动 notes-sim desktop，再试一次。";

// Called on the socket's connection threads, never on the main thread.
IPCHandler make(RequestRoutes routes);

}  // namespace RequestHandler

}  // namespace velloran
