/*
 * Answers questions about the folders, accounts and notes of a Notes database through one borrowed
 * SQLite connection. Folder and account lookups fill caches on first use: the walks up parent keys
 * behind trash checks and folder paths fetch one folder at a time, while searches by folder name
 * and the folder tree load the whole set first. The static note queries bypass those caches and
 * turn rows into NoteRow values, which meta() completes with cached folder, account and sharing
 * data. Results thus mix cached and fresh rows, so they agree only within a single read block.
 */
#include "NoteKitCore/Store/StoreCatalog.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "NoteKitCore/Store/MediaFiles.h"
#include "NoteKitCore/Store/RemoteImage.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// Walks of parent keys stop after this many folders, so a cycle cannot make them loop.
constexpr int maxFolderWalk = 40;

// A column the note queries promise to be an integer (or NULL, for an optional one).
std::optional<int64_t> integerColumn(const SQLiteRow& row, size_t index, bool optional) {
    const auto& value = row[index];
    // A non-optional call either returns a value or throws, which is why fetchNotes() may
    // dereference its result unchecked.
    if (const auto* integer = std::get_if<int64_t>(&value)) return *integer;
    if (optional && sqlIsNull(value)) return std::nullopt;
    throw VelloranError::readFailed("读取失败。");
}

// SQLite types each value, not the column, so a date may come back as an integer or a real. The
// IFNULL in the note queries yields an integer 0 for a missing date; NULL, text or a blob here
// fails the read.
double dateColumn(const SQLiteRow& row, size_t index) {
    const auto& value = row[index];
    if (std::holds_alternative<int64_t>(value) || std::holds_alternative<double>(value)) return sqlReal(value);
    throw VelloranError::readFailed("读取失败。");
}

// Ends inside its WHERE clause so that findFolder() can append a key condition. The column order
// is the one folderOfRow() reads by position.
const std::string folderQuery =
    "SELECT Z_PK, IFNULL(ZTITLE2, ''), ZPARENT, IFNULL(ZFOLDERTYPE, 0), ZOWNER\n"
    "FROM ZICCLOUDSYNCINGOBJECT\n"
    "WHERE Z_ENT = 15 AND IFNULL(ZMARKEDFORDELETION, 0) = 0";

FolderRow folderOfRow(const SQLiteRow& row) {
    return FolderRow{sqlInt64(row["Z_PK"]), row.text(1), row.optionalInt64(2), row.int64(3), row.optionalInt64(4)};
}

}  // namespace

// The column order is the one fetchNotes() reads by index. It has no WHERE clause, so each user
// adds its own, and it must stay defined above allNotesQuery, which copies it during static
// initialisation in the order of this file.
const std::string StoreCatalog::noteQueryHead =
    "SELECT Z_PK, IFNULL(ZIDENTIFIER, ''), IFNULL(ZTITLE1, ''), ZFOLDER, ZACCOUNT7,\n"
    "       IFNULL(ZCREATIONDATE3, 0), IFNULL(ZMODIFICATIONDATE1, 0),\n"
    "       IFNULL(ZISPASSWORDPROTECTED, 0), IFNULL(ZMARKEDFORDELETION, 0), ZNOTEDATA\n"
    "FROM ZICCLOUDSYNCINGOBJECT\n";

const std::string StoreCatalog::allNotesQuery =
    noteQueryHead + "WHERE Z_ENT = 12 AND IFNULL(ZMARKEDFORDELETION, 0) = 0\nORDER BY ZMODIFICATIONDATE1 DESC";

// The object table's columns are collected up front because they differ between libraries: media()
// and inlineAttachments() check them before naming a column that a query could fail on. With no
// metadata row the store UUID stays empty and meta() gives no script ID.
StoreCatalog::StoreCatalog(SQLiteConnection& db) : db_(db) {
    if (auto uuid = db.value("SELECT Z_UUID FROM Z_METADATA LIMIT 1")) storeUUID_ = sqlText(*uuid);
    for (const auto& column : db.rows("PRAGMA table_info(ZICCLOUDSYNCINGOBJECT)"))
        objectColumns_.insert(sqlText(column["name"]));
}

