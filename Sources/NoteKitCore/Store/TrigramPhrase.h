#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NoteKitCore/Store/FullTextQuery.h"
#include "NoteKitCore/Store/LinearMatch.h"

struct sqlite3;

// Phrases of the search index's trigram table, which keeps which notes hold each trigram but not
// where: positions would take most of the file. A phrase's candidates are the notes that hold every
// one of its trigrams; the phrase is then looked for in their texts, read and folded character by
// character exactly as the table's tokenizer reads them, so that the notes found and the instances
// counted are those a table with positions would give.
namespace velloran::TrigramPhrase {

// The SQL function velloran_phrase_instances(text, value, ...): how often the text occurs in the
// values together, overlapping occurrences each counted, as the trigram tokenizer sees them (each value
// read up to its first NUL); 0 for a text of fewer than three characters.
inline constexpr std::string_view functionName = "velloran_phrase_instances";

// Makes the function known to a connection; the first call also learns the tokenizer's folding of
// every character from the engine. Throws SQLiteError.
void registerFunction(sqlite3* db);

// The full-text query for the notes that hold every trigram of the text, naming at most `most` of them
// (see FullTextQuery); absent when the text has fewer than three characters before a NUL, which no note
// holds as a phrase.
std::optional<std::string> candidates(std::string_view text, size_t most = FullTextQuery::mostTerms);

// The same checks over texts outside SQL; the functions below need registerFunction to have run once.
// A text's characters as the tokenizer compares them, up to its first NUL.
void keys(std::string_view text, std::vector<uint32_t>& out);
// How often the needle's keys occur in the haystack's, overlapping occurrences each counted.
int64_t occurrences(const std::vector<uint32_t>& needle, const std::vector<uint32_t>& haystack);

// A phrase made ready to be counted in many texts. A valid UTF-8 text that holds none of the other
// characters its characters are read from (an ASCII letter's upper case aside) is searched byte by
// byte, which finds the occurrences reading its characters would find, several times faster; so is any
// text for an ASCII phrase that no other character is read as.
class Phrase {
public:
    explicit Phrase(std::string_view text);
    const std::vector<uint32_t>& keys() const { return keys_; }
    // How often the phrase occurs in the text, read up to its first NUL, overlapping occurrences each
    // counted; 0 for a phrase of fewer than three characters.
    int64_t occurrences(std::string_view text) const;

private:
    int64_t bytewiseOccurrences(std::string_view text) const;

    std::vector<uint32_t> keys_;
    std::optional<LinearMatch::Needle<uint32_t>> keyNeedle_;  // of three keys or more
    std::string bytes_;  // its UTF-8 with ASCII letters in lower case; empty when texts must be read as keys
    std::optional<LinearMatch::Needle<uint8_t>> longBytes_;  // bytes_ when longer than a short needle
    std::vector<std::string> otherSpellings_;  // in UTF-8
    bool asciiAlone_ = false;  // ASCII without other spellings: texts need not be valid UTF-8
    std::vector<size_t> skips_;  // by byte: how far a search may move on when the window ends with it
};

// What the trigram table counts of a text of these keys: a token per trigram.
inline int64_t tokenCount(const std::vector<uint32_t>& keys) {
    return keys.size() < 3 ? 0 : static_cast<int64_t>(keys.size() - 2);
}

// The trigram that starts at `at` (three keys) as one number, and as text: the token the tokenizer
// writes, for any text it reads as characters.
inline uint64_t trigram(const uint32_t* at) {
    return static_cast<uint64_t>(at[0]) << 42 | static_cast<uint64_t>(at[1]) << 21 | at[2];
}
std::string trigramToken(uint64_t trigram);
// The number of a token trigramToken wrote; absent for anything else.
std::optional<uint64_t> trigramOfToken(std::string_view token);

}  // namespace velloran::TrigramPhrase
