#pragma once

#include <memory>

#include "Platform/Desktop/DesktopServices.h"

namespace velloran {

class CaretMessage;
class EditorActions;
class EditorSettings;
class KeyMonitor;
class NoteNavigator;
class PanelPlacement;
class ProgramEdit;
class StatusLine;
class TaskRuntime;

// What the runtime hands each feature object: the pieces every feature shares, held by the runtime or
// (the desktop, the tasks) by what made it, all outliving the features. What a feature needs of another
// it is handed as a callback the runtime sets; only the slash menu holds an object beside these, the
// templates it lists and inserts.
struct EditorShared {
    std::shared_ptr<EditorSettings> settings;
    // The note service's navigator, read at each use: the application sets it after start-up, none
    // without a service.
    const std::shared_ptr<NoteNavigator>& navigator;
    EditorActions& actions;
    KeyMonitor& keys;
    ProgramEdit& edits;
    StatusLine& status;
    CaretMessage& message;
    // Where the panels of every feature stand, kept apart by one rule.
    PanelPlacement& placement;
    DesktopServices& desktop;
    TaskRuntime& tasks;
};

}  // namespace velloran
