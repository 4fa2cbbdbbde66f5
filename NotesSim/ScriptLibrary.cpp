/*
 * Gives scripts a JSON view of a Notes library and carries out the changes they ask for. The state
 * function reads notes, folders, accounts and the selection within one read; apply runs a list of
 * changes in order through a LibraryWriter; preview does the same on a temporary copy and returns
 * the state that results. A NoteScope runs through the reading side: an absent one means every
 * note, an empty list means none, and the two must not be confused.
 */
#include "NotesSim/ScriptLibrary.h"

#include <charconv>
#include <map>
#include <set>
#include <stdexcept>

#include "NoteKitCore/Document/ProtobufDecoder.h"
#include "NoteKitCore/Store/MediaFiles.h"
#include "NotesSim/CommaList.h"
#include "NotesSim/HTMLImport.h"
#include "NotesSim/HTMLRender.h"
#include "NotesSim/LibraryWriter.h"
#include "Platform/SQLiteDatabase.h"
#include "Platform/TemporaryFolder.h"

namespace velloran::ScriptLibrary {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// NULL becomes a JSON null, so the key is present in the output either way and addContainersOf can
// tell a missing parent by its type.
json optionalKey(const SQLiteRow& row, size_t index) {
    auto value = row.optionalInt64(index);
    return value ? json(*value) : json(nullptr);
}

// " AND <column> IN (?, …)" with its keys appended to the arguments; nothing for every note.
std::string within(const std::string& column, const NoteScope& notes, std::vector<SQLValue>& arguments) {
    // Keys 4 and 9 give " AND a.ZNOTE IN (?, ?)". An empty list gives "IN ()", which SQLite
    // accepts and which matches nothing. Placeholders bind by position, so the fragment has to
    // stand after those whose arguments are already in the list.
    if (!notes) return "";
    std::string sql = " AND " + column + " IN (";
    for (size_t i = 0; i < notes->size(); ++i) {
        sql += i ? ", ?" : "?";
        arguments.emplace_back((*notes)[i]);
    }
    return sql + ")";
}

// Both queries end inside their WHERE clause so that callers can append a key test or an ORDER BY.
// The entity number is the first argument, and the column order is what folderJSON and accountJSON
// index.
const std::string folderQuery =
    "SELECT Z_PK, IFNULL(ZTITLE2, ''), ZPARENT, ZOWNER FROM ZICCLOUDSYNCINGOBJECT "
    "WHERE Z_ENT = ? AND IFNULL(ZMARKEDFORDELETION, 0) = 0";
const std::string accountQuery = "SELECT Z_PK, IFNULL(ZNAME, '') FROM ZICCLOUDSYNCINGOBJECT WHERE Z_ENT = ?";

json folderJSON(const SQLiteRow& row) {
    return {{"pk", row.int64(0)}, {"name", row.text(1)}, {"parent", optionalKey(row, 2)}, {"account", optionalKey(row, 3)}};
}

json accountJSON(const SQLiteRow& row) { return {{"pk", row.int64(0)}, {"name", row.text(1)}}; }

// The folders and accounts that the notes' container paths pass through, each read by its key: nothing
// indexes them in the Notes database, and reading them all would go through every note.
void addContainersOf(SQLiteConnection& db, const json& notes, json& out) {
    // Maps keep the result in key order, as the ORDER BY Z_PK of the full listing does.
    std::map<int64_t, json> folders;
    std::map<int64_t, json> accounts;
    std::vector<int64_t> folderKeys;
    std::set<int64_t> accountKeys;
    for (const auto& note : notes) {
        if (note["folder"].is_number_integer()) folderKeys.push_back(note["folder"].get<int64_t>());
        if (note["account"].is_number_integer()) accountKeys.insert(note["account"].get<int64_t>());
    }
    std::set<int64_t> looked;
    // Climbs from each note's folder to its ancestors. For a note in folder 7 whose parent is 3, 7
    // is read and queues 3, and both end up in the output, 3 first.
    while (!folderKeys.empty()) {
        int64_t key = folderKeys.back();
        folderKeys.pop_back();
        if (!looked.insert(key).second) continue;  // also ends a cycle of parents
        auto row = db.row(folderQuery + " AND Z_PK = ?", {LibraryWriter::folderEntity, key});
        // A folder that is gone or marked for deletion ends the climb here, so its own parent and
        // account are not added through it.
        if (!row) continue;
        auto folder = folderJSON(*row);
        if (folder["parent"].is_number_integer()) folderKeys.push_back(folder["parent"].get<int64_t>());
        if (folder["account"].is_number_integer()) accountKeys.insert(folder["account"].get<int64_t>());
        folders[key] = std::move(folder);
    }
    // Accounts wait until the climb is over, because folders on the way up can add account keys
    // that no note names itself.
    for (auto key : accountKeys)
        if (auto row = db.row(accountQuery + " AND Z_PK = ?", {LibraryWriter::accountEntity, key}))
            accounts[key] = accountJSON(*row);
    for (auto& [key, folder] : folders) out["folders"].push_back(std::move(folder));
    for (auto& [key, account] : accounts) out["accounts"].push_back(std::move(account));
}

// SQLite refuses to prepare a statement that names a missing table, so tables a library may lack
// are asked for first.
bool hasTable(SQLiteConnection& db, const std::string& name) {
    return db.value("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {name}).has_value();
}

// Every note's attachments and inline attachments by identifier, with what rendering its body needs.
std::map<int64_t, std::map<std::string, RenderedAttachment>> attachments(SQLiteConnection& db,
                                                                       const fs::path& container,
                                                                       const NoteScope& notes) {
    // Without the table a literal NULL takes the column's place, so the indexes used below hold
    // either way.
    std::string cells = hasTable(db, "ZNOTESSIMTABLECELLS")
                            ? "(SELECT ZCELLS FROM ZNOTESSIMTABLECELLS WHERE ZATTACHMENT = a.Z_PK)"
                            : "NULL";
    std::map<int64_t, std::map<std::string, RenderedAttachment>> out;
    // The media entity comes first because its placeholder is in the JOIN, ahead of the one in
    // WHERE; the scope's keys follow both.
    std::vector<SQLValue> arguments{LibraryWriter::mediaEntity, LibraryWriter::attachmentEntity};
    auto scope = within("a.ZNOTE", notes, arguments);
    for (const auto& row :
         db.rows("SELECT a.ZNOTE, IFNULL(a.ZIDENTIFIER, ''), IFNULL(a.ZTYPEUTI, ''), m.ZIDENTIFIER, m.ZFILENAME, " +
                     cells +
                     "\nFROM ZICCLOUDSYNCINGOBJECT a\n"
                     "LEFT JOIN ZICCLOUDSYNCINGOBJECT m ON m.Z_PK = a.ZMEDIA AND m.Z_ENT = ?\n"
                     "WHERE a.Z_ENT = ? AND a.ZNOTE IS NOT NULL" + scope,
                 arguments)) {
        RenderedAttachment attachment{row.text(2), {}, std::nullopt};
        // The LEFT JOIN keeps attachments without a media row; their identifier is NULL here and
        // they get no file. The file also stays unset when MediaFiles finds none.
        if (auto media = row.optionalText(3)) {
            if (auto file = MediaFiles::path(container, *media, row.text(4))) attachment.file = *file;
        }
        if (auto table = row.optionalText(5)) {
            // With exceptions turned off, text that is not JSON yields a discarded value, which
            // fails the array test and leaves the attachment without cells.
            auto parsed = json::parse(*table, nullptr, false);
            if (parsed.is_array()) attachment.tableCells = parsed.get<std::vector<std::vector<std::string>>>();
        }
        out[row.int64(0)][row.text(1)] = std::move(attachment);
    }
    // Inline attachments keep their note, type and text in columns of their own, but go into the
    // same map, so a run's identifier finds either kind. They are added second, so one with the
    // same note and identifier as an ordinary attachment would replace it.
    std::vector<SQLValue> inlineArguments{LibraryWriter::inlineAttachmentEntity};
    auto inlineScope = within("ZNOTE1", notes, inlineArguments);
    for (const auto& row : db.rows("SELECT ZNOTE1, IFNULL(ZIDENTIFIER, ''), IFNULL(ZTYPEUTI1, ''), IFNULL(ZALTTEXT, ''),\n"
                                   "       ZTOKENCONTENTIDENTIFIER\n"
                                   "FROM ZICCLOUDSYNCINGOBJECT WHERE Z_ENT = ? AND ZNOTE1 IS NOT NULL" +
                                       inlineScope,
                                   inlineArguments)) {
        out[row.int64(0)][row.text(1)] = RenderedAttachment{.typeUTI = row.text(2), .text = row.text(3),
                                                            .link = row.optionalText(4)};
    }
    return out;
}

std::string bodyHTML(SQLiteConnection& db, const SQLiteRow& note,
                     const std::map<std::string, RenderedAttachment>& attachments) {
    // Index 8 is ZNOTEDATA in the note query of state, so that query and this function must change
    // together. The body row named there is tried first.
    std::optional<SQLValue> data;
    if (auto row = note.optionalInt64(8)) data = db.value("SELECT ZDATA FROM ZICNOTEDATA WHERE Z_PK = ?", {*row});
    // When the note names no body row, or that row is missing or holds NULL, the row with the
    // highest key that points back at the note is used.
    if (!data || sqlIsNull(*data))
        data = db.value("SELECT ZDATA FROM ZICNOTEDATA WHERE ZNOTE = ? ORDER BY Z_PK DESC LIMIT 1", {note.int64(0)});
    const auto* blob = data ? std::get_if<SQLBlob>(&*data) : nullptr;
    if (!blob) return "";
    try {
        return HTMLRender::html(ProtobufDecoder::note(*blob), attachments);
    } catch (const std::exception&) {
        return "";  // a body Notes cannot read shows as empty
    }
}

}  // namespace

std::map<std::string, RenderedAttachment> attachments(SQLiteConnection& db, const fs::path& container, int64_t notePK) {
    auto byNote = attachments(db, container, NoteScope(std::vector<int64_t>{notePK}));
    // Indexing creates an empty map for a note without attachments, so the caller gets an empty
    // result and not an error.
    return std::move(byNote[notePK]);
}

// The inverse of text. "12,7" gives the keys 12 and 7 in that order; repeated keys are kept.
NoteScope noteScope(std::string_view text) {
    if (text == "all") return std::nullopt;
    std::vector<int64_t> keys;
    if (text == "none") return keys;
    forEachCommaWord(text, [&](std::string_view word) {
        int64_t key = 0;
        auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), key);
        // Parsing stops at the first character that is no digit, so "12a" would pass as 12 without
        // the check on the end; a number too large for 64 bits is caught by the error code.
        if (error != std::errc() || end != word.data() + word.size())
            throw std::invalid_argument("“" + std::string(word) + "”不是笔记的编号");
        keys.push_back(key);
    });
    return keys;
}

