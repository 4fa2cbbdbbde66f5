/*
 * Carries out one note command by running the write script and reading its answer. perform puts
 * the script and a JSON payload into a fresh folder, runs the script, and decodes the JSON object
 * from standard output into a note. A non-zero status goes to mapError instead, which picks the
 * error by the wording on standard error. The command's kind tells ScriptProcess whether the run
 * writes, and decides which general error is used when no wording fits.
 */
#include "NoteKitCore/Scripting/JXANoteBridge.h"

#include <array>
#include <mutex>
#include <nlohmann/json.hpp>

#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Scripting/NotesScripts.h"
#include "NoteKitCore/Scripting/ScriptFailure.h"
#include "NoteKitCore/Scripting/ScriptProcess.h"
#include "NoteKitCore/Scripting/ScriptRunFiles.h"
#include "Platform/AtomicFile.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// Read in both directions, by toString and parseScriptCommandKind, and the names also go to the
// script as "command". A kind without a row would be sent with an empty name and could not be
// parsed.
constexpr std::array<std::pair<ScriptCommand::Kind, std::string_view>, 6> kindNames{{
    {ScriptCommand::Kind::create, "create"},
    {ScriptCommand::Kind::read, "read"},
    {ScriptCommand::Kind::setBody, "set-body"},
    {ScriptCommand::Kind::move, "move"},
    {ScriptCommand::Kind::show, "show"},
    {ScriptCommand::Kind::showFolder, "show-folder"},
}};

// A write script that runs too long was stopped, but a change it carried may still land in Notes.
ScriptProcess::Effect effect(ScriptCommand::Kind kind) {
    // There is no default case, so the compiler can warn when a new kind is not sorted into writes
    // or reads. A value outside the enumerators counts as a write.
    switch (kind) {
        case ScriptCommand::Kind::create:
        case ScriptCommand::Kind::setBody:
        case ScriptCommand::Kind::move: return ScriptProcess::Effect::writes;
        case ScriptCommand::Kind::read:
        case ScriptCommand::Kind::show:
        case ScriptCommand::Kind::showFolder: return ScriptProcess::Effect::reads;
    }
    return ScriptProcess::Effect::writes;
}

std::string payload(const ScriptCommand& command) {
    nlohmann::ordered_json out;
    out["command"] = toString(command.kind);
    out["createFolder"] = command.createFolder;
    out["allowShared"] = command.allowShared;
    // Optional parts are left out of the object, not sent as null. An empty folder name counts as
    // not given.
    if (command.scriptID) out["id"] = *command.scriptID;
    if (!command.folder.empty()) out["folder"] = command.folder;
    if (command.html) out["html"] = *command.html;
    if (command.expectedModified) out["expectedModified"] = command.expectedModified->iso8601(true);
    // dump throws if a string is not valid UTF-8, which ends the command before the script starts.
    return out.dump();
}

// Two scripts that each find a folder missing would each make it, and Notes would show it twice: those
// that may make one run one at a time.
std::mutex folderMaking;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The first row whose wording the standard error contains; otherwise the step failed as what it is, a
// write or a read.
VelloranError mapError(const std::string& standardError, ScriptCommand::Kind kind) {
    // The first match wins, so a text with both LOCKED and CONFLICT is reported as locked.
    if (ScriptFailure::automationRefused(standardError)) return VelloranError::permissionAutomation;
    if (contains(standardError, "LOCKED")) return VelloranError::locked;
    if (contains(standardError, "SHARED_READONLY")) return VelloranError::sharedReadonly;
    if (contains(standardError, "CONFLICT")) return VelloranError::conflict;
    if (contains(standardError, "FOLDER_NOT_FOUND")) return VelloranError::notFound("文件夹");
    // Only the phrase is compared in lower case, so that "Can't get" at the start of a sentence
    // matches too; the codes are matched as they stand.
    if (contains(standardError, "NOTE_NOT_FOUND") || contains(standardError, "-1728") ||
        contains(Unicode::lowercased(standardError), "can't get"))
        return VelloranError::notFound("笔记");
    if (contains(standardError, "INVALID_ARGUMENT")) return VelloranError::invalidArgument("参数不合法");
    if (effect(kind) == ScriptProcess::Effect::writes)
        return VelloranError::writeFailed("写入备忘录失败，请确认备忘录正常运行后重试。");
    return VelloranError::readFailed("读取备忘录失败，请确认备忘录正常运行后重试。");
}

}  // namespace

std::string_view toString(ScriptCommand::Kind kind) {
    for (const auto& [value, name] : kindNames)
        if (value == kind) return name;
    // An empty name marks a kind without a row.
    return {};
}

std::optional<ScriptCommand::Kind> parseScriptCommandKind(std::string_view text) {
    for (const auto& [value, name] : kindNames)
        if (name == text) return value;
    return std::nullopt;
}

ScriptReply JXANoteBridge::perform(const ScriptCommand& command) const {
    // Held in a local until the call returns, because the script reads both files from this folder
    // while it runs.
    auto folder = ScriptRunFiles::makeFolder(ScriptRunFiles::Kind::write);
    auto script = folder.path() / "write.js";
    AtomicFile::write(script, NotesScripts::write);
    auto payloadFile = folder.path() / "payload.json";
    AtomicFile::write(payloadFile, payload(command));

    // Created unlocked; only a command that may make a folder takes the mutex, and then holds it
    // until perform returns or throws. The wait comes before the run starts, so it uses up none of
    // the script's 60 s. Other commands run without waiting. The mutex orders scripts of this
    // process only.
    std::unique_lock<std::mutex> makingFolders(folderMaking, std::defer_lock);
    if (command.createFolder) makingFolders.lock();
    auto output = ScriptProcess::run({"-l", "JavaScript", script.string(), payloadFile.string()}, 60,
                                     effect(command.kind));
    if (output.status != 0) throw mapError(output.standardError, command.kind);
    // With exceptions turned off, broken JSON yields a discarded value, which is no object.
    // Malformed output and valid JSON of another type, such as a list, therefore end in the same
    // error.
    auto reply = nlohmann::json::parse(output.standardOutput, nullptr, false);
    if (!reply.is_object()) throw VelloranError::readFailed("备忘录没有返回笔记，请确认备忘录正常运行后重试。");
    auto note = ScriptNote::decoded(reply);
    // An object without a note id means that no note was found, even though the script itself
    // succeeded.
    if (note.scriptID.empty()) throw VelloranError::notFound("笔记");
    return note;
}

}  // namespace velloran
