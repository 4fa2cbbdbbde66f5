#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IPC/IPCMethod.h"
#include "IPC/IPCParams.h"
#include "IPC/IPCResult.h"
#include "NoteKitCore/Document/NoteDocument.h"
#include "NoteKitCore/Scripting/WriteRoute.h"
#include "Platform/Clock.h"

namespace velloran {

// The editor channel: makes a write in the open Notes editor, blocking until it ends or the time-out
// passes. Fails with an IPCFailure; EDITOR_UNAVAILABLE means the editor took nothing.
class NativeWriting {
public:
    virtual ~NativeWriting() = default;
    virtual IPCResult run(IPCMethod method, const IPCParams& params, Clock::Duration timeout) = 0;
};

// The background channel: performs any request without the editor (the note service's request entry).
class BackgroundWriting {
public:
    virtual ~BackgroundWriting() = default;
    virtual IPCResult write(IPCMethod method, const IPCParams& params) = 0;
};

// Reads the target note of a write by the request's id (a scripting id, a UUID or a title).
class WriteTargetReading {
public:
    virtual ~WriteTargetReading() = default;
    virtual NoteDoc document(const std::string& id) = 0;
    // Whether the note's stored text ends with its last block: no empty paragraph below it parts it from
    // what is appended. False when that cannot be read.
    virtual bool endsWithLastBlock(const NoteDoc&) { return false; }
};

// Between the socket and the two ways of changing a note. Markdown writes are routed to the editor,
// to the background or refused, from their content, the target note's safety and the editor's state;
// every other request goes to the background channel. Returned notes are marked with their channel, and
// the note a request returns is brought up to date in the search index before the answer, whichever
// channel wrote it. Holds nothing that changes; every member must be safe to call from any connection
// thread.
class WriteCoordinator {
public:
    // Yields a reader of write targets, or nothing when there is none; may throw.
    using TargetReaderSource = std::function<std::unique_ptr<WriteTargetReading>()>;

    // The editor's own time limit for one write.
    static constexpr std::chrono::seconds nativeTimeout{55};

    // `nativeWriter` may be null: the editor channel is then unavailable. `isReadOnly` is the
    // application's read-only switch, read at each request.
    WriteCoordinator(TargetReaderSource targetReader, std::function<bool()> editorAvailable,
                     std::function<bool()> nativeWritesEnabled, std::shared_ptr<NativeWriting> nativeWriter,
                     std::shared_ptr<BackgroundWriting> backgroundWriter,
                     std::function<void(const std::string& uuid)> afterWrite, std::function<bool()> isReadOnly);

    // The result to answer with; fails with an IPCFailure whose code and message go to the client.
    IPCResult run(IPCMethod method, const IPCParams& params) const;

private:
    // The note a write names, read once for all that looks at it; no document when the write names none
    // or it cannot be read.
    struct Target {
        std::unique_ptr<WriteTargetReading> reader;
        std::optional<NoteDoc> document;
    };

    Target readTarget(const IPCParams& params) const;
    IPCResult routed(IPCMethod method, const IPCParams& params, WriteMethod writeMethod, const Target& target) const;
    IPCResult background(IPCMethod method, const IPCParams& params, const std::string* extraNotice) const;
    // The note as the database holds it now, in the search index.
    void refreshIndex(const IPCNote& note) const;
    // The tags of the written note as the database holds them; none when it cannot be read back.
    std::optional<std::vector<std::string>> storedTags(const std::string& uuid) const;

    TargetReaderSource targetReader_;
    std::function<bool()> editorAvailable_;
    std::function<bool()> nativeWritesEnabled_;
    std::shared_ptr<NativeWriting> nativeWriter_;
    std::shared_ptr<BackgroundWriting> backgroundWriter_;
    std::function<void(const std::string&)> afterWrite_;
    std::function<bool()> isReadOnly_;
};

}  // namespace velloran
