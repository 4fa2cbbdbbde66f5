#include <fmt/format.h>

#include "NoteKitCore/Document/VelloranError.h"
#include "NoteService/NoteService.h"
#include "Platform/UUID.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

constexpr std::string_view scriptIDPrefix = "x-coredata://";

bool isScriptID(const std::string& id) { return id.starts_with(scriptIDPrefix); }

// Stands for a note known only by the scripting id a client gave: a write can still address it.
NoteMeta placeholder(const std::string& scriptID) {
    NoteMeta meta;
    meta.ref.scriptID = scriptID;
    return meta;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

VelloranError ambiguousTitle(const std::string& title, const std::vector<NoteMeta>& matches) {
    std::vector<std::string> lines;
    for (const auto& meta : matches) lines.push_back(meta.ref.uuid + " （" + joined(meta.folderPath, "/") + "）");
    return VelloranError::invalidArgument(
        fmt::format("标题「{}」匹配到 {} 条笔记。请改用 UUID：\n{}", title, matches.size(), joined(lines, "\n")));
}

}  // namespace

NoteLibrary& NoteService::libraryOrFail() const {
    if (!library_) throw VelloranError::permissionDB;
    return *library_;
}

NoteMeta NoteService::resolve(const std::string& id) {
    if (isUUIDString(id)) return libraryOrFail().metaForUUID(id);
    if (isScriptID(id)) {
        if (library_) {
            if (auto meta = library_->metaForScriptID(id)) return *meta;
        }
        return placeholder(id);
    }
    auto matches = libraryOrFail().metasTitled(id);
    if (matches.empty()) throw VelloranError::notFound("笔记");
    if (matches.size() > 1) throw ambiguousTitle(id, matches);
    return matches.front();
}

NoteDoc NoteService::load(const std::string& id) {
    std::string trimmed = Unicode::trimSpaceAndLines(id);
    if (trimmed.empty()) throw VelloranError::invalidArgument("笔记 id 不能为空。");
    if (isScriptID(trimmed)) {
        if (library_) {
            if (auto meta = library_->metaForScriptID(trimmed)) return library_->note(meta->ref.uuid);
        } else {
            auto documents = selection_->documents({trimmed});
            if (!documents.empty() && documents.front().meta.ref.scriptID &&
                !documents.front().meta.ref.scriptID->empty())
                return documents.front();
        }
        throw VelloranError::notFound("笔记");
    }
    auto meta = resolve(trimmed);
    if (meta.ref.uuid.empty()) throw VelloranError::notFound("笔记");
    return libraryOrFail().note(meta.ref.uuid);
}

std::string NoteService::writeID(const std::string& id) {
    auto meta = resolve(Unicode::trimSpaceAndLines(id));
    if (meta.ref.scriptID && !meta.ref.scriptID->empty()) return *meta.ref.scriptID;
    if (!meta.ref.uuid.empty()) return meta.ref.uuid;
    throw VelloranError::notFound("笔记");
}

std::pair<NoteDoc, std::optional<std::string>> NoteService::loadCurrent() {
    try {
        ScriptNote selected = selection_->current();
        if (library_) {
            auto meta = library_->metaForScriptID(selected.scriptID);
            if (meta && !meta->ref.uuid.empty()) return {library_->note(meta->ref.uuid), std::nullopt};
        }
        return {selection_->document(selected, std::nullopt), std::nullopt};
    } catch (const VelloranError& error) {
        if (error.code != "NOT_FOUND") throw;
        auto focused = focusedNote_();
        if (!focused || focused->empty() || !library_) throw;
        try {
            library_->metaForUUID(*focused);
        } catch (...) {
            throw error;
        }
        return {library_->note(*focused), std::string(focusedFallbackNotice)};
    }
}

}  // namespace velloran
