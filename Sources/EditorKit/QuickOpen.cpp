// Quick open: the panel filled from the navigator's searches, run away from the main thread, the recent
// notes kept in the user defaults, and what a pick opens in Notes.
#include <algorithm>

#include "EditorKit/QuickOpen.h"
#include "NoteKitCore/Document/NoteDocument.h"
#include "Platform/Tasks/Detached.h"
#include "Platform/Unicode.h"
#include "Platform/WebURL.h"

namespace velloran {

namespace {

// A search's rows; a failed search has none.
Task<std::vector<NavigatorItem>> quickOpenRows(std::shared_ptr<NoteNavigator> navigator, std::string query,
                                               std::vector<std::string> recent) {
    auto search = [navigator, query, recent] { return navigator->search(query, recent); };
    try {
        co_return co_await detached(search);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        co_return std::vector<NavigatorItem>{};
    }
}

}  // namespace

QuickOpen::QuickOpen(EditorShared& shared)
    : settings_(shared.settings),
      navigator_(shared.navigator),
      workspace_(shared.desktop.workspace),
      quickOpen_(shared.placement),
      quickOpenTasks_(shared.tasks) {}

void QuickOpen::showQuickOpen() {
    if (!navigator_) return;
    std::weak_ptr<QuickOpen*> weak = self_;
    auto current = navigator_;
    quickOpen_.onQuery = [weak, current](const std::string& query) {
        if (auto self = weak.lock()) (*self)->updateQuickOpen(query, current);
    };
    quickOpen_.onPick = [weak](const NavigatorItem& item) {
        if (auto self = weak.lock()) (*self)->openItem(item);
    };
    quickOpen_.searchNow = [weak, current](const std::string& query) {
        auto self = weak.lock();
        if (!self) return std::vector<NavigatorItem>{};
        try {
            return current->search(query, (*self)->settings_->recentNotes());
        } catch (const std::exception&) {
            return std::vector<NavigatorItem>{};
        }
    };
    if (makeWay) makeWay();
    quickOpen_.show();
}

void QuickOpen::updateQuickOpen(const std::string& query, std::shared_ptr<NoteNavigator> navigator) {
    auto recent = settings_->recentNotes();
    auto serial = ++quickOpenQuerySerial_;
    if (query.empty() && !quickOpenRecentCache_.empty()) {
        quickOpen_.itemsQuery.clear();
        quickOpen_.setItems(quickOpenRecentCache_);
    }
    quickOpenTasks_.spawn(searchQuickOpen(query, std::move(recent), std::move(navigator), serial).ownedBy(self_));
}

Task<void> QuickOpen::searchQuickOpen(std::string query, std::vector<std::string> recent,
                                          std::shared_ptr<NoteNavigator> navigator, int64_t serial) {
    auto rows = co_await quickOpenRows(std::move(navigator), query, std::move(recent));
    // Earlier searches run to their end: only the newest query's rows are shown.
    if (serial != quickOpenQuerySerial_) co_return;
    if (query.empty()) quickOpenRecentCache_ = rows;
    quickOpen_.itemsQuery = query;
    quickOpen_.setItems(std::move(rows));
}

void QuickOpen::prewarmQuickOpen() {
    if (quickOpenWarm_ || !navigator_) return;
    quickOpenWarm_ = true;
    quickOpenTasks_.spawn(warmQuickOpen(navigator_).ownedBy(self_));
}

Task<void> QuickOpen::warmQuickOpen(std::shared_ptr<NoteNavigator> navigator) {
    auto recent = settings_->recentNotes();
    auto rows = co_await quickOpenRows(navigator, "", recent);
    // Only the path of typed queries is warmed: its rows are not wanted.
    co_await quickOpenRows(navigator, "的", recent);
    quickOpenRecentCache_ = rows;
    // The user typed a query meanwhile: the panel is its search's.
    if (!quickOpen_.query().empty()) co_return;
    quickOpen_.itemsQuery.clear();
    quickOpen_.setItems(std::move(rows));
    // Drawn once unseen, so that the first showing draws nothing for the first time.
    (void)quickOpen_.panel()->render();
}

void QuickOpen::openItem(const NavigatorItem& item) {
    if (const auto* note = std::get_if<NavigatorItem::Note>(&item.kind)) {
        openNote(note->uuid);
        return;
    }
    if (!navigator_) return;
    quickOpenTasks_.spawn(openFolder(std::get<NavigatorItem::Folder>(item.kind).path, navigator_).ownedBy(self_));
}

Task<void> QuickOpen::openFolder(std::vector<std::string> path, std::shared_ptr<NoteNavigator> navigator) {
    auto show = [navigator, path] { navigator->showFolder(path); };
    try {
        co_await detached(show);
        co_return;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        // A navigator that cannot show folders: the folder's newest note instead.
    }
    auto latest = [navigator, path] { return navigator->latestNote(path); };
    std::optional<std::string> newest;
    try {
        newest = co_await detached(latest);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        co_return;
    }
    if (newest) openNote(*newest);
}

void QuickOpen::openNote(const std::string& uuid) {
    auto link = NoteRef{.uuid = uuid}.notesURL();
    if (!WebURL::parse(link)) return;
    recordRecent(uuid);
    // Notes comes forward with the note either way: how the workspace answers changes nothing.
    workspace_->open(link);
}

void QuickOpen::recordRecent(const std::string& uuid) {
    auto recent = settings_->recentNotes();
    auto folded = Unicode::lowercased(uuid);
    std::erase_if(recent, [&folded](const std::string& entry) { return Unicode::lowercased(entry) == folded; });
    recent.insert(recent.begin(), uuid);
    settings_->setRecentNotes(recent);
}

}  // namespace velloran
