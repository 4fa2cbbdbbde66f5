#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NoteKitCore/Document/NoteDocument.h"
#include "NoteKitCore/Document/TableHTMLReader.h"
#include "NoteKitCore/Document/WriteSafety.h"
#include "NoteKitCore/Store/EditorDocumentState.h"
#include "NoteKitCore/Store/FolderDocuments.h"
#include "NoteKitCore/Store/FolderInfo.h"
#include "NoteKitCore/Store/NoteLookup.h"
#include "NoteKitCore/Store/StoredNote.h"
#include "NoteKitCore/Store/TableHTMLCache.h"

namespace velloran {

class SQLiteConnection;
class StoreCatalog;
struct NoteRow;

// A link one note makes to another, both by lower-case UUID.
struct NativeNoteLink {
    std::string source;
    std::string target;
    bool operator==(const NativeNoteLink&) const = default;
};

// Read-only access to the Notes database through one connection, opened once. Every operation is one
// read block with a fresh catalog, so all it returns comes from one state of the file. The
// script reader, which starts another process, is asked only after that block has ended.
class StoreReader : public WriteSafetyReader, public NoteLookup {
public:
    // Opens `databaseURL` (the default location when absent): directly, through a saved bookmark of its
    // folder, or as a private copy. Throws NOT_FOUND when nothing opens it and the file does not exist,
    // PERMISSION_DB when nothing opens it otherwise.
    explicit StoreReader(std::optional<std::filesystem::path> databaseURL = std::nullopt,
                         std::shared_ptr<const TableHTMLReader> scriptReader = nullptr);
    ~StoreReader();
    StoreReader(const StoreReader&) = delete;
    StoreReader& operator=(const StoreReader&) = delete;

    static std::filesystem::path defaultDatabaseURL();
    // Where the bookmarks of the database's folder are kept (see StoreOpener).
    static std::array<std::filesystem::path, 2> bookmarkURLs();
    // The row key in a scripting id "x-coredata://<store>/ICNote/p<key>".
    static std::optional<int64_t> primaryKey(std::string_view scriptID);
    // True when the path's last entries equal the components (see StoreCatalog).
    static bool folderPathMatches(const std::vector<std::string>& path, const std::vector<std::string>& components);

    // The folder the media files are looked for in: the one the database was opened from.
    const std::filesystem::path& groupContainer() const { return groupContainer_; }
    const std::optional<std::filesystem::path>& scopedURL() const { return scopedURL_; }
    // The database file this reader reads; for a private copy, the original that Notes writes to.
    const std::filesystem::path& databaseURL() const { return databaseURL_; }

    std::vector<FolderInfo> folderTree();
    FolderLookup lookUpFolder(const std::vector<std::string>& components);

    std::optional<NoteMeta> metaForScriptID(const std::string& scriptID) override;
    NoteMeta metaForUUID(const std::string& uuid) override;
    std::vector<NoteMeta> metasInFolder(const std::optional<std::string>& folder);
    std::vector<NoteMeta> metasTitled(const std::string& title) override;
    NoteDoc note(const std::string& uuid) override;
    // The note, read in one block; its body is decoded afterwards, when the caller asks.
    StoredNote storedNote(const std::string& uuid) override;
    std::vector<NoteDoc> notes(const std::string& inFolder);
    std::vector<NoteDoc> documents();
    // The notes of documents(), each handed to `each` as soon as it is read, so that a whole library is
    // never held at once. They are read through a connection of their own, in one read block, so that
    // the reader's other operations (from `each` too) go on meanwhile. Notes whose tables come from the
    // script reader come last, once the read block has ended. What `each` throws stops the reading and is
    // passed on.
    void eachDocument(const std::function<void(NoteDoc)>& each);
    FolderDocuments documentsInFolderPath(const std::string& folderPath);
    std::vector<NoteDoc> documentsModified(Date since);
    int64_t noteCount();

    std::vector<NativeNoteLink> nativeNoteLinks();

    // The stored blocks of the note with that scripting id, for the safety check before a rewrite. Two
    // reads by row key: the metadata (no key, no live row or no UUID: UNSAFE_WRITE without reasons;
    // another date: CONFLICT), then the document (NOT_FOUND when it went in between; LOCKED).
    Blocks blocksForWrite(const std::string& scriptID, Date modified) override;

    // The stored text and runs of a live note that has no password, for the editor's checks around an
    // insertion. Fails with NOT_FOUND, LOCKED or READ_FAILED.
    EditorDocumentState editorDocumentState(const std::string& uuid);
    // Diagnostics of the editor's live-test mode, as JSON text: the raw attachment rows of one note
    // with the media folders on disk, and how every inline link attachment resolves to notes.
    std::string editorLabMedia(const std::string& uuid);
    std::string editorLabLinks();

private:
    struct Connection;
    using RowQuery = std::function<std::vector<NoteRow>(SQLiteConnection&, const StoreCatalog&)>;
    using PlacedDocument = std::function<void(size_t position, NoteDoc)>;

    // The documents of the rows the query picks (with `dropDeleted`, of those outside the trash), each with
    // its position among them; a note whose body cannot be decoded is logged, left out and, when
    // `unreadable` is given, handed to it.
    void eachDocument(Connection& connection, const RowQuery& rows, bool dropDeleted, const PlacedDocument& each,
                      std::vector<UnreadableNote>* unreadable = nullptr);
    std::vector<NoteDoc> documents(const RowQuery& rows, bool dropDeleted,
                                   std::vector<UnreadableNote>* unreadable = nullptr);
    // The note of the row `find` picks; NOT_FOUND when there is none or it counts as deleted.
    StoredNote noteFound(const std::function<std::optional<NoteRow>(SQLiteConnection&)>& find);

    std::unique_ptr<Connection> connection_;
    std::filesystem::path groupContainer_;
    std::shared_ptr<const TableHTMLCache> tables_;
    std::optional<std::filesystem::path> scopedURL_;
    std::filesystem::path databaseURL_;
};

}  // namespace velloran
