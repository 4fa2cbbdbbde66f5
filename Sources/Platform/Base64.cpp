/*
 * Converts between bytes and Base64 text by way of a 32-bit chunk: three bytes of 8 bits are
 * regrouped as four characters of 6 bits, and back. Both directions treat a short last group
 * apart. Empty input gives empty output either way.
 */
#include "Platform/Base64.h"

namespace velloran::Base64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string encode(const std::vector<uint8_t>& bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t chunk = uint32_t{bytes[i]} << 16;
        if (i + 1 < bytes.size()) chunk |= uint32_t{bytes[i + 1]} << 8;
        if (i + 2 < bytes.size()) chunk |= bytes[i + 2];
        out += alphabet[(chunk >> 18) & 63];
        out += alphabet[(chunk >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
    }
    return out;
}

std::optional<std::vector<uint8_t>> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    uint32_t chunk = 0;
    size_t count = 0;
    for (size_t i = 0; i < text.size() - padding; ++i) {
        int value = valueOf(text[i]);
        if (value < 0) return std::nullopt;
        chunk = (chunk << 6) | static_cast<uint32_t>(value);
        if (++count == 4) {
            out.push_back(static_cast<uint8_t>(chunk >> 16));
            out.push_back(static_cast<uint8_t>(chunk >> 8));
            out.push_back(static_cast<uint8_t>(chunk));
            chunk = 0;
            count = 0;
        }
    }
    // With the length a multiple of 4 and at most two "=" taken off, 0, 2 or 3 characters remain
    // here, never 1. Three hold 18 bits, of which the lowest two are dropped: "TWE=" gives 79236,
    // then 77 and 97, the bytes of "Ma".
    if (count == 3) {
        out.push_back(static_cast<uint8_t>(chunk >> 10));
        out.push_back(static_cast<uint8_t>(chunk >> 2));
    } else if (count == 2) {
        out.push_back(static_cast<uint8_t>(chunk >> 4));
    }
    return out;
}

}  // namespace velloran::Base64
