// The assistant's conversation: a question sent with its context, the answer streamed into the panel
// and stopped at will, the history that goes with the next question, and stored conversations listed
// and taken up again.
#include <algorithm>
#include <cstdio>
#include <functional>

#include "EditorKit/AssistantRuntime.h"
#include "EditorKit/EditorLibrary.h"
#include "Platform/Overloaded.h"
#include "Platform/Tasks/Detached.h"
#include "Platform/UUID.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// How much of a first question and of a note title a history row shows.
constexpr size_t historyQuestionLength = 26;
constexpr size_t historyTitleLength = 10;
// What stands for an attachment in the editor's text.
constexpr std::string_view attachmentCharacter = "\uFFFC";

// "05-01 16:30" in the local time zone.
std::string historyTime(Date date) {
    auto fields = date.localFields();
    char text[16];
    std::snprintf(text, sizeof text, "%02d-%02d %02d:%02d", fields.month, fields.day, fields.hour, fields.minute);
    return text;
}

// A note's name in a chip or a history row: whole when it takes no more room than `wide` wide characters
// (Latin letters take about half), else cut in its middle with "…", so that a note and its namesake with
// something after the name are told apart.
std::string noteName(const std::string& title, size_t wide) {
    const ViewFont font{.size = 11};
    return TextMetrics::fittedKeepingEnd(title, font, static_cast<double>(wide) * font.size);
}

// The first question on one line, cut to its first characters.
std::string historyQuestion(std::string question) {
    std::replace(question.begin(), question.end(), '\n', ' ');
    auto line = Unicode::trimSpace(question);
    if (line.empty()) return std::string(AssistantRuntime::assistantSkillOnly);
    auto shown = Unicode::firstCharacters(line, historyQuestionLength);
    if (shown.size() < line.size()) shown += "…";
    return shown;
}

// Whether a question carries selected text, attachments and blanks aside.
bool sendsSelectedText(const AssistantState& assistant) {
    if (!assistant.anchor || !assistant.includeSelection) return false;
    std::string text = assistant.anchor->selection;
    for (size_t at; (at = text.find(attachmentCharacter)) != std::string::npos;) text.erase(at, attachmentCharacter.size());
    return !Unicode::trimWhiteSpace(text).empty();
}

// What the back end lists, read off the main thread: a failure lists nothing.
template <typename Item>
Task<std::vector<Item>> assistantListing(std::function<std::vector<Item>()> read) {
    try {
        co_return co_await detached(read);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        co_return std::vector<Item>{};
    }
}

}  // namespace

void AssistantRuntime::sendAssistant(const std::string& question) {
    if (!assistantBackend || !assistantView_ || assistantView_->streaming()) return;
    if (question.empty() && !assistant_.skill) {
        assistantView_->setStatus(std::string(assistantEmptyQuestion));
        return;
    }
    // A skill works on the selection, the question only says more of how: without one it would be
    // handed nothing to work on.
    if (assistant_.skill && !sendsSelectedText(assistant_)) {
        assistantView_->setStatus(std::string(assistantNothingSelected));
        return;
    }
    AssistantAsk ask{.conversation = assistant_.conversation, .includeNote = assistant_.includeNote};
    if (assistant_.anchor) {
        ask.noteUUID = assistant_.anchor->uuid;
        // Present, also empty, while the switch is on: the back end tells "nothing selected" from "left out".
        if (assistant_.includeSelection) ask.selection = assistant_.anchor->selection;
    }
    for (const auto& mention : assistant_.mentions) ask.mentions.push_back(mention.uuid);
    ask.skill = assistant_.skill;
    ask.history = assistant_.history;
    ask.question = question;

    assistantView_->setInput("");
    assistantView_->appendQuestion(question.empty() ? "#" + *assistant_.skill : question);
    assistantView_->setStreaming(true);
    assistantView_->setActionBarVisible(false);
    assistantView_->setStatus(std::string(assistantThinking));
    assistant_.lastAnswer.clear();
    auto feed = std::make_shared<AnswerFeed>(tasks_, assistantBackend->ask(ask));
    assistantAnswer_ = RunningAnswer{++assistantSerial_, feed};
    assistantTasks_.spawn(answerAssistant(assistantSerial_, assistantEpoch_, std::move(ask), std::move(feed)).ownedBy(self_));
}

