/*
 * Lets the editor features use the note service through their own record types. An adapter method
 * converts its arguments where the service wants another type, calls the shared NoteService, and
 * turns the answer back with the ServiceRecords functions, keeping the service's order. Lists are
 * collected before they are returned, while the assistant's answer is streamed through forward(),
 * which pulls one event at a time. Showing a folder is the exception: it goes to a ScriptWriter
 * instead of the service.
 */
#include "App/ServiceAdapters.h"

#include "NoteKitCore/Writing/ScriptWriter.h"

namespace velloran {

namespace {

// The one list both the assistant's "#" and the toolbar offer.
std::vector<SelectionSkill> offeredSkills(NoteService& service) {
    // Asked of the service at each call and not kept, so both places see the service's present
    // answer.
    std::vector<SelectionSkill> skills;
    for (const auto& info : service.selectionSkills()) skills.push_back(ServiceRecords::skill(info));
    return skills;
}

}  // namespace

namespace ServiceRecords {

AssistantRequest request(const AssistantAsk& ask) {
    AssistantRequest request{.conversation = ask.conversation,
                             .noteUUID = ask.noteUUID,
                             .selection = ask.selection,
                             .includeNote = ask.includeNote,
                             .mentions = ask.mentions,
                             .skill = ask.skill,
                             .history = {},
                             .question = ask.question};
    // Each turn is rebuilt as a ChatMessage, in the order given, which is why the history starts
    // out empty above.
    for (const auto& turn : ask.history) request.history.push_back(ChatMessage{.role = turn.role, .content = turn.content});
    return request;
}

AssistantChunk chunk(const AssistantEvent& event) {
    // One overload for each kind of event: std::visit needs a match for every alternative, so a
    // kind added to AssistantEvent without a conversion here fails to compile instead of being
    // dropped.
    struct Converter {
        AssistantChunk operator()(const AssistantTextEvent& e) const { return {AssistantChunk::Text{e.text}}; }
        AssistantChunk operator()(const AssistantSourceEvent& e) const { return {AssistantChunk::Source{e.uuid, e.title}}; }
        AssistantChunk operator()(const AssistantStatusEvent& e) const { return {AssistantChunk::Status{e.text}}; }
        AssistantChunk operator()(const AssistantNoticeEvent& e) const { return {AssistantChunk::Notice{e.text}}; }
    };
    return std::visit(Converter{}, event);
}

AssistantConversationItem conversation(const AssistantConversationSummary& summary) {
    return {summary.conversation, summary.noteUUID, summary.firstQuestion, summary.updated, summary.turns};
}

AssistantTurn turn(const AssistantMessage& message) { return {message.role, message.content}; }

SelectionSkill skill(const SelectionSkillInfo& info) { return {info.name, info.description, info.presentation}; }

NavigatorItem note(const NavigatorNote& note, bool withSnippet) {
    return {NavigatorItem::Note{note.uuid}, note.title, note.path, withSnippet ? note.snippet : std::string()};
}

NavigatorItem folder(const NavigatorFolder& folder) {
    // The separator is added only once something has been joined, so {"A", "B", "C"} gives "A / B
    // / C" with none in front. For an empty path the title stays empty, since back() on an empty
    // vector is undefined, and the detail is just the count.
    std::string joined;
    for (const auto& component : folder.path) joined += (joined.empty() ? "" : " / ") + component;
    std::string title = folder.path.empty() ? std::string() : folder.path.back();
    return {NavigatorItem::Folder{folder.path}, std::move(title), joined + " · " + std::to_string(folder.noteCount) + " 条", ""};
}

AssistantChunks forward(std::shared_ptr<AssistantStream> events) {
    // The producer and the cancel handler each hold the stream, so it lives as long as either may
    // use it. The handler is registered before the first read, because next() may wait and could
    // not be woken otherwise. An empty result from next() ends the loop.
    return AssistantChunks([events = std::move(events)](AssistantChunks::Sink& sink) {
        // Stopping the chunks wakes the read below, which ends with the service's cancellation.
        sink.onCancel([events] { events->cancel(); });
        while (auto event = events->next()) sink.yield(chunk(*event));
    });
}

}  // namespace ServiceRecords

std::vector<NavigatorItem> ServiceNavigator::search(const std::string& query, const std::vector<std::string>& recent) {
    auto found = service_->quickOpen(query, recent, searchLimit);
    std::vector<NavigatorItem> items;
    // Notes come first, then folders, each in the service's order. The limit is handed to the
    // service and not applied again to the joined list.
    for (const auto& note : found.notes) items.push_back(ServiceRecords::note(note, true));
    for (const auto& folder : found.folders) items.push_back(ServiceRecords::folder(folder));
    return items;
}

std::optional<std::string> ServiceNavigator::latestNote(const std::vector<std::string>& inFolder) {
    auto note = service_->latestNote(inFolder);
    if (!note) return std::nullopt;
    return note->uuid;
}

std::vector<NavigatorItem> ServiceNavigator::backlinks(const std::string& of) {
    std::vector<NavigatorItem> items;
    for (const auto& note : service_->backlinks(of)) items.push_back(ServiceRecords::note(note, false));
    return items;
}

void ServiceNavigator::showFolder(const std::vector<std::string>& path) {
    // Joined with a bare "/", so {"A", "B"} becomes "A/B": this text goes to the script writer,
    // unlike the spaced form that folder() builds for display.
    std::string joined;
    for (const auto& component : path) joined += (joined.empty() ? "" : "/") + component;
    ScriptWriter(nullptr).showFolder(joined);
}

AssistantChunks ServiceAssistant::ask(const AssistantAsk& ask) {
    // The stream is put behind a shared pointer because forward() shares it between reading and
    // cancelling. This returns the chunks object; the answer's text arrives through it.
    return ServiceRecords::forward(std::make_shared<AssistantStream>(service_->assistant(ServiceRecords::request(ask))));
}

std::string ServiceAssistant::createNote(const std::string& markdown, const std::optional<std::string>& besideNote) {
    return service_->createNote(markdown, besideNote);
}

std::vector<AssistantConversationItem> ServiceAssistant::conversations() {
    std::vector<AssistantConversationItem> items;
    for (const auto& summary : service_->assistantConversations(conversationLimit))
        items.push_back(ServiceRecords::conversation(summary));
    return items;
}

std::vector<AssistantTurn> ServiceAssistant::messages(const std::string& conversation) {
    std::vector<AssistantTurn> turns;
    for (const auto& message : service_->assistantMessages(conversation)) turns.push_back(ServiceRecords::turn(message));
    return turns;
}

std::vector<SelectionSkill> ServiceSkillProvider::skills() { return offeredSkills(*service_); }

SelectionSkillResult ServiceSkillProvider::run(const std::string& skill, const std::string& selection,
                                               const std::string& noteUUID, const std::function<bool()>& stopped) {
    // `stopped` is passed on as it is, so whether and when a run ends early is up to the service.
    // The presentation returned is the one of this output, not looked up in the skill list.
    auto output = service_->runSkill(skill, selection, noteUUID, stopped);
    return {output.text, output.presentation};
}

}  // namespace velloran
