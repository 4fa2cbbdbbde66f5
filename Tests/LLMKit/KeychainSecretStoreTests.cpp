/*
 * Checks a store that keeps secrets as keychain items under a service and an account name, and
 * turns failing keychain statuses into errors with fixed messages. Most checks run over an
 * in-memory keychain whose items can be planted and whose statuses can be forced. One test works
 * on an actual secret service, and the last one runs in a child process whose bus address leads
 * nowhere.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "LLMKit/KeychainSecretStore.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/SecretServiceKeychain.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A keychain in memory whose statuses a test can force, one per operation.
class FakeKeychain : public Keychain {
public:
    // Keyed by service, then account, which keeps stores of different services apart on one
    // keychain. Public, so that tests can plant and inspect items behind the store's back.
    std::map<std::pair<std::string, std::string>, Bytes> items;
    // While one of these is empty its operation works on the items; once set, it is returned
    // before any item is touched.
    std::optional<int> lookupStatus, addStatus, updateStatus, removeStatus;
    bool dropData = false;  // answer a found item without its data
    // One entry per successful add, so its size tells an add from an update.
    std::vector<KeychainAccessibility> added;
    // Counts attempts to add or update, including those that are then made to fail. Removals do
    // not count.
    int writes = 0;

    // A forced status wins over the items, and a missing item over the question of data. Success
    // without data is the normal answer when none was asked for.
    KeychainLookup copyMatching(const KeychainQuery& query, bool returnData) override {
        if (lookupStatus) return {*lookupStatus, std::nullopt};
        auto item = items.find(key(query));
        if (item == items.end()) return {KeychainStatus::itemNotFound, std::nullopt};
        if (!returnData || dropData) return {KeychainStatus::success, std::nullopt};
        return {KeychainStatus::success, item->second};
    }
    // Overwrites an existing item without complaint, so only the added list reveals whether the
    // store chose add or update.
    int add(const KeychainQuery& query, const Bytes& data, KeychainAccessibility accessibility) override {
        ++writes;
        if (addStatus) return *addStatus;
        added.push_back(accessibility);
        items[key(query)] = data;
        return KeychainStatus::success;
    }
    int update(const KeychainQuery& query, const Bytes& data) override {
        ++writes;
        if (updateStatus) return *updateStatus;
        items[key(query)] = data;
        return KeychainStatus::success;
    }
    int remove(const KeychainQuery& query) override {
        if (removeStatus) return *removeStatus;
        // erase() returns the number of removed items, so 0 becomes itemNotFound.
        return items.erase(key(query)) ? KeychainStatus::success : KeychainStatus::itemNotFound;
    }

private:
    static std::pair<std::string, std::string> key(const KeychainQuery& q) { return {q.service, q.account}; }
};

// Returns the message of the VelloranError, or an empty string if the operation went through.
// Other exceptions are not caught here.
std::string failure(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const VelloranError& error) {
        EXPECT_EQ(error.code, "INVALID_ARGUMENT");
        return error.message;
    }
    return "";
}

}  // namespace

TEST(KeychainSecretStore, StoresReadsAndRemovesItemsOfItsService) {
    auto keychain = std::make_shared<FakeKeychain>();
    KeychainSecretStore store("svc", keychain), other("other", keychain);
    EXPECT_EQ(store.get("llm.a"), std::nullopt);
    // Removing an item that does not exist is no error.
    store.remove("llm.a");

    store.set("k1", "llm.a");
    EXPECT_EQ(keychain->items.at({"svc", "llm.a"}), bytes("k1"));
    EXPECT_EQ(keychain->added, std::vector{KeychainAccessibility::afterFirstUnlock});
    store.set("k2", "llm.a");
    EXPECT_EQ(keychain->added.size(), 1u);  // replaced, not added again
    EXPECT_EQ(store.get("llm.a"), "k2");
    EXPECT_EQ(other.get("llm.a"), std::nullopt);

    store.set("", "llm.empty");
    // An empty secret is a stored value and stays distinct from an account without an item.
    EXPECT_EQ(store.get("llm.empty"), "");
    // The byte 0xff cannot occur in UTF-8. An item that is not text reads as absent instead of
    // raising an error.
    keychain->items[{"svc", "llm.binary"}] = Bytes{0xff, 0x00};
    EXPECT_EQ(store.get("llm.binary"), std::nullopt);

    store.remove("llm.a");
    EXPECT_EQ(store.get("llm.a"), std::nullopt);
}

TEST(KeychainSecretStore, MapsFailingStatusesToItsMessages) {
    struct Case {
        const char* what;
        std::function<void(FakeKeychain&)> arrange;
        std::function<void(KeychainSecretStore&)> operation;
        std::string message;
    };
    const int failing = -25308;
    // The account picks the path: "old" is planted before each row and leads set to an update,
    // while "new" is absent and leads it to an add. An empty message means that the operation must
    // succeed.
    const Case cases[] = {
        {"set: lookup fails", [&](FakeKeychain& k) { k.lookupStatus = failing; },
         [](KeychainSecretStore& s) { s.set("k", "new"); }, "钥匙串没有打开。"},
        {"set: add fails", [](FakeKeychain& k) { k.addStatus = -25299; },
         [](KeychainSecretStore& s) { s.set("k", "new"); }, "钥匙串没有写入。"},
        {"set: update fails", [&](FakeKeychain& k) { k.updateStatus = failing; },
         [](KeychainSecretStore& s) { s.set("k", "old"); }, "钥匙串没有更新。"},
        {"get: lookup fails", [&](FakeKeychain& k) { k.lookupStatus = failing; },
         [](KeychainSecretStore& s) { s.get("old"); }, "钥匙串没有打开。"},
        {"get: found without data", [](FakeKeychain& k) { k.dropData = true; },
         [](KeychainSecretStore& s) { s.get("old"); }, "钥匙串没有打开。"},
        {"remove fails", [&](FakeKeychain& k) { k.removeStatus = failing; },
         [](KeychainSecretStore& s) { s.remove("old"); }, "钥匙串没有更新。"},
        {"remove of a missing item", [](FakeKeychain&) {}, [](KeychainSecretStore& s) { s.remove("new"); }, ""},
    };
    for (const auto& c : cases) {
        auto keychain = std::make_shared<FakeKeychain>();
        keychain->items[{"svc", "old"}] = bytes("old key");
        c.arrange(*keychain);
        KeychainSecretStore store("svc", keychain);
        EXPECT_EQ(failure([&] { c.operation(store); }), c.message) << c.what;
        // Holds for every row: whatever fails, the secret already stored stays as it was.
        EXPECT_EQ(keychain->items.at({"svc", "old"}), bytes("old key")) << c.what;
    }
    auto keychain = std::make_shared<FakeKeychain>();
    keychain->lookupStatus = failing;
    KeychainSecretStore store("svc", keychain);
    // Only the effect on the keychain matters here; the message is covered by the table.
    failure([&] { store.set("k", "a"); });
    EXPECT_EQ(keychain->writes, 0);  // an unreadable keychain is never written
}

// Runs only inside the private session bus and keyring that scripts/test starts, never against a
// developer's own keyring.
TEST(KeychainSecretStore, WorksAgainstTheSecretService) {
    if (!std::getenv("VELLORAN_TEST_KEYRING")) GTEST_SKIP() << "needs the test keyring of scripts/test";
    // The process id keeps test runs that share a keyring from using the same account.
    std::string account = "llm.test-" + std::to_string(::getpid());
    KeychainSecretStore store("com.velloran.Velloran");
    KeychainSecretStore other("com.velloran.Other");

    EXPECT_EQ(store.get(account), std::nullopt);
    store.remove(account);
    store.set("sk-一", account);
    store.set("sk-二", account);
    EXPECT_EQ(store.get(account), "sk-二");
    EXPECT_EQ(other.get(account), std::nullopt);
    // Same account, other service: the write must not reach the first store's item.
    other.set("other", account);
    EXPECT_EQ(store.get(account), "sk-二");

    store.set("", account);
    EXPECT_EQ(store.get(account), "");
    store.remove(account);
    EXPECT_EQ(store.get(account), std::nullopt);
    // Each store removes only items of its own service, so this one needs its own cleanup.
    other.remove(account);

    SecretServiceKeychain keychain;
    KeychainQuery binary{"com.velloran.Velloran", account + ".binary"};
    // Planted directly in the keyring, past the store. The bytes are not valid UTF-8, so the store
    // has to report the item as absent and still be able to remove it.
    ASSERT_EQ(keychain.add(binary, {0xff, 0xfe}, KeychainAccessibility::afterFirstUnlock), KeychainStatus::success);
    EXPECT_EQ(store.get(binary.account), std::nullopt);
    store.remove(binary.account);
    EXPECT_EQ(keychain.copyMatching(binary, false).status, KeychainStatus::itemNotFound);
}

// Without a secret service the store fails; nothing is kept anywhere else. A child process, so that
// no bus connection of another test is reused.
TEST(KeychainSecretStore, FailsWhenNoSecretServiceAnswers) {
    // In this style the child starts the test program anew instead of continuing a fork, so it
    // inherits no threads or open connections.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The bus address names a socket that does not exist, and it is set before the store is made.
    // The child exits with 0 only if all three operations report their message and the folder is
    // still empty. The inner block ends before std::exit, which would not run the destructors of
    // local objects such as the folder.
    EXPECT_EXIT(
        {
            bool ok = false;
            {
                ScratchFolder folder;
                auto bus = "unix:path=" + (folder.path() / "no-bus").string();
                ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
                KeychainSecretStore store("com.velloran.Velloran");
                ok = failure([&] { store.set("sk", "llm.x"); }) == "钥匙串没有打开。" &&
                     failure([&] { store.get("llm.x"); }) == "钥匙串没有打开。" &&
                     failure([&] { store.remove("llm.x"); }) == "钥匙串没有更新。" &&
                     std::filesystem::is_empty(folder.path());
            }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
