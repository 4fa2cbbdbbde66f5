/*
 * Reads notes, folders and note-to-note links out of the Notes database in two stages: rows and
 * stored bodies are taken inside a read block, then bodies are decoded into blocks and tables they
 * lack are filled from HTML. A single note is decoded after its block has ended, when its
 * StoredNote is asked; listings decode inside the block and hold back the documents that need the
 * script reader. The constructor fixes the connection, the media folder and the shared HTML cache
 * that the other methods rely on. Script ids are reduced to row keys by primaryKey, and whether a
 * row counts as deleted is asked of the catalog after the SQL.
 */
#include "NoteKitCore/Store/StoreReader.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "NoteKitCore/Document/NoteContent.h"
#include "NoteKitCore/Document/ProtobufDecoder.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Document/WriteGuard.h"
#include "NoteKitCore/Store/StoreOpener.h"
#include "NoteKitCore/Store/StoreReaderConnection.h"
#include "Platform/HomeFolder.h"
#include "Platform/Log.h"
#include "Platform/SecurityScopedBookmark.h"
#include "Platform/UUID.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace fs = std::filesystem;

namespace {

// What a read block reads of a note for its document: the metadata and, unless the note is locked or has
// no body, the body as stored with the attachments it names. Decoding it needs the database no more.
struct StoredParts {
    NoteDoc doc;  // the metadata alone
    std::optional<SQLBlob> data;
    AttachmentMap media;
    InlineAttachmentMap inlineAttachments;
};

StoredParts read(SQLiteConnection& db, const NoteRow& row, const StoreCatalog& catalog, const fs::path& container) {
    StoredParts parts{NoteDoc{catalog.meta(row), {}}};
    // A locked note and a note without a body both leave with `data` unset, which decode turns
    // into a document with metadata and no blocks. Callers that must tell the two apart have to
    // look at the metadata.
    if (row.locked) return parts;
    parts.data = StoreCatalog::blob(db, row);
    if (!parts.data) return parts;
    parts.media = catalog.media(db, row.pk, container);
    parts.inlineAttachments = catalog.inlineAttachments(db, row.pk);
    return parts;
}

// A document with its body decoded. Tables the stored body does not carry are filled from the note's HTML
// afterwards, once the connection is free again.
struct BuiltDocument {
    NoteDoc doc;
    // Set when at least one table block came out of decoding without rows; a note with no body
    // leaves it false.
    bool lacksTables = false;
};

BuiltDocument decode(StoredParts parts) {
    BuiltDocument built{std::move(parts.doc)};
    if (!parts.data) return built;
    auto& blocks = built.doc.blocks;
    // The attachment maps must already be filled here, because the body only names its attachments
    // and the connection is not at hand to look them up.
    blocks = BlockBuilder::blocks(ProtobufDecoder::note(*parts.data), parts.media, parts.inlineAttachments);
    // One table without rows is enough: filling works on the whole block list, so the document is
    // marked once however many tables are empty.
    built.lacksTables = std::any_of(blocks.begin(), blocks.end(), [](const Block& block) {
        const auto* table = block.as<TableBlock>();
        return table && table->rows.empty();
    });
    return built;
}

// The whole note of a row: metadata and blocks; a locked note has no blocks.
BuiltDocument build(SQLiteConnection& db, const NoteRow& row, const StoreCatalog& catalog, const fs::path& container) {
    return decode(read(db, row, catalog, container));
}

// The unused catalog parameter gives this the shape of a RowQuery, so it can be passed straight to
// documents and eachDocument.
std::vector<NoteRow> allNotes(SQLiteConnection& db, const StoreCatalog&) {
    return StoreCatalog::fetchNotes(db, StoreCatalog::allNotesQuery);
}

// Fills the tables through the script reader, when there is one, and gathers the tags.
NoteDoc finished(BuiltDocument built, const TableHTMLCache* tables) {
    NoteDoc& doc = built.doc;
    // Without a cache or a script id there is nobody to ask for the HTML, and the empty tables
    // stay as they are.
    if (built.lacksTables && tables && doc.meta.ref.scriptID) {
        try {
            auto html = tables->html(*doc.meta.ref.scriptID, doc.meta.modified);
            if (html) doc.blocks = NoteContent::fillingTables(doc.blocks, *html);
        } catch (const VelloranError& error) {
            // A failed table lookup is logged and swallowed, here and in the catch-all below, so
            // the caller still gets the note with its other blocks.
            Log::error("read", "读取表格 HTML 失败，code={}", error.code);
        } catch (...) {
            Log::error("read", "读取表格 HTML 失败，code={}", "unknown");
        }
    }
    // Tags are gathered after the filling, so they come from the final blocks and not from the
    // ones that still lacked their tables.
    doc.meta.tags = NoteContent::tags(doc.blocks);
    // `doc` is a reference into `built`, so without the explicit move the whole document would be
    // copied on return.
    return std::move(doc);
}

}  // namespace

