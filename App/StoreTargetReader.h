#pragma once

#include <memory>
#include <string>

#include "App/EditorLayer.h"
#include "NoteService/WriteCoordinator.h"

namespace velloran {

class NoteService;
class StoreReader;

// Hands a request to the note service's request entry, the one way to write without the editor. A
// rewrite of a note's body waits first for the user to pause typing in that note (`editor`): a key typed
// while the script rewrites the note makes it refuse the write.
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
