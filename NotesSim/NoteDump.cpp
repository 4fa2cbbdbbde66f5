#include "NotesSim/NoteDump.h"

#include <stdexcept>

#include "NoteKitCore/Document/ProtobufDecoder.h"
#include "NoteKitCore/Store/StoreCatalog.h"
#include "NoteKitCore/Store/StoreOpener.h"

namespace velloran::NoteDump {

namespace {

nlohmann::json runJSON(const ParsedRun& run) {
    nlohmann::json out{{"length", run.length}};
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

nlohmann::json json(const std::filesystem::path& databasePath, const std::string& uuid) {
    auto database = StoreOpener::makeQueue(databasePath, true);
    return database->read([&](SQLiteConnection& db) {
        auto row = StoreCatalog::note(db, uuid);
        if (!row) throw std::runtime_error("no note " + uuid);
        ParsedNote body;
        if (auto blob = StoreCatalog::blob(db, *row)) body = ProtobufDecoder::note(*blob);
        nlohmann::json runs = nlohmann::json::array();
        for (const auto& run : body.runs) runs.push_back(runJSON(run));
        return nlohmann::json{{"uuid", row->uuid}, {"title", row->title}, {"text", body.text}, {"runs", runs}};
    });
}

}  // namespace velloran::NoteDump
