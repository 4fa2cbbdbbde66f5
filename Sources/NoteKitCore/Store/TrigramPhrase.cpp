#include "NoteKitCore/Store/TrigramPhrase.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "NoteKitCore/Store/FullTextQuery.h"
#include "NoteKitCore/Store/SQLiteCharacters.h"
#include "Platform/SQLiteDatabase.h"
#include "Platform/Unicode.h"

namespace velloran::TrigramPhrase {

namespace {

// Every character with a case fold lies below this.
constexpr uint32_t foldedRange = 0x20000;
// Other characters a phrase's characters are read from (the Kelvin sign for "k", say) that texts are
// looked through for before a byte search: beyond this many, reading the characters costs less.
constexpr size_t mostOtherSpellings = 6;

// The tokenizer's folding of each character below foldedRange, as learnt from the engine.
std::vector<uint32_t>& folds() {
    static std::vector<uint32_t> table;
    return table;
}

void appendUTF8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Runs the engine's trigram tokenizer, with the table's options, over every character: the first
// character of each token is the fold of the character it starts at.
void learnFolds(sqlite3* db) {
    fts5_api* api = sqliteFullTextAPI(db);
    void* userData = nullptr;
    fts5_tokenizer tokenizer{};
    if (int status = api->xFindTokenizer(api, "trigram", &userData, &tokenizer); status != SQLITE_OK)
        throw SQLiteError(status, "the trigram tokenizer is not available");
    const char* options[] = {"case_sensitive", "0"};
    Fts5Tokenizer* instance = nullptr;
    // Without options where the engine takes none, as the table is made.
    if (tokenizer.xCreate(userData, options, 2, &instance) != SQLITE_OK) {
        if (int status = tokenizer.xCreate(userData, nullptr, 0, &instance); status != SQLITE_OK)
            throw SQLiteError(status, "the trigram tokenizer could not be made");
    }
    std::vector<uint32_t> characters;
    std::string text;
    for (uint32_t c = 1; c < foldedRange; ++c) {
        // The decoder never yields these; they would read as U+FFFD.
        if ((c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) continue;
        characters.push_back(c);
        appendUTF8(text, c);
    }
    text += "..";  // so that the last character starts a trigram too
    auto& table = folds();
    table.resize(foldedRange);
    for (uint32_t c = 0; c < foldedRange; ++c) table[c] = c;
    struct Context {
        const std::vector<uint32_t>* characters;
        std::vector<uint32_t>* table;
        size_t index = 0;
    } context{&characters, &table};
    auto token = [](void* pointer, int, const char* bytes, int size, int, int) {
        auto& ctx = *static_cast<Context*>(pointer);
        if (ctx.index >= ctx.characters->size()) return SQLITE_OK;
        const auto* at = reinterpret_cast<const uint8_t*>(bytes);
        uint32_t folded = SQLiteCharacters::next(at, at + size);
        (*ctx.table)[(*ctx.characters)[ctx.index++]] = folded;
        return SQLITE_OK;
    };
    int status = tokenizer.xTokenize(instance, &context, FTS5_TOKENIZE_DOCUMENT, text.data(),
                                     static_cast<int>(text.size()), token);
    tokenizer.xDelete(instance);
    if (status != SQLITE_OK) throw SQLiteError(status, "the trigram tokenizer failed");
    if (context.index != characters.size())
        throw SQLiteError(SQLITE_ERROR, "the trigram tokenizer does not give a trigram per character");
}

// The other characters each key is read from, an ASCII letter's upper case aside: a text that holds one
// of them must be read character by character.
std::unordered_map<uint32_t, std::vector<uint32_t>>& otherSpellings() {
    static std::unordered_map<uint32_t, std::vector<uint32_t>> table;
    return table;
}

void learnOtherSpellings() {
    const auto& table = folds();
    auto& spellings = otherSpellings();
    for (uint32_t c = 0; c < foldedRange; ++c) {
        bool asciiCase = c >= 'A' && c <= 'Z' && table[c] == c + ('a' - 'A');
        if (table[c] != c && !asciiCase) spellings[table[c]].push_back(c);
    }
    // Noncharacters read as the replacement character.
    spellings[0xFFFD].insert(spellings[0xFFFD].end(), {0xFFFE, 0xFFFF});
}

uint8_t asciiLowered(uint8_t byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<uint8_t>(byte + ('a' - 'A')) : byte; }

// A character as the tokenizer writes it into a token: folded, and above U+FFFF cut to the 21 bits its
// four-byte form holds, so that two characters it writes alike compare equal here too.
uint32_t key(uint32_t c) {
    const auto& table = folds();
    return c < table.size() ? table[c] : c & 0x1FFFFF;
}

// The keys of a text up to its first NUL, where the tokenizer stops; with each one's byte offset when
// asked.
void keysOf(std::string_view text, std::vector<uint32_t>& keys, std::vector<size_t>* offsets = nullptr) {
    keys.clear();
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    const auto* at = begin;
    const auto* end = begin + text.size();
    while (at < end) {
        const auto* start = at;
        uint32_t c = SQLiteCharacters::next(at, end);
        if (c == 0) {
            at = start;
            break;
        }
        if (offsets) offsets->push_back(static_cast<size_t>(start - begin));
        keys.push_back(key(c));
    }
    if (offsets) offsets->push_back(static_cast<size_t>(at - begin));
}

void deletePhrase(void* phrase) { delete static_cast<Phrase*>(phrase); }

void phraseInstances(sqlite3_context* context, int count, sqlite3_value** values) {
    auto* phrase = static_cast<Phrase*>(sqlite3_get_auxdata(context, 0));
    if (!phrase) {
        const auto* text = sqlite3_value_text(values[0]);
        phrase = new Phrase({reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_value_bytes(values[0]))});
        // SQLite owns it from here, also when it cannot keep it.
        sqlite3_set_auxdata(context, 0, phrase, deletePhrase);
        phrase = static_cast<Phrase*>(sqlite3_get_auxdata(context, 0));
        if (!phrase) {
            sqlite3_result_error_nomem(context);
            return;
        }
    }
    int64_t total = 0;
    for (int i = 1; i < count; ++i) {
        if (sqlite3_value_type(values[i]) == SQLITE_NULL) continue;
        const auto* text = sqlite3_value_text(values[i]);
        total += phrase->occurrences({reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_value_bytes(values[i]))});
    }
    sqlite3_result_int64(context, total);
}

}  // namespace

