/*
 * Tests how a requested model name becomes a provider, a model and a key, and how the service
 * keeps, lists and tries out providers. The first test calls the resolver directly with drafts and
 * a fake secret store. The others go through the service, where the provider goes to the state
 * store, its key to the secret store under the provider's id, and the token counts of a reply into
 * the usage summary. Time comes from the fixture's clock, which the test server moves itself, so
 * the reported duration is exact.
 */
#include <nlohmann/json.hpp>

#include "NoteService/ModelResolution.h"
#include "ServiceFixture.h"
#include "Tests/Support/TestHTTPServer.h"

using namespace velloran;
using velloran::test::TestHTTPServer;

namespace {

// The name is the same for each draft, and the keychain failure at the end of the resolver test
// expects it in its message.
LLMProviderDraft draft(std::string id, std::string model, bool isDefault = false, std::string kind = "openai") {
    return {std::move(id), std::move(kind), "名字", "https://example.com/v1", std::move(model), 1000, isDefault};
}

}  // namespace

TEST(ModelResolution, ChoosesProviderAndModel) {
    FakeSecretStore secrets;
    // Provider E gets no key here; the missing-key cases below depend on that.
    for (const char* id : {"A", "B", "C", "D"}) secrets.set(std::string("key-") + id, ModelResolution::keyAccount(id));
    struct Case {
        std::vector<LLMProviderDraft> providers;
        std::string name;
        std::string provider;
        std::string model;
    };
    const std::vector<LLMProviderDraft> pair = {draft("A", "x", true), draft("B", "y")};
    // "default" or a blank name takes the default provider with its own model. Another name picks
    // the provider whose model equals it after trimming, so " y " gives B. A name no provider has,
    // such as "z", goes to the default provider but is kept as the model; "Default" is treated the
    // same way, because the keyword is case-sensitive. When two providers share a model the
    // default one wins even if listed second, and with no default marked the first in the list
    // takes that role.
    const std::vector<Case> cases = {
        {pair, "default", "A", "x"},
        {pair, "", "A", "x"},
        {pair, " \n", "A", "x"},
        {pair, "y", "B", "y"},
        {pair, " y ", "B", "y"},
        {pair, "z", "A", "z"},
        {pair, "Default", "A", "Default"},
        {{draft("A", "y"), draft("B", "y", true)}, "y", "B", "y"},
        {{draft("A", "x"), draft("B", "y")}, "default", "A", "x"},
        {{draft("A", "x"), draft("B", "y")}, "z", "A", "z"},
    };
    for (const auto& c : cases) {
        auto resolved = ModelResolution::resolve(c.providers, secrets, c.name);
        EXPECT_EQ(resolved.providerID, c.provider) << c.name;
        EXPECT_EQ(resolved.model, c.model) << c.name;
        EXPECT_EQ(resolved.apiKey, "key-" + c.provider) << c.name;
    }

    // Returns the message alone. "no error" matches none of the expected texts, so a call that
    // wrongly succeeds fails the comparison.
    auto failureOf = [&](const std::vector<LLMProviderDraft>& providers) {
        try {
            ModelResolution::resolve(providers, secrets, "default");
        } catch (const VelloranError& error) {
            return error.message;
        }
        return std::string("no error");
    };
    EXPECT_EQ(failureOf({}), "还没有配置模型。请在 Quorvel 设置里添加服务商，Key 只会写入钥匙串。");
    // The kind is checked even though A has a key, so an unknown kind is refused and not resolved.
    EXPECT_EQ(failureOf({draft("A", "x", true, "gemini")}), "服务商只能是 openai 或 anthropic。");
    EXPECT_EQ(failureOf({draft("E", "x")}), "还没有配置模型的 API Key。请在 Quorvel 设置里填写，Key 只会写入钥匙串。");
    secrets.set("", ModelResolution::keyAccount("E"));
    EXPECT_EQ(failureOf({draft("E", "x")}), "还没有配置模型的 API Key。请在 Quorvel 设置里填写，Key 只会写入钥匙串。");
    // A keychain that does not answer is the cause, not the caller's input: the provider is named.
    secrets.failure = VelloranError::invalidArgument("钥匙串没有打开。");
    EXPECT_EQ(failureOf({draft("A", "x")}), "读不到服务商「名字」的 API Key：钥匙串没有打开。请打开（解锁）钥匙串后再试。");
}

