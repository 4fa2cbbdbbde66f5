#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct Fts5Tokenizer;
struct fts5_tokenizer;

namespace velloran {

// The engine's own trigram tokenizer, set up as the search index's trigram table uses it (without letter
// case where the engine takes options), so that texts split here give the tokens that table holds.
class TrigramTokenizer {
public:
    // Throws SQLiteError when the connection's engine has no trigram tokenizer.
    explicit TrigramTokenizer(sqlite3* db);
    ~TrigramTokenizer();
    TrigramTokenizer(const TrigramTokenizer&) = delete;
    TrigramTokenizer& operator=(const TrigramTokenizer&) = delete;

    // The tokens of a stored text in order, or of a phrase in a query. Throws SQLiteError.
    std::vector<std::string> document(std::string_view text) const;
    std::vector<std::string> query(std::string_view text) const;
    // Hands over the tokens of a stored text one by one, without keeping them.
    template <typename Each>
    void eachToken(std::string_view text, Each&& each) const {
        tokenize(text, documentFlag, [](void* context, const char* token, int size) {
            (*static_cast<Each*>(context))(std::string_view(token, static_cast<size_t>(size)));
        }, &each);
    }

private:
    static const int documentFlag;
    std::vector<std::string> tokens(std::string_view text, int flags) const;
    void tokenize(std::string_view text, int flags, void (*each)(void*, const char*, int), void* context) const;

    std::unique_ptr<fts5_tokenizer> methods_;
    Fts5Tokenizer* tokenizer_ = nullptr;
};

}  // namespace velloran
