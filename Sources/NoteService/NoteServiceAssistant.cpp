/*
 * Answers one question of the assistant panel and keeps its history. A question is prepared under
 * the service lock, with notes, selection and skill turned into one chat request, and then
 * streamed with the lock released, in passes: when the model asks for tools, their results join
 * the messages and the model is asked again. The lock is taken once more to store the turn. A
 * ticket held for the whole answer ties it to the service's shutdown, and a cancel from the panel
 * or from the service ends the stream in hand. The history methods at the end take the lock
 * themselves and swallow failures.
 */
#include "LLMKit/LLMFailures.h"
#include "LLMKit/SkillTemplate.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteService/AssistantTools.h"
#include "NoteService/NoteRendering.h"
#include "NoteService/NoteService.h"
#include "NoteService/SelectionText.h"
#include "Platform/Overloaded.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// Tool passes per question; the calls of the stream after the last pass are dropped.
constexpr int toolPasses = 3;
constexpr double secondsPerDay = 86400;

constexpr std::string_view systemText =
    "你是 Quorvel 的写作助手，在用户的 Apple 备忘录旁边工作。默认用简体中文回答，用 Markdown 排版，简洁直接。\n"
    "用户可能会把你的回答插回笔记，所以不要写\"好的\"\"以下是\"之类的开场白。";
constexpr std::string_view toolHint =
    "\n需要查阅用户的其他笔记时，调用 search_notes 搜索，再用 read_note 读全文；回答里提到的笔记写出标题。";

// Builds a turn without tool calls and without the id of a call it answers.
ChatMessage plainMessage(std::string role, std::string content) {
    return {std::move(role), std::move(content), {}, std::nullopt};
}

// Ties a model stream to the two ways of stopping a question: its consumer cancelling, and the
// service going. Both cancel the stream, which then ends with ChatCancelled.
class StreamWatch {
public:
    StreamWatch(ChatStream& stream, AssistantStream::Sink& sink, AssistantTasks& tasks, AssistantTasks::Ticket ticket)
        : sink_(sink), tasks_(tasks), ticket_(ticket) {
        sink_.onCancel([&stream] { stream.cancel(); });
        tasks_.onStop(ticket_, [&stream] { stream.cancel(); });
    }
    // Takes back both callbacks, which hold the stream by reference, so that a cancel arriving
    // later cannot reach a stream already destroyed.
    ~StreamWatch() {
        sink_.onCancel(nullptr);
        tasks_.onStop(ticket_, nullptr);
    }
    // A copy's destructor would unhook the callbacks while the first watch still needs them.
    StreamWatch(const StreamWatch&) = delete;
    StreamWatch& operator=(const StreamWatch&) = delete;

private:
    AssistantStream::Sink& sink_;
    AssistantTasks& tasks_;
    AssistantTasks::Ticket ticket_;
};

}  // namespace

