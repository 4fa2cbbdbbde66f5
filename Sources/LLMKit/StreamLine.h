#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The line framing of server-sent events.
namespace velloran::StreamLine {

// The payload of a "data:" line (the prefix exactly so, at the first character), with blanks trimmed
// at both ends; none for every other line (event names, comments, blank lines).
std::optional<std::string> dataPayload(std::string_view line);

// Cuts a body arriving in arbitrary chunks into lines, ending at LF, CR LF or a lone CR; the
// terminators are removed.
class Splitter {
public:
    std::vector<std::string> feed(std::string_view chunk);
    // The last line when the body ended without a terminator.
    std::optional<std::string> finish();

private:
    std::string pending_;
    bool afterCR_ = false;
};

}  // namespace velloran::StreamLine
