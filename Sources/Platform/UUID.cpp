/*
 * Builds UUID text from std::random_device and checks text for the same shape; the check looks
 * only at length, digits and dashes, so a UUID of any version passes.
 */
#include "Platform/UUID.h"

#include <array>
#include <cstdint>
#include <random>

namespace velloran {

std::string newUUIDString() {
    static thread_local std::random_device device;
    std::array<uint8_t, 16> bytes{};
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t word = device();
        for (size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
    }
    // Version and variant overwrite six random bits: a byte of 0xFF becomes 0x4F here and 0xBF in
    // byte 8.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

bool isUUIDString(std::string_view text) {
    if (text.size() != uuidStringLength) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Dashes before bytes 4, 6, 8 and 10 land here: 8 digits, then 8 + 1 + 4 = 13, and so on.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (dash ? c != '-' : !hex) return false;
    }
    return true;
}

}  // namespace velloran
