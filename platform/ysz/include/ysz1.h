// SOAP client entries of the hub's SOAP library, on libcurl.
//
// A request is a POST of text/xml to an http:// or https:// URL; https checks
// the server's certificate and name. Proxy settings of the environment are
// not used. Bodies are never traced.
#pragma once

#include <cstddef>
#include <cstdint>

// The parameter block the client hands through unchanged; only the time-out
// is read here.
struct HttpRequestParams {
  int32_t first;         // 100
  int32_t second;        // 0
  const char* text;      // ""
  int32_t fourth;        // 0
  int32_t timeoutSeconds;
};

enum : int {
  YSZ1_OK = 0,               // a 2xx answer
  YSZ1_BAD_ARGUMENT = 1,
  YSZ1_NOT_CONNECTED = 2,    // refused, unknown host, TLS failure
  YSZ1_TIMED_OUT = 3,
  YSZ1_HTTP_STATUS = 4,      // an answer that is not 2xx
  YSZ1_FAILED = 5,           // any other transfer failure
};

// Posts `length` bytes of `body` to `url`. *response receives the body of
// any answer received (terminated, malloc'd: the caller frees it with free)
// or null, *responseLength its length. Returns one of the codes above; a
// null params block means a 60-second time-out.
[[nodiscard]] int YSZ1_HTTPRequest(const char* url, const char* body, size_t length,
                                   char** response, size_t* responseLength,
                                   const HttpRequestParams* params);

// The same post with a 60-second time-out; `flags` is ignored.
[[nodiscard]] int YSZ1_SoapRequest(const char* url, const char* body, size_t length,
                                   char** response, size_t* responseLength, int flags);