TEST_F(ServiceTest, SavesListsAndTestsProviders) {
    TestHTTPServer server([this](auto& exchange) {
        // The clock moves while the request is being answered, so the service measures 0.8127 s.
        // The expected text says 812 ms: the fraction is cut, not rounded to 813.
        clock.advance(0.8127);
        nlohmann::json reply = {{"choices", {{{"message", {{"content", "\n\n收到" + std::string(40, '!')}}}}}},
                                {"usage", {{"prompt_tokens", 7}, {"completion_tokens", 2}}}};
        exchange.reply(200, reply.dump());
    });
    start();
    EXPECT_EQ(service->usageSummaryText(), "还没有用量记录。");

    auto saved = service->saveProvider(
        {.kind = "openai", .name = "本地", .baseURL = server.url("/v1"), .model = "m1", .contextTokens = 1000},
        " sk-live \n");
    EXPECT_FALSE(saved.id.empty());
    // The key is trimmed before it is stored.
    EXPECT_EQ(secrets->get("llm." + saved.id), "sk-live");
    // A blank key keeps the stored one.
    saved.name = "改名";
    // The draft carries the id from the first save, so this changes that provider and adds none:
    // the list below has two entries, not three.
    service->saveProvider(saved, " \n");
    EXPECT_EQ(secrets->get("llm." + saved.id), "sk-live");
    auto other = service->saveProvider(
        {.kind = "anthropic", .name = "别的", .baseURL = "https://example.com", .model = "c", .contextTokens = 10},
        std::nullopt);
    secrets->set("", "llm." + other.id);
    auto drafts = service->providerDrafts();
    ASSERT_EQ(drafts.size(), 2u);
    EXPECT_EQ(drafts[0].name, "别的");
    EXPECT_FALSE(drafts[0].hasKey);
    EXPECT_EQ(drafts[1].name, "改名");
    EXPECT_TRUE(drafts[1].hasKey);

    // The reply loses its leading line breaks and is cut to 30 characters: the 2 of 收到 and 28 of
    // the 40 exclamation marks. The cut counts characters, not bytes.
    EXPECT_EQ(service->testProvider(saved.id),
              "连接成功：m1，用时 812 毫秒，回复「收到" + std::string(28, '!') + "」。");
    EXPECT_EQ(nlohmann::json::parse(server.requests().at(0).body)["messages"].back()["content"],
              "请只回复两个字：收到");
    // A provider test is a real model call, so its 7 and 2 tokens count as usage.
    EXPECT_EQ(service->usageSummaryText(), "m1 输入 7 输出 2");

    // Returns the whole error so that code and message are compared together; the blank error at
    // the end stands for a call that did not fail.
    auto failed = [&](const std::string& id) {
        try {
            service->testProvider(id);
        } catch (const VelloranError& error) {
            return error;
        }
        return VelloranError("", "");
    };
    // Provider ids are matched exactly, unlike note UUIDs, which are found in either case.
    EXPECT_EQ(failed(Unicode::lowercased(saved.id)), VelloranError("NOT_FOUND", "找不到这个服务商。"));
    EXPECT_EQ(failed(other.id), VelloranError("INVALID_ARGUMENT", "这个服务商还没有 Key，请填写后保存。"));
    // Still the one request of the successful test: neither refusal reached this server.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ServiceTest, WithoutTheStateStoreProvidersAreEmptyAndUsageIsToldAsText) {
    state->recordUsage("p", "a", 10, 2, Date{1});
    state->recordUsage("p", "b", 5, 1, Date{1});
    start();
    EXPECT_EQ(service->usageSummaryText(), "a 输入 10 输出 2\nb 输入 5 输出 1");

    auto parts = setup();
    // The usage recorded above is still in the state store, but the service reads it through this
    // part, so the summary falls back to its text for no usage. Reading gives empty results
    // without it, while saving and testing throw.
    parts.llm = nullptr;
    start(parts);
    EXPECT_TRUE(service->providerDrafts().empty());
    EXPECT_EQ(service->usageSummaryText(), "还没有用量记录。");
    EXPECT_THROW(service->saveProvider({.kind = "openai"}, "k"), VelloranError);
    EXPECT_THROW(service->testProvider("x"), VelloranError);
}
