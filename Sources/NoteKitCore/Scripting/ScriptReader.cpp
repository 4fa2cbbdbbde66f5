/*
 * Runs the reading scripts in Notes and turns what they print into notes, documents, bodies or an
 * attachment count. Each run takes the same path: make a run folder, write the script into it, run
 * it with a time-out, map a nonzero status to an error by its error text, then check and decode
 * the output. notes() splits its ids into batches for readBatch(), and documents() and html()
 * build on notes(), so they share its filtering, order and all-or-nothing failure. The runs keep
 * the default read effect, so a time-out is reported as a failed read.
 */
#include "NoteKitCore/Scripting/ScriptReader.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "NoteKitCore/Document/NoteContent.h"
#include "NoteKitCore/Document/NotesHTML.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Scripting/NotesScripts.h"
#include "NoteKitCore/Scripting/ScriptFailure.h"
#include "NoteKitCore/Scripting/ScriptProcess.h"
#include "NoteKitCore/Scripting/ScriptRunFiles.h"
#include "Platform/AtomicFile.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// One launch serves many notes while the time-out (5 s per id and 20 s) stays bounded.
constexpr size_t batchSize = 50;

const char* const readFailure = "读取备忘录失败，请确认备忘录正常运行后重试。";

VelloranError readScriptFailure(const std::string& standardError) {
    if (ScriptFailure::automationRefused(standardError)) return VelloranError::permissionAutomation;
    return VelloranError::readFailed(readFailure);
}

VelloranError currentScriptFailure(const std::string& standardError) {
    // The refusal is tested before the other markers, so an error text that holds both is reported
    // as a missing permission, not as a missing note.
    if (ScriptFailure::automationRefused(standardError)) return VelloranError::permissionAutomation;
    if (standardError.find("NOTE_NOT_FOUND") != std::string::npos || standardError.find("-1728") != std::string::npos)
        return VelloranError::notFound("当前笔记");
    return VelloranError::readFailed("没有读到备忘录里当前打开的笔记。");
}

VelloranError attachmentScriptFailure(const std::string& standardError) {
    if (ScriptFailure::automationRefused(standardError, ScriptFailure::Wording::englishOnly))
        return VelloranError::permissionAutomation;
    if (standardError.find("LOCKED") != std::string::npos) return VelloranError::locked;
    return VelloranError::readFailed("无法读取附件数量。");
}

// A decimal integer with an optional sign, nothing else.
std::optional<int64_t> integer(std::string_view text) {
    // from_chars takes a leading minus but no plus, so a plus is removed first: "+3" gives 3.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // `end` has to reach the end of the text, so "3 items" gives nothing instead of 3; a number
    // too large for 64 bits gives nothing too.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::vector<ScriptNote> ScriptReader::readBatch(const std::vector<std::string>& scriptIDs) const {
    // dump() throws the JSON library's own exception on invalid UTF-8; checking first gives the
    // caller an invalid-argument error, before a folder is made or a script started.
    for (const auto& id : scriptIDs)
        if (!Unicode::isValidUTF8(id)) throw VelloranError::invalidArgument("笔记 id 无法编码");
    auto argument = nlohmann::json(scriptIDs).dump();

    // `folder` has to stay in scope until the run is over, because the script is read from it by
    // path.
    auto folder = ScriptRunFiles::makeFolder(ScriptRunFiles::Kind::script);
    auto script = folder.path() / "read.js";
    AtomicFile::write(script, NotesScripts::read);
    // The limit grows with the batch: 3 ids get 5 * 3 + 20 = 35 s, a full batch of 50 gets 270 s.
    auto output = ScriptProcess::run({"-l", "JavaScript", script.string(), argument},
                                     5.0 * static_cast<double>(scriptIDs.size()) + 20);
    if (output.status != 0) throw readScriptFailure(output.standardError);

    auto reply = nlohmann::json::parse(output.standardOutput);
    // Callers pair the notes with their ids, so anything but one object per id is a failed read.
    bool oneObjectPerID = reply.is_array() && reply.size() == scriptIDs.size() &&
                          std::all_of(reply.begin(), reply.end(), [](const auto& item) { return item.is_object(); });
    if (!oneObjectPerID) throw VelloranError::readFailed(readFailure);
    std::vector<ScriptNote> notes;
    for (const auto& item : reply) notes.push_back(ScriptNote::decoded(item));
    return notes;
}

