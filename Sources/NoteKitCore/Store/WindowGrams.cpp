#include "NoteKitCore/Store/WindowGrams.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "NoteKitCore/Store/FullTextQuery.h"
#include "NoteKitCore/Store/TrigramPhrase.h"
#include "Platform/SQLiteDatabase.h"

namespace velloran::WindowGrams {

namespace {

bool isSpace(uint32_t key) { return key == ' ' || (key >= '\t' && key <= '\r') || key == 0xA0 || key == 0x3000; }

// The first of the CJK blocks: radicals, kana, ideographs, Hangul syllables and the rest of the planes.
constexpr uint32_t firstCJKBlock = 0x2E80;

bool acrossASpace(const uint32_t* window) { return isSpace(window[1]) || isSpace(window[2]); }

bool withinAWord(const uint32_t* window) {
    return std::none_of(window, window + 4, [](uint32_t key) { return isSpace(key) || key >= firstCJKBlock; });
}

// Stored in the index: never to change without making the tables again. A word's window has a bucket
// space large enough that the hundred or so windows of a note fill a small share of it, so that a word of
// one window is narrowed too.
struct Shape {
    std::string_view tokenizer;
    int bucketBits;
    bool (*keeps)(const uint32_t* window);
};
constexpr Shape junctionShape{"velloran_junctions", 12, acrossASpace};
constexpr Shape wordShape{"velloran_words", 18, withinAWord};

constexpr const Shape& shapeOf(Kind kind) { return kind == Kind::junction ? junctionShape : wordShape; }

uint32_t bucket(const uint32_t* window, int bits) {
    uint64_t hash = 0;
    for (int i = 0; i < 4; ++i) hash = (hash ^ window[i]) * 0x9E3779B97F4A7C15;
    return static_cast<uint32_t>(hash >> (64 - bits));
}

// Hexadecimal digits, as many as the bucket bits take.
std::string token(uint32_t bucket, int bits) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (int shift = (bits - 1) / 4 * 4; shift >= 0; shift -= 4) out += digits[bucket >> shift & 0xF];
    return out;
}

// The buckets of the text's windows of the shape, each once, ascending.
void bucketsOf(const Shape& shape, std::string_view text, std::vector<uint32_t>& out) {
    thread_local std::vector<uint32_t> keys;
    TrigramPhrase::keys(text, keys);
    out.clear();
    for (size_t i = 0; i + 4 <= keys.size(); ++i)
        if (shape.keeps(&keys[i])) out.push_back(bucket(&keys[i], shape.bucketBits));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

// A document gives its buckets; a query gives the tokens that match() wrote, one quoted token each,
// exactly as they stand.
template <Kind kind>
int tokenize(Fts5Tokenizer*, void* context, int flags, const char* text, int size,
             int (*emit)(void*, int, const char*, int, int, int)) {
    if ((flags & FTS5_TOKENIZE_QUERY) != 0) return emit(context, 0, text, size, 0, size);
    const Shape& shape = shapeOf(kind);
    thread_local std::vector<uint32_t> buckets;
    bucketsOf(shape, std::string_view(text, static_cast<size_t>(size)), buckets);
    for (uint32_t b : buckets) {
        std::string t = token(b, shape.bucketBits);
        if (int status = emit(context, 0, t.data(), static_cast<int>(t.size()), 0, size); status != SQLITE_OK)
            return status;
    }
    return SQLITE_OK;
}

}  // namespace

std::string_view tokenizerName(Kind kind) { return shapeOf(kind).tokenizer; }

void registerTokenizers(sqlite3* db) {
    registerStatelessTokenizer(db, std::string(junctionShape.tokenizer), tokenize<Kind::junction>);
    registerStatelessTokenizer(db, std::string(wordShape.tokenizer), tokenize<Kind::word>);
}

std::optional<std::string> match(Kind kind, std::string_view text) {
    const Shape& shape = shapeOf(kind);
    std::vector<uint32_t> buckets;
    bucketsOf(shape, text, buckets);
    if (buckets.empty()) return std::nullopt;
    std::vector<std::string> tokens;
    for (uint32_t b : buckets) tokens.push_back(token(b, shape.bucketBits));
    return FullTextQuery::allOf(std::vector<std::string_view>(tokens.begin(), tokens.end()));
}

}  // namespace velloran::WindowGrams
