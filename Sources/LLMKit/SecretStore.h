#pragma once

#include <optional>
#include <string>

namespace velloran {

// One secret string per account name. Secrets live only here: never in the state database, the
// settings or the log.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    virtual void set(const std::string& secret, const std::string& account) = 0;
    // Absent when the account has no secret.
    virtual std::optional<std::string> get(const std::string& account) = 0;
    // Removing an absent secret is no failure.
    virtual void remove(const std::string& account) = 0;
};

}  // namespace velloran
