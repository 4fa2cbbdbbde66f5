/*
 * Runs a skill on a whole note for an IPC request. The request is checked and the notes are loaded
 * under lock_, the model is asked without it, and the answer is then written into a section of the
 * note if the skill names a heading. A PreparedSkill carries the note as it was read, its
 * modification time and the ID to write to across the unlocked call, so the last step works from
 * what the prompt was built on. Prompts can also be built from notes the caller already holds.
 */
#include "IPC/IPC.h"
#include "IPC/RequestStop.h"
#include "LLMKit/LLMFailures.h"
#include "LLMKit/SkillTemplate.h"
#include "LLMKit/TokenEstimate.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteService/NoteRendering.h"
#include "NoteService/NoteService.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

std::string requiredSkillName(const std::optional<std::string>& name) {
    // A missing name and one made of blanks both end up empty here and are refused alike.
    std::string trimmed = Unicode::trimSpaceAndLines(name.value_or(""));
    if (trimmed.empty()) throw VelloranError::invalidArgument("缺少 Skill 名字。");
    return trimmed;
}

}  // namespace

IPCResult NoteService::runSkill(const IPCParams& params) {
    PreparedSkill prepared;
    {
        std::lock_guard guard(lock_);
        prepared = prepareSkillLocked(params);
    }
    LLMCompletion completion = askModelForRequest(*prepared.completer, prepared.prompt);
    {
        std::lock_guard guard(lock_);
        // Recorded ahead of the stop check, which would otherwise leave the tokens of a stopped
        // request uncounted.
        recordUsage(prepared.prompt.providerID, completion);
    }
    // A client that left during the call gets nothing written back to its note; the answer was paid for.
    RequestStop::check();
    return finishSkill(prepared, completion);
}

LLMCompletion NoteService::askModelForRequest(const LLMCompleting& client, const LLMPrompt& prompt) {
    RequestStop::check();
    const auto quitting = quitting_.get_token();
    try {
        return askModel(client, prompt, LLMFailures::unfinished(),
                        [quitting] { return RequestStop::requested() || quitting.stop_requested(); });
    } catch (...) {
        // The order decides what the client hears: a stopped request first, then a quit, and the
        // model's own error when it was neither.
        RequestStop::check();
        if (quitting.stop_requested()) throw VelloranError::writeFailed("Quorvel 正在退出，没有等到模型的回答，笔记没有改动。");
        throw;
    }
}

// The caller holds lock_. Everything that can refuse the request without the model is tried here,
// before tokens are spent.
NoteService::PreparedSkill NoteService::prepareSkillLocked(const IPCParams& params) {
    stateOrFail();
    std::string name = requiredSkillName(params.skill);
    std::string id = Unicode::trimSpaceAndLines(params.id.value_or(""));
    if (id.empty()) throw VelloranError::invalidArgument("缺少笔记 id。");
    syncSkillsLocked();
    Skill skill = skillNamed(name);

    NoteDoc note = load(id);
    if (note.meta.isLocked) throw VelloranError::locked;
    if (note.meta.isShared) throw VelloranError::sharedReadonly;
    auto heading = skill.writeHeading();
    // Read-only mode refuses just the skills that write back; one without a heading still runs.
    // finishSkill asks again after the model has answered.
    if (heading && isReadOnly_()) throw VelloranError::readOnlyMode;

    // The note itself leads the context, and an ID naming it again is skipped, whether in the form
    // the request used or as its UUID: id A with ids [A, B] gives A, B.
    std::vector<NoteDoc> contextNotes = {note};
    for (const auto& other : params.ids.value_or(std::vector<std::string>{})) {
        if (other == id || other == note.meta.ref.uuid) continue;
        contextNotes.push_back(load(other));
    }
    PreparedSkill prepared =
        promptFor(skill, note, contextNotes, params.vars.value_or(std::map<std::string, std::string>{}));
    // promptFor leaves the heading and scriptID unset; they matter only to a run that may write
    // back.
    prepared.heading = std::move(heading);
    prepared.scriptID = writeID(note.meta.ref.uuid.empty() ? id : note.meta.ref.uuid);
    return prepared;
}

