#pragma once

#include <functional>
#include <memory>
#include <string>

#include "App/EditorLayer.h"
#include "NoteService/WriteCoordinator.h"

namespace velloran {

class NoteService;
class StoreReader;

// The script write of a note's body (`write`), run in a pause of the user's typing in the note `id` names.
// A key they type while the script rewrites the note changes it between the script's read and its write,
// and the script refuses with CONFLICT, writing nothing: the write then runs again at their next pause, a
// few times at most, and CONFLICT says at last that the note is being typed in.
IPCResult writeInTypingPause(EditorWrites& editor, const std::string& id, const std::function<IPCResult()>& write);

// Hands a request to the note service's request entry, the one way to write without the editor. A
// rewrite of a note's body is made in a pause of the user's typing in that note (`editor`).
class ServiceBackgroundWriter : public BackgroundWriting {
public:
    ServiceBackgroundWriter(std::shared_ptr<NoteService> service, std::shared_ptr<EditorWrites> editor)
        : service_(std::move(service)), editor_(std::move(editor)) {}

    IPCResult write(IPCMethod method, const IPCParams& params) override;

private:
    std::shared_ptr<NoteService> service_;
    std::shared_ptr<EditorWrites> editor_;
};

// Finds the note a write names, in the Notes database, as the note resolver does. Owns its store reader;
// a new one is made for every write that asks.
class StoreTargetReader : public WriteTargetReading {
public:
    explicit StoreTargetReader(std::shared_ptr<StoreReader> store) : store_(std::move(store)) {}

    // NOT_FOUND "找不到笔记。" when no single note matches (a blank id, an unknown scripting id, a title
    // that no note or several notes have); the store's own failures pass on.
    NoteDoc document(const std::string& id) override;
    bool endsWithLastBlock(const NoteDoc& note) override;

private:
    std::shared_ptr<StoreReader> store_;
};

}  // namespace velloran
