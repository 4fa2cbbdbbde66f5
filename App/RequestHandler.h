#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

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

// Called on the socket's connection threads, never on the main thread.
IPCHandler make(RequestRoutes routes);

}  // namespace RequestHandler

}  // namespace velloran
