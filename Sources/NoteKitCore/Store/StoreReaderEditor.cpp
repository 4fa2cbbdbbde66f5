// The store reader's operations for the editor: the stored state of a note body, and the raw-row
// diagnostics of the live-test mode.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "NoteKitCore/Document/ProtobufDecoder.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NoteKitCore/Store/StoreReaderConnection.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/CompactJSON.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

using Json = nlohmann::json;

// Counted in user-visible characters, not bytes.
constexpr size_t describedTextLength = 80;

// std::to_chars gives the shortest text that reads back as the same double, so 0.1 stays "0.1",
// and it ignores the locale. It writes no terminator, hence the length taken from `result.ptr`.
std::string shortestDecimal(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Cuts between grapheme clusters, since a cut at a byte count could split an emoji or leave a
// broken UTF-8 sequence. No ellipsis is added: 81 characters with a count of 80 give the first 80.
std::string firstCharacters(const std::string& text, size_t count) {
    auto characters = Unicode::graphemes(text);
    if (characters.size() <= count) return text;
    std::string out;
    for (size_t i = 0; i < count; ++i) out += characters[i];
    return out;
}

// One string member per non-NULL column, in a form that shows how the value is stored.
Json describe(const SQLiteRow& row) {
    // Starts as an explicit object, so a row with nothing but NULLs gives {} and not a JSON null.
    Json object = Json::object();
    const auto& names = row.columnNames();
    for (size_t i = 0; i < row.size(); ++i) {
        const SQLValue& value = row[i];
        if (const auto* integer = std::get_if<int64_t>(&value)) {
            object[names[i]] = std::to_string(*integer);
        } else if (const auto* real = std::get_if<double>(&value)) {
            object[names[i]] = shortestDecimal(*real);
        } else if (const auto* text = std::get_if<std::string>(&value)) {
            object[names[i]] = firstCharacters(*text, describedTextLength);
        } else if (const auto* blob = std::get_if<SQLBlob>(&value)) {
            object[names[i]] = "blob(" + std::to_string(blob->size()) + ")";
        }
    }
    return object;
}

// Number of entries of a folder; -1 when it cannot be listed.
int64_t entryCount(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return -1;
    int64_t count = 0;
    // Only direct entries are counted. A failing increment turns the iterator into the end
    // iterator and leaves `error` set, so the loop stops and the check after it still reports -1;
    // an empty folder gives 0.
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) return -1;
        ++count;
    }
    return error ? -1 : count;
}

// Gives lines such as "ABCDEFGH/Media: 3" for three subfolders of each account, with -1 for one
// that is missing or cannot be listed. If the accounts themselves cannot be listed, the array is
// empty.
Json diskSummary(const std::filesystem::path& container) {
    Json disk = Json::array();
    std::error_code error;
    std::vector<std::filesystem::path> accounts;
    for (std::filesystem::directory_iterator it(container / "Accounts", error), end; !error && it != end;
         it.increment(error))
        accounts.push_back(it->path());
    if (error) return disk;
    // Directory order is unspecified; sorting makes the output comparable between runs.
    std::sort(accounts.begin(), accounts.end());
    for (const auto& account : accounts) {
        for (const char* subfolder : {"Media", "FallbackImages", "Previews"}) {
            disk.push_back(firstCharacters(account.filename().string(), 8) + "/" + subfolder + ": " +
                           std::to_string(entryCount(account / subfolder)));
        }
    }
    return disk;
}

}  // namespace

// Decodes inside the read block and, unlike note(), treats a missing body as an error, because the
// editor needs the stored text and runs themselves.
EditorDocumentState StoreReader::editorDocumentState(const std::string& uuid) {
    return connection_->read([&](SQLiteConnection& db, const StoreCatalog& catalog) {
        auto row = StoreCatalog::note(db, uuid);
        if (!row || catalog.isDeleted(*row)) throw VelloranError::notFound("笔记");
        // Tested before the body is fetched, so a locked note is reported as LOCKED and not as a
        // format that cannot be read.
        if (catalog.meta(*row).isLocked) throw VelloranError::locked;
        auto blob = StoreCatalog::blob(db, *row);
        if (!blob) throw VelloranError::readFailed("无法读取笔记格式。");
        return EditorDocumentState(ProtobufDecoder::note(*blob));
    });
}

