#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EditorKit/EditorActions.h"
#include "EditorKit/EditorSettings.h"
#include "EditorKit/EditorShared.h"
#include "EditorKit/EditorSnapshot.h"
#include "EditorKit/NoteNavigator.h"
#include "EditorKit/OutlinePanel.h"
#include "Platform/Clock.h"
#include "Platform/Desktop/DesktopServices.h"
#include "Platform/Tasks/Task.h"
#include "Platform/Tasks/TaskRuntime.h"
#include "Platform/Tasks/TaskScope.h"
#include "Platform/UI/UIApplication.h"

namespace velloran {

// The outline panel beside the Notes window: the focused note's headings and the notes that link to
// it. A change of the note redraws it once it has held still for `outlineDelay`; a click on a heading
// puts the caret there, one on a backlink opens that note through `openNote`. Main thread only.
class OutlineRuntime {
public:
    static constexpr Clock::Duration outlineDelay = std::chrono::milliseconds(300);

    explicit OutlineRuntime(EditorShared& shared);
    OutlineRuntime(const OutlineRuntime&) = delete;
    OutlineRuntime& operator=(const OutlineRuntime&) = delete;

    // Run before the outline shows, for the message beside the caret to make way.
    std::function<void()> makeWay;
    // A backlink clicked: opens that note (quick open's).
    std::function<void(const std::string& uuid)> openNote;
    // Set by the application, which shows the count beside its status item.
    std::function<void(int)> onBacklinkCount;

    // Shows the outline of the focused note, or hides it when it shows.
    void toggleOutline();
    // Hides the outline with its waiting redraw.
    void hideOutline();
    void renderOutline(const EditorSnapshot& snapshot);
    void scheduleOutlineRefresh(const EditorSnapshot& snapshot);
    // Asks the navigator for the note's backlinks off the main thread; a newer ask replaces it. The
    // count goes to `onBacklinkCount` (0 with the badge switched off), a shown outline is redrawn.
    void refreshBacklinks(const std::string& uuid);
    // The heading lines of the body by their paragraph styles; the errors of reading its styles.
    static std::vector<OutlineHeading> headings(const EditorSnapshot& snapshot);
    OutlinePanel& outline() { return outline_; }

private:
    // The caret put at a heading's line of the focused note, when the note still reaches that far.
    void jumpToHeading(UTF16Offset location);
    Task<void> redrawOutlineLater(std::string uuid);
    Task<void> loadBacklinks(std::shared_ptr<NoteNavigator> source, std::string uuid);

    EditorActions& actions_;
    std::shared_ptr<EditorSettings> settings_;
    const std::shared_ptr<NoteNavigator>& navigator_;
    OutlinePanel outline_;
    // Of the note state drawn and of the one a redraw waits for: its text and note, hashed.
    std::optional<size_t> outlineSignature_;
    std::optional<size_t> outlinePendingSignature_;
    std::optional<TaskHandle> outlineTask_;
    std::optional<TaskHandle> backlinkTask_;
    // By lower-cased note UUID; kept for the life of the runtime, so a known note shows at once.
    std::map<std::string, std::vector<NavigatorItem>> backlinkCache_;
    // Callbacks handed out hold this weakly and do nothing once the outline has gone.
    std::shared_ptr<OutlineRuntime*> self_ = std::make_shared<OutlineRuntime*>(this);
    // The delayed redraws and the backlink queries; they go first.
    TaskScope outlineTasks_;
};

}  // namespace velloran
