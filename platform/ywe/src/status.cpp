// The texts of the library's statuses.
#include <cstring>

#include "ywe1_client.h"

namespace {

// Pairs a library status with the HTTP code it maps to (0 when it has none) and its fixed text.
struct StatusText {
  uint32_t status;
  uint32_t http;
  const char* text;
};

// Only statuses listed here, or those in the HTTP error range, get a text; any other status makes
// YWE1_QueryStatus fail.
const StatusText kTexts[] = {
    {YWE1_OK, 0, "success"},
    {YWE1_STATUS_BAD_REQUEST, 400, "bad request"},
    {YWE1_STATUS_UNAUTHORIZED, 401, "unauthorized"},
    {YWE1_STATUS_FAILED, 500, "the request failed"},
    {YWE1_STATUS_UNAVAILABLE, 503, "service unavailable"},
    {YWE1_STATUS_NOT_IMPLEMENTED, 501, "method not implemented"},
    {YWE1_ERR_ARGUMENT, 0, "invalid argument or handle"},
    {YWE1_ERR_NO_MEMORY, 0, "no memory"},
    {YWE1_ERR_LISTEN, 0, "the listening socket cannot be opened"},
    {YWE1_ERR_SEQUENCE, 0, "call out of sequence"},
    {YWE1_END_OF_ENTITY, 0, "end of entity"},
    {YWE1_ERR_CONNECT, 0, "connection refused or failed"},
    {YWE1_ERR_RESOLVE, 0, "host name not found"},
    {YWE1_ERR_TIMEOUT, 0, "timed out"},
    {YWE1_ERR_URL, 0, "not an http or https URL"},
    {YWE1_ERR_TLS, 0, "TLS connection or certificate refused"},
    {YWE1_ERR_TRANSFER, 0, "transfer failed"},
};

// Reason phrases of the HTTP error statuses; others read "HTTP error".
const StatusText kHttpTexts[] = {
    {0, 400, "HTTP 400 Bad Request"},
    {0, 401, "HTTP 401 Unauthorized"},
    {0, 403, "HTTP 403 Forbidden"},
    {0, 404, "HTTP 404 Not Found"},
    {0, 405, "HTTP 405 Method Not Allowed"},
    {0, 406, "HTTP 406 Not Acceptable"},
    {0, 407, "HTTP 407 Proxy Authentication Required"},
    {0, 408, "HTTP 408 Request Timeout"},
    {0, 409, "HTTP 409 Conflict"},
    {0, 410, "HTTP 410 Gone"},
    {0, 411, "HTTP 411 Length Required"},
    {0, 413, "HTTP 413 Content Too Large"},
    {0, 414, "HTTP 414 URI Too Long"},
    {0, 415, "HTTP 415 Unsupported Media Type"},
    {0, 429, "HTTP 429 Too Many Requests"},
    {0, 500, "HTTP 500 Internal Server Error"},
    {0, 501, "HTTP 501 Not Implemented"},
    {0, 502, "HTTP 502 Bad Gateway"},
    {0, 503, "HTTP 503 Service Unavailable"},
    {0, 504, "HTTP 504 Gateway Timeout"},
    {0, 505, "HTTP 505 HTTP Version Not Supported"},
};

}  // namespace

int YWE1_QueryStatus(uint32_t size, YWE1_StatusDesc* desc, uint32_t status) {
  // The caller passes the size of its descriptor, and one smaller than this build's
  // YWE1_StatusDesc is refused before any write.
  if (desc == nullptr || size < sizeof *desc) return static_cast<int>(YWE1_ERR_ARGUMENT);
  // Zeroing first means fields not set below read as 0, and an unknown status leaves text null.
  memset(desc, 0, sizeof *desc);
  desc->status = status;
  const char* text = nullptr;
  // The scan never stops early, so if a status were listed twice its last entry would win.
  for (const StatusText& t : kTexts) {
    if (t.status == status) {
      text = t.text;
      desc->httpStatus = t.http;
    }
  }
  // HTTP errors are encoded as YWE1_HTTP_ERROR plus the code: YWE1_HTTP_ERROR + 404 gives
  // httpStatus 404 and "HTTP 404 Not Found", while + 418 has no entry and keeps "HTTP client
  // error".
  if (text == nullptr && status >= YWE1_HTTP_ERROR + 400 && status <= YWE1_HTTP_ERROR + 599) {
    desc->httpStatus = status - YWE1_HTTP_ERROR;
    text = desc->httpStatus < 500 ? "HTTP client error" : "HTTP server error";
    for (const StatusText& t : kHttpTexts) {
      if (t.http == desc->httpStatus) text = t.text;
    }
  }
  // For an unknown status, desc still holds the status and zeros, but the call reports failure.
  if (text == nullptr) return static_cast<int>(YWE1_ERR_ARGUMENT);
  desc->text = text;
  // The length counts the text without its terminating null.
  desc->length = static_cast<uint32_t>(strlen(text));
  return 0;
}
