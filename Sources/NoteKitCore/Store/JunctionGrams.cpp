#include "NoteKitCore/Store/JunctionGrams.h"

#include <sqlite3.h>

#include <bitset>
#include <cstdint>
#include <set>
#include <vector>

#include "NoteKitCore/Store/TrigramPhrase.h"
#include "Platform/SQLiteDatabase.h"

namespace velloran::JunctionGrams {

namespace {

constexpr size_t bucketBits = 12;
constexpr size_t bucketCount = size_t{1} << bucketBits;

bool isSpace(uint32_t key) { return key == ' ' || (key >= '\t' && key <= '\r') || key == 0xA0 || key == 0x3000; }

// Stored in the index: never to change without making the table again.
uint32_t bucket(const uint32_t* window) {
    uint64_t hash = 0;
    for (int i = 0; i < 4; ++i) hash = (hash ^ window[i]) * 0x9E3779B97F4A7C15;
    return static_cast<uint32_t>(hash >> (64 - bucketBits));
}

// Three hexadecimal digits.
std::string token(uint32_t bucket) {
    static constexpr char digits[] = "0123456789abcdef";
    return {digits[bucket >> 8 & 0xF], digits[bucket >> 4 & 0xF], digits[bucket & 0xF]};
}

// Each bucket of the keys' windows across a space, once.
template <typename Emit>
int forEachBucket(const std::vector<uint32_t>& keys, Emit emit) {
    std::bitset<bucketCount> seen;
    for (size_t i = 0; i + 4 <= keys.size(); ++i) {
        if (!isSpace(keys[i + 1]) && !isSpace(keys[i + 2])) continue;
        uint32_t b = bucket(&keys[i]);
        if (seen.test(b)) continue;
        seen.set(b);
        if (int status = emit(b); status != SQLITE_OK) return status;
    }
    return SQLITE_OK;
}

// A document gives its buckets; a query gives the tokens that match() wrote, one quoted token each,
// exactly as they stand.
int tokenize(Fts5Tokenizer*, void* context, int flags, const char* text, int size,
             int (*emit)(void*, int, const char*, int, int, int)) {
    if ((flags & FTS5_TOKENIZE_QUERY) != 0) return emit(context, 0, text, size, 0, size);
    thread_local std::vector<uint32_t> keys;
    TrigramPhrase::keys(std::string_view(text, static_cast<size_t>(size)), keys);
    return forEachBucket(keys, [&](uint32_t b) {
        std::string t = token(b);
        return emit(context, 0, t.data(), static_cast<int>(t.size()), 0, size);
    });
}

}  // namespace

void registerTokenizer(sqlite3* db) { registerStatelessTokenizer(db, std::string(tokenizerName), tokenize); }

std::optional<std::string> match(std::string_view text) {
    std::vector<uint32_t> keys;
    TrigramPhrase::keys(text, keys);
    std::set<uint32_t> buckets;
    forEachBucket(keys, [&](uint32_t b) {
        buckets.insert(b);
        return SQLITE_OK;
    });
    if (buckets.empty()) return std::nullopt;
    std::string out;
    for (uint32_t b : buckets) {
        if (!out.empty()) out += " AND ";
        out += '"' + token(b) + '"';
    }
    return out;
}

}  // namespace velloran::JunctionGrams
