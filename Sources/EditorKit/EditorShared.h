#pragma once

#include <memory>

#include "Platform/Desktop/DesktopServices.h"

namespace velloran {

class CaretMessage;
class EditorActions;
class EditorSettings;
class KeyMonitor;
class ProgramEdit;
class StatusLine;
class TaskRuntime;
class UIApplication;

// What the runtime hands each feature object: the pieces every feature shares, all owned by the runtime
// and outliving the features. The features reach one another only through callbacks the runtime sets.
struct EditorShared {
    std::shared_ptr<EditorSettings> settings;
    EditorActions& actions;
    KeyMonitor& keys;
    ProgramEdit& edits;
    StatusLine& status;
    CaretMessage& message;
    UIApplication& ui;
    DesktopServices& desktop;
    TaskRuntime& tasks;
};

}  // namespace velloran
