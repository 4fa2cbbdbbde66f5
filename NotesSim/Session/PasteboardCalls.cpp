// pasteboard.*: the pasteboards every client of the session shares.
#include "NotesSim/Session/SessionCalls.h"
#include "NotesSim/Session/SessionCore.h"
#include "Platform/Desktop/SessionPasteboards.h"

namespace velloran::SessionCalls {

namespace {

// An absent value answers noValue, while a present but empty vector still answers as data of zero
// bytes, so a client can tell the two apart.
AXResult<SessionValue> bytes(const std::optional<std::vector<uint8_t>>& data) {
    if (!data) return AXError::noValue;
    return SessionData{*data};
}

}  // namespace

// Each handler works on the one set of pasteboards the core holds and ignores which peer calls, so
// a write by one client is what the next one reads.
void addPasteboards(CallTable& table) {
    table.add(SessionMethod::pasteboardChangeCount, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        return AXResult<SessionValue>(core.pasteboards().changeCount(arguments.board()));
    });
    table.add(SessionMethod::pasteboardItems, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        SessionArray items;
        // No listing from itemTypes answers as an empty array, not as an error.
        for (const auto& types : core.pasteboards().itemTypes(arguments.board()).value_or(std::vector<std::vector<std::string>>{}))
            items.push_back(SessionPasteboards::encodeTypes(types));
        return AXResult<SessionValue>(std::move(items));
    });
    table.add(SessionMethod::pasteboardItemData, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        int64_t item = arguments.integer("item");
        // Checked before the cast to size_t, where -1 would turn into the largest index there is.
        if (item < 0) throw CallRefused{AXError::illegalArgument};
        return bytes(core.pasteboards().itemData(arguments.board(), static_cast<size_t>(item), arguments.text("type")));
    });
    table.add(SessionMethod::pasteboardTypes, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        return AXResult<SessionValue>(SessionPasteboards::encodeTypes(core.pasteboards().types(arguments.board())));
    });
    table.add(SessionMethod::pasteboardData, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        return bytes(core.pasteboards().data(arguments.board(), arguments.text("type")));
    });
    table.add(SessionMethod::pasteboardClear, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        return AXResult<SessionValue>(core.pasteboards().clearContents(arguments.board()));
    });
    table.add(SessionMethod::pasteboardWrite, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        // The items are decoded in full before anything is written, and a bad board name also
        // throws before writeItems is entered, so a refused call leaves the pasteboard as it was.
        auto items = SessionPasteboards::decodeItems(arguments.value("items"));
        if (!items) throw CallRefused{AXError::illegalArgument};
        return AXResult<SessionValue>(core.pasteboards().writeItems(arguments.board(), *items));
    });
}

}  // namespace velloran::SessionCalls
