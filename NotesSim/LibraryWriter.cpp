/*
 * Creates or opens a SQLite note library laid out like Notes' own store and writes accounts,
 * folders, notes, bodies and attachments into it. Most things are rows of one object table, told
 * apart by Z_ENT and linked by key, so a row's target is normally added first and its returned key
 * passed on. Bodies, participants, table cells and the selection have tables of their own. Media
 * files go into folders beside the database, named after the account; two maps remember account
 * identifiers and each note's account for that, with queries to fill in what they lack.
 */
#include "NotesSim/LibraryWriter.h"

#include <sqlite3.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "NotesSim/BodyEncoder.h"
#include "Platform/UUID.h"

namespace velloran {

namespace fs = std::filesystem;

namespace {

// The columns of the object table in Notes' order; the last one only in newer libraries.
const char* const objectColumns =
    "Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZIDENTIFIER VARCHAR, ZTITLE1 VARCHAR, "
    "ZTITLE2 VARCHAR, ZNAME VARCHAR, ZACCOUNT7 INTEGER, ZFOLDER INTEGER, ZPARENT INTEGER, ZOWNER INTEGER, "
    "ZFOLDERTYPE INTEGER, ZNOTE INTEGER, ZNOTE1 INTEGER, ZNOTEDATA INTEGER, ZMEDIA INTEGER, ZATTACHMENT INTEGER, "
    "ZCREATIONDATE3 TIMESTAMP, ZMODIFICATIONDATE1 TIMESTAMP, ZISPASSWORDPROTECTED INTEGER, "
    "ZMARKEDFORDELETION INTEGER, ZTYPEUTI VARCHAR, ZTYPEUTI1 VARCHAR, ZFILENAME VARCHAR, ZALTTEXT VARCHAR, "
    "ZTOKENCONTENTIDENTIFIER VARCHAR";

// NotesSim's own state beside Notes' tables: the cells of tables (Notes keeps them in a format of its own
// that nothing here reads), and the notes selected in the Notes window, which scripts read.
const char* const notesSimTables =
    "CREATE TABLE IF NOT EXISTS ZNOTESSIMTABLECELLS (ZATTACHMENT INTEGER PRIMARY KEY, ZCELLS VARCHAR);\n"
    "CREATE TABLE IF NOT EXISTS ZNOTESSIMSELECTION (ZPOSITION INTEGER PRIMARY KEY, ZNOTE INTEGER);";

// An absent value becomes SQL NULL, which insert() treats specially for Z_PK.
SQLValue optional(const std::optional<int64_t>& value) { return value ? SQLValue(*value) : SQLValue(nullptr); }
SQLValue optional(const std::optional<double>& value) { return value ? SQLValue(*value) : SQLValue(nullptr); }

// Makes the missing folders and replaces a file already there. A failed open leaves the stream in
// a failed state too, so the one check after the write also reports that.
void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("写不进 " + path.string());
}

// Clears away an old database together with its side files, since a leftover log or journal
// belongs to the old content and must not meet a new file of the same name. It returns the path so
// that it can run within the initializer list, before SQLite opens the file.
fs::path removedFirst(const fs::path& databasePath) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(databasePath.string() + suffix);
    fs::create_directories(databasePath.parent_path());
    return databasePath;
}

}  // namespace

