#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velloran {

// The system pasteboards the editor layer uses: the general one (copy and paste) and the font one
// (copy and paste style).
enum class PasteboardName { general, font };

std::string_view toString(PasteboardName name);
std::optional<PasteboardName> parsePasteboardName(std::string_view name);

// Type identifiers of pasteboard data.
namespace PasteboardType {
inline constexpr std::string_view plainText = "public.utf8-plain-text";
// UTF-16 in the machine's byte order behind a byte-order mark.
inline constexpr std::string_view utf16PlainText = "public.utf16-external-plain-text";
inline constexpr std::string_view html = "public.html";
inline constexpr std::string_view rtf = "public.rtf";
inline constexpr std::string_view png = "public.png";
inline constexpr std::string_view jpeg = "public.jpeg";
inline constexpr std::string_view tiff = "public.tiff";
// A character style on the font pasteboard: RTF of one styled character.
inline constexpr std::string_view characterStyle = "com.apple.cocoa.pasteboard.character-formatting";
}  // namespace PasteboardType

// One pasteboard item: the bytes of each type it holds.
struct PasteboardItem {
    std::map<std::string, std::vector<uint8_t>, std::less<>> values;
    bool operator==(const PasteboardItem&) const = default;
};

// The pasteboards as the platform offers them: a change count that grows whenever the contents are
// cleared, items with their types and data, and writing items after a clear. Any thread.
class Pasteboards {
public:
    virtual ~Pasteboards() = default;

    // -1 when the pasteboard cannot be asked.
    virtual int64_t changeCount(PasteboardName board) = 0;
    // The types of each item, in order; none when the item list cannot be read.
    virtual std::optional<std::vector<std::vector<std::string>>> itemTypes(PasteboardName board) = 0;
    // None when the item has no data of that type.
    virtual std::optional<std::vector<uint8_t>> itemData(PasteboardName board, size_t item, std::string_view type) = 0;
    // The types the pasteboard declares (those of its first item).
    virtual std::vector<std::string> types(PasteboardName board) = 0;
    // The data of a declared type.
    virtual std::optional<std::vector<uint8_t>> data(PasteboardName board, std::string_view type) = 0;
    // Empties the pasteboard; its new change count (-1 when it cannot be asked).
    virtual int64_t clearContents(PasteboardName board) = 0;
    // Adds the items after those it holds; false when the pasteboard refuses them.
    virtual bool writeItems(PasteboardName board, const std::vector<PasteboardItem>& items) = 0;
};

// Pasteboards held in memory. Without a session they are this process's own, as the application had
// them before; the session keeps its shared ones this way.
class LocalPasteboards : public Pasteboards {
public:
    int64_t changeCount(PasteboardName board) override;
    std::optional<std::vector<std::vector<std::string>>> itemTypes(PasteboardName board) override;
    std::optional<std::vector<uint8_t>> itemData(PasteboardName board, size_t item, std::string_view type) override;
    std::vector<std::string> types(PasteboardName board) override;
    std::optional<std::vector<uint8_t>> data(PasteboardName board, std::string_view type) override;
    int64_t clearContents(PasteboardName board) override;
    bool writeItems(PasteboardName board, const std::vector<PasteboardItem>& items) override;
    // Every item as held.
    std::vector<PasteboardItem> items(PasteboardName board);

private:
    struct Board {
        int64_t changeCount = 0;
        std::vector<PasteboardItem> items;
    };

    std::mutex mutex_;
    std::map<PasteboardName, Board> boards_;
};

}  // namespace velloran