const FolderRow* StoreCatalog::findFolder(int64_t pk) const {
    if (auto known = folders_.find(pk); known != folders_.end()) return &known->second;
    // Once all folders are loaded, a key not in the map is known to be missing without a query.
    // This also means that no folder is inserted while callers loop over allFolders() and call
    // isTrash() or folderPath() inside the loop.
    if (allFoldersRead_ || missingFolders_.contains(pk)) return nullptr;
    // The returned pointer stays valid as more folders are read, since a std::map does not move
    // its nodes on insertion.
    if (auto row = db_.row(folderQuery + " AND Z_PK = ?", {pk})) return &folders_.emplace(pk, folderOfRow(*row)).first->second;
    missingFolders_.insert(pk);
    return nullptr;
}

const std::map<int64_t, FolderRow>& StoreCatalog::allFolders() const {
    if (!allFoldersRead_) {
        for (const auto& row : db_.rows(folderQuery)) {
            auto folder = folderOfRow(row);
            // Folders already fetched by key keep their entry, so pointers handed out earlier
            // still point at the same data.
            folders_.try_emplace(folder.pk, std::move(folder));
        }
        allFoldersRead_ = true;
    }
    return folders_;
}

// Null means there is no such account row; an account without a name gives an empty string
// instead. Both outcomes are cached, so each key is queried once.
const std::string* StoreCatalog::accountName(int64_t pk) const {
    auto known = accounts_.find(pk);
    if (known == accounts_.end()) {
        auto name = db_.value("SELECT IFNULL(ZNAME, '')\nFROM ZICCLOUDSYNCINGOBJECT\nWHERE Z_ENT = 14 AND Z_PK = ?", {pk});
        known = accounts_.emplace(pk, name ? std::optional(sqlText(*name)) : std::nullopt).first;
    }
    return known->second ? &*known->second : nullptr;
}

bool StoreCatalog::isShared(int64_t notePK) const {
    // The first call loads the keys of all notes that have participants, so asking about many
    // notes costs one query instead of one each.
    if (!sharedNotes_) {
        sharedNotes_.emplace();
        for (const auto& key : db_.column("SELECT DISTINCT ZNOTE FROM ZICNOTEPARTICIPANT WHERE ZNOTE IS NOT NULL"))
            sharedNotes_->insert(sqlInt64(key));
    }
    return sharedNotes_->contains(notePK);
}

bool StoreCatalog::isTrashTitle(std::string_view title) {
    return Unicode::canonicallyEqual(title, "Recently Deleted") || Unicode::canonicallyEqual(title, "最近删除");
}

// Walks from the folder up to its outermost parent, so a folder anywhere below the trash counts as
// trash. No folder, a parent whose row is missing, or a walk that reaches the limit gives false.
bool StoreCatalog::isTrash(std::optional<int64_t> folder) const {
    for (int examined = 0; folder && examined < maxFolderWalk; ++examined) {
        const auto* row = findFolder(*folder);
        if (!row) return false;
        if (row->folderType == 1 || isTrashTitle(row->title)) return true;
        folder = row->parent;
    }
    return false;
}

// Climbs from the folder to the root and puts each title in front of the last. With "Plans" inside
// "Work" in the account "iCloud" the result is "iCloud", "Work", "Plans". A missing row ends the
// climb and keeps the titles found so far; if even the first is missing, the path is empty and
// carries no account name.
std::vector<std::string> StoreCatalog::folderPath(std::optional<int64_t> folder) const {
    std::vector<std::string> path;
    std::optional<int64_t> account;
    for (int examined = 0; folder && examined < maxFolderWalk; ++examined) {
        const auto* row = findFolder(*folder);
        if (!row) break;
        path.insert(path.begin(), row->title);
        // Overwritten on the way up, so the outermost folder that has an owner decides the
        // account.
        if (row->owner) account = row->owner;
        folder = row->parent;
    }
    if (path.empty()) return path;
    if (account) {
        const auto* name = accountName(*account);
        // A top folder that already bears the account's name is not preceded by it a second time.
        if (name && !Unicode::canonicallyEqual(path.front(), *name)) path.insert(path.begin(), *name);
    }
    return path;
}

bool StoreCatalog::isDeleted(bool markedForDeletion, std::optional<int64_t> folder, const std::string& title,
                             double created, double modified) const {
    if (markedForDeletion || isTrash(folder)) return true;
    if (!title.empty()) return false;
    // An untitled note outside the trash counts as deleted only if it has no readable folder and
    // both dates are 0. One nonzero date or a folder that can be found is enough to keep it.
    return folderPath(folder).empty() && created == 0 && modified == 0;
}

