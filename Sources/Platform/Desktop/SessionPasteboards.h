#pragma once

#include <memory>

#include "Platform/Desktop/Pasteboards.h"
#include "Platform/Desktop/SessionConnection.h"

namespace velloran {

// The desktop session's pasteboards, which every client of the session shares. A failed or
// unanswered call reads as an unreadable pasteboard (-1, none, a refused write).
class SessionPasteboards : public Pasteboards {
public:
    explicit SessionPasteboards(std::shared_ptr<SessionConnection> connection,
                                Clock::Duration timeout = SessionConnection::defaultCallTimeout);

    int64_t changeCount(PasteboardName board) override;
    std::optional<std::vector<std::vector<std::string>>> itemTypes(PasteboardName board) override;
    std::optional<std::vector<uint8_t>> itemData(PasteboardName board, size_t item, std::string_view type) override;
    std::vector<std::string> types(PasteboardName board) override;
    std::optional<std::vector<uint8_t>> data(PasteboardName board, std::string_view type) override;
    int64_t clearContents(PasteboardName board) override;
    bool writeItems(PasteboardName board, const std::vector<PasteboardItem>& items) override;

    // Items on the wire: an array of dictionaries from type to data.
    static SessionValue encodeItems(const std::vector<PasteboardItem>& items);
    static std::optional<std::vector<PasteboardItem>> decodeItems(const SessionValue& value);
    // Type lists on the wire: an array of texts.
    static SessionValue encodeTypes(const std::vector<std::string>& types);
    static std::optional<std::vector<std::string>> decodeTypes(const SessionValue& value);

private:
    AXResult<SessionValue> call(SessionMethod method, PasteboardName board, SessionDict more = {});

    std::shared_ptr<SessionConnection> connection_;
    Clock::Duration timeout_;
};

}  // namespace velloran