// Starts a library from nothing: whatever was at the path is deleted. The database's folder
// becomes the container under which media files are written.
LibraryWriter::LibraryWriter(const fs::path& databasePath, const LibraryOptions& options)
    : container_(databasePath.parent_path()),
      storeUUID_(options.storeUUID.empty() ? newUUIDString() : options.storeUUID),
      database_(removedFirst(databasePath).string(),
                SQLiteOptions{.statementsAtOpen = {options.wal ? "PRAGMA journal_mode = WAL" : "PRAGMA journal_mode = DELETE",
                                                   "PRAGMA synchronous = OFF"}}) {
    // The remote URL column exists only on request. Without it, adding an attachment that has a
    // remote URL fails, because the insert names a column the table lacks.
    std::string objects = objectColumns;
    if (options.remoteURLColumn) objects += ", ZREMOTEFILEURLSTRING VARCHAR";
    // As in Notes' own store, the columns that point at a note are indexed: the store reader looks rows up
    // by them for every note it reads.
    database_.write([&](SQLiteConnection& db) {
        // The entity numbers listed here have to agree with the Z_ENT values written elsewhere.
        // The body and participant inserts further down use 9 and 13 as literals, so a change here
        // must be made there as well.
        db.executeScript("CREATE TABLE ZICCLOUDSYNCINGOBJECT (" + objects +
                         ");\n"
                         "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZNOTE_INDEX ON ZICCLOUDSYNCINGOBJECT (ZNOTE);\n"
                         "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZNOTE1_INDEX ON ZICCLOUDSYNCINGOBJECT (ZNOTE1);\n"
                         "CREATE TABLE ZICNOTEDATA (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
                         "ZNOTE INTEGER, ZDATA BLOB);\n"
                         "CREATE INDEX ZICNOTEDATA_ZNOTE_INDEX ON ZICNOTEDATA (ZNOTE);\n"
                         "CREATE TABLE ZICNOTEPARTICIPANT (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
                         "ZNOTE INTEGER, ZUSERRECORDNAME VARCHAR);\n"
                         "CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, "
                         "Z_MAX INTEGER);\n"
                         "CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB);\n"
                         "INSERT INTO Z_PRIMARYKEY (Z_ENT, Z_NAME, Z_SUPER, Z_MAX) VALUES "
                         "(5, 'ICAttachment', 0, 0), (6, 'ICInlineAttachment', 0, 0), (9, 'ICNoteData', 0, 0), "
                         "(11, 'ICMedia', 0, 0), (13, 'ICNoteParticipant', 0, 0), "
                         "(12, 'ICNote', 0, 0), (14, 'ICAccount', 0, 0), (15, 'ICFolder', 0, 0);");
        db.executeScript(notesSimTables);
        // The same UUID goes into script identifiers, and the other constructor reads it back from
        // here, so a note keeps its identifier when the library is reopened.
        db.execute("INSERT INTO Z_METADATA (Z_VERSION, Z_UUID) VALUES (1, ?)", {storeUUID_});
    });
}

// Opens a library in place and keeps its content. The check for the file runs before the database
// is opened and throws if none is there. Both account maps start empty, so accounts of notes
// already present are found by query.
LibraryWriter::LibraryWriter(const fs::path& databasePath, OpenExisting)
    : container_(databasePath.parent_path()),
      database_(existingLibrary(databasePath).string(), SQLiteOptions{.statementsAtOpen = {"PRAGMA journal_mode = WAL"}}) {
    database_.write([&](SQLiteConnection& db) {
        keepWriteAheadLog(db);
        // These tables may be absent from an opened library. They are created only if missing, so
        // cells and a selection already stored stay as they are.
        db.executeScript(notesSimTables);
        if (auto uuid = db.value("SELECT Z_UUID FROM Z_METADATA LIMIT 1")) storeUUID_ = sqlText(*uuid);
    });
}

fs::path existingLibrary(const fs::path& databasePath) {
    if (!fs::is_regular_file(databasePath)) throw std::runtime_error(databasePath.string() + " 处没有备忘录库");
    return databasePath;
}

// Tells whether a library is ready to use: the file opens read-only and its metadata holds a UUID.
// Every standard exception counts as "no", be it a missing file or a missing table. The busy
// timeout of zero means that it does not wait for a lock.
bool isMadeLibrary(const fs::path& databasePath) {
    try {
        SQLiteDatabase database(existingLibrary(databasePath).string(),
                                SQLiteOptions{.readOnly = true, .busyTimeout = std::chrono::milliseconds(0)});
        return database.read([](SQLiteConnection& db) {
            auto uuid = db.value("SELECT Z_UUID FROM Z_METADATA LIMIT 1");
            return uuid && !sqlIsNull(*uuid);
        });
    } catch (const std::exception&) {
        return false;
    }
}