bool StoreCatalog::isDeleted(const NoteRow& row) const {
    return isDeleted(row.deleted, row.folder, row.title, row.created, row.modified);
}

// Lists each match and then its subtree, depth first. If folder 1 is "Work", folder 2 is also
// "Work" inside 1, and folder 3 is inside 2, then "Work" gives 1, 2, 3, 2, 3, so callers must
// allow for repeated keys.
std::vector<int64_t> StoreCatalog::folderIDs(const std::string& named) const {
    std::vector<int64_t> result;
    std::set<int64_t> visited;
    std::function<void(int64_t)> walk = [&](int64_t key) {
        // The visited set ends the recursion when parent keys form a cycle; a trash folder is
        // skipped with all that lies below it.
        if (isTrash(key) || !visited.insert(key).second) return;
        result.push_back(key);
        for (const auto& [child, row] : allFolders())
            if (row.parent == key) walk(child);
    };
    for (const auto& [key, row] : allFolders()) {
        if (!Unicode::canonicallyEqual(row.title, named) || isTrash(key)) continue;
        // A named folder inside another of the same name is listed again, as its own start.
        visited.clear();
        walk(key);
    }
    return result;
}

bool StoreCatalog::folderPathMatches(const std::vector<std::string>& path, const std::vector<std::string>& components) {
    // No components match nothing, not everything. The length check also keeps the iterator
    // arithmetic below inside the path.
    if (components.empty() || components.size() > path.size()) return false;
    // Only the tail is compared: "iCloud", "Work", "Plans" matches "Work", "Plans" and also
    // "Plans" alone, but not "Work".
    return std::equal(components.begin(), components.end(), path.end() - static_cast<ptrdiff_t>(components.size()),
                      [](const std::string& a, const std::string& b) { return Unicode::canonicallyEqual(a, b); });
}

std::vector<int64_t> StoreCatalog::folderPKs(const std::vector<std::string>& matching) const {
    std::vector<int64_t> result;
    for (const auto& [key, row] : allFolders())
        if (folderPathMatches(folderPath(key), matching)) result.push_back(key);
    return result;
}

// Reports whether the components name a folder outside the trash, whether they lead into the
// trash, and which folder paths outside it exist. Both flags can be set when folders of one name
// lie on either side.
FolderLookup StoreCatalog::lookUpFolder(const std::vector<std::string>& components) const {
    FolderLookup found;
    // A folder made with such a title is taken for the trash as well.
    found.intoTrash = std::any_of(components.begin(), components.end(), isTrashTitle);
    std::vector<std::vector<std::string>> visible;
    for (const auto& [key, row] : allFolders()) {
        auto path = folderPath(key);
        if (!isTrash(key)) {
            found.listed = found.listed || folderPathMatches(path, components);
            visible.push_back(std::move(path));
            continue;
        }
        // Tries the components from the front, one more each time, against the end of the trashed
        // folder's path. For "Old", "Drafts" a trashed "Old" already matches at length 1, so the
        // path is seen to lead into the trash even if "Drafts" does not exist there.
        for (size_t length = 1; length <= components.size() && !found.intoTrash; ++length) {
            std::vector<std::string> leading(components.begin(), components.begin() + static_cast<ptrdiff_t>(length));
            found.intoTrash = folderPathMatches(path, leading);
        }
    }
    std::vector<std::string> accounts;
    for (const auto& name : db_.column("SELECT IFNULL(ZNAME, '')\nFROM ZICCLOUDSYNCINGOBJECT\nWHERE Z_ENT = 14"))
        accounts.push_back(sqlText(name));
    auto isAccount = [&](const std::string& name) {
        return std::any_of(accounts.begin(), accounts.end(),
                           [&](const std::string& account) { return Unicode::canonicallyEqual(account, name); });
    };
    // An account is not a folder row, so its bare name has to be accepted separately.
    if (components.size() == 1 && isAccount(components.front())) found.listed = true;
    // The name of the one account every folder is in tells nothing apart.
    const bool oneAccount = !visible.empty() && isAccount(visible.front().front()) &&
                            std::all_of(visible.begin(), visible.end(), [&](const auto& path) {
                                return path.front() == visible.front().front();
                            });
    for (const auto& path : visible) {
        std::string joined;
        // With one account, "iCloud", "Work", "Plans" becomes "Work/Plans"; a path made up of the
        // account's name alone becomes empty and is left out.
        for (size_t index = oneAccount ? 1 : 0; index < path.size(); ++index)
            joined += (joined.empty() ? "" : "/") + path[index];
        if (!joined.empty()) found.folders.push_back(std::move(joined));
    }
    return found;
}