Task<void> AssistantRuntime::answerAssistant(uint64_t serial, uint64_t epoch, AssistantAsk ask,
                                             std::shared_ptr<AnswerFeed> feed) {
    // However the task ends, also destroyed with the assistant, the feed goes with it and stops the work
    // behind the stream.
    std::string answer;
    bool textArrived = false;
    std::vector<AssistantSource> sources;
    AnswerEnding ending = AnswerEnding::finished;
    std::string failure;
    try {
        while (true) {
            auto chunk = co_await feed->next();
            if (!chunk) break;
            std::visit(overloaded{[&](const AssistantChunk::Text& piece) {
                                      if (!textArrived) assistantView_->setStatus("");
                                      textArrived = true;
                                      answer += piece.text;
                                      assistant_.lastAnswer = answer;
                                      assistantView_->appendAnswerText(piece.text);
                                  },
                                  [&](const AssistantChunk::Source& source) {
                                      bool known = std::any_of(sources.begin(), sources.end(), [&](const auto& s) {
                                          return s.uuid == source.uuid;
                                      });
                                      if (!known) sources.push_back(source);
                                  },
                                  [&](const AssistantChunk::Status& status) { assistantView_->setStatus(status.text); },
                                  [&](const AssistantChunk::Notice& notice) { assistantView_->setStatus(notice.text); }},
                       chunk->value);
        }
    } catch (const AssistantStopped&) {
        ending = AnswerEnding::stopped;
    } catch (const Cancelled&) {
        ending = AnswerEnding::stopped;
    } catch (const VelloranError& error) {
        ending = AnswerEnding::failed;
        failure = error.message;
    } catch (const std::exception&) {
        ending = AnswerEnding::failed;
        failure = std::string(assistantFailed);
    }
    // What arrived before a stop is an answer of its own; a stop before any text leaves no empty turn.
    if (ending == AnswerEnding::stopped && !answer.empty()) ending = AnswerEnding::finished;
    endAnswer({serial, epoch, ending}, ask, answer, sources, failure);
}

void AssistantRuntime::endAnswer(AnswerEnd end, const AssistantAsk& ask, const std::string& answer,
                                 const std::vector<AssistantSource>& sources, const std::string& failure) {
    bool current = assistantAnswer_ && assistantAnswer_->serial == end.serial;
    bool stopped = current && assistantAnswer_->stopped;
    if (end.epoch == assistantEpoch_) {
        assistantView_->finishAnswer(answer, sources);
        switch (end.ending) {
        case AnswerEnding::finished:
            assistant_.history.push_back({"user", ask.question});
            assistant_.history.push_back({"assistant", answer});
            assistantView_->setStatus(stopped ? std::string(assistantStopped) : "");
            break;
        case AnswerEnding::stopped:
        case AnswerEnding::failed:
            assistantView_->setStatus(end.ending == AnswerEnding::stopped ? std::string(assistantStopped) : failure);
            // A question that got no answer leaves the transcript, as it leaves no turn in the history,
            // with its text back in the input, so that sending it again shows it once.
            if (answer.empty() && assistantView_->input().empty()) assistantView_->withdrawQuestion();
            if (assistantView_->input().empty()) assistantView_->setInput(ask.question);
            break;
        }
    }
    // A later answer may already run; its button is its own.
    if (!current) return;
    assistantView_->setStreaming(false);
    assistantAnswer_.reset();
}

void AssistantRuntime::stopAssistant() {
    if (!assistantAnswer_) return;
    assistantAnswer_->stopped = true;
    assistantAnswer_->feed->cancel();
}

void AssistantRuntime::leaveConversation() {
    stopAssistant();
    ++assistantEpoch_;
}

