#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "LLMKit/LLMProvider.h"
#include "LLMKit/Skill.h"
#include "Platform/Date.h"
#include "Platform/SQLiteDatabase.h"

namespace velloran {

// One stored assistant conversation as the history list shows it.
struct AssistantConversationSummary {
    std::string conversation;
    std::optional<std::string> noteUUID;  // of the conversation's first message, whatever its role
    std::string firstQuestion;            // empty when no message has the role "user"
    Date updated;                         // the latest message
    int64_t turns = 0;                    // messages with the role "user"

    bool operator==(const AssistantConversationSummary&) const = default;
};

struct AssistantMessage {
    std::string role;
    std::string content;

    bool operator==(const AssistantMessage&) const = default;
};

struct UsageTotal {
    std::string model;
    int64_t input = 0;
    int64_t output = 0;

    bool operator==(const UsageTotal&) const = default;
};

// The durable state of the language-model part in "state.sqlite": providers, skills, assistant
// messages and token usage. The search index uses the same file through a connection of its own;
// each connection waits up to the access layer's busy time-out for the other's lock.
class LLMState {
public:
    // Opens the file, creating it when missing, and brings its tables up to date.
    explicit LLMState(const std::filesystem::path& databaseURL);

    // Ordered by name in byte order; `hasKey` is always false.
    std::vector<LLMProviderDraft> providers();
    // Checks and normalises the draft, then stores it; returns it as stored. The first provider, and
    // one saved as default, becomes the only default.
    LLMProviderDraft save(const LLMProviderDraft& provider);

    void replaceSkills(const std::vector<Skill>& skills);
    std::vector<Skill> skills();

    void appendAssistantMessage(const std::string& conversation, const std::optional<std::string>& noteUUID,
                                const std::string& role, const std::string& content, Date created);
    std::vector<AssistantMessage> assistantMessages(const std::string& conversation);
    // Newest first; a negative limit means no limit.
    std::vector<AssistantConversationSummary> assistantConversations(int64_t limit);
    // Deletes the messages created before the date, or all of them; returns how many went.
    int64_t purgeAssistant(std::optional<Date> before);

    void recordUsage(const std::string& providerID, const std::string& model, int64_t inputTokens,
                     int64_t outputTokens, Date created);
    // Summed per model name over every provider, ordered by model.
    std::vector<UsageTotal> usageTotals();

    // What of the user's own state another state file gave this one.
    struct TakenIn {
        int64_t providers = 0;
        int64_t messages = 0;
        int64_t usage = 0;
        // Every row of theirs was read: none was lost to damage.
        bool whole = true;

        bool operator==(const TakenIn&) const = default;
    };
    // Copies the providers, assistant messages and usage rows that can be read from the state file
    // `other` (one set aside as damaged) into this store, ids and all; a table that can be read only in
    // part gives the rows read before the damage. Skills are not taken: they are read again from their
    // notes. Never throws.
    TakenIn takeIn(const std::filesystem::path& other);

private:
    SQLiteDatabase queue_;
};

}  // namespace velloran
