/*
 * Turns a requested model name into the provider, model and key of a language-model call.
 * resolve() settles on a fallback provider, lets a named model override it, checks the provider's
 * kind, then reads the key from the secret store under the account keyAccount() builds. The
 * ResolvedModel it returns holds its own copies, which prompt() and chat() put into each request.
 */
#include "NoteService/ModelResolution.h"

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Unicode.h"

namespace velloran {

LLMPrompt ResolvedModel::prompt(std::string user) const {
    return {"", std::move(user), model, providerID, kind, baseURL, apiKey, contextTokens};
}

ChatRequest ResolvedModel::chat(std::vector<ChatMessage> messages, std::vector<ToolSpec> tools) const {
    return {std::move(messages), model, providerID, kind, baseURL, apiKey, contextTokens, std::move(tools)};
}

namespace ModelResolution {

namespace {

// A null `model` matches every provider. The result points into `providers`, so it holds only
// while that vector stays unchanged.
const LLMProviderDraft* first(const std::vector<LLMProviderDraft>& providers, bool onlyDefault,
                              const std::string* model) {
    for (const auto& provider : providers)
        if ((!onlyDefault || provider.isDefault) && (!model || provider.model == *model)) return &provider;
    return nullptr;
}

}  // namespace

std::string keyAccount(const std::string& providerID) { return "llm." + providerID; }

LLMProviderKind kind(const LLMProviderDraft& provider) {
    auto parsed = parseLLMProviderKind(provider.kind);
    if (!parsed) throw VelloranError::invalidArgument("服务商只能是 openai 或 anthropic。");
    return *parsed;
}

ResolvedModel resolve(const std::vector<LLMProviderDraft>& providers, SecretStore& secrets, std::string_view name) {
    if (providers.empty())
        throw VelloranError::invalidArgument("还没有配置模型。请在 Quorvel 设置里添加服务商，Key 只会写入钥匙串。");
    std::string wanted = Unicode::trimSpaceAndLines(name);
    const LLMProviderDraft* fallback = first(providers, true, nullptr);
    if (!fallback) fallback = &providers.front();

    const LLMProviderDraft* chosen = fallback;
    std::string model = fallback->model;
    if (!wanted.empty() && wanted != "default") {
        // The name is kept even when no provider has it: with a single provider whose model is
        // "a", asking for "b" sends "b" to that provider.
        model = wanted;
        if (auto found = first(providers, true, &wanted)) {
            chosen = found;
        } else if (auto any = first(providers, false, &wanted)) {
            chosen = any;
        }
    }
    // An unknown kind fails here, before the secret store is asked for a key.
    LLMProviderKind parsed = kind(*chosen);
    std::optional<std::string> key;
    try {
        key = secrets.get(keyAccount(chosen->id));
    } catch (const VelloranError& error) {
        // The keychain that holds the key did not answer: nothing is wrong with the skill or the note.
        throw VelloranError(error.code, "读不到服务商「" + chosen->name + "」的 API Key：" + error.message +
                                            "请打开（解锁）钥匙串后再试。");
    }
    // An absent key and an empty one are refused alike, which keeps apiKey in the result from
    // being empty.
    if (!key || key->empty())
        throw VelloranError::invalidArgument("还没有配置模型的 API Key。请在 Quorvel 设置里填写，Key 只会写入钥匙串。");
    return ResolvedModel{chosen->id, parsed, model, chosen->baseURL, *key, chosen->contextTokens};
}

}  // namespace ModelResolution

}  // namespace velloran
