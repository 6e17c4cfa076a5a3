// One libcurl set-up for the suite's HTTP clients.
#include "ysz_curl.h"

#include <mutex>

namespace ysz_curl {

namespace {
std::once_flag curlInit;
}  // namespace

CURL* newHandle(const char* url, const char* proxy) {
  std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return nullptr;
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // An explicit proxy (or the empty text for none) keeps curl from reading
  // the environment's; an empty no-proxy list keeps no_proxy out as well.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy != nullptr ? proxy : "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  return curl;
}

}  // namespace ysz_curl
