// "@" and "#" in the assistant's input: the notes and skills offered for the word being typed, and a
// pick turned into a mention or the chosen skill.
#include <algorithm>
#include <regex>

#include "EditorKit/AssistantRuntime.h"
#include "Platform/Tasks/Detached.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// At most this many rows for either prefix; the note search is cut to as many results before its
// folders are dropped.
constexpr size_t mentionSuggestionLimit = 6;
constexpr std::string_view mentionSkillPrefix = "skill:";
constexpr std::string_view mentionNotePrefix = "note:";

// The "@" or "#" word at the end of the input. Only the plain space separates words: the user types at
// the end.
std::optional<std::string> typedMentionWord(const std::string& text) {
    auto space = text.rfind(' ');
    auto word = space == std::string::npos ? text : text.substr(space + 1);
    if (word.empty() || (word[0] != '@' && word[0] != '#')) return std::nullopt;
    return word;
}

}  // namespace

void AssistantRuntime::assistantInputChanged(const std::string& text) {
    if (!assistantView_) return;
    // A note search still under way was for a word typed before: its rows must not replace these.
    ++mentionSerial_;
    std::vector<AssistantSuggestion> rows;
    if (auto word = typedMentionWord(text)) {
        auto query = word->substr(1);
        if ((*word)[0] == '#') {
            auto folded = Unicode::lowercased(query);
            auto skills = offeredSkills ? offeredSkills() : std::vector<SelectionSkill>{};
            for (const auto& skill : skills) {
                if (rows.size() == mentionSuggestionLimit) break;
                if (!folded.empty() && Unicode::lowercased(skill.name).find(folded) == std::string::npos) continue;
                auto title = "#" + skill.name;
                if (!skill.description.empty()) title += " — " + skill.description;
                rows.push_back({std::move(title), std::string(mentionSkillPrefix) + skill.name});
            }
        } else {
            // Without a navigator the list shown stays.
            if (!navigator_) return;
            assistantTasks_.spawn(suggestNotes(std::move(query), mentionSerial_, navigator_).ownedBy(self_));
            return;
        }
    }
    assistantView_->setSuggestions(rows);
}

Task<void> AssistantRuntime::suggestNotes(std::string query, uint64_t serial, std::shared_ptr<NoteNavigator> navigator) {
    auto search = [navigator, query, recent = settings_->recentNotes()] { return navigator->search(query, recent); };
    std::vector<NavigatorItem> found;
    try {
        found = co_await detached(search);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        // No note rows.
    }
    if (serial != mentionSerial_ || !assistantView_) co_return;
    if (found.size() > mentionSuggestionLimit) found.resize(mentionSuggestionLimit);
    std::vector<AssistantSuggestion> rows;
    for (const auto& item : found) {
        const auto* note = std::get_if<NavigatorItem::Note>(&item.kind);
        if (!note) continue;
        rows.push_back({"@" + item.title + "  " + item.detail, std::string(mentionNotePrefix) + note->uuid + "|" + item.title});
    }
    assistantView_->setSuggestions(rows);
}

void AssistantRuntime::pickAssistantSuggestion(const std::string& id) {
    if (!assistantView_) return;
    ++mentionSerial_;
    // The "@" or "#" word at the very end goes, wherever the caret is; what stands before it stays.
    auto input = assistantView_->input();
    static const std::regex typedWord("[@#][^ ]*$");
    std::smatch found;
    if (std::regex_search(input, found, typedWord)) assistantView_->setInput(input.substr(0, static_cast<size_t>(found.position(0))));

    if (id.starts_with(mentionSkillPrefix)) {
        assistant_.skill = id.substr(mentionSkillPrefix.size());
    } else if (id.starts_with(mentionNotePrefix)) {
        auto rest = id.substr(mentionNotePrefix.size());
        auto bar = rest.find('|');
        auto uuid = rest.substr(0, bar);
        auto title = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
        if (uuid.empty() && !title.empty()) {
            // "note:|title": the title is the first piece, taken as the UUID.
            uuid = title;
            title.clear();
        }
        bool known = std::any_of(assistant_.mentions.begin(), assistant_.mentions.end(),
                                 [&](const AssistantMention& mention) { return mention.uuid == uuid; });
        if (!uuid.empty() && !known) assistant_.mentions.push_back({uuid, title.empty() ? std::string(assistantUnnamedMention) : title});
    }
    assistantView_->setSuggestions({});
    renderAssistantContext();
}

}  // namespace velloran
