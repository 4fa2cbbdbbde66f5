#pragma once

#include <string>
#include <vector>

namespace velloran {

// Where the store reader gets the HTML of notes whose tables the stored body does not carry: the HTML
// that Notes renders through its scripting interface. The script reader is the one implementation.
class TableHTMLReader {
public:
    virtual ~TableHTMLReader() = default;

    // The HTML bodies of the notes with these scripting ids ("x-coredata://…/ICNote/p…"), in the order
    // Notes answers. Throws VelloranError.
    virtual std::vector<std::string> html(const std::vector<std::string>& scriptIDs) const = 0;
};

}  // namespace velloran
