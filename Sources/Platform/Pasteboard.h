#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Desktop/Pasteboards.h"

namespace velloran {

// The general pasteboard as far as the application puts plain text on it: a view of the desktop's
// pasteboards (the session's, or this process's own without one).
class Pasteboard {
public:
    explicit Pasteboard(std::shared_ptr<Pasteboards> boards = std::make_shared<LocalPasteboards>())
        : boards_(std::move(boards)) {}

    void clearContents();
    // The text as one more item, after those on the pasteboard.
    void setString(const std::string& text);
    // One item holding the HTML and its plain-text form, for pasting where either is taken.
    void setHTML(const std::string& html, const std::string& text);
    // The plain text of the first item that has some; none when no item does.
    std::optional<std::string> string() const;

private:
    std::shared_ptr<Pasteboards> boards_;
};

}  // namespace velloran