void keys(std::string_view text, std::vector<uint32_t>& out) { keysOf(text, out); }

namespace {

template <typename T, typename Haystack, typename Key>
int64_t linearOccurrences(const LinearMatch::Needle<T>& needle, const Haystack& haystack, Key key) {
    if (haystack.size() < needle.size()) return 0;
    auto search = needle.search();
    int64_t count = 0;
    for (const auto& element : haystack) count += search.feed(key(element)) ? 1 : 0;
    return count;
}

uint32_t sameKey(uint32_t key) { return key; }

}  // namespace

int64_t occurrences(const std::vector<uint32_t>& needle, const std::vector<uint32_t>& haystack) {
    if (needle.empty()) return 0;
    return linearOccurrences(LinearMatch::Needle<uint32_t>(needle), haystack, sameKey);
}

Phrase::Phrase(std::string_view text) {
    keysOf(text, keys_);
    if (keys_.size() >= 3) keyNeedle_.emplace(keys_);
    if (keys_.size() < 3 || !Unicode::isValidUTF8(text.substr(0, std::min(text.find('\0'), text.size())))) return;
    const auto& table = folds();
    const auto& spellings = otherSpellings();
    std::set<uint32_t> others;
    std::string bytes;
    for (uint32_t k : keys_) {
        // A character that does not read as itself cannot be searched for as itself.
        if (k < table.size() && table[k] != k) return;
        if (auto found = spellings.find(k); found != spellings.end()) others.insert(found->second.begin(), found->second.end());
        appendUTF8(bytes, k);
    }
    if (others.size() > mostOtherSpellings) return;
    for (uint32_t c : others) {
        otherSpellings_.emplace_back();
        appendUTF8(otherSpellings_.back(), c);
    }
    // Horspool's shifts, each byte in either case where it is an ASCII letter.
    skips_.assign(256, bytes.size());
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        auto byte = static_cast<uint8_t>(bytes[i]);
        skips_[byte] = bytes.size() - 1 - i;
        if (byte >= 'a' && byte <= 'z') skips_[byte - ('a' - 'A')] = bytes.size() - 1 - i;
    }
    // No byte of other text reads as an ASCII character but that character's own.
    asciiAlone_ = others.empty() && std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
    if (bytes.size() > LinearMatch::shortNeedleBytes)
        longBytes_.emplace(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    bytes_ = std::move(bytes);
}

int64_t Phrase::occurrences(std::string_view text) const {
    if (keys_.size() < 3) return 0;
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    // In valid UTF-8 each character has one spelling, so its bytes match where its characters do.
    if (!bytes_.empty() && (asciiAlone_ || Unicode::isValidUTF8(text)) &&
        std::none_of(otherSpellings_.begin(), otherSpellings_.end(),
                     [&](const std::string& other) { return text.find(other) != std::string_view::npos; }))
        return bytewiseOccurrences(text);
    thread_local std::vector<uint32_t> haystack;
    keysOf(text, haystack);
    return linearOccurrences(*keyNeedle_, haystack, sameKey);
}

