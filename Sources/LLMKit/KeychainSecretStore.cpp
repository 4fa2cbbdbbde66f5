/*
 * Stores, reads and deletes secrets in a keychain, each found by the service name and an account.
 * Every call goes straight to the keychain, and its status decides between a result, an empty
 * answer and an error. A missing item is a normal case in all three operations, while other
 * failures throw.
 */
#include "LLMKit/KeychainSecretStore.h"

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/SecretServiceKeychain.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

const char* const notOpened = "钥匙串没有打开。";
const char* const notWritten = "钥匙串没有写入。";
const char* const notUpdated = "钥匙串没有更新。";

}  // namespace

KeychainSecretStore::KeychainSecretStore(std::string service)
    : KeychainSecretStore(std::move(service), std::make_shared<SecretServiceKeychain>()) {}

KeychainSecretStore::KeychainSecretStore(std::string service, std::shared_ptr<Keychain> keychain)
    : service(std::move(service)), keychain_(std::move(keychain)) {}

// Looks the item up first, without asking for its data, because a new item needs add and an
// existing one update. Any other lookup status throws before anything is written.
void KeychainSecretStore::set(const std::string& secret, const std::string& account) {
    std::vector<uint8_t> data(secret.begin(), secret.end());
    auto query = base(account);
    int status = keychain_->copyMatching(query, false).status;
    if (status == KeychainStatus::itemNotFound) {
        if (keychain_->add(query, data, KeychainAccessibility::afterFirstUnlock) != KeychainStatus::success)
            throw VelloranError::invalidArgument(notWritten);
    } else if (status == KeychainStatus::success) {
        if (keychain_->update(query, data) != KeychainStatus::success)
            throw VelloranError::invalidArgument(notUpdated);
    } else {
        throw VelloranError::invalidArgument(notOpened);
    }
}

// Empty both for a missing item and for stored bytes that are not valid UTF-8. A success that
// brings no data is treated like a failed lookup and throws.
std::optional<std::string> KeychainSecretStore::get(const std::string& account) {
    auto lookup = keychain_->copyMatching(base(account), true);
    if (lookup.status == KeychainStatus::itemNotFound) return std::nullopt;
    if (lookup.status != KeychainStatus::success || !lookup.data) throw VelloranError::invalidArgument(notOpened);
    std::string text(lookup.data->begin(), lookup.data->end());
    if (!Unicode::isValidUTF8(text)) return std::nullopt;
    return text;
}

void KeychainSecretStore::remove(const std::string& account) {
    int status = keychain_->remove(base(account));
    // Removing an account that has no item counts as done, so a repeated removal does not fail.
    if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound)
        throw VelloranError::invalidArgument(notUpdated);
}

}  // namespace velloran
