#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velloran::WebURL {

// The parts of an absolute URL that callers decide by.
struct Parts {
    std::string scheme;  // lower case
    std::string host;    // empty when the URL has none
};

// The parts of the text read as an absolute URL; none when it does not parse.
std::optional<Parts> parse(const std::string& text);

// True when the text parses as a URL whose scheme, in any letter case, is http or https.
bool isHTTP(const std::string& text);

// True for the addresses that what the system writes for others (published notes, HTML) may make links
// of: http and https URLs and "mailto:" addresses. Anything else (javascript:, data:, file:, ...) would
// run or open something where the reader clicks, and is written as text.
bool isLinkTarget(const std::string& text);

// The "file://" address of an absolute path: every byte but the unreserved characters and "/"
// percent-encoded, so that blanks and non-ASCII names survive whatever reads the address.
std::string fileURL(const std::filesystem::path& path);

}  // namespace velloran::WebURL