// Without a script reader `tables_` stays null, and that null is what finished and eachDocument
// test before they ask for table HTML.
StoreReader::StoreReader(std::optional<fs::path> databaseURL, std::shared_ptr<const TableHTMLReader> scriptReader)
    : tables_(scriptReader ? std::make_shared<TableHTMLCache>(std::move(scriptReader)) : nullptr) {
    fs::path requested = databaseURL ? *databaseURL : defaultDatabaseURL();
    Opened opened = StoreOpener::open(requested);
    connection_ = std::make_unique<Connection>(
        Connection{std::move(opened.queue), std::move(opened.cleanup), opened.readOnly});
    scopedURL_ = std::move(opened.scopedURL);
    databaseURL_ = std::move(opened.database);
    // Media is looked for beside the requested file or in the bookmarked folder. This reads the
    // member `scopedURL_`, since `opened.scopedURL` has been moved from by now.
    groupContainer_ = scopedURL_ ? *scopedURL_ : requested.parent_path();
}

StoreReader::~StoreReader() {
    // The connection closes first, so that no open file of a private copy outlives its removal.
    connection_->database.reset();
    // Access to the folder is given up only after the database in it has been closed.
    if (scopedURL_) SecurityScopedBookmark::stopAccessing(*scopedURL_);
    // Called without a check, so whoever fills a Connection for a reader must supply a callable;
    // an empty std::function would throw inside this destructor and end the process.
    connection_->cleanup();
}

fs::path StoreReader::defaultDatabaseURL() {
    return HomeFolder::path() / "Library/Group Containers/group.com.apple.notes/NoteStore.sqlite";
}

std::array<fs::path, 2> StoreReader::bookmarkURLs() { return StoreOpener::bookmarkURLs(); }

std::vector<std::string> uuidMatches(const std::string& text) {
    std::vector<std::string> matches;
    size_t i = 0;
    // Written as an addition because `text.size() - uuidStringLength` would wrap around for a
    // shorter text; such a text gives no matches.
    while (i + uuidStringLength <= text.size()) {
        if (isUUIDString(std::string_view(text).substr(i, uuidStringLength))) {
            matches.push_back(text.substr(i, uuidStringLength));
            // A match is skipped whole, so matches cannot overlap. With two other characters in
            // front, a UUID is found at 2 and the search goes on at 38; after a miss it moves on
            // by a single character.
            i += uuidStringLength;
        } else {
            ++i;
        }
    }
    return matches;
}

