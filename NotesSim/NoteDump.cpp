/*
 * Looks up one note by UUID, decodes its stored body and turns it into JSON. The json function
 * opens the library, runs the lookup inside a read, and builds the output from the returned copy
 * once that read has ended; runs keep the order they have in the body.
 */
#include "NotesSim/NoteDump.h"

#include <stdexcept>

#include "NoteKitCore/Document/ProtobufDecoder.h"
#include "NoteKitCore/Store/StoreCatalog.h"
#include "NoteKitCore/Store/StoreOpener.h"

namespace velloran::NoteDump {

namespace {

nlohmann::json runJSON(const ParsedRun& run) {
    nlohmann::json out{{"length", run.length}};
    // Only an optional's presence is tested, so a checklistDone that holds false is still written,
    // while the plain fields here are left out at zero or false.
    auto put = [&](const char* key, const auto& value) {
        if (value) out[key] = *value;
    };
    put("styleType", run.styleType);
    if (run.indent != 0) out["indent"] = run.indent;
    put("checklistDone", run.checklistDone);
    put("blockQuote", run.blockQuote);
    put("fontWeight", run.fontWeight);
    if (run.underlined) out["underlined"] = true;
    if (run.strikethrough) out["strikethrough"] = true;
    put("link", run.link);
    put("pointSize", run.pointSize);
    put("fontName", run.fontName);
    put("attachmentID", run.attachmentID);
    put("attachmentUTI", run.attachmentUTI);
    return out;
}

}  // namespace

std::optional<StoredNote> stored(SQLiteConnection& db, const std::string& uuid) {
    auto row = StoreCatalog::note(db, uuid);
    if (!row) return std::nullopt;
    StoredNote note{row->pk, row->uuid, row->title, {}};
    // Without a blob the body keeps its default, which json shows as empty text and an empty run
    // list; a decoding error passes through to the caller.
    if (auto blob = StoreCatalog::blob(db, *row)) note.body = ProtobufDecoder::note(*blob);
    return note;
}

nlohmann::json json(const std::filesystem::path& databasePath, const std::string& uuid) {
    auto database = StoreOpener::makeQueue(databasePath, true);
    auto note = database->read([&](SQLiteConnection& db) { return stored(db, uuid); });
    if (!note) throw std::runtime_error("库里没有 UUID 为 " + uuid + " 的笔记");
    nlohmann::json runs = nlohmann::json::array();
    for (const auto& run : note->body.runs) runs.push_back(runJSON(run));
    return nlohmann::json{{"uuid", note->uuid}, {"title", note->title}, {"text", note->body.text}, {"runs", runs}};
}

}  // namespace velloran::NoteDump