// Runs with lock_ held by the caller. That mutex is not recursive, so nothing called from here may
// lock it again. What can fail cheaply, the state, the question and the model, comes before any
// note is loaded.
NoteService::PreparedAssistant NoteService::prepareAssistantLocked(const AssistantRequest& request) {
    stateOrFail();
    std::string question = Unicode::trimSpaceAndLines(request.question);
    // A blank question passes only with a skill, whose instructions then make up the user's turn.
    if (question.empty() && !request.skill) throw VelloranError::invalidArgument("请先输入问题。");
    ResolvedModel model = resolveModel("default");

    std::vector<std::string> blocks;
    PreparedAssistant prepared;
    std::string title;
    if (request.noteUUID) {
        std::optional<NoteDoc> note;
        try {
            note = load(*request.noteUUID);
        } catch (...) {
            // A note that cannot be read is left out without a word.
        }
        if (note) {
            // Kept even when the note's text is not sent, being locked or not asked for: a skill's
            // template may still use the title.
            title = note->meta.title;
            if (request.includeNote) {
                if (note->meta.isLocked)
                    prepared.notices.push_back("当前笔记有密码，没有发送它的内容。");
                else
                    blocks.push_back("## 当前笔记：" + title + "\n\n" + NoteRendering::markdown(note->blocks).markdown);
            }
        }
    }
    if (request.selection) {
        std::string selection = SelectionText::cleaned(*request.selection);
        if (!selection.empty()) blocks.push_back("## 用户选中的文字\n\n" + selection);
    }
    for (const auto& mention : request.mentions) {
        NoteDoc note;
        try {
            note = load(mention);
        } catch (...) {
            // The notice cannot name the note, since its title was never read; the other mentions
            // still go through.
            prepared.notices.push_back("有一条引用的笔记找不到了。");
            continue;
        }
        if (note.meta.isLocked)
            prepared.notices.push_back("「" + note.meta.title + "」有密码，没有发送。");
        else
            blocks.push_back("## 用户引用的笔记：" + note.meta.title + "\n\n" +
                             NoteRendering::markdown(note.blocks).markdown);
    }

    std::string system(systemText);
    // Must stay under the same condition as the tool specs below, or the model would be told to
    // call tools it is not offered.
    if (model.kind == LLMProviderKind::openai) system += toolHint;
    if (!blocks.empty()) {
        system += "\n\n下面是这次提问附带的资料：\n\n";
        for (size_t i = 0; i < blocks.size(); ++i) system += (i > 0 ? "\n\n" : "") + blocks[i];
    }

    std::string user = question;
    if (request.skill) {
        // Reads the skill notes again first, so that a skill just edited in Notes runs with its
        // present text.
        syncSkillsLocked();
        Skill skill = skillNamed(*request.skill);
        // Fills both the selection and the note.markdown placeholders, so a skill written for a
        // whole note works on the selected text here; without a selection both become empty.
        std::string selection = request.selection.value_or("");
        std::string rendered =
            SkillTemplate::render(skill.instructions, {{"selection", selection},
                                                       {"note.markdown", selection},
                                                       {"note.title", title},
                                                       {"date", SkillTemplate::stamp(clock_.now(), true)}});
        user = "请按下面的要求处理：\n\n" + rendered;
        if (!question.empty()) user += "\n\n补充说明：" + question;
    }

    // System text, earlier turns, then the new question. The attached material travels in the
    // system message, apart from the user's words.
    std::vector<ChatMessage> messages;
    messages.push_back(plainMessage("system", std::move(system)));
    messages.insert(messages.end(), request.history.begin(), request.history.end());
    messages.push_back(plainMessage("user", std::move(user)));
    std::vector<ToolSpec> tools;
    if (model.kind == LLMProviderKind::openai) tools = AssistantTools::specs();
    prepared.request = model.chat(std::move(messages), std::move(tools));
    int64_t estimate = prepared.request.estimatedTokens();
    // An estimate equal to the limit passes: with 8000 context tokens, 8000 is sent and 8001
    // refused. Thrown from here, the failure reaches the panel before any notice does.
    if (estimate > model.contextTokens)
        throw LLMFailures::overLimit("这次提问", estimate, model.contextTokens, "请少引用几条笔记，或开始新对话。");
    return prepared;
}

AssistantStream NoteService::assistant(AssistantRequest request) {
    // Taken here, on the caller's thread, so that a service going away waits for this answer.
    auto ticket = assistantTasks_.begin();
    return AssistantStream([this, ticket, request = std::move(request)](AssistantStream::Sink& sink) {
        if (!ticket) return;
        // Gives the ticket back however converse() ends, a thrown cancel or model failure
        // included.
        struct Ending {
            AssistantTasks& tasks;
            AssistantTasks::Ticket ticket;
            ~Ending() { tasks.end(ticket); }
        } ending{assistantTasks_, *ticket};
        converse(request, sink, *ticket);
    });
}

