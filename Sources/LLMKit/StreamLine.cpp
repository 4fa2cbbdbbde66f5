/*
 * Cuts a streamed body into lines, keeping the unfinished one between calls to feed, and extracts
 * data payloads. Call finish after the last chunk, or an unterminated last line is lost.
 */
#include "LLMKit/StreamLine.h"

#include "Platform/Unicode.h"

namespace velloran::StreamLine {

std::optional<std::string> dataPayload(std::string_view line) {
    constexpr std::string_view prefix = "data:";
    if (!line.starts_with(prefix)) return std::nullopt;
    return Unicode::trimSpace(line.substr(prefix.size()));
}

std::vector<std::string> Splitter::feed(std::string_view chunk) {
    std::vector<std::string> lines;
    for (char c : chunk) {
        // The flag outlives the call, so a CR ending one chunk and an LF starting the next end one
        // line.
        bool lfAfterCR = afterCR_ && c == '\n';
        afterCR_ = c == '\r';
        if (lfAfterCR) continue;
        if (c == '\n' || c == '\r') {
            lines.push_back(std::move(pending_));
            pending_.clear();
        } else {
            pending_ += c;
        }
    }
    return lines;
}

std::optional<std::string> Splitter::finish() {
    afterCR_ = false;
    if (pending_.empty()) return std::nullopt;
    std::string last = std::move(pending_);
    pending_.clear();
    return last;
}

}  // namespace velloran::StreamLine
