#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EditorKit/AssistantBackend.h"
#include "EditorKit/NoteNavigator.h"
#include "EditorKit/SelectionSkill.h"
#include "NoteService/NoteService.h"

namespace velloran {

// The records of the note service as the editor features know them, and back, field by field.
namespace ServiceRecords {
AssistantRequest request(const AssistantAsk& ask);
AssistantChunk chunk(const AssistantEvent& event);
AssistantConversationItem conversation(const AssistantConversationSummary& summary);
AssistantTurn turn(const AssistantMessage& message);
SelectionSkill skill(const SelectionSkillInfo& info);
// A note row; a backlink carries no snippet.
NavigatorItem note(const NavigatorNote& note, bool withSnippet);
// "工作 / 周报 · 12 条" under the title 周报.
NavigatorItem folder(const NavigatorFolder& folder);
// The service's events as chunks, until the service's stream ends, with its error too; stopping the
// chunks stops the service's stream.
AssistantChunks forward(std::shared_ptr<AssistantStream> events);
}  // namespace ServiceRecords

// Quick open, backlinks and folders through the note service.
class ServiceNavigator final : public NoteNavigator {
public:
    static constexpr int64_t searchLimit = 20;

    explicit ServiceNavigator(std::shared_ptr<NoteService> service) : service_(std::move(service)) {}

    std::vector<NavigatorItem> search(const std::string& query, const std::vector<std::string>& recent) override;
    std::optional<std::string> latestNote(const std::vector<std::string>& inFolder) override;
    std::vector<NavigatorItem> backlinks(const std::string& of) override;
    // Through a script writer of its own for this call.
    void showFolder(const std::vector<std::string>& path) override;

private:
    std::shared_ptr<NoteService> service_;
};

// The assistant through the note service.
class ServiceAssistant final : public AssistantBackend {
public:
    static constexpr int64_t conversationLimit = 20;

    explicit ServiceAssistant(std::shared_ptr<NoteService> service) : service_(std::move(service)) {}

    AssistantChunks ask(const AssistantAsk& ask) override;
    std::string createNote(const std::string& markdown, const std::optional<std::string>& besideNote) override;
    std::vector<AssistantConversationItem> conversations() override;
    std::vector<AssistantTurn> messages(const std::string& conversation) override;

private:
    std::shared_ptr<NoteService> service_;
};

// Skills on the selected text through the note service.
class ServiceSkillProvider final : public SelectionSkillProvider {
public:
    explicit ServiceSkillProvider(std::shared_ptr<NoteService> service) : service_(std::move(service)) {}

    std::vector<SelectionSkill> skills() override;
    SelectionSkillResult run(const std::string& skill, const std::string& selection, const std::string& noteUUID,
                             const std::function<bool()>& stopped) override;

private:
    std::shared_ptr<NoteService> service_;
};

}  // namespace velloran