// Parses the key behind the marker, found in any letter case, and refuses anything but an optional
// sign and decimal digits that fit 64 bits. "…/ICNote/p12" gives 12, while "p", "p-" and "p12x"
// give no key.
std::optional<int64_t> StoreReader::primaryKey(std::string_view scriptID) {
    static constexpr std::string_view marker = "/icnote/p";
    // Lowering ASCII letters keeps the length, so the position found in the lowered copy is valid
    // in `scriptID` itself.
    auto at = Unicode::asciiLowercased(scriptID).find(marker);
    if (at == std::string::npos) return std::nullopt;
    auto rest = scriptID.substr(at + marker.size());
    if (rest.empty()) return std::nullopt;
    bool negative = rest.front() == '-';
    if (rest.front() == '+' || rest.front() == '-') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    // Accumulated as a negative number, whose range holds every signed 64-bit value.
    int64_t value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        // Checks for overflow before it can happen; the division rounds towards zero, which for
        // negative numbers is the exact bound. At value -922337203685477580 a digit 8 still passes
        // and gives INT64_MIN, while a 9 makes the bound -922337203685477579 and is refused.
        if (value < (INT64_MIN + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // INT64_MIN has no positive counterpart, so 9223372036854775808 without a minus sign is
        // out of range, and negating it would be undefined.
        if (value == INT64_MIN) return std::nullopt;
        value = -value;
    }
    return value;
}

bool StoreReader::folderPathMatches(const std::vector<std::string>& path, const std::vector<std::string>& components) {
    return StoreCatalog::folderPathMatches(path, components);
}

std::vector<FolderInfo> StoreReader::folderTree() {
    return connection_->read([](SQLiteConnection& db, const StoreCatalog& catalog) {
        std::unordered_map<int64_t, int64_t> counts;
        // Folders without a countable note get no row from GROUP BY, so they are missing from
        // `counts` and not stored as zero. Notes without a folder are left out.
        for (const auto& row : db.rows("SELECT ZFOLDER, COUNT(*)\nFROM ZICCLOUDSYNCINGOBJECT\n"
                                       "WHERE Z_ENT = 12 AND IFNULL(ZMARKEDFORDELETION, 0) = 0 AND ZFOLDER IS NOT NULL\n"
                                       "GROUP BY ZFOLDER"))
            counts[row.int64(0)] = row.int64(1);
        return catalog.folderTree(counts);
    });
}

FolderLookup StoreReader::lookUpFolder(const std::vector<std::string>& components) {
    return connection_->read(
        [&](SQLiteConnection&, const StoreCatalog& catalog) { return catalog.lookUpFolder(components); });
}

// A malformed id, an unknown key and a deleted note all give an empty result; metaForUUID throws
// NOT_FOUND instead.
std::optional<NoteMeta> StoreReader::metaForScriptID(const std::string& scriptID) {
    auto pk = primaryKey(scriptID);
    if (!pk) return std::nullopt;
    return connection_->read([&](SQLiteConnection& db, const StoreCatalog& catalog) -> std::optional<NoteMeta> {
        auto row = StoreCatalog::note(db, *pk);
        if (!row || catalog.isDeleted(*row)) return std::nullopt;
        return catalog.meta(*row);
    });
}

NoteMeta StoreReader::metaForUUID(const std::string& uuid) {
    return connection_->read([&](SQLiteConnection& db, const StoreCatalog& catalog) {
        auto row = StoreCatalog::note(db, uuid);
        if (!row || catalog.isDeleted(*row)) throw VelloranError::notFound("笔记");
        return catalog.meta(*row);
    });
}

std::vector<NoteMeta> StoreReader::metasInFolder(const std::optional<std::string>& folder) {
    return connection_->read([&](SQLiteConnection& db, const StoreCatalog& catalog) {
        std::vector<NoteMeta> metas;
        std::optional<std::vector<int64_t>> folderIDs;
        // With no folder given, `folderIDs` stays unset, which is a different argument from an
        // empty list of ids.
        if (folder) folderIDs = catalog.folderIDs(*folder);
        for (const auto& row : StoreCatalog::notes(db, folderIDs))
            if (!catalog.isDeleted(row)) metas.push_back(catalog.meta(row));
        return metas;
    });
}

std::vector<NoteMeta> StoreReader::metasTitled(const std::string& title) {
    return connection_->read([&](SQLiteConnection& db, const StoreCatalog& catalog) {
        std::vector<NoteMeta> metas;
        // The title is bound as a parameter, so quotes or SQL wildcards in it are compared
        // literally. The SQL drops rows marked for deletion, and the catalog check below drops
        // what else counts as deleted.
        auto rows = StoreCatalog::fetchNotes(db,
                                             StoreCatalog::noteQueryHead +
                                                 "WHERE Z_ENT = 12 AND IFNULL(ZMARKEDFORDELETION, 0) = 0 AND "
                                                 "ZTITLE1 = ?\nORDER BY ZMODIFICATIONDATE1 DESC",
                                             {title});
        for (const auto& row : rows)
            if (!catalog.isDeleted(row)) metas.push_back(catalog.meta(row));
        return metas;
    });
}

NoteDoc StoreReader::note(const std::string& uuid) { return storedNote(uuid).decoded(); }

StoredNote StoreReader::storedNote(const std::string& uuid) {
    return noteFound([&](SQLiteConnection& db) { return StoreCatalog::note(db, uuid); });
}

StoredNote StoreReader::noteFound(const std::function<std::optional<NoteRow>(SQLiteConnection&)>& find) {
    auto parts = connection_->read([&](SQLiteConnection& db, const StoreCatalog& catalog) {
        // `find` runs inside the read block, so the row it picks and the body read next belong to
        // the same state of the database.
        auto row = find(db);
        if (!row || catalog.isDeleted(*row)) throw VelloranError::notFound("笔记");
        return read(db, *row, catalog, groupContainer_);
    });
    // Shared, so that the note can be decoded after this reader has gone.
    return StoredNote([parts = std::make_shared<StoredParts>(std::move(parts)), tables = tables_] {
        return finished(decode(std::move(*parts)), tables.get());
    });
}

void StoreReader::eachDocument(Connection& connection, const RowQuery& rows, bool dropDeleted,
                               const PlacedDocument& each, std::vector<UnreadableNote>* unreadable) {
    // The script reader may only be asked once the read block has ended: documents that need it wait.
    std::vector<std::pair<size_t, BuiltDocument>> waiting;
    connection.read([&](SQLiteConnection& db, const StoreCatalog& catalog) {
        // Counts the documents that will be delivered: deleted and unreadable rows take no number,
        // so positions have no gaps. If the second of three notes waits for its tables, `each`
        // sees 0, 2 and then 1.
        size_t position = 0;
        for (const auto& row : rows(db, catalog)) {
            if (dropDeleted && catalog.isDeleted(row)) continue;
            BuiltDocument built;
            // One damaged note must not stop a whole listing (and with it every index build).
            try {
                built = build(db, row, catalog, groupContainer_);
            } catch (const VelloranError& error) {
                Log::error("read", "跳过无法读取的笔记 uuid={} code={} message={}", row.uuid, error.code, error.message);
                if (unreadable) unreadable->push_back({catalog.meta(row), error});
                continue;
            }
            if (built.lacksTables && tables_) {
                waiting.emplace_back(position++, std::move(built));
            } else {
                // Nothing can be filled here, either because no table is empty or because there is
                // no script reader, so a null cache is passed and just the tags are gathered.
                each(position++, finished(std::move(built), nullptr));
            }
        }
    });
    for (auto& [position, built] : waiting) each(position, finished(std::move(built), tables_.get()));
}

std::vector<NoteDoc> StoreReader::documents(const RowQuery& rows, bool dropDeleted,
                                            std::vector<UnreadableNote>* unreadable) {
    std::vector<std::pair<size_t, NoteDoc>> placed;
    eachDocument(
        *connection_, rows, dropDeleted,
        [&](size_t position, NoteDoc doc) { placed.emplace_back(position, std::move(doc)); }, unreadable);
    // Documents that waited for the script reader arrive last; sorting by position restores the
    // order of the query.
    std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<NoteDoc> docs;
    docs.reserve(placed.size());
    for (auto& [position, doc] : placed) docs.push_back(std::move(doc));
    return docs;
}

std::vector<NoteDoc> StoreReader::notes(const std::string& inFolder) {
    return documents(
        [&](SQLiteConnection& db, const StoreCatalog& catalog) {
            auto folderIDs = catalog.folderIDs(inFolder);
            // An unknown folder ends here with an empty list, without running a note query on no
            // ids.
            if (folderIDs.empty()) return std::vector<NoteRow>();
            return StoreCatalog::notes(db, folderIDs);
        },
        false);
}

std::vector<NoteDoc> StoreReader::documents() { return documents(allNotes, true); }

void StoreReader::eachDocument(const std::function<void(NoteDoc)>& each) {
    // However long `each` takes (a whole rebuild of the index), the reader's other operations go on.
    Connection stream{StoreOpener::makeQueue(connection_->database->path(), connection_->readOnly), [] {},
                      connection_->readOnly};
    eachDocument(stream, allNotes, true, [&](size_t, NoteDoc doc) { each(std::move(doc)); });
}

FolderDocuments StoreReader::documentsInFolderPath(const std::string& folderPath) {
    auto components = folderPathComponents(folderPath);
    // An empty path is refused before the database is touched.
    if (components.empty()) throw VelloranError::invalidArgument("文件夹不能为空。");
    FolderDocuments folder;
    folder.notes = documents(
        [&](SQLiteConnection& db, const StoreCatalog& catalog) {
            return StoreCatalog::notes(db, catalog.folderPKs(components));
        },
        true, &folder.unreadable);
    return folder;
}

std::vector<NoteDoc> StoreReader::documentsModified(Date since) {
    return documents(
        [&](SQLiteConnection& db, const StoreCatalog&) {
            // The bound is inclusive: a note modified exactly at `since` is returned. A row with a
            // NULL date fails the comparison and is left out.
            return StoreCatalog::fetchNotes(db,
                                            StoreCatalog::noteQueryHead +
                                                "WHERE Z_ENT = 12 AND IFNULL(ZMARKEDFORDELETION, 0) = 0 AND "
                                                "ZMODIFICATIONDATE1 >= ?\nORDER BY ZMODIFICATIONDATE1 DESC",
                                            {since.secondsSinceReferenceDate});
        },
        true);
}

// Rows are counted one by one because the catalog, not the SQL, decides about deletion. Locked and
// undecodable notes count too, so the result can exceed the number of documents.
int64_t StoreReader::noteCount() {
    return connection_->read([](SQLiteConnection& db, const StoreCatalog& catalog) {
        int64_t count = 0;
        for (const auto& row : StoreCatalog::fetchNotes(db, StoreCatalog::allNotesQuery))
            if (!catalog.isDeleted(row)) ++count;
        return count;
    });
}

std::vector<NativeNoteLink> StoreReader::nativeNoteLinks() {
    return connection_->read([](SQLiteConnection& db, const StoreCatalog& catalog) {
        std::unordered_map<int64_t, std::string> live;
        std::unordered_set<std::string> liveUUIDs;
        for (const auto& row : StoreCatalog::fetchNotes(db, StoreCatalog::allNotesQuery)) {
            // Locked notes are left out of both `live` and `liveUUIDs`, so they appear neither as
            // source nor as target.
            if (catalog.isDeleted(row) || row.locked) continue;
            auto uuid = Unicode::lowercased(row.uuid);
            live.emplace(row.pk, uuid);
            liveUUIDs.insert(uuid);
        }
        std::vector<std::string> typeColumns;
        std::vector<NativeNoteLink> links;
        std::unordered_set<std::string> reported;
        for (const auto& row : StoreCatalog::linkAttachmentRows(db, typeColumns)) {
            const auto& names = row.columnNames();
            // Points into `live`, which must not change while the rows are walked.
            const std::string* source = nullptr;
            // Takes the first ZNOTE… column, in column order, whose integer is the key of a live
            // note; keys of other rows are passed over.
            for (size_t i = 0; i < row.size() && !source; ++i) {
                const auto* key = std::get_if<int64_t>(&row[i]);
                if (!key || !names[i].starts_with("ZNOTE")) continue;
                if (auto note = live.find(*key); note != live.end()) source = &note->second;
            }
            if (!source) continue;
            for (size_t i = 0; i < row.size(); ++i) {
                const auto* text = std::get_if<std::string>(&row[i]);
                if (!text || names[i] == "ZIDENTIFIER") continue;
                for (auto& match : uuidMatches(*text)) {
                    auto target = Unicode::asciiLowercased(match);
                    if (!liveUUIDs.contains(target) || target == *source) continue;
                    // The joined pair keeps its direction: a second link from A to B is dropped,
                    // while one from B to A is a new entry.
                    if (!reported.insert(*source + ">" + target).second) continue;
                    links.push_back({*source, target});
                }
            }
        }
        return links;
    });
}

Blocks StoreReader::blocksForWrite(const std::string& scriptID, Date modified) {
    auto pk = primaryKey(scriptID);
    if (!pk) throw VelloranError::unsafeWrite({});
    auto meta = metaForScriptID(scriptID);
    if (!meta || meta->ref.uuid.empty()) throw VelloranError::unsafeWrite({});
    if (!WriteGuard::sameModification(meta->modified, modified)) throw VelloranError::conflict;
    // The same row again by its key: a note is found by its UUID only by looking at every note.
    auto document = noteFound([&](SQLiteConnection& db) { return StoreCatalog::note(db, *pk); }).decoded();
    // A locked note is read without its body, so without this check it would come back as a note
    // with no blocks.
    if (document.meta.isLocked) throw VelloranError::locked;
    return std::move(document.blocks);
}

}  // namespace velloran
