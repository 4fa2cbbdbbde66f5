#include "NoteKitCore/Store/NoteResolver.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Store/NoteLookup.h"
#include "Platform/UUID.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

constexpr std::string_view scriptIDPrefix = "x-coredata://";

NoteLookup& present(NoteLookup* library) {
    if (!library) throw VelloranError::permissionDB;
    return *library;
}

VelloranError ambiguousTitle(const std::string& title, const std::vector<NoteMeta>& matches) {
    std::vector<std::string> lines;
    for (const auto& meta : matches)
        lines.push_back(fmt::format("{} （{}）", meta.ref.uuid, fmt::join(meta.folderPath, "/")));
    return VelloranError::invalidArgument(
        fmt::format("标题「{}」匹配到 {} 条笔记。请改用 UUID：\n{}", title, matches.size(), fmt::join(lines, "\n")));
}

}  // namespace

NoteIdentifier NoteIdentifier::parse(std::string_view given) {
    std::string text = Unicode::trimSpaceAndLines(given);
    if (text.empty()) throw VelloranError::invalidArgument("笔记 id 不能为空。");
    Kind kind = isUUIDString(text) ? Kind::uuid : text.starts_with(scriptIDPrefix) ? Kind::scriptID : Kind::title;
    return {kind, std::move(text)};
}

namespace NoteResolver {

NoteMeta resolve(NoteLookup* library, const NoteIdentifier& id) {
    switch (id.kind) {
        case NoteIdentifier::Kind::uuid: return present(library).metaForUUID(id.text);
        case NoteIdentifier::Kind::scriptID: {
            if (library)
                if (auto meta = library->metaForScriptID(id.text)) return *meta;
            NoteMeta placeholder;
            placeholder.ref.scriptID = id.text;
            return placeholder;
        }
        case NoteIdentifier::Kind::title: {
            auto matches = present(library).metasTitled(id.text);
            if (matches.empty()) throw VelloranError::notFound("笔记");
            if (matches.size() > 1) throw ambiguousTitle(id.text, matches);
            return matches.front();
        }
    }
    throw VelloranError::notFound("笔记");
}

std::string uuid(NoteLookup& library, const NoteIdentifier& id) {
    auto meta = resolve(&library, id);
    if (meta.ref.uuid.empty()) throw VelloranError::notFound("笔记");
    return meta.ref.uuid;
}

NoteDoc load(NoteLookup& library, const NoteIdentifier& id) { return library.note(uuid(library, id)); }

std::string writeID(NoteLookup* library, const NoteIdentifier& id) {
    auto meta = resolve(library, id);
    if (meta.ref.scriptID && !meta.ref.scriptID->empty()) return *meta.ref.scriptID;
    if (!meta.ref.uuid.empty()) return meta.ref.uuid;
    throw VelloranError::notFound("笔记");
}

}  // namespace NoteResolver

}  // namespace velloran