namespace {

// Whether the needle, ASCII letters lowered, occurs in the haystack at `at`.
bool matchesAt(const uint8_t* hay, size_t at, const uint8_t* needle, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (asciiLowered(hay[at + i]) != needle[i]) return false;
    return true;
}

#if defined(__x86_64__)
// Upper-case ASCII letters of 32 bytes lowered.
__attribute__((target("avx2"))) __m256i lowered(__m256i bytes) {
    __m256i upper = _mm256_and_si256(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8('A' - 1)),
                                     _mm256_cmpgt_epi8(_mm256_set1_epi8('Z' + 1), bytes));
    return _mm256_or_si256(bytes, _mm256_and_si256(upper, _mm256_set1_epi8(0x20)));
}

// Compares 32 places at a time by the needle's first and last byte, and only those where both agree
// byte by byte; the places too near the end for a whole block go the plain way.
__attribute__((target("avx2"))) int64_t vectorOccurrences(const uint8_t* hay, size_t size, const uint8_t* needle,
                                                         size_t length) {
    int64_t count = 0;
    __m256i first = _mm256_set1_epi8(static_cast<char>(needle[0]));
    __m256i last = _mm256_set1_epi8(static_cast<char>(needle[length - 1]));
    size_t at = 0;
    for (; at + length - 1 + 32 <= size; at += 32) {
        __m256i starts = lowered(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + at)));
        __m256i ends = lowered(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + at + length - 1)));
        auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(starts, first), _mm256_cmpeq_epi8(ends, last))));
        while (mask != 0) {
            auto offset = static_cast<size_t>(__builtin_ctz(mask));
            if (matchesAt(hay, at + offset + 1, needle + 1, length - 2)) ++count;
            mask &= mask - 1;
        }
    }
    for (; at + length <= size; ++at)
        if (matchesAt(hay, at, needle, length)) ++count;
    return count;
}
#endif

}  // namespace

int64_t Phrase::bytewiseOccurrences(std::string_view text) const {
    if (longBytes_)
        return linearOccurrences(*longBytes_, text, [](char c) { return asciiLowered(static_cast<uint8_t>(c)); });
    const auto* hay = reinterpret_cast<const uint8_t*>(text.data());
    const auto* needle = reinterpret_cast<const uint8_t*>(bytes_.data());
    size_t length = bytes_.size();
#if defined(__x86_64__)
    static const bool vectorUnit = __builtin_cpu_supports("avx2");
    if (vectorUnit) return vectorOccurrences(hay, text.size(), needle, length);
#endif
    int64_t count = 0;
    for (size_t at = 0; at + length <= text.size(); at += skips_[hay[at + length - 1]])
        if (matchesAt(hay, at, needle, length)) ++count;
    return count;
}

std::string trigramToken(uint64_t trigram) {
    std::string out;
    for (int shift : {42, 21, 0}) appendUTF8(out, static_cast<uint32_t>(trigram >> shift & 0x1FFFFF));
    return out;
}

std::optional<uint64_t> trigramOfToken(std::string_view token) {
    // The exact inverse of trigramToken, which writes any 21 bits in the four-byte form, whatever they are.
    std::array<uint32_t, 3> read{};
    size_t at = 0;
    for (auto& c : read) {
        if (at == token.size()) return std::nullopt;
        auto lead = static_cast<uint8_t>(token[at++]);
        size_t more = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        c = more == 0 ? lead : lead & (0x7F >> (more + 1));
        for (size_t i = 0; i < more; ++i) {
            if (at == token.size()) return std::nullopt;
            c = c << 6 | (static_cast<uint8_t>(token[at++]) & 0x3F);
        }
    }
    if (at != token.size()) return std::nullopt;
    return trigram(read.data());
}

void registerFunction(sqlite3* db) {
    static std::once_flag learnt;
    std::call_once(learnt, [&] {
        learnFolds(db);
        learnOtherSpellings();
    });
    int status = sqlite3_create_function_v2(db, std::string(functionName).c_str(), -1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, phraseInstances, nullptr,
                                            nullptr, nullptr);
    if (status != SQLITE_OK) throw SQLiteError(status, "the phrase function could not be registered");
}

std::optional<std::string> candidates(std::string_view text, size_t most) {
    std::vector<uint32_t> keys;
    std::vector<size_t> offsets;
    keysOf(text, keys, &offsets);
    if (keys.size() < 3) return std::nullopt;
    // Each trigram once, in the text's own bytes: the tokenizer reads them as it reads the phrase.
    std::unordered_set<uint64_t> seen;
    std::vector<std::string_view> trigrams;
    for (size_t i = 0; i + 3 <= keys.size(); ++i)
        if (seen.insert(trigram(&keys[i])).second)
            trigrams.push_back(text.substr(offsets[i], offsets[i + 3] - offsets[i]));
    return FullTextQuery::allOf(trigrams, most);
}

}  // namespace velloran::TrigramPhrase
