/*
 * Carries out pasteboard operations by turning each into one call on a shared session connection
 * and unpacking the answer. Requests go through call(), which adds the board's name and the common
 * timeout. An answer that failed or has an unexpected shape becomes none, -1, false or an empty
 * list, depending on the method, so callers don't see the error itself. The encode and decode
 * functions fix how items and types are laid out in session values.
 */
#include "Platform/Desktop/SessionPasteboards.h"

namespace velloran {

namespace {

// Data of zero length still comes back as a present, empty vector; none means a failed call or an
// answer that isn't data.
std::optional<std::vector<uint8_t>> bytesOf(const AXResult<SessionValue>& answer) {
    if (!answer.ok()) return std::nullopt;
    if (const auto* data = answer.value().as<SessionData>()) return data->bytes;
    return std::nullopt;
}

// -1 stands for both a failed call and an answer that isn't an integer.
int64_t countOf(const AXResult<SessionValue>& answer) {
    if (!answer.ok()) return -1;
    return answer.value().integer().value_or(-1);
}

}  // namespace

SessionPasteboards::SessionPasteboards(std::shared_ptr<SessionConnection> connection, Clock::Duration timeout)
    : connection_(std::move(connection)), timeout_(timeout) {}

// Takes the arguments by value so that it can add the board and move them on. Callers leave
// "board" out of them.
AXResult<SessionValue> SessionPasteboards::call(SessionMethod method, PasteboardName board, SessionDict more) {
    more.emplace("board", std::string(toString(board)));
    return connection_->call(method, std::move(more), timeout_);
}

int64_t SessionPasteboards::changeCount(PasteboardName board) {
    return countOf(call(SessionMethod::pasteboardChangeCount, board));
}

// An empty array gives an empty list, while none means that the answer could not be read.
std::optional<std::vector<std::vector<std::string>>> SessionPasteboards::itemTypes(PasteboardName board) {
    auto answer = call(SessionMethod::pasteboardItems, board);
    if (!answer.ok()) return std::nullopt;
    const auto* items = answer.value().as<SessionArray>();
    if (!items) return std::nullopt;
    std::vector<std::vector<std::string>> out;
    for (const auto& item : *items) {
        auto types = decodeTypes(item);
        // One unreadable item fails the whole answer; skipping it would shift the positions of the
        // items after it.
        if (!types) return std::nullopt;
        out.push_back(std::move(*types));
    }
    return out;
}

std::optional<std::vector<uint8_t>> SessionPasteboards::itemData(PasteboardName board, size_t item, std::string_view type) {
    return bytesOf(call(SessionMethod::pasteboardItemData, board, {{"item", item}, {"type", std::string(type)}}));
}

// Unlike itemTypes, gives an empty list for a failure too, so the two cases look the same to the
// caller.
std::vector<std::string> SessionPasteboards::types(PasteboardName board) {
    auto answer = call(SessionMethod::pasteboardTypes, board);
    if (!answer.ok()) return {};
    return decodeTypes(answer.value()).value_or(std::vector<std::string>{});
}

std::optional<std::vector<uint8_t>> SessionPasteboards::data(PasteboardName board, std::string_view type) {
    return bytesOf(call(SessionMethod::pasteboardData, board, {{"type", std::string(type)}}));
}

// The result is the count that the session answers with, so no second call is needed to learn it.
int64_t SessionPasteboards::clearContents(PasteboardName board) {
    return countOf(call(SessionMethod::pasteboardClear, board));
}

bool SessionPasteboards::writeItems(PasteboardName board, const std::vector<PasteboardItem>& items) {
    auto answer = call(SessionMethod::pasteboardWrite, board, {{"items", encodeItems(items)}});
    // True only when the call succeeded and the answer is the boolean true; any other kind of
    // value counts as false.
    return answer.ok() && answer.value().boolean().value_or(false);
}

// Makes an array with one dictionary per item, in the given order, from type to bytes. Two items
// with one type each become two dictionaries of one entry.
SessionValue SessionPasteboards::encodeItems(const std::vector<PasteboardItem>& items) {
    SessionArray out;
    for (const auto& item : items) {
        SessionDict values;
        for (const auto& [type, bytes] : item.values) values.emplace(type, SessionData{bytes});
        out.emplace_back(std::move(values));
    }
    return out;
}

// The reverse of encodeItems, all or nothing: one item that isn't a dictionary, or one value that
// isn't data, gives none for the whole list.
std::optional<std::vector<PasteboardItem>> SessionPasteboards::decodeItems(const SessionValue& value) {
    const auto* items = value.as<SessionArray>();
    if (!items) return std::nullopt;
    std::vector<PasteboardItem> out;
    for (const auto& item : *items) {
        const auto* values = item.as<SessionDict>();
        if (!values) return std::nullopt;
        PasteboardItem decoded;
        for (const auto& [type, data] : *values) {
            const auto* bytes = data.as<SessionData>();
            if (!bytes) return std::nullopt;
            decoded.values.emplace(type, bytes->bytes);
        }
        out.push_back(std::move(decoded));
    }
    return out;
}

SessionValue SessionPasteboards::encodeTypes(const std::vector<std::string>& types) {
    return SessionArray(types.begin(), types.end());
}

// Keeps the order of the types and rejects the whole list when one entry isn't text. An empty
// array is a valid, empty list.
std::optional<std::vector<std::string>> SessionPasteboards::decodeTypes(const SessionValue& value) {
    const auto* types = value.as<SessionArray>();
    if (!types) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& type : *types) {
        const auto* text = type.text();
        if (!text) return std::nullopt;
        out.push_back(*text);
    }
    return out;
}

}  // namespace velloran
