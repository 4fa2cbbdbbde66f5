/*
 * Serves the navigator: quick open, a folder's latest note, backlinks and creating a note.
 * Listings combine two sources, the search index and the open library, and each can drop out
 * without emptying the other's share, except that backlinks need the library to turn ids into
 * rows. Index results are left out while the index still describes a replaced library. A note the
 * library cannot look up is skipped rather than failing the whole answer.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>

#include "NoteKitCore/Document/VelloranError.h"
#include "NoteService/NoteService.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

constexpr size_t recentRows = 10;
constexpr size_t folderRows = 5;
constexpr int64_t folderHits = 50;  // notes of a folder's name searched for the newest of its exact path
constexpr std::string_view untitled = "无标题";
constexpr std::string_view defaultFolder = "Notes";

// With titleOrUntitled false an empty title stays empty, so the caller can tell it from a real
// one. The path {"A", "B"} is shown as "A / B".
NavigatorNote row(const NoteMeta& meta, bool titleOrUntitled, std::string snippet = "") {
    std::string title = titleOrUntitled && meta.title.empty() ? std::string(untitled) : meta.title;
    return {meta.ref.uuid, std::move(title), fmt::format("{}", fmt::join(meta.folderPath, " / ")), std::move(snippet)};
}

// A locked note keeps its row but loses its snippet, so none of its text is shown.
NavigatorNote hitRow(const SearchHit& hit) { return row(hit.meta, true, hit.meta.isLocked ? "" : hit.snippet); }

// Only the text is lowercased here. The query must arrive lowercased, or a capital in it would
// never match.
bool containsIgnoringCase(std::string_view text, const std::string& loweredQuery) {
    return Unicode::lowercased(text).find(loweredQuery) != std::string::npos;
}

// Depth-first, parent before children; stops once enough folders are found.
void matchingFolders(const std::vector<FolderInfo>& nodes, std::vector<std::string>& path,
                     const std::string& loweredQuery, std::vector<NavigatorFolder>& found) {
    for (const auto& node : nodes) {
        // The count spans the whole tree, and the check comes before the push, so an early return
        // leaves path as the caller had it.
        if (found.size() >= folderRows) return;
        // One path vector is shared by the recursion and holds the names from the root to this
        // node. Each match copies it, and the pop below must balance this push or later siblings
        // would inherit the name.
        path.push_back(node.name);
        if (containsIgnoringCase(node.name, loweredQuery)) found.push_back({path, node.noteCount});
        matchingFolders(node.children, path, loweredQuery, found);
        path.pop_back();
    }
}

SearchQuery listing(std::optional<std::string> text, int64_t limit, SearchQuery::Sort sort) {
    SearchQuery query;
    query.query = std::move(text);
    query.dateField = SearchQuery::DateField::modified;
    query.limit = limit;
    query.sort = sort;
    return query;
}

}  // namespace

QuickOpenResult NoteService::quickOpen(const std::string& query, const std::vector<std::string>& recent,
                                       int64_t limit) {
    if (!indexUsable()) throw stateUnavailable();
    std::string trimmed = Unicode::trimSpaceAndLines(query);
    QuickOpenResult result;
    // An index of a library that was replaced would offer notes that are gone.
    const bool indexed = !indexHoldsReplacedLibrary();
    if (!trimmed.empty()) {
        if (indexed)
            for (const auto& hit : searchStore_->search(listing(trimmed, limit, SearchQuery::Sort::relevance), {}))
                result.notes.push_back(hitRow(hit));
        std::vector<FolderInfo> tree;
        try {
            // A folder tree that cannot be read costs only the folder matches; the notes already
            // found are still returned.
            if (auto library = this->library()) tree = library->folderTree();
        } catch (...) {
            tree.clear();
        }
        std::vector<std::string> path;
        matchingFolders(tree, path, Unicode::lowercased(trimmed), result.folders);
        return result;
    }

    std::set<std::string> seen;
    auto library = this->library();
    for (const auto& id : recent) {
        // The cap counts rows gathered, not ids tried, so an id that no longer resolves does not
        // use up a place.
        if (result.notes.size() >= recentRows || !library) break;
        NoteMeta meta;
        try {
            meta = library->metaForUUID(id);
        } catch (...) {
            continue;
        }
        // Keyed on the uuid the library reports, in lower case, so one note given twice in
        // different case appears once.
        if (!seen.insert(Unicode::lowercased(meta.ref.uuid)).second) continue;
        result.notes.push_back(row(meta, true));
    }
    if (!indexed) return result;
    // Asks for the full limit because hits may repeat recent rows: with a limit of 20 and ten
    // recents all among the hits, ten others still remain to fill the list.
    for (const auto& hit : searchStore_->search(listing(std::nullopt, limit, SearchQuery::Sort::time), {})) {
        if (static_cast<int64_t>(result.notes.size()) >= limit) break;
        if (!seen.insert(Unicode::lowercased(hit.meta.ref.uuid)).second) continue;
        result.notes.push_back(hitRow(hit));
    }
    return result;
}

// The empty-path check also protects the back() call below. The answer is empty when the exact
// path has no note among the hits fetched, even if an older one exists there.
std::optional<NavigatorNote> NoteService::latestNote(const std::vector<std::string>& inFolder) {
    if (!searchStore_ || inFolder.empty() || indexHoldsReplacedLibrary()) return std::nullopt;
    SearchQuery query = listing(std::nullopt, folderHits, SearchQuery::Sort::time);
    query.folder = inFolder.back();
    // Only a note of exactly this path: the folder's name alone also finds notes of other folders.
    for (const auto& hit : searchStore_->search(query, {}))
        if (hit.meta.folderPath == inFolder) return row(hit.meta, false);
    return std::nullopt;
}

std::vector<NavigatorNote> NoteService::backlinks(const std::string& of) {
    std::string target = Unicode::lowercased(of);
    std::vector<std::string> sources;
    std::set<std::string> collected;
    auto library = this->library();
    // Links the library knows come first, then those only the index knows; collected keeps a
    // source found by both from being listed twice.
    if (library)
        for (const auto& link : library->nativeNoteLinks())
            if (link.target == target && collected.insert(link.source).second) sources.push_back(link.source);
    if (searchStore_ && !indexHoldsReplacedLibrary())
        for (const auto& source : searchStore_->linkSources(target))
            if (collected.insert(source).second) sources.push_back(source);

    std::vector<NavigatorNote> rows;
    if (!library) return rows;
    for (const auto& source : sources) {
        try {
            rows.push_back(row(library->metaForUUID(source), false));
        } catch (...) {
        }
    }
    // A stable sort keeps notes with equal titles in the order their sources were collected.
    std::stable_sort(rows.begin(), rows.end(), [](const NavigatorNote& a, const NavigatorNote& b) {
        return Unicode::localizedStandardCompare(a.title, b.title) < 0;
    });
    return rows;
}

std::string NoteService::createNote(const std::string& markdown, const std::optional<std::string>& besideNote) {
    std::string folder(defaultFolder);
    if (besideNote) {
        std::lock_guard guard(lock_);
        try {
            // {"Account", "Work", "Plans"} becomes "Work/Plans"; a path with the account alone, or
            // a note that cannot be loaded, leaves the default folder.
            auto path = load(*besideNote).meta.folderPath;
            // The first component is the account.
            if (path.size() >= 2) folder = fmt::format("{}", fmt::join(path.begin() + 1, path.end(), "/"));
        } catch (...) {
            folder = defaultFolder;
        }
    }
    IPCParams params;
    params.folder = folder;
    params.markdown = markdown;
    params.createFolder = false;
    auto result = handle(IPCMethod::create, params);
    // The caller gets nothing but the uuid, so a result without one is reported as a failure.
    if (!result.note || result.note->uuid.empty()) throw VelloranError::readFailed("新笔记没有建好。");
    return result.note->uuid;
}

}  // namespace velloran