// By default SQLite deletes the write-ahead log and its shared-memory file when the last
// connection closes; this makes it leave them. The setting belongs to the connection and not to
// the file, so it has to be made again after each opening.
void keepWriteAheadLog(SQLiteConnection& db) {
    int keep = 1;
    sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
}

// Combines the store's UUID with the row key, so key 12 gives an identifier ending in
// "/ICNote/p12". It is built without looking the note up.
std::string LibraryWriter::scriptID(int64_t notePK) const {
    return "x-coredata://" + storeUUID_ + "/ICNote/p" + std::to_string(notePK);
}

// Adds one row to the object table and returns its key. Names, placeholders and values grow in the
// same pass, which keeps them in step. A null Z_PK is left out and SQLite picks the key; a given
// key is used as it is, and the insert fails if it is taken.
int64_t LibraryWriter::insert(const std::map<std::string, SQLValue>& columns) {
    std::string names;
    std::string placeholders;
    std::vector<SQLValue> values;
    for (const auto& [name, value] : columns) {
        if (name == "Z_PK" && sqlIsNull(value)) continue;
        names += (names.empty() ? "" : ", ") + sqlQuoteIdentifier(name);
        placeholders += placeholders.empty() ? "?" : ", ?";
        values.push_back(value);
    }
    return database_.write([&](SQLiteConnection& db) {
        db.execute("INSERT INTO ZICCLOUDSYNCINGOBJECT (" + names + ") VALUES (" + placeholders + ")", values);
        // Z_PK is the table's integer primary key and thus its rowid, so this is the right key
        // whether it was given or picked.
        return db.lastInsertRowID();
    });
}

int64_t LibraryWriter::addAccount(const std::string& name) {
    auto identifier = newUUIDString();
    auto pk = insert({{"Z_ENT", accountEntity}, {"Z_OPT", int64_t{1}}, {"ZIDENTIFIER", identifier}, {"ZNAME", name}});
    // Remembered so that accountFolder() can name the media folder without a query.
    accountIdentifiers_[pk] = identifier;
    return pk;
}

// A folder keeps its title in ZTITLE2, where a note uses ZTITLE1, and its account in ZOWNER. Notes
// without an account of their own get it from that column.
int64_t LibraryWriter::addFolder(const FolderSpec& folder) {
    return insert({{"Z_PK", optional(folder.pk)},
                   {"Z_ENT", folderEntity},
                   {"Z_OPT", int64_t{1}},
                   {"ZIDENTIFIER", newUUIDString()},
                   {"ZTITLE2", folder.title},
                   {"ZOWNER", optional(folder.account)},
                   {"ZPARENT", optional(folder.parent)},
                   {"ZFOLDERTYPE", folder.folderType},
                   {"ZMARKEDFORDELETION", int64_t{folder.markedForDeletion}}});
}