void NoteService::converse(const AssistantRequest& request, AssistantStream::Sink& sink,
                           AssistantTasks::Ticket ticket) {
    PreparedAssistant prepared;
    {
        // Held for the preparation only; the model call and the tools below run without it.
        std::lock_guard guard(lock_);
        prepared = prepareAssistantLocked(request);
    }
    for (auto& notice : prepared.notices) sink.yield(AssistantNoticeEvent{std::move(notice)});

    auto client = chatClient();
    ChatRequest chat = std::move(prepared.request);
    std::string answer;
    int passes = 0;
    int64_t inputTokens = 0, outputTokens = 0;
    std::string model = chat.model;
    std::string passText;
    try {
        while (true) {
            passText.clear();
            std::vector<ToolCall> pending;
            {
                ChatStream stream = client->stream(chat);
                // Declared after the stream so that it is destroyed first, while the stream its
                // callbacks refer to still exists.
                StreamWatch watch(stream, sink, assistantTasks_, ticket);
                while (auto event = stream.next()) {
                    std::visit(overloaded{
                                   [&](ChatTextEvent& text) {
                                       // Appended before the text is moved into the event on the
                                       // next line.
                                       passText += text.text;
                                       sink.yield(AssistantTextEvent{std::move(text.text)});
                                   },
                                   [&](ChatToolCallsEvent& calls) { pending = std::move(calls.calls); },
                                   [&](ChatDoneEvent& done) {
                                       // Summed over the passes, as each is a model call of its
                                       // own: passes of 1000 and 1500 input tokens are recorded as
                                       // 2500.
                                       inputTokens += done.inputTokens;
                                       outputTokens += done.outputTokens;
                                       model = done.model;
                                   },
                               },
                               *event);
                }
            }
            answer += passText;
            // With toolPasses at 3, the model is streamed at most four times: passes is 0, 1 and 2
            // when tools run, and at 3 the fourth stream's calls end the loop unserved.
            if (pending.empty() || passes >= toolPasses) break;

            // The calls are copied, not moved, because the loop below still runs them. This turn
            // has to precede the tool results, which refer to it by call id.
            chat.messages.push_back({"assistant", std::move(passText), pending, std::nullopt});
            // This text is already in answer; left here, a cancel during the tools could store it
            // twice.
            passText.clear();
            for (const auto& call : pending) {
                // No stream is open between passes for a cancel to end, so it is looked for before
                // each tool call.
                if (sink.cancelled() || assistantTasks_.stopping()) throw ChatCancelled();
                sink.yield(
                    AssistantStatusEvent{call.name == AssistantTools::searchName ? "正在搜索笔记…" : "正在读取笔记…"});
                std::string result = runAssistantTool(call, [&](const std::string& uuid, const std::string& title) {
                    sink.yield(AssistantSourceEvent{uuid, title});
                });
                chat.messages.push_back({"tool", std::move(result), {}, call.id});
            }
            ++passes;
        }
    } catch (const ChatCancelled&) {
        // A stop by the user keeps what came before it, as the panel does, so the conversation stays
        // in the history; the service going stores nothing.
        std::string partial = answer + passText;
        if (!partial.empty() && !assistantTasks_.stopping()) {
            std::lock_guard guard(lock_);
            storeAnswerLocked(request, chat.providerID, model, inputTokens, outputTokens, partial);
        }
        // Passed on after storing, so that the stream still ends as cancelled. Other failures skip
        // this handler and store nothing.
        throw;
    }

    std::lock_guard guard(lock_);
    storeAnswerLocked(request, chat.providerID, model, inputTokens, outputTokens, answer);
}

// Each step needs the one before it: a turn without its usage row, or an answer without its question,
// is not stored. Failures are the history's loss only; the answer has reached the user.
void NoteService::storeAnswerLocked(const AssistantRequest& request, const std::string& providerID,
                                    const std::string& model, int64_t inputTokens, int64_t outputTokens,
                                    const std::string& answer) {
    if (!llm_) return;
    try {
        llm_->recordUsage(providerID, model, inputTokens, outputTokens, clock_.now());
        // Stores the question as it was typed, without the skill's rendered instructions or the
        // attached notes.
        llm_->appendAssistantMessage(request.conversation, request.noteUUID, "user", request.question, clock_.now());
        llm_->appendAssistantMessage(request.conversation, request.noteUUID, "assistant", answer, clock_.now());
    } catch (...) {
    }
}

void NoteService::purgeAssistantHistory(int64_t keepingDays) {
    // Zero or fewer days purges nothing. Otherwise the cutoff lies that many days back: 30 days
    // gives 2,592,000 seconds before now.
    if (keepingDays <= 0) return;
    std::lock_guard guard(lock_);
    if (!llm_) return;
    try {
        llm_->purgeAssistant(clock_.now().adding(-static_cast<double>(keepingDays) * secondsPerDay));
    } catch (...) {
    }
}

void NoteService::clearAssistantHistory() {
    std::lock_guard guard(lock_);
    if (!llm_) return;
    try {
        // Passes no cutoff date, unlike purgeAssistantHistory().
        llm_->purgeAssistant(std::nullopt);
    } catch (...) {
    }
}

// No state database and a failed read both give an empty list, which the caller cannot tell from
// an empty history.
std::vector<AssistantConversationSummary> NoteService::assistantConversations(int64_t limit) {
    std::lock_guard guard(lock_);
    if (!llm_) return {};
    try {
        return llm_->assistantConversations(limit);
    } catch (...) {
        return {};
    }
}

std::vector<AssistantMessage> NoteService::assistantMessages(const std::string& conversation) {
    std::lock_guard guard(lock_);
    if (!llm_) return {};
    try {
        return llm_->assistantMessages(conversation);
    } catch (...) {
        return {};
    }
}

}  // namespace velloran
