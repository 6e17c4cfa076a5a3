// The libcurl set-up every HTTP client of the suite shares (the SOAP client,
// the HTTP entity's client).
#pragma once

#include <curl/curl.h>

namespace ysz_curl {

// Runs curl's global initialisation once per process and makes an easy
// handle for `url` with the suite's defaults: http and https only (also on
// redirects), the server's certificate and name checked, no signals, and the
// proxy `proxy` (null or empty: none). Proxy settings of the environment
// (http_proxy, no_proxy, ...) are never used. Null when curl has no memory.
CURL* newHandle(const char* url, const char* proxy);

}  // namespace ysz_curl
