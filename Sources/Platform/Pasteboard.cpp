/*
 * Puts text and HTML on the general pasteboard and reads text back, converting between strings and
 * byte vectors. Nothing is kept here: each call goes to the shared boards_.
 */
#include "Platform/Pasteboard.h"

namespace velloran {

void Pasteboard::clearContents() { boards_->clearContents(PasteboardName::general); }

// Does not clear first; a caller that wants to replace the contents calls clearContents() before.
void Pasteboard::setString(const std::string& text) {
    PasteboardItem item;
    item.values.emplace(PasteboardType::plainText, std::vector<uint8_t>(text.begin(), text.end()));
    boards_->writeItems(PasteboardName::general, {item});
}

// Both forms share one item, so string() finds the text here too.
void Pasteboard::setHTML(const std::string& html, const std::string& text) {
    PasteboardItem item;
    item.values.emplace(PasteboardType::html, std::vector<uint8_t>(html.begin(), html.end()));
    item.values.emplace(PasteboardType::plainText, std::vector<uint8_t>(text.begin(), text.end()));
    boards_->writeItems(PasteboardName::general, {item});
}

std::optional<std::string> Pasteboard::string() const {
    auto items = boards_->itemTypes(PasteboardName::general);
    if (!items) return std::nullopt;
    for (size_t index = 0; index < items->size(); ++index) {
        if (auto bytes = boards_->itemData(PasteboardName::general, index, PasteboardType::plainText))
            return std::string(bytes->begin(), bytes->end());
    }
    return std::nullopt;
}

}  // namespace velloran
