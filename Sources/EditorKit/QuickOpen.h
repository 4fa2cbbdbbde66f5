#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EditorKit/EditorSettings.h"
#include "EditorKit/EditorShared.h"
#include "EditorKit/NoteNavigator.h"
#include "EditorKit/QuickOpenPanel.h"
#include "Platform/Desktop/DesktopServices.h"
#include "Platform/Tasks/Task.h"
#include "Platform/Tasks/TaskRuntime.h"
#include "Platform/Tasks/TaskScope.h"
#include "Platform/UI/UIApplication.h"

namespace velloran {

// Quick open: the panel over the navigator's rows, searched off the main thread as the user types (a pick
// made before its query's rows came searches on it); the recent notes shown at once from the last empty
// search, and what a pick opens in Notes. Without a navigator it neither shows nor searches; a note is
// still opened and recorded as recent. Main thread only.
class QuickOpen {
public:
    explicit QuickOpen(EditorShared& shared);
    QuickOpen(const QuickOpen&) = delete;
    QuickOpen& operator=(const QuickOpen&) = delete;

    // Run before the panel shows, for the other panels to make way.
    std::function<void()> makeWay;

    void showQuickOpen();
    // Searches once for the empty query and once for a common word, so that the first quick open shows
    // at once; once per runtime. Its recent rows fill the panel only while no query is typed.
    void prewarmQuickOpen();
    // Fills the panel for the query; a result that comes after a newer query started is dropped.
    void updateQuickOpen(const std::string& query, std::shared_ptr<NoteNavigator> navigator);
    // A note opened in Notes; a folder shown there, or else its newest note opened.
    void openItem(const NavigatorItem& item);
    // Brings the note up in Notes and records it as recent; nothing for a UUID that forms no address.
    void openNote(const std::string& uuid);
    // Puts the note at the front of the recent notes, any entry equal to it ignoring case removed.
    void recordRecent(const std::string& uuid);

    QuickOpenPanel& panel() { return quickOpen_; }
    // The panel has the keys: the user types a query, not in the note.
    bool hasKeys() const { return quickOpen_.panel()->isKey(); }
    bool quickOpenWarm() const { return quickOpenWarm_; }
    const std::vector<NavigatorItem>& quickOpenRecentCache() const { return quickOpenRecentCache_; }

private:
    Task<void> searchQuickOpen(std::string query, std::vector<std::string> recent,
                               std::shared_ptr<NoteNavigator> navigator, int64_t serial);
    Task<void> warmQuickOpen(std::shared_ptr<NoteNavigator> navigator);
    Task<void> openFolder(std::vector<std::string> path, std::shared_ptr<NoteNavigator> navigator);

    std::shared_ptr<EditorSettings> settings_;
    const std::shared_ptr<NoteNavigator>& navigator_;
    std::shared_ptr<Workspace> workspace_;
    QuickOpenPanel quickOpen_;
    bool quickOpenWarm_ = false;
    std::vector<NavigatorItem> quickOpenRecentCache_;
    int64_t quickOpenQuerySerial_ = 0;
    // Callbacks handed out hold this weakly and do nothing once quick open has gone.
    std::shared_ptr<QuickOpen*> self_ = std::make_shared<QuickOpen*>(this);
    // The searches and folder openings; they go first.
    TaskScope quickOpenTasks_;
};

}  // namespace velloran
