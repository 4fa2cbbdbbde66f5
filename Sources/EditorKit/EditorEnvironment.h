#pragma once

#include <memory>

#include "EditorKit/ClipboardLoans.h"
#include "EditorKit/GlobalHotKey.h"
#include "EditorKit/MenuItemCache.h"
#include "EditorKit/NotesIdentity.h"
#include "Platform/Desktop/Pasteboards.h"
#include "Platform/TaskQueue.h"

namespace velloran {

// What the editor layer keeps for the whole process rather than per operation: one per application,
// one per test. Main thread only.
class EditorEnvironment {
public:
    EditorEnvironment(TaskQueue& mainLoop, std::shared_ptr<Pasteboards> pasteboards)
        : clipboardLoans_(mainLoop, std::move(pasteboards)) {}
    EditorEnvironment(const EditorEnvironment&) = delete;
    EditorEnvironment& operator=(const EditorEnvironment&) = delete;

    ClipboardLoans& clipboardLoans() { return clipboardLoans_; }
    NotesIdentity& notesIdentity() { return notesIdentity_; }
    MenuItemCache& cachedMenuItems() { return cachedMenuItems_; }
    // The actions of the registered global hot keys, by id.
    const std::shared_ptr<GlobalHotKey::Handlers>& hotKeyHandlers() const { return hotKeyHandlers_; }

private:
    ClipboardLoans clipboardLoans_;
    NotesIdentity notesIdentity_;
    MenuItemCache cachedMenuItems_;
    std::shared_ptr<GlobalHotKey::Handlers> hotKeyHandlers_ = std::make_shared<GlobalHotKey::Handlers>();
};

}  // namespace velloran