std::string text(const NoteScope& scope) {
    if (!scope) return "all";
    // An empty list needs its own word, since joining no keys would give an empty string.
    if (scope->empty()) return "none";
    std::string out;
    for (auto key : *scope) out += (out.empty() ? "" : ",") + std::to_string(key);
    return out;
}

json state(const fs::path& databasePath, const NoteScope& asked) {
    auto container = databasePath.parent_path();
    SQLiteDatabase database(existingLibrary(databasePath).string());
    return database.read([&](SQLiteConnection& db) {
        keepWriteAheadLog(db);
        json out;
        out["selection"] = json::array();
        // This copy grows by the selected notes, while the scope asked for stays as it was and
        // decides below which folders and accounts are listed.
        NoteScope notes = asked;
        if (hasTable(db, "ZNOTESSIMSELECTION")) {
            for (const auto& key : db.column("SELECT ZNOTE FROM ZNOTESSIMSELECTION ORDER BY ZPOSITION")) {
                out["selection"].push_back(sqlInt64(key));
                // A script that reads the selection needs no second run for its notes.
                if (notes) notes->push_back(sqlInt64(key));
            }
        }
        auto uuid = db.value("SELECT Z_UUID FROM Z_METADATA LIMIT 1");
        out["storeUUID"] = uuid ? sqlText(*uuid) : "";
        // A note counts as shared when it has at least one participant row.
        std::set<int64_t> shared;
        std::vector<SQLValue> sharedArguments;
        auto sharedScope = within("ZNOTE", notes, sharedArguments);
        for (const auto& key : db.column(
                 "SELECT DISTINCT ZNOTE FROM ZICNOTEPARTICIPANT WHERE ZNOTE IS NOT NULL" + sharedScope, sharedArguments))
            shared.insert(sqlInt64(key));
        // Read once for the whole scope, so the loop over the notes needs no attachment query of
        // its own.
        auto media = attachments(db, container, notes);
        std::map<int64_t, int64_t> attachmentCounts;  // inline attachments are no attachments to scripts
        std::vector<SQLValue> countArguments{LibraryWriter::attachmentEntity};
        auto countScope = within("ZNOTE", notes, countArguments);
        for (const auto& row : db.rows(
                 "SELECT ZNOTE, COUNT(*) FROM ZICCLOUDSYNCINGOBJECT WHERE Z_ENT = ?" + countScope + " GROUP BY ZNOTE",
                 countArguments))
            attachmentCounts[row.int64(0)] = row.int64(1);
        out["notes"] = json::array();
        std::vector<SQLValue> noteArguments{LibraryWriter::noteEntity};
        // A note without an account takes its folder's owner, and a missing date reads as 0. Notes
        // marked for deletion are left out here, though their keys can still appear in the
        // selection.
        auto noteFilter = within("n.Z_PK", notes, noteArguments);
        for (const auto& row :
             db.rows("SELECT n.Z_PK, IFNULL(n.ZIDENTIFIER, ''), IFNULL(n.ZTITLE1, ''), n.ZFOLDER,\n"
                     "       IFNULL(n.ZACCOUNT7, f.ZOWNER), IFNULL(n.ZCREATIONDATE3, 0), IFNULL(n.ZMODIFICATIONDATE1, 0),\n"
                     "       IFNULL(n.ZISPASSWORDPROTECTED, 0), n.ZNOTEDATA\n"
                     "FROM ZICCLOUDSYNCINGOBJECT n LEFT JOIN ZICCLOUDSYNCINGOBJECT f ON f.Z_PK = n.ZFOLDER\n"
                     "WHERE n.Z_ENT = ? AND IFNULL(n.ZMARKEDFORDELETION, 0) = 0" + noteFilter + " ORDER BY n.Z_PK",
                     noteArguments)) {
            int64_t pk = row.int64(0);
            // A locked note's body is neither read nor decoded; its html is empty.
            bool locked = row.int64(7) != 0;
            // Notes without attachments have no entry in this map or in the counts; indexing adds
            // an empty one, so the count comes out as 0.
            const auto& noteMedia = media[pk];
            out["notes"].push_back({{"pk", pk},
                                    {"uuid", row.text(1)},
                                    {"name", row.text(2)},
                                    {"folder", optionalKey(row, 3)},
                                    {"account", optionalKey(row, 4)},
                                    {"created", row.real(5)},
                                    {"modified", row.real(6)},
                                    {"locked", locked},
                                    {"shared", shared.contains(pk)},
                                    {"attachments", attachmentCounts[pk]},
                                    {"html", locked ? "" : bodyHTML(db, row, noteMedia)}});
        }
        // Made as arrays up front, so they appear as empty lists when nothing is added.
        out["accounts"] = json::array();
        out["folders"] = json::array();
        // Container paths are followed only when notes were asked for by key. Asking for "none"
        // with two notes selected returns those two notes but the complete folder and account
        // lists.
        if (asked && !asked->empty()) {
            addContainersOf(db, out["notes"], out);
        } else {
            for (const auto& row : db.rows(accountQuery + " ORDER BY Z_PK", {LibraryWriter::accountEntity}))
                out["accounts"].push_back(accountJSON(row));
            for (const auto& row : db.rows(folderQuery + " ORDER BY Z_PK", {LibraryWriter::folderEntity}))
                out["folders"].push_back(folderJSON(row));
        }
        // Notes, folders, accounts and attachments share one table and one run of keys, so the
        // maximum is taken over all of them, whatever the scope: 41 gives 42. An empty table gives
        // NULL, and so 1.
        auto last = db.value("SELECT MAX(Z_PK) FROM ZICCLOUDSYNCINGOBJECT");
        out["nextPK"] = (last && !sqlIsNull(*last) ? sqlInt64(*last) : 0) + 1;
        return out;
    });
}

