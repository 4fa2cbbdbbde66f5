#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velloran {

// Statuses of keychain operations. Anything other than these two is a failure.
namespace KeychainStatus {
inline constexpr int success = 0;
inline constexpr int itemNotFound = -25300;
// The keychain could not be reached (no secret service answers, the collection stays locked).
inline constexpr int notAvailable = -25291;
}  // namespace KeychainStatus

// One generic-password item, addressed by service and account.
struct KeychainQuery {
    std::string service;
    std::string account;
};

enum class KeychainAccessibility { afterFirstUnlock };

struct KeychainLookup {
    int status = KeychainStatus::success;
    std::optional<std::vector<uint8_t>> data;  // only when asked for and found
};

// The generic-password operations of a keychain, each answering with a status.
class Keychain {
public:
    virtual ~Keychain() = default;

    virtual KeychainLookup copyMatching(const KeychainQuery& query, bool returnData) = 0;
    virtual int add(const KeychainQuery& query, const std::vector<uint8_t>& data,
                    KeychainAccessibility accessibility) = 0;
    virtual int update(const KeychainQuery& query, const std::vector<uint8_t>& data) = 0;
    virtual int remove(const KeychainQuery& query) = 0;
};

}  // namespace velloran
