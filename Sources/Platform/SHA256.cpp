/*
 * Computes SHA-256 through OpenSSL's EVP interface: the constructor starts a context, update feeds
 * it and hexDigest finishes it, with std::runtime_error thrown when a step does not answer 1.
 */
#include "Platform/SHA256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace velloran {

SHA256::SHA256() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        // No destructor runs for a constructor that throws, so the context is freed here;
        // EVP_MD_CTX_free accepts null.
        EVP_MD_CTX_free(context_);
        throw std::runtime_error("SHA-256 is not available");
    }
}

SHA256::~SHA256() { EVP_MD_CTX_free(context_); }

void SHA256::update(std::string_view bytes) {
    if (!bytes.empty() && EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("SHA-256 update failed");
}

std::string SHA256::hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_, digest, &length) != 1) throw std::runtime_error("SHA-256 failed");
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xA3 gives 'a', then '3'.
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 0x0F];
    }
    return out;
}

std::string SHA256::hexDigest(std::string_view bytes) {
    SHA256 digest;
    digest.update(bytes);
    return digest.hexDigest();
}

}  // namespace velloran