std::vector<ScriptNote> ScriptReader::notes(const std::vector<std::string>& scriptIDs) const {
    std::vector<std::string> wanted;
    // Dropped ids leave no gap in the result: {"a", "", "b"} gives two notes, with that of "b" at
    // index 1. A caller that pairs by position must pass no empty ids.
    for (const auto& id : scriptIDs)
        if (!id.empty()) wanted.push_back(id);
    std::vector<ScriptNote> notes;
    for (size_t start = 0; start < wanted.size(); start += batchSize) {
        // The minimum keeps the last batch inside the list: 120 ids are read as 0 to 50, 50 to 100
        // and 100 to 120.
        auto end = wanted.begin() + static_cast<std::ptrdiff_t>(std::min(start + batchSize, wanted.size()));
        auto batch = readBatch({wanted.begin() + static_cast<std::ptrdiff_t>(start), end});
        notes.insert(notes.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    }
    return notes;
}

std::vector<NoteDoc> ScriptReader::documents(const std::vector<std::string>& scriptIDs) const {
    std::vector<NoteDoc> documents;
    for (const auto& note : notes(scriptIDs)) documents.push_back(document(note, std::nullopt));
    return documents;
}

std::vector<std::string> ScriptReader::html(const std::vector<std::string>& scriptIDs) const {
    std::vector<std::string> bodies;
    for (auto& note : notes(scriptIDs)) bodies.push_back(std::move(note.html));
    return bodies;
}

NoteDoc ScriptReader::document(const ScriptNote& note, const std::optional<std::string>& uuid) {
    Blocks blocks = note.isLocked ? Blocks{} : NotesHTML::blocks(note.html);
    NoteMeta meta;
    // Without a UUID the scripting id takes its place as the first part of the reference, and no
    // link is set below.
    meta.ref = NoteRef{uuid.value_or(note.scriptID), std::nullopt, note.scriptID};
    meta.title = note.name;
    meta.folderPath = note.folderPath;
    meta.account = note.folderPath.empty() ? "" : note.folderPath.front();
    meta.created = note.created;
    meta.modified = note.modified;
    meta.isLocked = note.isLocked;
    meta.isShared = note.isShared;
    meta.tags = NoteContent::tags(blocks);
    if (uuid) meta.url = "notes://showNote?identifier=" + *uuid;
    return NoteDoc{std::move(meta), std::move(blocks)};
}

ScriptNote ScriptReader::current() const {
    auto folder = ScriptRunFiles::makeFolder(ScriptRunFiles::Kind::current);
    auto script = folder.path() / "current.js";
    AtomicFile::write(script, NotesScripts::current);
    auto output = ScriptProcess::run({"-l", "JavaScript", script.string()}, 20);
    if (output.status != 0) throw currentScriptFailure(output.standardError);
    auto reply = nlohmann::json::parse(output.standardOutput);
    // A run that succeeds but prints valid JSON other than an object, such as null, is also
    // treated as no current note.
    if (!reply.is_object()) throw VelloranError::notFound("当前笔记");
    return ScriptNote::decoded(reply);
}

int64_t ScriptReader::attachmentCount(const std::string& scriptID) const {
    if (scriptID.empty()) throw VelloranError::invalidArgument("笔记 id 不能为空。");
    auto folder = ScriptRunFiles::makeFolder(ScriptRunFiles::Kind::attachmentCount);
    auto script = folder.path() / "count.js";
    AtomicFile::write(script, NotesScripts::attachmentCount);
    auto output = ScriptProcess::run({"-l", "JavaScript", script.string(), scriptID}, 5);
    if (output.status != 0) throw attachmentScriptFailure(output.standardError);
    std::optional<int64_t> count;
    // The output arrives as raw bytes, so it is checked as UTF-8 before trimming; the trim lets
    // "7" with a line break after it read as 7.
    if (Unicode::isValidUTF8(output.standardOutput)) count = integer(Unicode::trimSpaceAndLines(output.standardOutput));
    if (!count) throw VelloranError::readFailed("备忘录没有返回附件信息，请稍后重试。");
    return *count;
}

}  // namespace velloran