// The caller holds lock_. A locked main note is an error, while locked context notes are left out
// without one. The main note is not added to the context, so {{notes}} shows it only if the caller
// put it in `notes`.
NoteService::PreparedSkill NoteService::preparePromptForSkillLocked(const std::string& name, const NoteDoc& note,
                                                                    const std::vector<NoteDoc>& notes,
                                                                    const std::map<std::string, std::string>& vars) {
    stateOrFail();
    std::string trimmed = requiredSkillName(name);
    syncSkillsLocked();
    Skill skill = skillNamed(trimmed);
    if (note.meta.isLocked) throw VelloranError::locked;
    std::vector<NoteDoc> contextNotes;
    for (const auto& other : notes)
        if (!other.meta.isLocked) contextNotes.push_back(other);
    return promptFor(skill, note, contextNotes, vars);
}

NoteService::PreparedSkill NoteService::promptFor(const Skill& skill, const NoteDoc& note,
                                                  const std::vector<NoteDoc>& contextNotes,
                                                  const std::map<std::string, std::string>& vars) {
    std::string blocks;
    for (const auto& other : contextNotes) {
        if (!blocks.empty()) blocks += "\n\n";
        blocks += SkillTemplate::noteBlock(other.meta.title, other.meta.created,
                                           NoteRendering::markdown(other.blocks).markdown);
    }
    std::map<std::string, std::string> values = {
        {"note.markdown", NoteRendering::markdown(note.blocks).markdown},
        {"note.title", note.meta.title},
        {"note.created", SkillTemplate::stamp(note.meta.created, false)},
        {"notes", blocks},
        {"date", SkillTemplate::stamp(clock_.now(), true)},
    };
    for (const auto& [key, value] : vars) {
        // A value the instructions have no place for would be dropped without a word: a misspelt name.
        std::string name = "vars." + key;
        // Rendering with this one name and an empty value changes the text only where the
        // placeholder occurs. For the key "tone", instructions without {{vars.tone}} come back
        // unchanged and the run is refused.
        if (SkillTemplate::render(skill.instructions, {{name, ""}}) == skill.instructions)
            throw VelloranError::invalidArgument("Skill「" + skill.name + "」的指令里没有 {{" + name + "}}，没有运行。");
        // The prefix keeps a caller's value from replacing a built-in one: the key "date" is
        // stored as "vars.date".
        values[name] = value;
    }

    std::string user = SkillTemplate::render(skill.instructions, values);
    if (user.empty()) throw VelloranError::invalidArgument("这个 Skill 没有指令。");
    ResolvedModel model = resolveModel(skill.model);
    int64_t estimate = TokenEstimate::count(user);
    if (estimate > model.contextTokens) throw LLMFailures::requestOverLimit(estimate, model.contextTokens);

    PreparedSkill prepared;
    prepared.completer = completionClient();
    prepared.prompt = model.prompt(std::move(user));
    // Goes to upsertSection with the write, tying it to the state of the note that the prompt was
    // made from.
    prepared.expectedModified = note.meta.modified;
    prepared.document = note;
    return prepared;
}

IPCResult NoteService::finishSkill(const PreparedSkill& prepared, const LLMCompletion& completion) {
    // The note as read is what the reply shows, unless a write-back succeeds and the note can be
    // read again.
    NoteDoc document = prepared.document;
    IPCResult result;
    if (prepared.heading) {
        auto commands = commandsOrFail();
        // The model may have taken minutes: the switch may have been turned on meanwhile.
        if (isReadOnly_()) throw VelloranError::readOnlyMode;
        // Written back in the note's turn, by script, without the lock.
        auto turn = writeOrder_.take(prepared.scriptID);
        auto written =
            commands->upsertSection(prepared.scriptID, *prepared.heading, completion.text, prepared.expectedModified);
        // Taken while the write turn is still held, so the new metadata is remembered before the
        // turn passes on.
        std::lock_guard guard(lock_);
        written.meta = rememberWritten(std::move(written.meta));
        auto library = this->library();
        if (library && !written.meta.ref.uuid.empty()) {
            // The section is already written by now, so a failed read must not turn the run into
            // an error; the reply then shows the earlier note.
            try {
                document = library->note(written.meta.ref.uuid);
            } catch (...) {
            }
        }
        result.notice = "已写回小节「" + *prepared.heading + "」。";
    }
    // The cut is for the reply alone: upsertSection was given the full text.
    std::string output = NoteRendering::utf8Prefix(completion.text, static_cast<size_t>(IPC::bodyLimit));
    if (output.size() < completion.text.size()) result.truncated = true;
    result.output = std::move(output);
    result.note = NoteRendering::render(document, "markdown");
    result.usage = IPCUsage{completion.model, completion.inputTokens, completion.outputTokens};
    return result;
}

}  // namespace velloran
