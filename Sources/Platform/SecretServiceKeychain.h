#pragma once

#include "Platform/Keychain.h"

namespace velloran {

// The keychain on Linux: items of the Secret Service's default collection, reached through libsecret.
// An unreachable service is a failure status; secrets never go anywhere else.
class SecretServiceKeychain : public Keychain {
public:
    KeychainLookup copyMatching(const KeychainQuery& query, bool returnData) override;
    int add(const KeychainQuery& query, const std::vector<uint8_t>& data,
            KeychainAccessibility accessibility) override;
    int update(const KeychainQuery& query, const std::vector<uint8_t>& data) override;
    int remove(const KeychainQuery& query) override;
};

}  // namespace velloran
