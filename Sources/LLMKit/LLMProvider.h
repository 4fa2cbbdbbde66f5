#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace velloran {

// The API dialect a provider speaks.
enum class LLMProviderKind { openai, anthropic };
std::string_view toString(LLMProviderKind kind);
// Exact, case-sensitive match of the raw value; anything else is no dialect.
std::optional<LLMProviderKind> parseLLMProviderKind(std::string_view text);
// In JSON the dialect is its raw value; reading any other value throws.
void to_json(nlohmann::json& json, LLMProviderKind kind);
void from_json(const nlohmann::json& json, LLMProviderKind& kind);

namespace LLMLimits {
inline constexpr int64_t defaultContextTokens = 128000;
inline constexpr int64_t anthropicMaxOutputTokens = 4096;
inline constexpr double timeout = 120;  // seconds
inline constexpr int64_t retryCount = 2;
}  // namespace LLMLimits

// One one-shot request.
struct LLMPrompt {
    std::string system;
    std::string user;
    std::string model;
    std::string providerID;
    LLMProviderKind kind = LLMProviderKind::openai;
    std::string baseURL;
    std::string apiKey;
    int64_t contextTokens = 0;
};

// The answer of a one-shot request; `model` is always the prompt's model.
struct LLMCompletion {
    std::string text;
    int64_t inputTokens = 0;
    int64_t outputTokens = 0;
    std::string model;

    bool operator==(const LLMCompletion&) const = default;
};

// A provider as the settings edit it and the state store keeps it. `kind` stays a raw string until a
// request is built; `hasKey` is never stored.
struct LLMProviderDraft {
    std::string id;
    std::string kind;
    std::string name;
    std::string baseURL;
    std::string model;
    int64_t contextTokens = 0;
    bool isDefault = false;
    bool hasKey = false;
    // The keychain could not be read: whether a key is stored is not known (`hasKey` is false).
    bool keyUnknown = false;

    bool operator==(const LLMProviderDraft&) const = default;
};

}  // namespace velloran
