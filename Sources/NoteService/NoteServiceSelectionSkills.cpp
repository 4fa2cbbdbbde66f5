/*
 * Lists the skills that can run on text selected in the editor, and runs one of them on such text.
 * A run finds the skill, fills its template and picks the model while holding lock_, then calls
 * the model with the lock released, so a slow answer does not hold up other work on the service.
 * The lock is taken a second time just to record usage. No note is changed: the trimmed answer
 * goes back to the caller.
 */
#include "LLMKit/LLMFailures.h"
#include "LLMKit/SkillTemplate.h"
#include "LLMKit/TokenEstimate.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteService/NoteService.h"
#include "NoteService/SelectionText.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// The skill that writes its result back into a whole note has no place on a selection.
constexpr std::string_view writeBackSkill = "口述日记整理";

}  // namespace

std::vector<SelectionSkillInfo> NoteService::selectionSkills() {
    std::lock_guard guard(lock_);
    // skillCatalogue() reads the skills the last synchronisation left in the state, so this has to
    // come first.
    syncSkillsLocked();
    std::vector<SelectionSkillInfo> skills;
    for (const auto& skill : skillCatalogue())
        if (skill.output == "markdown" && skill.name != writeBackSkill)
            skills.push_back({skill.name, skill.description, skill.presentation});
    return skills;
}

SelectionSkillOutput NoteService::runSkill(const std::string& named, const std::string& selection,
                                           const std::string& noteUUID, const LLMCompleting::Stopped& stopped) {
    std::shared_ptr<const LLMCompleting> client;
    LLMPrompt prompt;
    std::string presentation;
    {
        std::lock_guard guard(lock_);
        stateOrFail();
        syncSkillsLocked();
        Skill skill = skillNamed(named);
        std::string cleaned = SelectionText::cleaned(selection);
        if (cleaned.empty()) throw VelloranError::invalidArgument("没有选中文字。");
        // Without a library the run goes on with an empty title and creation stamp, and the note
        // block is dated with the current time.
        std::optional<NoteMeta> meta;
        if (auto library = this->library()) {
            meta = library->metaForUUID(noteUUID);
            if (meta->isLocked) throw VelloranError::locked;
        }
        std::string title = meta ? meta->title : "";
        std::string filled = SkillTemplate::render(
            skill.instructions,
            {{"selection", cleaned},
             {"note.markdown", cleaned},
             {"note.title", title},
             {"note.created", meta ? SkillTemplate::stamp(meta->created, false) : ""},
             {"notes", SkillTemplate::noteBlock(title, meta ? meta->created : clock_.now(), cleaned)},
             {"date", SkillTemplate::stamp(clock_.now(), true)}});
        // The selection always reaches the model, also when the skill was written without a place for it.
        if (skill.instructions.find("{{selection}}") == std::string::npos &&
            skill.instructions.find("{{note.markdown}}") == std::string::npos)
            filled += "\n\n---\n\n" + cleaned;
        if (Unicode::trimSpaceAndLines(filled).empty()) throw VelloranError::invalidArgument("这个 Skill 没有指令。");
        ResolvedModel model = resolveModel(skill.model);
        // An estimate equal to contextTokens still passes: with a limit of 8000, 8000 goes through
        // and 8001 is refused.
        int64_t estimate = TokenEstimate::count(filled);
        if (estimate > model.contextTokens)
            throw LLMFailures::overLimit("选中的内容", estimate, model.contextTokens, "没有截断，也没有发送。");
        // The shared pointer keeps the client alive for the call made after lock_ is released.
        client = completionClient();
        prompt = model.prompt(std::move(filled));
        presentation = skill.presentation;
    }
    LLMCompletion completion = askModel(*client, prompt, LLMFailures::unfinished(), stopped);
    {
        std::lock_guard guard(lock_);
        recordUsage(prompt.providerID, completion);
    }
    return {Unicode::trimSpaceAndLines(completion.text), presentation};
}

}  // namespace velloran
