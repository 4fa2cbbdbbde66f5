/*
 * Manages model providers and the calls made to them: saving and listing providers, testing one,
 * choosing clients and totalling token usage. Provider records and usage live in the state
 * database, while keys live in the secret store under an account derived from the provider's id.
 * The connection test gathers all it needs under the service lock, releases it for the network
 * request, and takes it again to record usage.
 */
#include <fmt/format.h>

#include <algorithm>

#include "LLMKit/HTTPChatStreamer.h"
#include "LLMKit/URLSessionHTTPSender.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteService/ModelResolution.h"
#include "NoteService/NoteService.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

constexpr size_t replyShown = 30;  // characters of the test reply

}  // namespace

ResolvedModel NoteService::resolveModel(const std::string& name) {
    return ModelResolution::resolve(stateOrFail().providers(), *secrets_, name);
}

// A completer supplied to the service wins; otherwise each call builds a new client with its own
// session. The shared pointer lets a caller go on using the client after releasing the lock.
std::shared_ptr<const LLMCompleting> NoteService::completionClient() const {
    if (completer_) return completer_;
    return std::make_shared<HTTPLLMClient>(std::make_unique<URLSessionHTTPSender>(URLSessionHTTPSender::makeSession()));
}

std::shared_ptr<const ChatStreaming> NoteService::chatClient() const {
    if (chatStreamer_) return chatStreamer_;
    return std::make_shared<HTTPChatStreamer>(URLSessionHTTPSender::makeSession());
}

// A VelloranError passes through with its own code and message. Anything else is replaced by the
// failure the caller supplies, so callers have one error type to handle.
LLMCompletion NoteService::askModel(const LLMCompleting& client, const LLMPrompt& prompt,
                                    const VelloranError& failure, const LLMCompleting::Stopped& stopped) {
    try {
        return client.complete(prompt, stopped);
    } catch (const VelloranError&) {
        throw;
    } catch (...) {
        throw failure;
    }
}

// Best effort: without a state database, or when the write fails, the completion still counts as a
// success. It takes no lock itself; testProvider holds the service lock around it.
void NoteService::recordUsage(const std::string& providerID, const LLMCompletion& completion) {
    if (!llm_) return;
    try {
        llm_->recordUsage(providerID, completion.model, completion.inputTokens, completion.outputTokens, clock_.now());
    } catch (...) {
    }
}

std::vector<LLMProviderDraft> NoteService::providerDrafts() {
    std::lock_guard guard(lock_);
    // Listing without a state database gives an empty list, whereas saving or testing a provider
    // goes through stateOrFail.
    if (!llm_) return {};
    auto providers = llm_->providers();
    for (auto& provider : providers) {
        // A keychain that cannot be read hides no provider: the list is the state database's.
        try {
            auto key = secrets_->get(ModelResolution::keyAccount(provider.id));
            // A missing key and an empty one both count as no key; a failed read sets keyUnknown
            // instead, so the two cases stay distinct.
            provider.hasKey = key && !key->empty();
        } catch (const std::exception&) {
            provider.keyUnknown = true;
        }
    }
    return providers;
}

LLMProviderDraft NoteService::saveProvider(const LLMProviderDraft& provider, const std::optional<std::string>& key) {
    std::lock_guard guard(lock_);
    // The provider is saved first because the key's account needs the stored id. If the key then
    // fails, the provider stays saved, and KeyNotSaved carries it to the caller.
    auto stored = stateOrFail().save(provider);
    if (key) {
        std::string trimmed = Unicode::trimSpaceAndLines(*key);
        try {
            // A blank key leaves the secret store untouched, just as passing no key does, so this
            // method cannot clear a stored key.
            if (!trimmed.empty()) secrets_->set(trimmed, ModelResolution::keyAccount(stored.id));
        } catch (const VelloranError& error) {
            throw KeyNotSaved(stored, error.message);
        } catch (const std::exception&) {
            throw KeyNotSaved(stored, "Key 没有写进钥匙串。");
        }
    }
    return stored;
}

std::string NoteService::testProvider(const std::string& id) {
    std::shared_ptr<const LLMCompleting> client;
    LLMPrompt prompt;
    {
        std::lock_guard guard(lock_);
        auto providers = stateOrFail().providers();
        auto found = std::find_if(providers.begin(), providers.end(), [&](const auto& p) { return p.id == id; });
        if (found == providers.end()) throw VelloranError::notFound("这个服务商");
        LLMProviderKind kind = ModelResolution::kind(*found);
        auto key = secrets_->get(ModelResolution::keyAccount(found->id));
        if (!key || key->empty()) throw VelloranError::invalidArgument("这个服务商还没有 Key，请填写后保存。");
        client = completionClient();
        // The model takes copies of what it needs, since the provider list and the key end with
        // this block while the prompt is used after it.
        ResolvedModel model{found->id, kind, found->model, found->baseURL, *key, found->contextTokens};
        prompt = model.prompt("请只回复两个字：收到");
    }
    Date started = clock_.now();
    LLMCompletion completion =
        askModel(*client, prompt, VelloranError::llmFailed("模型请求没有完成。请检查地址和网络。"));
    // Seconds become whole milliseconds, with the fraction cut off: 1.25 s is shown as 1250.
    auto elapsed = static_cast<int64_t>(clock_.now().timeIntervalSince(started) * 1000);
    {
        std::lock_guard guard(lock_);
        recordUsage(prompt.providerID, completion);
    }
    // Cutting by grapheme keeps a character built from several code points whole at the
    // 30-character limit.
    auto characters = Unicode::graphemes(Unicode::trimSpaceAndLines(completion.text));
    std::string reply;
    for (size_t i = 0; i < characters.size() && i < replyShown; ++i) reply += characters[i];
    return fmt::format("连接成功：{}，用时 {} 毫秒，回复「{}」。", completion.model, elapsed, reply);
}

std::string NoteService::usageSummaryText() {
    std::vector<UsageTotal> totals;
    {
        std::lock_guard guard(lock_);
        try {
            // The totals are copied out under the lock and formatted after it. A missing state
            // database leaves them empty and reads as no usage yet, while a failed read gets its
            // own message.
            if (llm_) totals = llm_->usageTotals();
        } catch (...) {
            return "用量没有读出来。";
        }
    }
    if (totals.empty()) return "还没有用量记录。";
    std::string text;
    for (const auto& total : totals) {
        if (!text.empty()) text += "\n";
        text += fmt::format("{} 输入 {} 输出 {}", total.model, total.input, total.output);
    }
    return text;
}

}  // namespace velloran
