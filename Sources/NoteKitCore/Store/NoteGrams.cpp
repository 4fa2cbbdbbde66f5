#include "NoteKitCore/Store/NoteGrams.h"

#include <sqlite3.h>

#include <cstring>
#include <set>

#include "NoteKitCore/Store/FullTextQuery.h"
#include "NoteKitCore/Store/SQLiteCharacters.h"
#include "Platform/SQLiteDatabase.h"

namespace velloran::NoteGrams {

namespace {

// One character as LIKE reads it, only A to Z folded, as LIKE folds them.
uint32_t nextCharacter(const uint8_t*& at, const uint8_t* end) {
    uint32_t c = SQLiteCharacters::next(at, end);
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    return c;
}

// A character as token bytes, its length told by the first byte, so that pairs stay apart, and no
// byte NUL, which would end the text of a query: ASCII as itself, the Latin, Greek and Cyrillic letters
// and the CJK ideographs in two bytes (a third less than UTF-8 for the ideographs, which make most of
// the distinct grams of a Chinese library), other values in three or six. The bytes after the first
// are digits in base 255, each plus one.
struct Encoded {
    char bytes[6];
    int size = 0;
};

constexpr uint32_t base = 255;
constexpr uint32_t lowPairStart = 0x80;    // leads 80 to 8F
constexpr uint32_t highPairStart = 0x4E00;  // leads 90 to EF
constexpr uint32_t lowPairEnd = lowPairStart + 16 * base;
constexpr uint32_t highPairEnd = highPairStart + 96 * base;
constexpr uint32_t tripleEnd = 15 * base * base;  // leads F0 to FE

Encoded encode(uint32_t c) {
    Encoded out;
    auto put = [&](uint32_t byte) { out.bytes[out.size++] = static_cast<char>(byte); };
    if (c < 0x80) {
        put(c);
    } else if (c < lowPairEnd) {
        put(0x80 + (c - lowPairStart) / base);
        put(1 + (c - lowPairStart) % base);
    } else if (c >= highPairStart && c < highPairEnd) {
        put(0x90 + (c - highPairStart) / base);
        put(1 + (c - highPairStart) % base);
    } else if (c < tripleEnd) {
        put(0xF0 + c / (base * base));
        put(1 + c / base % base);
        put(1 + c % base);
    } else {
        put(0xFF);
        uint64_t rest = c;
        uint64_t scale = uint64_t{base} * base * base * base;
        for (int i = 0; i < 5; ++i, scale /= base) put(1 + static_cast<uint32_t>(rest / scale % base));
    }
    return out;
}

// Every character and every pair of neighbours, per column value. A NUL ends a text for LIKE; no gram
// holds one, and none is ever asked for.
template <typename Emit>
void forEachGram(std::string_view text, Emit emit) {
    const auto* at = reinterpret_cast<const uint8_t*>(text.data());
    const auto* end = at + text.size();
    Encoded previous;
    char pair[12];
    while (at < end) {
        const auto* start = at;
        uint32_t c = nextCharacter(at, end);
        if (c == 0) {
            previous.size = 0;
            continue;
        }
        Encoded current = encode(c);
        int startOffset = static_cast<int>(start - reinterpret_cast<const uint8_t*>(text.data()));
        int endOffset = static_cast<int>(at - reinterpret_cast<const uint8_t*>(text.data()));
        if (int rc = emit(std::string_view(current.bytes, static_cast<size_t>(current.size)), startOffset, endOffset);
            rc != SQLITE_OK)
            return;
        if (previous.size > 0) {
            std::memcpy(pair, previous.bytes, static_cast<size_t>(previous.size));
            std::memcpy(pair + previous.size, current.bytes, static_cast<size_t>(current.size));
            if (int rc = emit(std::string_view(pair, static_cast<size_t>(previous.size + current.size)), startOffset,
                              endOffset);
                rc != SQLITE_OK)
                return;
        }
        previous = current;
    }
}

// Documents give their grams; a query gives the grams that match() wrote, one quoted token each,
// exactly as they stand.
int tokenize(Fts5Tokenizer*, void* context, int flags, const char* text, int size,
             int (*token)(void*, int, const char*, int, int, int)) {
    if ((flags & FTS5_TOKENIZE_QUERY) != 0) return token(context, 0, text, size, 0, size);
    int status = SQLITE_OK;
    forEachGram(std::string_view(text, static_cast<size_t>(size)), [&](std::string_view gram, int start, int end) {
        status = token(context, 0, gram.data(), static_cast<int>(gram.size()), start, end);
        return status;
    });
    return status;
}

}  // namespace

void registerTokenizer(sqlite3* db) { registerStatelessTokenizer(db, std::string(tokenizerName), tokenize); }

std::optional<std::string> match(const std::vector<std::string_view>& texts) {
    std::set<std::string> grams;
    for (std::string_view text : texts) {
        if (text.find('\0') != std::string_view::npos) return std::nullopt;
        std::vector<std::string> characters;
        forEachGram(text, [&](std::string_view gram, int, int) {
            characters.emplace_back(gram);
            return SQLITE_OK;
        });
        // Characters and pairs alternate after the first character; a pair implies both its characters.
        if (characters.size() == 1) grams.insert(characters[0]);
        for (size_t i = 2; i < characters.size(); i += 2) grams.insert(characters[i]);
    }
    if (grams.empty()) return std::nullopt;
    return FullTextQuery::allOf(std::vector<std::string_view>(grams.begin(), grams.end()));
}

}  // namespace velloran::NoteGrams
