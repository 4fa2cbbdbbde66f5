#include <fmt/format.h>

#include <map>
#include <set>

#include "LLMKit/BuiltinSkills.h"
#include "LLMKit/SkillParser.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Store/UserNotesFolderPath.h"
#include "NoteService/NoteService.h"
#include "NoteService/SkillNote.h"
#include "Platform/Log.h"
#include "Platform/Unicode.h"

namespace velloran {

LLMState& NoteService::stateOrFail() const {
    if (!llm_ || stateDamaged())
        throw stateRefusal() ? stateUnavailable() : VelloranError::invalidArgument("模型功能没有准备好。");
    return *llm_;
}

std::vector<std::string> NoteService::syncSkillsLocked() {
    auto& state = stateOrFail();
    auto library = this->library();
    if (!library) {
        state.replaceSkills({});
        return {};
    }
    std::vector<Skill> skills;
    std::vector<std::string> unused;
    std::map<std::string, std::string> kept;  // name: the UUID of the note that holds it
    auto folder = UserNotesFolderPath::path(library->folderTree(), "Skills");
    auto notes = library->documentsInFolderPath(folder);
    // One note that cannot be read must not stop every skill: the others are used, and the user told.
    for (const auto& [meta, error] : notes.unreadable) {
        std::string name = Unicode::trimSpaceAndLines(meta.title);
        unused.push_back(fmt::format("Skill 笔记“{}”无法读取（{}），没有用它。", name.empty() ? meta.ref.uuid : name,
                                     error.message));
    }
    for (const auto& note : notes.notes) {
        if (note.meta.isLocked) continue;
        std::string name = Unicode::trimSpaceAndLines(note.meta.title);
        if (name.empty()) continue;
        // The table holds one skill per name: the first note keeps it, so that a second one cannot stop
        // every skill feature.
        if (auto [first, added] = kept.try_emplace(name, note.meta.ref.uuid); !added) {
            Log::error("service", "Skill 笔记重名，只用第一条 name={} uuid={}", name, note.meta.ref.uuid);
            unused.push_back(fmt::format("有两条 Skill 笔记都叫“{}”，用的是 {}，没有用 {}：请给其中一条改名。", name,
                                         first->second, note.meta.ref.uuid));
            continue;
        }
        std::string document = SkillNote::document(note.blocks);
        for (const std::string& problem : SkillParser::unusedFrontMatter(document))
            unused.push_back(fmt::format("Skill“{}”：{}。", name, problem));
        if (auto lost = SkillNote::lostFrontMatter(note.blocks)) unused.push_back(fmt::format("Skill“{}”：{}。", name, *lost));
        Skill skill = SkillParser::parse(name, document);
        skill.sourceUUID = note.meta.ref.uuid;
        skill.modified = note.meta.modified;
        skills.push_back(std::move(skill));
    }
    state.replaceSkills(skills);
    return unused;
}

void NoteService::syncSkills() {
    std::lock_guard guard(lock_);
    syncSkillsLocked();
}

void NoteService::setUpSkills() {
    std::lock_guard settingUp(skillsSettingUp_);
    bool open = false;
    {
        std::lock_guard guard(skillsLock_);
        open = library() != nullptr;
        // A library that opens from here on sets them up again; installing now as well would make twins.
        skillsAwaitLibrary_ = !open;
        skillsSetUp_ = true;
    }
    try {
        syncSkills();
    } catch (const std::exception&) {
    }
    try {
        if (open) installBuiltinSkills();
    } catch (const std::exception&) {
    }
}

void NoteService::installBuiltinSkills() {
    auto commands = commandsOrFail();
    // Creating notes is a write; the next launch tries again.
    if (isReadOnly_()) return;
    std::string folder;
    std::set<std::string> present;
    std::vector<std::pair<NoteDoc, BuiltinSkillFile>> bare;
    {
        std::lock_guard guard(lock_);
        auto library = libraryOrFail();
        folder = UserNotesFolderPath::path(library->folderTree(), "Skills");
        auto notes = library->documentsInFolderPath(folder);
        // A note that cannot be read is still there: a second one of its title is not made.
        for (const auto& unreadable : notes.unreadable) present.insert(Unicode::trimSpaceAndLines(unreadable.meta.title));
        for (auto& note : notes.notes) {
            // Trimmed as synchronisation trims them, so that " 小红书文案 " counts as that skill's note.
            std::string name = Unicode::trimSpaceAndLines(note.meta.title);
            present.insert(name);
            auto file = BuiltinSkills::file(name);
            if (!file || note.meta.isLocked || SkillNote::hasFrontMatter(note.blocks)) continue;
            // Earlier launches created built-in notes whose "---" lines Notes dropped. Only a note that
            // still holds exactly that is rewritten; one the user changed is theirs.
            if (SkillNote::isBareCreation(note.blocks, file->markdown, file->name))
                bare.emplace_back(std::move(note), std::move(*file));
            else
                Log::info("service", "Skill 笔记没有设置行，内容与创建时不同，不修复 name={} uuid={}", name,
                          note.meta.ref.uuid);
        }
    }
    for (const auto& [note, file] : bare) {
        // Refused when the note changed since it was read; a backup of it is kept first.
        try {
            commands->replaceHTML(note.meta.ref.uuid, SkillNote::noteHTML(file.markdown, file.name),
                                   note.meta.modified);
            Log::info("service", "Skill 笔记补回设置行 name={} uuid={}", file.name, note.meta.ref.uuid);
        } catch (const VelloranError& error) {
            Log::error("service", "Skill 笔记补回设置行失败 name={} uuid={} code={}", file.name, note.meta.ref.uuid,
                       error.code);
        }
    }
    for (const auto& file : BuiltinSkills::files()) {
        // A quit waits for the note in hand only; the next launch makes the rest.
        if (stopping_) return;
        if (present.count(file.name)) continue;
        commands->create(folder, SkillNote::noteMarkdown(file.markdown), file.name, true);
    }
    std::lock_guard guard(lock_);
    syncSkillsLocked();
}

std::vector<Skill> NoteService::skillCatalogue() {
    auto& state = stateOrFail();
    std::map<std::string, Skill> catalogue;
    for (const auto& file : BuiltinSkills::files()) catalogue.insert_or_assign(file.name, file.skill);
    for (auto& skill : state.skills()) catalogue.insert_or_assign(skill.name, std::move(skill));
    std::vector<std::pair<std::string, Skill>> ordered;
    for (auto& [name, skill] : catalogue) ordered.emplace_back(Unicode::nfc(name), std::move(skill));
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Skill> skills;
    for (auto& [key, skill] : ordered) skills.push_back(std::move(skill));
    return skills;
}

std::vector<IPCSkill> NoteService::listedSkills() {
    std::vector<IPCSkill> listed;
    for (const auto& skill : skillCatalogue())
        listed.push_back({skill.name, skill.description, skill.model, skill.output, skill.writeHeading()});
    return listed;
}

Skill NoteService::skillNamed(const std::string& name) {
    for (auto& skill : stateOrFail().skills())
        if (skill.name == name) return skill;
    if (auto file = BuiltinSkills::file(name)) return file->skill;
    throw VelloranError::notFound("这个 Skill");
}

}  // namespace velloran
