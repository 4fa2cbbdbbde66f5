/*
 * Ranks a phrase's matches by first bounding how often each note can hold the phrase. For every
 * trigram that a note repeats often enough, tokens() writes one token per level of levelCounts
 * reached, and the tokenizer cuts that text back into tokens for the full-text table. best() asks
 * the table level by level, turns the level each candidate reached into a bound on its weight, and
 * leaves the counting and ordering to PhraseWalk. The SQL function and the tokenizer must be
 * registered on a connection before it uses them.
 */
#include "NoteKitCore/Store/RepeatedTrigrams.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <unordered_map>

#include "NoteKitCore/Store/FullTextQuery.h"
#include "NoteKitCore/Store/PhraseWalk.h"

namespace velloran::RepeatedTrigrams {

namespace {

// A token's last character, by level.
char levelCharacter(size_t level) { return static_cast<char>('a' + level); }

// The level's character completes the four that tokenize() counts off; tokens are joined without
// separators, so one of another length would shift all that follow it.
std::string token(uint64_t trigram, size_t level) { return TrigramPhrase::trigramToken(trigram) + levelCharacter(level); }

// A NULL column counts as empty text. The result is copied by SQLite (SQLITE_TRANSIENT), as the
// string ends with this call.
void repeatedTrigrams(sqlite3_context* context, int count, sqlite3_value** values) {
    std::vector<std::string_view> columns;
    for (int i = 0; i < count; ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[i]));
        columns.emplace_back(text ? std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(values[i])))
                                  : std::string_view());
    }
    std::string out = tokens(columns);
    sqlite3_result_text(context, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// A document is the function's text, cut into tokens of four characters; a query gives the tokens that
// match() wrote, one quoted token each, exactly as they stand.
int tokenize(Fts5Tokenizer*, void* context, int flags, const char* text, int size,
             int (*emit)(void*, int, const char*, int, int, int)) {
    if ((flags & FTS5_TOKENIZE_QUERY) != 0) return emit(context, 0, text, size, 0, size);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    int at = 0;
    while (at < size) {
        int start = at;
        for (int character = 0; character < 4 && at < size; ++character) {
            uint8_t lead = bytes[at];
            at += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        }
        // A character cut off at the end of the text can announce more bytes than are left;
        // without this the token would reach past the buffer.
        at = std::min(at, size);
        if (int status = emit(context, 0, text + start, at - start, start, at); status != SQLITE_OK) return status;
    }
    return SQLITE_OK;
}

}  // namespace

// Takes any number of columns (-1). Being declared deterministic, the function must keep giving
// equal text for equal columns, which the sorting in tokens() ensures.
void registerFunctions(sqlite3* db) {
    int status = sqlite3_create_function_v2(db, std::string(functionName).c_str(), -1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, repeatedTrigrams, nullptr,
                                            nullptr, nullptr);
    if (status != SQLITE_OK) throw SQLiteError(status, "the repeated trigram function could not be registered");
    registerStatelessTokenizer(db, std::string(tokenizerName), tokenize);
}

std::string tokens(const std::vector<std::string_view>& columns) {
    // Kept per thread to reuse their memory between calls, so the counts must be cleared first;
    // they then add up over all columns.
    thread_local std::vector<uint32_t> keys;
    thread_local std::unordered_map<uint64_t, int64_t> counts;
    counts.clear();
    for (std::string_view column : columns) {
        TrigramPhrase::keys(column, keys);
        for (size_t i = 0; i + 3 <= keys.size(); ++i) ++counts[TrigramPhrase::trigram(&keys[i])];
    }
    std::vector<std::pair<uint64_t, int64_t>> repeated;
    for (const auto& entry : counts)
        if (entry.second >= levelCounts[0]) repeated.push_back(entry);
    // The same note always gives the same text, in the order of its trigrams' numbers.
    std::sort(repeated.begin(), repeated.end());
    std::string out;
    // Every level reached gets its token, not just the highest, which is what nests the levels.
    // Were the counts 4 and 8, a trigram seen 9 times would get both tokens and one seen 5 times
    // only the first.
    for (const auto& [trigram, count] : repeated)
        for (size_t level = 0; level < levelCounts.size() && count >= levelCounts[level]; ++level)
            out += token(trigram, level);
    return out;
}