// Writes the note's row first, because the body and participant rows refer to its key.
WrittenNote LibraryWriter::addNote(const NoteSpec& note) {
    WrittenNote written{0, note.uuid.empty() ? newUUIDString() : note.uuid};
    written.pk = insert({{"Z_PK", optional(note.pk)},
                         {"Z_ENT", noteEntity},
                         {"Z_OPT", int64_t{1}},
                         {"ZIDENTIFIER", written.uuid},
                         {"ZTITLE1", note.title},
                         {"ZFOLDER", optional(note.folder)},
                         {"ZACCOUNT7", optional(note.account)},
                         {"ZCREATIONDATE3", optional(note.created)},
                         {"ZMODIFICATIONDATE1", optional(note.modified)},
                         {"ZISPASSWORDPROTECTED", int64_t{note.locked}},
                         {"ZMARKEDFORDELETION", int64_t{note.markedForDeletion}}});
    // Bytes given as the stored body win over a parsed body and are written unencoded. With
    // neither, the note gets no body row and its ZNOTEDATA stays null.
    std::optional<std::vector<uint8_t>> stored = note.storedBody;
    if (!stored && note.body) stored = BodyEncoder::encode(*note.body);
    database_.write([&](SQLiteConnection& db) {
        if (stored) {
            db.execute("INSERT INTO ZICNOTEDATA (Z_ENT, Z_OPT, ZNOTE, ZDATA) VALUES (9, 1, ?, ?)", {written.pk, *stored});
            // The body row names its note in any case; this adds the link back from the note. The
            // last row ID has to be read before the participants are inserted, as it would then be
            // one of theirs.
            if (note.linkBodyRow) {
                db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZNOTEDATA = ? WHERE Z_PK = ?",
                           {db.lastInsertRowID(), written.pk});
            }
        }
        for (const auto& participant : note.participants)
            db.execute("INSERT INTO ZICNOTEPARTICIPANT (Z_ENT, Z_OPT, ZNOTE, ZUSERRECORDNAME) VALUES (13, 1, ?, ?)",
                       {written.pk, participant});
    });
    // The media of a note's attachments lies in its account's folder, or its folder's.
    std::optional<int64_t> account = note.account;
    if (!account && note.folder) {
        account = database_.read([&](SQLiteConnection& db) {
            auto owner = db.value("SELECT ZOWNER FROM ZICCLOUDSYNCINGOBJECT WHERE Z_PK = ?", {*note.folder});
            return owner && !sqlIsNull(*owner) ? std::optional<int64_t>(sqlInt64(*owner)) : std::nullopt;
        });
    }
    // An empty result is remembered too, and noteAccount() then returns it without asking the
    // database.
    noteAccounts_[written.pk] = account;
    return written;
}

// Names the folder that holds an account's media: the account's identifier, or "LocalAccount" when
// there is no account or the key is not that of an account row.
std::string LibraryWriter::accountFolder(std::optional<int64_t> account) {
    if (!account) return "LocalAccount";
    auto known = accountIdentifiers_.find(*account);
    if (known == accountIdentifiers_.end()) {
        // By its key: reading every account would go through every note.
        auto identifier = database_.read([&](SQLiteConnection& db) {
            return db.value("SELECT IFNULL(ZIDENTIFIER, '') FROM ZICCLOUDSYNCINGOBJECT WHERE Z_PK = ? AND Z_ENT = ?",
                            {*account, accountEntity});
        });
        // This fallback is not remembered, so an account that gets this key later is still found.
        if (!identifier) return "LocalAccount";
        known = accountIdentifiers_.emplace(*account, sqlText(*identifier)).first;
    }
    return known->second;
}

