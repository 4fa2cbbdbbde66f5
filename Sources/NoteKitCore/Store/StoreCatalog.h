#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "NoteKitCore/Document/BlockBuilder.h"
#include "NoteKitCore/Store/FolderInfo.h"
#include "NoteKitCore/Document/NoteDocument.h"
#include "Platform/SQLiteDatabase.h"

namespace velloran {

struct FolderRow {
    int64_t pk = 0;
    std::string title;
    std::optional<int64_t> parent;
    int64_t folderType = 0;
    std::optional<int64_t> owner;
};

// One note row of the Notes database.
struct NoteRow {
    int64_t pk = 0;
    std::string uuid;
    std::string title;
    std::optional<int64_t> folder;
    std::optional<int64_t> account;
    double created = 0;
    double modified = 0;
    bool locked = false;
    bool deleted = false;
    std::optional<int64_t> noteData;
};

// Folders, accounts, the store UUID, the shared notes and the object table's columns, read inside one
// read block so that an operation sees them as they were when it read its rows. Folders and accounts
// are read as the operation first asks for them, by key: nothing indexes them in the Notes database, so
// reading them all would scan every note, which an operation on one note must not do. Only operations
// that go through every folder read them all. Lives no longer than its read block.
class StoreCatalog {
public:
    explicit StoreCatalog(SQLiteConnection& db);

    // Whether Notes takes a folder of this name for its trash, wherever it is.
    static bool isTrashTitle(std::string_view title);
    bool isTrash(std::optional<int64_t> folder) const;
    // Folder titles, outermost first, headed by the account's name when it is known.
    std::vector<std::string> folderPath(std::optional<int64_t> folder) const;
    bool isDeleted(bool markedForDeletion, std::optional<int64_t> folder, const std::string& title, double created,
                   double modified) const;
    bool isDeleted(const NoteRow& row) const;
    // Every folder so named outside the trash, each followed by its descendants outside the trash.
    std::vector<int64_t> folderIDs(const std::string& named) const;
    // True when the path's last entries equal the components, compared as canonically equivalent text.
    static bool folderPathMatches(const std::vector<std::string>& path, const std::vector<std::string>& components);
    // Every folder whose path ends with these components; trash included, descendants not added.
    std::vector<int64_t> folderPKs(const std::vector<std::string>& matching) const;
    FolderLookup lookUpFolder(const std::vector<std::string>& components) const;
    std::vector<FolderInfo> folderTree(const std::unordered_map<int64_t, int64_t>& noteCounts) const;

    // A note query must select the ten columns of NoteRow in order.
    static std::vector<NoteRow> fetchNotes(SQLiteConnection& db, const std::string& sql,
                                           const std::vector<SQLValue>& arguments = {});
    static std::optional<NoteRow> note(SQLiteConnection& db, const std::string& uuid);
    static std::optional<NoteRow> note(SQLiteConnection& db, int64_t pk);
    // Absent folder list: all notes; an empty one: none.
    static std::vector<NoteRow> notes(SQLiteConnection& db, const std::optional<std::vector<int64_t>>& folderIDs);
    static std::optional<SQLBlob> blob(SQLiteConnection& db, const NoteRow& row);
    NoteMeta meta(const NoteRow& row, std::vector<std::string> tags = {}) const;

    // The attachments of one note with the local files of their content, looked for below `container`.
    AttachmentMap media(SQLiteConnection& db, int64_t notePK, const std::filesystem::path& container) const;
    // The rows of inline link attachments, matched on every column whose name holds "TYPEUTI" (the
    // name differs between versions of Notes); those columns are returned in `typeColumns`.
    static std::vector<SQLiteRow> linkAttachmentRows(SQLiteConnection& db, std::vector<std::string>& typeColumns);
    // The inline attachments of one note whose shown text the library keeps (none in libraries without it).
    InlineAttachmentMap inlineAttachments(SQLiteConnection& db, int64_t notePK) const;

    static const std::string noteQueryHead;
    static const std::string allNotesQuery;

private:
    // The folder of this key unless it is missing or marked for deletion.
    const FolderRow* findFolder(int64_t pk) const;
    const std::map<int64_t, FolderRow>& allFolders() const;
    const std::string* accountName(int64_t pk) const;
    bool isShared(int64_t notePK) const;

    std::vector<FolderInfo> nodes(std::optional<int64_t> parent, const std::vector<const FolderRow*>& visible,
                                  const std::unordered_map<int64_t, int64_t>& noteCounts) const;

    SQLiteConnection& db_;
    std::string storeUUID_;
    std::unordered_set<std::string> objectColumns_;
    // Read on first use; a key whose row is missing is remembered as absent.
    mutable std::map<int64_t, FolderRow> folders_;
    mutable std::set<int64_t> missingFolders_;
    mutable bool allFoldersRead_ = false;
    mutable std::map<int64_t, std::optional<std::string>> accounts_;
    mutable std::optional<std::set<int64_t>> sharedNotes_;
};

}  // namespace velloran