namespace {

// A null or any other value that is no integer counts as absent, which for a pk lets the writer
// choose the next free key.
std::optional<int64_t> optionalInt(const json& value) {
    return value.is_number_integer() ? std::optional(value.get<int64_t>()) : std::nullopt;
}

// The key of the object the change made, if it made one.
std::optional<int64_t> applyOne(LibraryWriter& library, const json& change) {
    const auto op = change.at("op").get<std::string>();
    if (op == "create-folder") {
        // The pk field must be there, though it may be null; account and parent may be left out
        // altogether.
        return library.addFolder(FolderSpec{.pk = optionalInt(change.at("pk")),
                                     .title = change.at("name").get<std::string>(),
                                     .account = optionalInt(change.value("account", json())),
                                     .parent = optionalInt(change.value("parent", json()))});
    } else if (op == "create-note") {
        // The title is taken from the imported body, so a change carries no title of its own.
        auto imported = HTMLImport::parse(change.at("html").get<std::string>());
        double date = change.at("date").get<double>();
        int64_t folder = change.at("folder").get<int64_t>();
        auto written = library.addNote(NoteSpec{.pk = optionalInt(change.at("pk")),
                                                .uuid = change.at("uuid").get<std::string>(),
                                                .title = HTMLImport::title(imported.body),
                                                .folder = folder,
                                                .created = date,
                                                .modified = date,
                                                .body = imported.body});
        // Attachments are added after the note because their rows need its key.
        HTMLImport::addAttachments(library, written.pk, imported.attachments);
        return written.pk;
    } else if (op == "set-body") {
        auto imported = HTMLImport::parse(change.at("html").get<std::string>());
        int64_t pk = change.at("pk").get<int64_t>();
        // setBody replaces the note's attachments, so the new ones have to be added after it or
        // they would be removed again.
        library.setBody(pk, imported.body, HTMLImport::title(imported.body), change.at("date").get<double>());
        HTMLImport::addAttachments(library, pk, imported.attachments);
    } else if (op == "move") {
        library.moveNote(change.at("pk").get<int64_t>(), change.at("folder").get<int64_t>(),
                         change.at("date").get<double>());
    } else if (op == "select") {
        library.select(change.at("notes").get<std::vector<int64_t>>());
    } else {
        // An unknown operation throws, so a misspelt one is not silently passed over.
        throw std::runtime_error("不认识的改动“" + op + "”");
    }
    return std::nullopt;
}

}  // namespace

std::vector<int64_t> apply(const fs::path& databasePath, const json& changes) {
    // One writer serves the whole list, so a later change can refer to a note or folder that an
    // earlier one created under a given pk.
    LibraryWriter library(databasePath, OpenExisting{});
    std::vector<int64_t> made;
    for (const auto& change : changes) {
        // Only creations add a key: create-note, move, create-folder gives two keys, in that
        // order.
        if (auto pk = applyOne(library, change)) made.push_back(*pk);
    }
    return made;
}

json preview(const fs::path& databasePath, const json& changes, const NoteScope& notes) {
    auto folder = TemporaryFolder::makeRunFolder("notes-sim-preview-");
    auto copy = folder.path() / databasePath.filename();
    fs::copy_file(databasePath, copy);
    // The log holds changes not yet copied into the database file.
    if (fs::path log = databasePath.string() + "-wal"; fs::exists(log)) fs::copy_file(log, copy.string() + "-wal");
    // The qualified name keeps argument-dependent lookup from bringing in std::apply through
    // json's standard library template arguments. The writer inside is closed when the call
    // returns, before state opens the copy.
    ScriptLibrary::apply(copy, changes);
    return state(copy, notes);
}

}  // namespace velloran::ScriptLibrary