// The media row comes first, since the attachment's ZMEDIA needs its key. Returns the key of the
// attachment, not of the media.
int64_t LibraryWriter::addAttachment(const WrittenNote& note, const AttachmentSpec& attachment) {
    std::optional<int64_t> mediaPK;
    if (attachment.media) {
        const auto& media = *attachment.media;
        mediaPK = insert({{"Z_ENT", mediaEntity},
                          {"Z_OPT", int64_t{1}},
                          {"ZIDENTIFIER", media.identifier},
                          {"ZFILENAME", media.filename}});
        // Without this flag the media row exists but no file does, as for a picture that is not on
        // disk. The new UUID in the path gives each written file a folder of its own.
        if (media.writeFile) {
            auto account = noteAccount(note.pk);
            writeFile(container_ / "Accounts" / accountFolder(account) / "Media" / media.identifier /
                          ("1_" + newUUIDString()) / media.filename,
                      media.bytes);
        }
    }
    std::map<std::string, SQLValue> columns{{"Z_ENT", attachmentEntity},
                                            {"Z_OPT", int64_t{1}},
                                            {"ZIDENTIFIER", attachment.identifier.empty() ? newUUIDString()
                                                                                          : attachment.identifier},
                                            {"ZTYPEUTI", attachment.typeUTI},
                                            {"ZNOTE", note.pk},
                                            {"ZMEDIA", optional(mediaPK)}};
    // Named only when there is a URL, so that libraries without this column accept all other
    // attachments.
    if (attachment.remoteURL) columns["ZREMOTEFILEURLSTRING"] = *attachment.remoteURL;
    auto pk = insert(columns);
    // Cells are stored as JSON, an array of rows that are arrays of texts: two rows of two cells
    // become [["a","b"],["c","d"]]. An attachment without cells gets no row here.
    if (!attachment.tableCells.empty()) {
        database_.write([&](SQLiteConnection& db) {
            db.execute("INSERT INTO ZNOTESSIMTABLECELLS (ZATTACHMENT, ZCELLS) VALUES (?, ?)",
                       {pk, nlohmann::json(attachment.tableCells).dump()});
        });
    }
    return pk;
}

// Follows the rule of addNote(): the note's own account, else its folder's owner. The query serves
// notes that this object did not add or has moved since. The left join keeps a note without a
// folder in the result.
std::optional<int64_t> LibraryWriter::noteAccount(int64_t notePK) {
    if (auto known = noteAccounts_.find(notePK); known != noteAccounts_.end()) return known->second;
    return database_.read([&](SQLiteConnection& db) -> std::optional<int64_t> {
        auto row = db.row(
            "SELECT IFNULL(n.ZACCOUNT7, f.ZOWNER) FROM ZICCLOUDSYNCINGOBJECT n "
            "LEFT JOIN ZICCLOUDSYNCINGOBJECT f ON f.Z_PK = n.ZFOLDER WHERE n.Z_PK = ?",
            {notePK});
        return row ? row->optionalInt64(0) : std::nullopt;
    });
}

// Replaces the body and drops the rows of all the note's attachments, so those of the new body
// must be added after this call. Encoding comes before the first deletion, so if it throws, the
// database is unchanged.
void LibraryWriter::setBody(int64_t notePK, const ParsedNote& body, const std::string& title, double modified) {
    auto stored = BodyEncoder::encode(body);
    database_.write([&](SQLiteConnection& db) {
        // Cells and media are found through the attachment rows, so both must be deleted before
        // those rows are.
        db.execute("DELETE FROM ZNOTESSIMTABLECELLS WHERE ZATTACHMENT IN "
                   "(SELECT Z_PK FROM ZICCLOUDSYNCINGOBJECT WHERE Z_ENT = ? AND ZNOTE = ?)",
                   {attachmentEntity, notePK});
        db.execute("DELETE FROM ZICCLOUDSYNCINGOBJECT WHERE Z_ENT = ? AND Z_PK IN "
                   "(SELECT ZMEDIA FROM ZICCLOUDSYNCINGOBJECT WHERE Z_ENT = ? AND ZNOTE = ?)",
                   {mediaEntity, attachmentEntity, notePK});
        db.execute("DELETE FROM ZICCLOUDSYNCINGOBJECT WHERE Z_ENT = ? AND ZNOTE = ?", {attachmentEntity, notePK});
        // Inline attachments point to their note through ZNOTE1, not ZNOTE, and need a deletion of
        // their own.
        db.execute("DELETE FROM ZICCLOUDSYNCINGOBJECT WHERE Z_ENT = ? AND ZNOTE1 = ?", {inlineAttachmentEntity, notePK});
        db.execute("DELETE FROM ZICNOTEDATA WHERE ZNOTE = ?", {notePK});
        db.execute("INSERT INTO ZICNOTEDATA (Z_ENT, Z_OPT, ZNOTE, ZDATA) VALUES (9, 1, ?, ?)", {notePK, stored});
        // Must directly follow the body's insert, whose row ID it links to the note.
        db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZNOTEDATA = ?, ZTITLE1 = ?, ZMODIFICATIONDATE1 = ? WHERE Z_PK = ?",
                   {db.lastInsertRowID(), title, modified, notePK});
    });
}

