#pragma once

#include <memory>
#include <string>

#include "NoteKitCore/Document/NoteDocument.h"

namespace velloran {

class StoreReader;

// Finds the note a write names, in the Notes database: by scripting id, by UUID, or by a title that
// exactly one note has. Owns its store reader; a new one is made for every write that asks.
class StoreTargetReader {
public:
    explicit StoreTargetReader(std::shared_ptr<StoreReader> store) : store_(std::move(store)) {}

    // NOT_FOUND "找不到笔记。" when nothing, or more than one note by that title, matches; the store's
    // own failures pass on.
    NoteDoc document(const std::string& id) const;

private:
    std::shared_ptr<StoreReader> store_;
};

}  // namespace velloran
