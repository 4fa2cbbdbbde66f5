#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace velloran {

// An incremental SHA-256 digest: feed the input in pieces, read the digest once.
class SHA256 {
public:
    SHA256();
    ~SHA256();
    SHA256(const SHA256&) = delete;
    SHA256& operator=(const SHA256&) = delete;

    void update(std::string_view bytes);
    // The 32 bytes of the digest as 64 lower-case hexadecimal digits; ends the digest.
    std::string hexDigest();

    static std::string hexDigest(std::string_view bytes);

private:
    evp_md_ctx_st* context_;
};

}  // namespace velloran