// The set asks only once for a trigram that the phrase itself repeats. The phrase needs at least
// three keys, or there is nothing to ask for.
std::string match(const std::vector<uint32_t>& keys, size_t level) {
    std::set<uint64_t> trigrams;
    for (size_t i = 0; i + 3 <= keys.size(); ++i) trigrams.insert(TrigramPhrase::trigram(&keys[i]));
    std::vector<std::string> tokens;
    for (uint64_t trigram : trigrams) tokens.push_back(token(trigram, level));
    return FullTextQuery::allOf(std::vector<std::string_view>(tokens.begin(), tokens.end()));
}

// One less than the next level's count, and no limit at the top level. With counts of 4 and 8,
// level 0 would give 7, and -1, for a note that reached no level, 3.
std::optional<int64_t> mostInstances(int level) {
    if (level + 1 >= static_cast<int>(levelCounts.size())) return std::nullopt;
    return levelCounts[static_cast<size_t>(level + 1)] - 1;
}

// The candidates must ascend by row id and include every note that can match: the walk's `rest`
// stays 0, so notes outside them are never considered. The bounds hold because a note with n
// instances of the phrase has each of its trigrams at least n times.
std::optional<std::vector<int64_t>> best(SQLiteConnection& db, const FullTextRank::TableFigures& figures,
                                         const TrigramPhrase::Phrase& phrase, const std::vector<int64_t>& candidates,
                                         const std::string& filters, const std::vector<SQLValue>& filterArguments,
                                         int64_t limit) {
    if (phrase.keys().size() < 3) return std::nullopt;
    // Each candidate's level: the levels' notes are nested, the higher among the lower.
    // Once few candidates are left at a level, reading them costs less than asking for the next: they
    // count as at the top, bounded by their sizes alone.
    constexpr size_t fewAtLevel = 32;
    std::vector<int> levels(candidates.size(), -1);
    for (size_t level = 0; level < levelCounts.size(); ++level) {
        size_t reached = 0;
        auto at = candidates.begin();
        db.eachRow("SELECT rowid FROM notes_repeats WHERE notes_repeats MATCH ? ORDER BY rowid", {match(phrase.keys(), level)},
                   [&](sqlite3_stmt* row) {
                       int64_t rowid = sqlite3_column_int64(row, 0);
                       // Both lists ascend, so each search starts where the last one ended.
                       at = std::lower_bound(at, candidates.end(), rowid);
                       if (at != candidates.end() && *at == rowid) {
                           levels[static_cast<size_t>(at - candidates.begin())] = static_cast<int>(level);
                           ++reached;
                       }
                   });
        if (reached == 0) break;
        if (reached < fewAtLevel) {
            // Raising a level only loosens the bound, so the order found stays right at the cost
            // of some more reading.
            for (int& reachedLevel : levels)
                if (reachedLevel == static_cast<int>(level)) reachedLevel = static_cast<int>(levelCounts.size()) - 1;
            break;
        }
    }
    double meanSize = figures.meanSize();
    PhraseWalk::Walk walk;
    walk.entries.reserve(candidates.size());
    auto sizes = figures.sizes(candidates);
    for (size_t i = 0; i < candidates.size(); ++i) {
        // An empty size still counts as one instance, so that its bound is not that of a note
        // without the phrase.
        int size = sizes[i];
        // An instance takes a token of its own: a note holds no more instances than tokens.
        auto instances = mostInstances(levels[i]).value_or(std::max(size, 1));
        walk.entries.push_back({FullTextRank::rowWeight(static_cast<double>(instances), size, meanSize), candidates[i]});
    }
    return PhraseWalk::best(db, figures, phrase, std::move(walk), filters, filterArguments, limit);
}

}  // namespace velloran::RepeatedTrigrams