// Dumps each attachment row of the note, the rows its media, preview and fallback columns point
// to, and its child rows. The deletion check of the other lookups is not made, so a note in the
// trash can be inspected as well.
std::string StoreReader::editorLabMedia(const std::string& uuid) {
    return connection_->read([&](SQLiteConnection& db, const StoreCatalog&) {
        auto note = StoreCatalog::note(db, uuid);
        if (!note) throw VelloranError::notFound("笔记");
        Json attachments = Json::array();
        for (const auto& row :
             db.rows("SELECT * FROM ZICCLOUDSYNCINGOBJECT WHERE Z_ENT = 5 AND ZNOTE = ?", {note->pk})) {
            Json linked = Json::array();
            const auto& names = row.columnNames();
            for (size_t i = 0; i < row.size(); ++i) {
                const auto* key = std::get_if<int64_t>(&row[i]);
                const auto& name = names[i];
                // Only integer values are followed, as possible row keys; a key that matches no
                // row is skipped.
                if (!key || !(name.starts_with("ZMEDIA") || name.starts_with("ZPREVIEW") || name.starts_with("ZFALLBACK")))
                    continue;
                if (auto target = db.row("SELECT * FROM ZICCLOUDSYNCINGOBJECT WHERE Z_PK = ?", {*key})) {
                    Json described = describe(*target);
                    // Records which column led to the linked row, since several columns of one
                    // attachment can be followed.
                    described["_via"] = name;
                    linked.push_back(std::move(described));
                }
            }
            Json childRows = Json::array();
            std::string identifier = row.has("ZIDENTIFIER") ? sqlText(row["ZIDENTIFIER"]) : "";
            // Children are found through the attachment's identifier, with LIMIT 1 settling on one
            // parent row if several share it. Each is written as key/entity, so row 41 of entity 5
            // becomes "41/5".
            for (const auto& child : db.rows("SELECT Z_PK, Z_ENT FROM ZICCLOUDSYNCINGOBJECT WHERE ZATTACHMENT = "
                                             "(SELECT Z_PK FROM ZICCLOUDSYNCINGOBJECT WHERE ZIDENTIFIER = ? LIMIT 1)",
                                             {identifier}))
                childRows.push_back(std::to_string(child.int64(0)) + "/" + std::to_string(child.int64(1)));
            attachments.push_back(Json{{"attachment", describe(row)}, {"linked", linked}, {"childRows", childRows}});
        }
        return compactJSON(Json{{"attachments", attachments}, {"disk", diskSummary(groupContainer())}});
    });
}

// Reports how link attachments resolve, keeping what nativeNoteLinks filters out: rows without a
// live source, repeated targets, links of a note to itself and matches in ZIDENTIFIER.
std::string StoreReader::editorLabLinks() {
    // Taken before the read block, so the elapsed time includes waiting for the connection and
    // building the catalog.
    auto start = std::chrono::steady_clock::now();
    return connection_->read([&](SQLiteConnection& db, const StoreCatalog& catalog) {
        // Live notes, newest first; a row's source is the newest live note that one of its ZNOTE… columns names.
        std::unordered_map<int64_t, size_t> order;
        std::vector<std::string> storedUUIDs;
        std::unordered_set<std::string> liveUUIDs;
        for (const auto& row : StoreCatalog::fetchNotes(db, StoreCatalog::allNotesQuery)) {
            if (catalog.isDeleted(row) || row.locked) continue;
            order.emplace(row.pk, storedUUIDs.size());
            // Source UUIDs are reported as stored, while targets are compared and reported in
            // lower case.
            storedUUIDs.push_back(row.uuid);
            liveUUIDs.insert(Unicode::lowercased(row.uuid));
        }
        std::vector<std::string> typeColumns;
        std::vector<SQLiteRow> rows = StoreCatalog::linkAttachmentRows(db, typeColumns);
        // Has to follow linkAttachmentRows, which receives `typeColumns` as the list to fill.
        Json utiColumns = typeColumns;
        Json links = Json::array();
        for (const auto& row : rows) {
            const auto& names = row.columnNames();
            std::optional<size_t> source;
            Json candidates = Json::array();
            Json nonNullColumns = Json::array();
            for (size_t i = 0; i < row.size(); ++i) {
                const SQLValue& value = row[i];
                if (const auto* key = std::get_if<int64_t>(&value); key && names[i].starts_with("ZNOTE")) {
                    // Every ZNOTE… column is looked at and the smallest index wins: with columns
                    // naming the notes at 4 and 1, the source is the note at 1.
                    if (auto it = order.find(*key); it != order.end() && (!source || it->second < *source))
                        source = it->second;
                }
                if (const auto* text = std::get_if<std::string>(&value)) {
                    for (const auto& match : uuidMatches(*text)) {
                        auto target = Unicode::lowercased(match);
                        if (liveUUIDs.contains(target)) candidates.push_back({{"field", names[i]}, {"targetUUID", target}});
                    }
                }
                if (!sqlIsNull(value)) nonNullColumns.push_back(names[i]);
            }
            // One entry per attachment row, even when it has no source or no candidates, so
            // `linkAttachmentCount` below counts rows and not resolved links.
            links.push_back({{"sourceUUID", source ? storedUUIDs[*source] : ""},
                             {"entity", row.has("Z_ENT") ? sqlInt64(row["Z_ENT"]) : 0},
                             {"candidates", candidates},
                             {"nonNullColumns", nonNullColumns}});
        }
        double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        Json result{{"test", "n1-w11"},
                    {"noteCount", storedUUIDs.size()},
                    {"linkAttachmentCount", links.size()},
                    {"utiColumns", utiColumns},
                    {"links", links},
                    {"elapsedMS", elapsed}};
        return compactJSON(result);
    });
}

}  // namespace velloran