void AssistantRuntime::newAssistantConversation() {
    leaveConversation();
    assistant_.conversation = newUUIDString();
    assistant_.history.clear();
    assistant_.mentions.clear();
    assistant_.skill.reset();
    assistant_.lastAnswer.clear();
    if (assistantView_) {
        assistantView_->clearTranscript();
        assistantView_->setActionBarVisible(false);
        assistantView_->setStatus("");
    }
    renderAssistantContext();
}

Task<std::vector<AssistantHistoryRow>> AssistantRuntime::assistantHistoryItems() {
    std::vector<AssistantHistoryRow> rows;
    if (!assistantBackend) co_return rows;
    std::function<std::vector<AssistantConversationItem>()> list = [backend = assistantBackend] {
        return backend->conversations();
    };
    auto items = co_await assistantListing(std::move(list));
    // The notes' titles come from the database, read off the main loop; a note that has gone has none.
    auto readTitles = [library = actions_.sharedLibrary(), items] {
        std::vector<std::optional<std::string>> titles;
        for (const auto& item : items) {
            titles.emplace_back();
            if (!item.noteUUID) continue;
            try {
                titles.back() = library->store().metaForUUID(*item.noteUUID).title;
            } catch (const std::exception&) {
            }
        }
        return titles;
    };
    auto noteTitles = co_await detached(readTitles);
    for (size_t index = 0; index < items.size(); ++index) {
        const auto& item = items[index];
        std::string title = historyTime(item.updated) + "  " + historyQuestion(item.firstQuestion);
        if (const auto& noteTitle = noteTitles[index])
            title += " ·「" + noteName(*noteTitle, historyTitleLength) + "」";
        title += " · " + std::to_string(item.turns) + " 轮";
        rows.push_back({std::move(title), item.id});
    }
    co_return rows;
}

Task<void> AssistantRuntime::showAssistantHistory() {
    auto rows = co_await assistantHistoryItems();
    if (assistantView_) assistantView_->showHistory(rows, assistant_.conversation);
}

Task<void> AssistantRuntime::loadAssistantConversation(std::string id) {
    if (!assistantBackend) co_return;
    std::function<std::vector<AssistantTurn>()> read = [backend = assistantBackend, id] { return backend->messages(id); };
    auto turns = co_await assistantListing(std::move(read));
    if (turns.empty()) {
        if (assistantView_) assistantView_->setStatus(std::string(assistantConversationGone));
        co_return;
    }
    leaveConversation();
    assistant_.conversation = id;
    assistant_.mentions.clear();
    assistant_.skill.reset();
    auto answer = std::find_if(turns.rbegin(), turns.rend(), [](const auto& turn) { return turn.role == "assistant"; });
    assistant_.lastAnswer = answer == turns.rend() ? "" : answer->content;
    assistant_.history = std::move(turns);
    if (assistantView_) {
        assistantView_->showTranscript(assistant_.history);
        assistantView_->setStatus(std::string(assistantConversationLoaded));
    }
    renderAssistantContext();
}

void AssistantRuntime::renderAssistantContext() {
    if (!assistant_.anchor || !assistantView_) return;
    const auto& anchor = *assistant_.anchor;
    std::vector<AssistantContextItem> items;
    if (!anchor.selection.empty())
        items.push_back({"selection", "选中的 " + std::to_string(Unicode::characterCount(anchor.selection)) + " 字",
                         assistant_.includeSelection});
    // Titles cut so that a chip stays one short line in the context bar.
    constexpr size_t noteTitleShown = 12;
    constexpr size_t mentionTitleShown = 10;
    items.push_back({"note", "整篇「" + noteName(anchor.title, noteTitleShown) + "」", assistant_.includeNote});
    for (const auto& mention : assistant_.mentions)
        items.push_back({"mention:" + mention.uuid, "@" + noteName(mention.title, mentionTitleShown), true});
    if (assistant_.skill) items.push_back({"skill", "#" + *assistant_.skill, true});
    assistantView_->setContext(items);
}

}  // namespace velloran
