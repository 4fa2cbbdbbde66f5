/*
 * Keeps keychain items in the Secret Service through libsecret's blocking calls, finding an item
 * by its service and account. Adding and updating share store, which replaces the item with the
 * same attributes or makes a new one. Results become KeychainStatus codes: a GError gives
 * notAvailable, and a lookup or removal that matches nothing gives itemNotFound.
 */
#include "Platform/SecretServiceKeychain.h"

#include <libsecret/secret.h>

namespace velloran {

namespace {

const SecretSchema* genericPasswordSchema() {
    // Static because the pointer returned must stay valid; the null name ends the attribute list.
    static const SecretSchema schema = {
        "com.velloran.GenericPassword",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    };
    return &schema;
}

// Every GError is a keychain that could not be used; its text is never shown, it may name the item.
int failed(GError* error) {
    // Takes over the error: the caller must not use it afterwards.
    g_error_free(error);
    return KeychainStatus::notAvailable;
}

int store(const KeychainQuery& query, const std::vector<uint8_t>& data) {
    // data() of an empty vector may be null, so an empty string literal is passed with length 0.
    const char* bytes = data.empty() ? "" : reinterpret_cast<const char*>(data.data());
    SecretValue* value = secret_value_new(bytes, static_cast<gssize>(data.size()), "text/plain");
    GError* error = nullptr;
    // The Secret Service wants a label; the platform shows an unlabelled item under its service.
    secret_password_store_binary_sync(genericPasswordSchema(), SECRET_COLLECTION_DEFAULT, query.service.c_str(), value,
                                      nullptr, &error, "service", query.service.c_str(), "account",
                                      query.account.c_str(), nullptr);
    // Drops this function's own reference, on success and failure alike.
    secret_value_unref(value);
    return error ? failed(error) : KeychainStatus::success;
}

}  // namespace

KeychainLookup SecretServiceKeychain::copyMatching(const KeychainQuery& query, bool returnData) {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(genericPasswordSchema(), nullptr, &error, "service",
                                                            query.service.c_str(), "account",
                                                            query.account.c_str(), nullptr);
    if (error) return {failed(error), std::nullopt};
    // Null without an error means that nothing matched.
    if (!value) return {KeychainStatus::itemNotFound, std::nullopt};
    KeychainLookup lookup;
    if (returnData) {
        gsize length = 0;
        const auto* bytes = reinterpret_cast<const uint8_t*>(secret_value_get(value, &length));
        // Copied before the value is released below, because the bytes belong to it.
        lookup.data = std::vector<uint8_t>(bytes, bytes + length);
    }
    secret_value_unref(value);
    return lookup;
}

// The default collection is unlocked with the session, which is what "after first unlock" asks.
int SecretServiceKeychain::add(const KeychainQuery& query, const std::vector<uint8_t>& data, KeychainAccessibility) {
    return store(query, data);
}

int SecretServiceKeychain::update(const KeychainQuery& query, const std::vector<uint8_t>& data) {
    // An item that does not exist yet is created, not reported as missing.
    return store(query, data);
}

int SecretServiceKeychain::remove(const KeychainQuery& query) {
    GError* error = nullptr;
    bool removed = secret_password_clear_sync(genericPasswordSchema(), nullptr, &error, "service",
                                              query.service.c_str(), "account", query.account.c_str(), nullptr);
    // Checked first, since the call returns false both on an error and when nothing matched.
    if (error) return failed(error);
    return removed ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

}  // namespace velloran
