#pragma once

#include <string>
#include <vector>

namespace velloran {

// Reads notes through the Notes scripting interface. The store reader holds one only to fetch the HTML
// of notes whose tables the stored body does not carry.
class ScriptReader {
public:
    virtual ~ScriptReader() = default;

    // The HTML bodies of the notes with these scripting ids ("x-coredata://…/ICNote/p…"), in the order
    // Notes answers. Throws VelloranError.
    virtual std::vector<std::string> html(const std::vector<std::string>& scriptIDs) const = 0;
};

}  // namespace velloran
