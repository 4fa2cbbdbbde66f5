/*
 * Maps a provider dialect to its raw text and back, and builds the nlohmann/json hooks on that
 * same pair.
 */
#include "LLMKit/LLMProvider.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace velloran {

std::string_view toString(LLMProviderKind kind) {
    switch (kind) {
        case LLMProviderKind::openai: return "openai";
        case LLMProviderKind::anthropic: return "anthropic";
    }
    // Reached only by a value outside the enumeration.
    return "openai";
}

std::optional<LLMProviderKind> parseLLMProviderKind(std::string_view text) {
    if (text == "openai") return LLMProviderKind::openai;
    if (text == "anthropic") return LLMProviderKind::anthropic;
    return std::nullopt;
}

void to_json(nlohmann::json& json, LLMProviderKind kind) { json = toString(kind); }

void from_json(const nlohmann::json& json, LLMProviderKind& kind) {
    auto parsed = json.is_string() ? parseLLMProviderKind(json.get_ref<const std::string&>()) : std::nullopt;
    // Thrown before `kind` is assigned, so a failed read leaves the caller's value as it was.
    if (!parsed) throw std::invalid_argument("not a provider kind: " + json.dump());
    kind = *parsed;
}

}  // namespace velloran
