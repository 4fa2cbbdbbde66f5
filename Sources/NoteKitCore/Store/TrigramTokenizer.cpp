/*
 * Splits texts into trigram tokens by calling the FTS5 tokenizer found through a database
 * connection. The constructor copies the tokenizer's function table and creates one instance,
 * which the destructor deletes through that same table. document(), query() and the header's
 * eachToken() differ in the flag or receiver they pass, and all end in tokenize(), which turns a
 * failing status into an exception.
 */
#include "NoteKitCore/Store/TrigramTokenizer.h"

#include <sqlite3.h>

#include "Platform/SQLiteDatabase.h"

namespace velloran {

namespace {

// The engine keeps its tokenizers as long as the connection lives.
fts5_tokenizer methodsOf(sqlite3* db, void*& context) {
    fts5_api* api = sqliteFullTextAPI(db);
    fts5_tokenizer methods{};
    int status = api->xFindTokenizer(api, "trigram", &context, &methods);
    if (status != SQLITE_OK) throw SQLiteError(status, "the engine has no trigram tokenizer");
    return methods;
}

}  // namespace

TrigramTokenizer::TrigramTokenizer(sqlite3* db) {
    void* context = nullptr;
    methods_ = std::make_unique<fts5_tokenizer>(methodsOf(db, context));
    // As the trigram table is made: without letter case, or plain where the engine takes no options.
    const char* caseless[] = {"case_sensitive", "0"};
    if (methods_->xCreate(context, caseless, 2, &tokenizer_) != SQLITE_OK) {
        int status = methods_->xCreate(context, nullptr, 0, &tokenizer_);
        // A throw here leaves the destructor unrun, so xDelete is not called without an instance.
        if (status != SQLITE_OK) throw SQLiteError(status, "the trigram tokenizer could not be set up");
    }
}

TrigramTokenizer::~TrigramTokenizer() { methods_->xDelete(tokenizer_); }

std::vector<std::string> TrigramTokenizer::document(std::string_view text) const {
    return tokens(text, FTS5_TOKENIZE_DOCUMENT);
}

std::vector<std::string> TrigramTokenizer::query(std::string_view text) const {
    return tokens(text, FTS5_TOKENIZE_QUERY);
}

// Defined here because the FTS5 constant comes from sqlite3.h, which the header holding
// eachToken() does not include.
const int TrigramTokenizer::documentFlag = FTS5_TOKENIZE_DOCUMENT;

std::vector<std::string> TrigramTokenizer::tokens(std::string_view text, int flags) const {
    // Tokens overlap: "abcd" gives "abc" and "bcd", and a text under three characters gives none.
    std::vector<std::string> out;
    tokenize(text, flags, [](void* context, const char* token, int size) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(token, static_cast<size_t>(size));
    }, &out);
    return out;
}

void TrigramTokenizer::tokenize(std::string_view text, int flags, void (*each)(void*, const char*, int),
                                void* context) const {
    struct Call {
        void (*each)(void*, const char*, int);
        void* context;
    } call{each, context};
    // Without captures the lambda converts to the plain function pointer xTokenize takes, so the
    // receiver and its context travel through the call struct, which outlives the synchronous run.
    auto token = [](void* calling, int, const char* bytes, int size, int, int) {
        auto* c = static_cast<Call*>(calling);
        c->each(c->context, bytes, size);
        return SQLITE_OK;
    };
    int status = methods_->xTokenize(tokenizer_, &call, flags, text.data(), static_cast<int>(text.size()), token);
    if (status != SQLITE_OK) throw SQLiteError(status, "a text could not be split into trigrams");
}

}  // namespace velloran
