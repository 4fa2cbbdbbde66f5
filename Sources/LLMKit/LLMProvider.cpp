#include "LLMKit/LLMProvider.h"

namespace velloran {

std::string_view toString(LLMProviderKind kind) {
    switch (kind) {
        case LLMProviderKind::openai: return "openai";
        case LLMProviderKind::anthropic: return "anthropic";
    }
    return "openai";
}

std::optional<LLMProviderKind> parseLLMProviderKind(std::string_view text) {
    if (text == "openai") return LLMProviderKind::openai;
    if (text == "anthropic") return LLMProviderKind::anthropic;
    return std::nullopt;
}

}  // namespace velloran
