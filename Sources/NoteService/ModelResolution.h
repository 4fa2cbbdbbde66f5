#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "LLMKit/ChatRecords.h"
#include "LLMKit/LLMProvider.h"
#include "LLMKit/SecretStore.h"

namespace velloran {

// The provider, model name and key of one language-model call.
struct ResolvedModel {
    std::string providerID;
    LLMProviderKind kind = LLMProviderKind::openai;
    std::string model;
    std::string baseURL;
    std::string apiKey;  // never empty
    int64_t contextTokens = 0;

    // The one-shot request of this model for a user text, with no system text.
    LLMPrompt prompt(std::string user) const;
    // The chat request of this model for these messages and tools.
    ChatRequest chat(std::vector<ChatMessage> messages, std::vector<ToolSpec> tools) const;

    bool operator==(const ResolvedModel&) const = default;
};

namespace ModelResolution {

// The secret-store account of a provider's API key.
std::string keyAccount(const std::string& providerID);

// "default" or an empty name: the default provider (else the first) with its own model. Another name is
// sent as it is, to the first default provider with that model, else the first provider with it, else the
// default (or first) provider. The providers come in the state store's order. Fails with
// INVALID_ARGUMENT when there is no provider, its kind is unknown or it has no key.
ResolvedModel resolve(const std::vector<LLMProviderDraft>& providers, SecretStore& secrets, std::string_view name);

// Fails with INVALID_ARGUMENT for a kind that is neither "openai" nor "anthropic".
LLMProviderKind kind(const LLMProviderDraft& provider);

}  // namespace ModelResolution

}  // namespace velloran
