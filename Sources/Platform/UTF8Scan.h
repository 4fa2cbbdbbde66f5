#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

// Checking UTF-8 well-formedness one byte at a time without branches, for the loops that walk long
// texts: a state machine whose states are bit offsets, so that a step is one table load and one shift.
// The sequences accepted are those the Unicode standard tables as well-formed: no overlong forms, no
// surrogates, nothing above U+10FFFF.
namespace velloran::UTF8Scan {

// Between code points. Every other state but `rejected` is inside a sequence.
inline constexpr uint8_t accepted = 0;
// Ill-formed; it never changes again.
inline constexpr uint8_t rejected = 6;

namespace detail {

enum : uint8_t {
    oneMore = 12,      // any continuation byte ends the sequence
    twoMore = 18,      // two continuation bytes to come
    threeMore = 24,    // three
    afterE0 = 30,      // A0 to BF, then one more
    afterED = 36,      // 80 to 9F, then one more
    afterF0 = 42,      // 90 to BF, then two more
    afterF4 = 48,      // 80 to 8F, then two more
};

constexpr uint64_t go(uint8_t from, uint8_t to) { return uint64_t{to} << from; }

constexpr std::array<uint64_t, 256> makeTransitions() {
    std::array<uint64_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        // Unlisted transitions lead to `rejected`, which stays put.
        uint64_t row = 0;
        for (uint8_t state : {uint8_t{accepted}, uint8_t{rejected}, uint8_t{oneMore}, uint8_t{twoMore},
                              uint8_t{threeMore}, uint8_t{afterE0}, uint8_t{afterED}, uint8_t{afterF0}, uint8_t{afterF4}})
            row |= go(state, rejected);
        auto set = [&](uint8_t from, uint8_t to) { row = (row & ~go(from, 63)) | go(from, to); };
        if (byte < 0x80) set(accepted, accepted);
        else if (byte >= 0xC2 && byte <= 0xDF) set(accepted, oneMore);
        else if (byte == 0xE0) set(accepted, afterE0);
        else if (byte == 0xED) set(accepted, afterED);
        else if (byte >= 0xE1 && byte <= 0xEF) set(accepted, twoMore);
        else if (byte == 0xF0) set(accepted, afterF0);
        else if (byte >= 0xF1 && byte <= 0xF3) set(accepted, threeMore);
        else if (byte == 0xF4) set(accepted, afterF4);
        else set(accepted, rejected);
        if (byte >= 0x80 && byte <= 0xBF) {
            set(oneMore, accepted);
            set(twoMore, oneMore);
            set(threeMore, twoMore);
            if (byte >= 0xA0) set(afterE0, oneMore);
            if (byte <= 0x9F) set(afterED, oneMore);
            if (byte >= 0x90) set(afterF0, twoMore);
            if (byte <= 0x8F) set(afterF4, twoMore);
        }
        table[byte] = row;
    }
    return table;
}

inline constexpr std::array<uint64_t, 256> transitions = makeTransitions();

}  // namespace detail

inline uint8_t step(uint8_t state, uint8_t byte) {
    return static_cast<uint8_t>(detail::transitions[byte] >> state & 63);
}

inline constexpr uint64_t eachByte = 0x0101010101010101ULL;

inline uint64_t eightBytes(const void* at) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
}

inline constexpr bool isASCII(uint64_t word) { return (word & eachByte * 0x80) == 0; }

// Where every byte of a word is zero, its top bit, and nowhere else.
constexpr uint64_t zeroBytes(uint64_t word) {
    constexpr uint64_t low7 = eachByte * 0x7F;
    return ~(((word & low7) + low7) | word | low7);
}

// Eight bytes at a time: passed over when they are ASCII between code points, else stepped through
// without branches; a rejection stays, so it is looked for once per eight bytes. The portable form of
// Unicode::isValidUTF8.
inline bool isValid(std::string_view bytes) {
    const auto* at = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto* end = at + bytes.size();
    uint8_t state = accepted;
    for (; end - at >= 8; at += 8) {
        if (state == accepted && isASCII(eightBytes(at))) continue;
        for (int i = 0; i < 8; ++i) state = step(state, at[i]);
        if (state == rejected) return false;
    }
    for (; at < end; ++at) state = step(state, *at);
    return state == accepted;
}

// For each of eight bytes of well-formed UTF-8, the UTF-16 code units of the code point it starts:
// none for a continuation byte, two for the lead of a four-byte sequence, else one.
inline uint64_t unitsPerByte(uint64_t word) {
    uint64_t high = word & eachByte * 0x80;
    uint64_t continuation = high & ~(word << 1);
    uint64_t fourByteLead = high & word << 1 & word << 2 & word << 3;
    return eachByte - (continuation >> 7) + (fourByteLead >> 7);
}

// UTF-16 code units of the code points that start in eight bytes of well-formed UTF-8.
inline uint64_t utf16Units(uint64_t word) { return unitsPerByte(word) * eachByte >> 56; }

}  // namespace velloran::UTF8Scan
