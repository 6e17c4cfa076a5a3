// libcurl easy handles, one per request; the global init runs once.
#include "ysz1.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "qtr1.h"
#include "ysz_curl.h"

QTR1_UNIT("ysz", "06.10");

namespace {

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The text of every <sql> element of `body` begins with SELECT and holds no
// second statement: sending it again changes nothing at the hub. At least one
// is needed.
bool onlyReads(const char* body, size_t length) {
  const std::string text(body != nullptr ? body : "", body != nullptr ? length : 0);
  size_t at = 0, found = 0;
  while ((at = text.find("<sql>", at)) != std::string::npos) {
    at += 5;
    const size_t end = text.find("</sql>", at);
    if (end == std::string::npos) return false;
    size_t p = at;
    while (p < end && isspace(static_cast<unsigned char>(text[p]))) ++p;
    if (end - p < 7 || strncasecmp(text.c_str() + p, "select", 6) != 0 ||
        isalnum(static_cast<unsigned char>(text[p + 6])) || text[p + 6] == '_')
      return false;
    const size_t semicolon = text.find(';', p);
    if (semicolon < end) {
      for (size_t q = semicolon + 1; q < end; ++q)
        if (!isspace(static_cast<unsigned char>(text[q]))) return false;
    }
    ++found;
    at = end;
  }
  return found > 0;
}

// A failure of the connection itself (nothing of an answer came): the hub
// may not have seen the request at all. Time-outs are not among them.
bool lostBeforeAnswer(CURLcode code, long status, const std::string& answer) {
  if (status != 0 || !answer.empty()) return false;
  return code == CURLE_COULDNT_CONNECT || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR ||
         code == CURLE_GOT_NOTHING || code == CURLE_PARTIAL_FILE;
}

}  // namespace

int YSZ1_HTTPRequest(const char* url, const char* body, size_t length, char** response,
                     size_t* responseLength, const HttpRequestParams* params) {
  QTR1_FUNCTION("YSZ1_HTTPRequest");
  if (response != nullptr) *response = nullptr;
  if (responseLength != nullptr) *responseLength = 0;
  if (url == nullptr || (body == nullptr && length > 0) || response == nullptr ||
      responseLength == nullptr)
    QTR1_RETURN(YSZ1_BAD_ARGUMENT);
  CURL* curl = ysz_curl::newHandle(url, nullptr);
  if (curl == nullptr) QTR1_RETURN(YSZ1_FAILED);
  long timeout = (params != nullptr && params->timeoutSeconds > 0) ? params->timeoutSeconds : 60;
  std::string answer;
  struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body != nullptr ? body : "");
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // A lost connection before any answer is tried once more, only for a
  // request that reads: one that writes may have been done already.
  if (code != CURLE_OK && lostBeforeAnswer(code, status, answer) && onlyReads(body, length)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: post to [%s] failed before an answer: %s; sent again", url,
                  curl_easy_strerror(code));
    answer.clear();
    code = curl_easy_perform(curl);
    status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  int rc = YSZ1_OK;
  if (code == CURLE_OPERATION_TIMEDOUT) rc = YSZ1_TIMED_OUT;
  else if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
           code == CURLE_SSL_CONNECT_ERROR || code == CURLE_PEER_FAILED_VERIFICATION ||
           code == CURLE_UNSUPPORTED_PROTOCOL)
    rc = YSZ1_NOT_CONNECTED;
  else if (code != CURLE_OK) rc = YSZ1_FAILED;
  else if (status < 200 || status > 299) rc = YSZ1_HTTP_STATUS;
  if (rc != YSZ1_OK)
    QTR1_TRACE_IF(QTR1_ERROR, "Error: post to [%s] failed: %s, status %ld", url,
                  curl_easy_strerror(code), status);
  if (!answer.empty()) {
    char* copy = static_cast<char*>(malloc(answer.size() + 1));
    if (copy != nullptr) {
      memcpy(copy, answer.data(), answer.size());
      copy[answer.size()] = '\0';
      *response = copy;
      *responseLength = answer.size();
    }
  }
  QTR1_RETURN(rc);
}

int YSZ1_SoapRequest(const char* url, const char* body, size_t length, char** response,
                     size_t* responseLength, int /*flags*/) {
  HttpRequestParams params = {100, 0, "", 0, 60};
  return YSZ1_HTTPRequest(url, body, length, response, responseLength, &params);
}