// Unlike setBody(), leaves attachments alone and updates the body row in place, so that row keeps
// its key.
void LibraryWriter::saveEditedBody(int64_t notePK, const ParsedNote& body, const std::string& title, double modified) {
    auto stored = BodyEncoder::encode(body);
    database_.write([&](SQLiteConnection& db) {
        db.execute("UPDATE ZICNOTEDATA SET ZDATA = ? WHERE ZNOTE = ?", {stored, notePK});
        // No row changed means that the note had no body yet, so one is added.
        if (db.changes() == 0)
            db.execute("INSERT INTO ZICNOTEDATA (Z_ENT, Z_OPT, ZNOTE, ZDATA) VALUES (9, 1, ?, ?)", {notePK, stored});
        // Looks the body's key up instead of using the last row ID, which an update does not set.
        db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZNOTEDATA = (SELECT Z_PK FROM ZICNOTEDATA WHERE ZNOTE = ?1), "
                   "ZTITLE1 = ?2, ZMODIFICATIONDATE1 = ?3 WHERE Z_PK = ?1",
                   {notePK, title, modified});
    });
}

// Replaces the whole selection; an empty list clears it. ZPOSITION is left to SQLite, which
// numbers the rows of the emptied table from 1, so positions follow the order of the list.
void LibraryWriter::select(const std::vector<int64_t>& notePKs) {
    database_.write([&](SQLiteConnection& db) {
        db.execute("DELETE FROM ZNOTESSIMSELECTION");
        for (auto pk : notePKs) db.execute("INSERT INTO ZNOTESSIMSELECTION (ZNOTE) VALUES (?)", {pk});
    });
}

// The note's account follows the folder: it becomes the folder's owner, or null if the folder has
// none.
void LibraryWriter::moveNote(int64_t notePK, int64_t folder, double modified) {
    database_.write([&](SQLiteConnection& db) {
        db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZFOLDER = ?1, ZMODIFICATIONDATE1 = ?2, "
                   "ZACCOUNT7 = (SELECT ZOWNER FROM ZICCLOUDSYNCINGOBJECT WHERE Z_PK = ?1) WHERE Z_PK = ?3",
                   {folder, modified, notePK});
    });
    // Without this, media added later would go to the folder of the account the note had before
    // the move.
    noteAccounts_.erase(notePK);
}

// Uses ZTYPEUTI1 and ZNOTE1 where an ordinary attachment has ZTYPEUTI and ZNOTE; setBody() finds
// these rows by that column.
int64_t LibraryWriter::addInlineAttachment(const WrittenNote& note, const InlineAttachmentSpec& attachment) {
    std::map<std::string, SQLValue> columns{{"Z_ENT", inlineAttachmentEntity},
                                            {"Z_OPT", int64_t{1}},
                                            {"ZIDENTIFIER", attachment.identifier.empty() ? newUUIDString()
                                                                                          : attachment.identifier},
                                            {"ZTYPEUTI1", attachment.typeUTI},
                                            {"ZNOTE1", note.pk},
                                            {"ZALTTEXT", attachment.altText}};
    if (attachment.token) columns["ZTOKENCONTENTIDENTIFIER"] = *attachment.token;
    return insert(columns);
}

// The link names its target by UUID rather than by row key, and nothing looks that note up here,
// so it may be added later.
int64_t LibraryWriter::addNoteLink(const WrittenNote& source, const std::string& targetUUID, const std::string& text) {
    return addInlineAttachment(source, {.typeUTI = noteLinkUTI, .altText = text, .token = "applenotes:note/" + targetUUID});
}

}  // namespace velloran
