#include "Platform/WebURL.h"

#include <curl/curl.h>

#include <memory>
#include <string_view>

#include "Platform/Unicode.h"

namespace velloran::WebURL {

namespace {

std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string text = value;
    curl_free(value);
    return text;
}

// Whether the text names an authority: "//" right after the scheme's colon and something before the
// path starts. curl reads "https:///path" and "http:/a" as having hosts "path" and "a"; neither has one.
bool hasAuthority(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    auto rest = text.substr(colon + 1);
    return rest.size() > 2 && rest.substr(0, 2) == "//" && rest.find_first_of("/?#", 2) != 2;
}

}  // namespace

std::optional<Parts> parse(const std::string& text) {
    if (text.find('\0') != std::string::npos) return std::nullopt;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    auto scheme = part(url.get(), CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    std::string host = hasAuthority(text) ? part(url.get(), CURLUPART_HOST).value_or("") : "";
    return Parts{Unicode::asciiLowercased(*scheme), std::move(host)};
}

bool isHTTP(const std::string& text) {
    auto parts = parse(text);
    return parts && (parts->scheme == "http" || parts->scheme == "https");
}

bool isLinkTarget(const std::string& text) {
    // curl reads no address without "//", so a mail address is told by its scheme alone; the text is
    // taken as it stands, without the blanks and control characters a browser would drop first.
    return isHTTP(text) || Unicode::asciiLowercased(text.substr(0, 7)) == "mailto:";
}

std::string fileURL(const std::filesystem::path& path) {
    constexpr std::string_view hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char byte : path.string()) {
        bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                     byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
        if (plain) {
            url += static_cast<char>(byte);
        } else {
            url += '%';
            url += hex[byte >> 4];
            url += hex[byte & 0xF];
        }
    }
    return url;
}

}  // namespace velloran::WebURL
