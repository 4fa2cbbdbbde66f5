/*
 * Has libcurl parse the text, then accepts only two schemes.
 */
#include "LLMKit/WebURL.h"

#include <curl/curl.h>

#include <memory>

#include "Platform/Unicode.h"

namespace velloran::WebURL {

bool isHTTP(const std::string& text) {
    // c_str() would end at the NUL, and libcurl would judge only the part before it.
    if (text.find('\0') != std::string::npos) return false;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    // The flag lets schemes unknown to libcurl parse too; the comparison at the end turns them
    // down.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return false;
    }
    char* scheme = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
    std::string lowered = Unicode::lowercased(scheme);
    curl_free(scheme);
    return lowered == "http" || lowered == "https";
}

}  // namespace velloran::WebURL
