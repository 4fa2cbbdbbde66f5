#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "NoteKitCore/Document/ParsedNote.h"
#include "Platform/SQLiteDatabase.h"

namespace velloran {

struct LibraryOptions {
    // Older libraries have no column for stored image addresses.
    bool remoteURLColumn = true;
    bool wal = false;
    std::string storeUUID;  // empty: a new one
};

struct FolderSpec {
    std::optional<int64_t> pk;  // absent: the next free key
    std::string title;
    std::optional<int64_t> account;
    std::optional<int64_t> parent;
    int64_t folderType = 0;  // 1: the trash
    bool markedForDeletion = false;
};

struct NoteSpec {
    std::optional<int64_t> pk;  // absent: the next free key
    std::string uuid;           // empty: a new one
    std::string title;
    std::optional<int64_t> folder;
    std::optional<int64_t> account;
    std::optional<double> created;   // seconds since 2001-01-01; absent: NULL
    std::optional<double> modified;
    bool locked = false;
    bool markedForDeletion = false;
    std::optional<ParsedNote> body;                 // encoded as Notes stores it
    std::optional<std::vector<uint8_t>> storedBody;  // bytes stored as they are, in place of `body`
    bool linkBodyRow = true;                        // ZNOTEDATA names the body row
    std::vector<std::string> participants;          // a shared note has some
};

struct MediaSpec {
    std::string identifier;  // names the media folder
    std::string filename;
    std::vector<uint8_t> bytes;
    bool writeFile = true;  // false: the row without its file
};

struct AttachmentSpec {
    std::string identifier;  // empty: a new one
    std::string typeUTI;
    std::optional<MediaSpec> media;
    std::optional<std::string> remoteURL;
    std::vector<std::vector<std::string>> tableCells;  // a table's rows of cell texts (NotesSim's own record)
};

// An inline attachment: a tag, a mention, a link to a note or a calculation, standing in the body as
// U+FFFC with a run that names it, and showing its own text.
struct InlineAttachmentSpec {
    std::string identifier;  // the body's run names it
    std::string typeUTI;     // a "com.apple.notes.inlinetextattachment." type
    std::string altText;     // what the note shows: "#name" for a tag
    std::optional<std::string> token;  // a link's target, "applenotes:note/" and the note's UUID
};

struct WrittenNote {
    int64_t pk = 0;
    std::string uuid;
};

// The path of a library that is there; throws when none is. Opening a missing one would make an empty
// file in its place, and a log left behind would be folded into it and lost.
std::filesystem::path existingLibrary(const std::filesystem::path& databasePath);

// Whether a library made whole stands at the path: one still being made has no tables yet. Asks without
// waiting for a writer, and changes nothing.
bool isMadeLibrary(const std::filesystem::path& databasePath);

// Notes keeps its database open, so its write-ahead log file stays in place between writes; a connection
// of NotesSim's that closes last leaves it there too.
void keepWriteAheadLog(SQLiteConnection& db);

// Opens a library as it stands, to change it the way Notes does.
struct OpenExisting {};

// Writes a Notes library: NoteStore.sqlite with the tables and columns Notes keeps, and the media files
// of attachments in the container's Accounts tree beside it.
class LibraryWriter {
public:
    static constexpr int64_t attachmentEntity = 5;
    static constexpr int64_t inlineAttachmentEntity = 6;
    static constexpr int64_t mediaEntity = 11;
    static constexpr int64_t noteEntity = 12;
    static constexpr int64_t accountEntity = 14;
    static constexpr int64_t folderEntity = 15;
    // The character that stands for an attachment in a stored text (U+FFFC).
    static constexpr const char* attachmentCharacter = "\xEF\xBF\xBC";
    static constexpr const char* noteLinkUTI = "com.apple.notes.inlinetextattachment.link";
    static constexpr const char* hashtagUTI = "com.apple.notes.inlinetextattachment.hashtag";
    static constexpr const char* mentionUTI = "com.apple.notes.inlinetextattachment.mention";

    // Creates the database at `databasePath`, replacing one that is there; its folder is the container.
    explicit LibraryWriter(const std::filesystem::path& databasePath, const LibraryOptions& options = {});
    // Notes keeps its database in write-ahead mode, so every change passes through the log that the
    // change watcher looks at.
    LibraryWriter(const std::filesystem::path& databasePath, OpenExisting);

    const std::filesystem::path& container() const { return container_; }
    const std::string& storeUUID() const { return storeUUID_; }
    std::string scriptID(int64_t notePK) const;

    int64_t addAccount(const std::string& name);
    int64_t addFolder(const FolderSpec& folder);
    WrittenNote addNote(const NoteSpec& note);
    // An attachment row of the note; a media spec adds the media row and, unless told not to, the
    // file under Accounts/<account>/Media/<media identifier>/<folder>/.
    int64_t addAttachment(const WrittenNote& note, const AttachmentSpec& attachment);
    int64_t addInlineAttachment(const WrittenNote& note, const InlineAttachmentSpec& attachment);
    // An inline link from one note to another, as Notes stores a link made in its editor.
    int64_t addNoteLink(const WrittenNote& source, const std::string& targetUUID, const std::string& text);

    // A new body for the note, replacing its attachments; the title and modification date go with it.
    void setBody(int64_t notePK, const ParsedNote& body, const std::string& title, double modified);
    // The body as Notes saves an edit made in its editor: the attachment rows stay as they are.
    void saveEditedBody(int64_t notePK, const ParsedNote& body, const std::string& title, double modified);
    void moveNote(int64_t notePK, int64_t folder, double modified);
    // The notes selected in the Notes window, in order; none when the list is empty.
    void select(const std::vector<int64_t>& notePKs);

    // Statements the tests need beyond the above (damaging rows, changing columns).
    SQLiteDatabase& database() { return database_; }

private:
    int64_t insert(const std::map<std::string, SQLValue>& columns);
    std::string accountFolder(std::optional<int64_t> account);
    std::optional<int64_t> noteAccount(int64_t notePK);

    std::filesystem::path container_;
    std::string storeUUID_;
    SQLiteDatabase database_;
    std::map<int64_t, std::string> accountIdentifiers_;  // read as needed
    std::map<int64_t, std::optional<int64_t>> noteAccounts_;
};

}  // namespace velloran