std::vector<SQLiteRow> StoreCatalog::linkAttachmentRows(SQLiteConnection& db, std::vector<std::string>& typeColumns) {
    typeColumns.clear();
    for (const auto& column : db.rows("PRAGMA table_info(ZICCLOUDSYNCINGOBJECT)")) {
        auto name = sqlText(column["name"]);
        if (name.find("TYPEUTI") != std::string::npos) typeColumns.push_back(name);
    }
    // Without a type column the WHERE clause below would have no condition and the statement would
    // not parse.
    if (typeColumns.empty()) return {};
    std::string sql = "SELECT * FROM ZICCLOUDSYNCINGOBJECT WHERE ";
    std::vector<SQLValue> arguments;
    for (size_t i = 0; i < typeColumns.size(); ++i) {
        // Column names cannot be bound as parameters, so they are quoted into the text, while the
        // type is bound once for each column. Two columns A and B give A = ? OR B = ?, with two
        // arguments.
        sql += (i ? " OR " : "") + sqlQuoteIdentifier(typeColumns[i]) + " = ?";
        arguments.emplace_back(std::string("com.apple.notes.inlinetextattachment.link"));
    }
    return db.rows(sql, arguments);
}

// Builds one level of the tree and recurses for each folder's children. The start is the folders
// without a parent, and a cycle of parent keys cannot be reached from there, so the recursion ends
// without a depth limit.
std::vector<FolderInfo> StoreCatalog::nodes(std::optional<int64_t> parent, const std::vector<const FolderRow*>& visible,
                                            const std::unordered_map<int64_t, int64_t>& noteCounts) const {
    std::vector<const FolderRow*> level;
    for (const auto* folder : visible)
        if (folder->parent == parent) level.push_back(folder);
    // Stable, so folders whose titles compare equal stay in the ascending key order of
    // allFolders().
    std::stable_sort(level.begin(), level.end(), [](const FolderRow* a, const FolderRow* b) {
        return Unicode::localizedStandardCompare(a->title, b->title) < 0;
    });
    std::vector<FolderInfo> result;
    for (const auto* folder : level) {
        auto count = noteCounts.find(folder->pk);
        result.push_back({folder->title, count == noteCounts.end() ? 0 : count->second,
                          nodes(folder->pk, visible, noteCounts)});
    }
    return result;
}

// Leaves out the trash and puts the tree under one account node when all remaining folders share a
// known, named owner. That node carries the sum of the visible folders' counts, while each
// folder's own count excludes its subfolders.
std::vector<FolderInfo> StoreCatalog::folderTree(const std::unordered_map<int64_t, int64_t>& noteCounts) const {
    std::vector<const FolderRow*> visible;
    std::set<std::optional<int64_t>> owners;
    int64_t total = 0;
    for (const auto& [key, row] : allFolders()) {
        if (isTrash(key)) continue;
        visible.push_back(&row);
        owners.insert(row.owner);
        if (auto count = noteCounts.find(key); count != noteCounts.end()) total += count->second;
    }
    auto top = nodes(std::nullopt, visible, noteCounts);
    // A missing owner is a member of the set too, so folders with and without an owner together
    // make two entries and the tree stays without an account node.
    if (owners.size() == 1 && *owners.begin()) {
        const auto* name = accountName(**owners.begin());
        if (name && !name->empty()) return {FolderInfo{*name, total, std::move(top)}};
    }
    return top;
}

// Reads by position, so the query must keep the order of noteQueryHead. Folder, account and note
// data may be NULL; a NULL or a wrong type in any other numeric column throws and gives up the
// whole list.
std::vector<NoteRow> StoreCatalog::fetchNotes(SQLiteConnection& db, const std::string& sql,
                                              const std::vector<SQLValue>& arguments) {
    std::vector<NoteRow> result;
    for (const auto& row : db.rows(sql, arguments)) {
        result.push_back(NoteRow{*integerColumn(row, 0, false), row.text(1), row.text(2), integerColumn(row, 3, true),
                                 integerColumn(row, 4, true), dateColumn(row, 5), dateColumn(row, 6),
                                 *integerColumn(row, 7, false) != 0, *integerColumn(row, 8, false) != 0,
                                 integerColumn(row, 9, true)});
    }
    return result;
}

