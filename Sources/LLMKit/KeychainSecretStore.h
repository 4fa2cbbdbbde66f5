#pragma once

#include <memory>

#include "LLMKit/SecretStore.h"
#include "Platform/Keychain.h"

namespace velloran {

// Secrets as generic-password items of the keychain, all under one service name. Every failure is
// INVALID_ARGUMENT with a sentence that names no status; nothing is retried or cached.
class KeychainSecretStore : public SecretStore {
public:
    // On the platform's keychain.
    explicit KeychainSecretStore(std::string service);
    KeychainSecretStore(std::string service, std::shared_ptr<Keychain> keychain);

    const std::string service;

    void set(const std::string& secret, const std::string& account) override;
    std::optional<std::string> get(const std::string& account) override;
    void remove(const std::string& account) override;

private:
    KeychainQuery base(const std::string& account) const { return {service, account}; }

    std::shared_ptr<Keychain> keychain_;
};

}  // namespace velloran
