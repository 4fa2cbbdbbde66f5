#include "Platform/WebURL.h"

#include <curl/curl.h>

#include <memory>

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

}  // namespace

std::optional<Parts> parse(const std::string& text) {
    if (text.find('\0') != std::string::npos) return std::nullopt;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    auto scheme = part(url.get(), CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    return Parts{Unicode::asciiLowercased(*scheme), part(url.get(), CURLUPART_HOST).value_or("")};
}

bool isHTTP(const std::string& text) {
    auto parts = parse(text);
    return parts && (parts->scheme == "http" || parts->scheme == "https");
}

}  // namespace velloran::WebURL