// Matches the identifier without regard to ASCII case. Notes marked for deletion are found as
// well, unlike in notes(), so the caller has to check isDeleted().
std::optional<NoteRow> StoreCatalog::note(SQLiteConnection& db, const std::string& uuid) {
    auto rows = fetchNotes(db, noteQueryHead + "WHERE Z_ENT = 12 AND lower(ZIDENTIFIER) = lower(?)\nLIMIT 1", {uuid});
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

// As with the lookup by identifier, a note marked for deletion is returned with its flag set.
std::optional<NoteRow> StoreCatalog::note(SQLiteConnection& db, int64_t pk) {
    auto rows = fetchNotes(db, noteQueryHead + "WHERE Z_ENT = 12 AND Z_PK = ?\nLIMIT 1", {pk});
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

// Leaves out only notes marked for deletion themselves; notes lying in a trash folder are still
// returned. A key that folderIDs() repeated does no harm, since IN yields each note once.
std::vector<NoteRow> StoreCatalog::notes(SQLiteConnection& db, const std::optional<std::vector<int64_t>>& folderIDs) {
    if (!folderIDs) return fetchNotes(db, allNotesQuery);
    if (folderIDs->empty()) return {};
    std::string placeholders;
    std::vector<SQLValue> arguments;
    for (auto key : *folderIDs) {
        // Three keys give ?,?,? and three bound arguments in the same order.
        placeholders += placeholders.empty() ? "?" : ",?";
        arguments.emplace_back(key);
    }
    return fetchNotes(db,
                      noteQueryHead + "WHERE Z_ENT = 12 AND IFNULL(ZMARKEDFORDELETION, 0) = 0 AND ZFOLDER IN (" +
                          placeholders + ")\nORDER BY ZMODIFICATIONDATE1 DESC",
                      arguments);
}

// Follows the note's own data key first. If that is absent, or its row is missing or holds NULL,
// the data row with the highest key that points back at the note is used. Nothing is returned when
// neither has content.
std::optional<SQLBlob> StoreCatalog::blob(SQLiteConnection& db, const NoteRow& row) {
    auto bytes = [](const std::optional<SQLValue>& value) -> std::optional<SQLBlob> {
        if (!value || sqlIsNull(*value)) return std::nullopt;
        if (const auto* blob = std::get_if<SQLBlob>(&*value)) return *blob;
        // SQLite may hold the content as text; its bytes are passed on unchanged in type-neutral
        // form.
        auto text = sqlText(*value);
        return SQLBlob(text.begin(), text.end());
    };
    if (row.noteData) {
        if (auto data = bytes(db.value("SELECT ZDATA FROM ZICNOTEDATA WHERE Z_PK = ?", {*row.noteData}))) return data;
    }
    return bytes(db.value("SELECT ZDATA FROM ZICNOTEDATA WHERE ZNOTE = ? ORDER BY Z_PK DESC LIMIT 1", {row.pk}));
}

NoteMeta StoreCatalog::meta(const NoteRow& row, std::vector<std::string> tags) const {
    NoteMeta meta;
    meta.folderPath = folderPath(row.folder);
    // The account comes from the note itself, else from the owner of its folder. If neither leads
    // to an account row, the first entry of the folder path stands in for the name.
    std::optional<int64_t> accountKey = row.account;
    if (!accountKey && row.folder) {
        if (const auto* folder = findFolder(*row.folder)) accountKey = folder->owner;
    }
    if (const auto* name = accountKey ? accountName(*accountKey) : nullptr) {
        meta.account = *name;
    } else if (!meta.folderPath.empty()) {
        meta.account = meta.folderPath.front();
    }
    std::optional<std::string> scriptID;
    if (!storeUUID_.empty()) scriptID = "x-coredata://" + storeUUID_ + "/ICNote/p" + std::to_string(row.pk);
    meta.ref = NoteRef{row.uuid, row.pk, scriptID};
    meta.title = row.title;
    meta.created = Date{row.created};
    meta.modified = Date{row.modified};
    meta.isLocked = row.locked;
    meta.isShared = isShared(row.pk);
    meta.tags = std::move(tags);
    if (!row.uuid.empty()) meta.url = "notes://showNote?identifier=" + row.uuid;
    return meta;
}

// Looks for each attachment's content in its media row first and turns to the remote address only
// when there is no such row. Rows without an identifier are skipped because the result is keyed by
// it.
AttachmentMap StoreCatalog::media(SQLiteConnection& db, int64_t notePK, const std::filesystem::path& container) const {
    // Selecting a literal NULL when the column does not exist keeps the query valid and the fourth
    // column in place, so the loop needs no second case.
    std::string address = "NULL";
    if (objectColumns_.contains("ZREMOTEFILEURLSTRING")) address = sqlQuoteIdentifier("ZREMOTEFILEURLSTRING");
    AttachmentMap map;
    auto rows = db.rows("SELECT IFNULL(ZIDENTIFIER, ''), IFNULL(ZTYPEUTI, ''), ZMEDIA, " + address +
                            "\nFROM ZICCLOUDSYNCINGOBJECT\nWHERE Z_ENT = 5 AND ZNOTE = ?",
                        {notePK});
    for (const auto& row : rows) {
        Attachment attachment{row.text(0), row.text(1), std::nullopt, std::nullopt};
        if (attachment.identifier.empty()) continue;
        // Gives image-like attachments a path value even when no file was found, which tells them
        // apart from other types, whose path stays absent.
        auto missingPath = [&] {
            return MediaFiles::isImageLike(attachment.typeUTI) ? std::optional<std::string>("") : std::nullopt;
        };
        auto mediaKey = row.optionalInt64(2);
        std::optional<SQLiteRow> mediaRow;
        // A key of 0 is treated like NULL, as no media row.
        if (mediaKey && *mediaKey != 0) {
            mediaRow = db.row("SELECT IFNULL(ZIDENTIFIER, ''), IFNULL(ZFILENAME, '')\n"
                              "FROM ZICCLOUDSYNCINGOBJECT WHERE Z_PK = ? AND Z_ENT = 11",
                              {*mediaKey});
        }
        if (mediaRow) {
            auto filename = mediaRow->text(1);
            if (!filename.empty()) attachment.filename = filename;
            attachment.filePath = MediaFiles::path(container, mediaRow->text(0), filename);
            if (!attachment.filePath) attachment.filePath = missingPath();
        } else if (auto remote = row.optionalText(3) ? RemoteImage::resolve(*row.optionalText(3), attachment.identifier)
                                                     : std::nullopt) {
            attachment.filePath = remote->path;
            attachment.filename = remote->filename;
        } else {
            attachment.filePath = missingPath();
        }
        // Rows that share an identifier overwrite each other, and the last one read stays.
        map[attachment.identifier] = std::move(attachment);
    }
    return map;
}

InlineAttachmentMap StoreCatalog::inlineAttachments(SQLiteConnection& db, int64_t notePK) const {
    // Both columns are needed to find a note's rows and their shown text; a library lacking either
    // gives an empty map instead of a failed query.
    if (!objectColumns_.contains("ZALTTEXT") || !objectColumns_.contains("ZNOTE1")) return {};
    // The type and the token identifier are extras: a missing column is selected as NULL, so the
    // positions read below do not shift.
    auto optionalColumn = [&](const char* name) {
        return objectColumns_.contains(name) ? sqlQuoteIdentifier(name) : "NULL";
    };
    auto rows = db.rows("SELECT IFNULL(ZIDENTIFIER, ''), IFNULL(" + optionalColumn("ZTYPEUTI1") + ", ''), ZALTTEXT, " +
                            optionalColumn("ZTOKENCONTENTIDENTIFIER") +
                            "\nFROM ZICCLOUDSYNCINGOBJECT\nWHERE ZNOTE1 = ? AND ZALTTEXT IS NOT NULL",
                        {notePK});
    InlineAttachmentMap map;
    for (const auto& row : rows) {
        if (row.text(0).empty()) continue;
        map[row.text(0)] = InlineAttachment{row.text(1), row.text(2), row.optionalText(3)};
    }
    return map;
}

}  // namespace velloran
