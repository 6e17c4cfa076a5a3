// An in-memory WSQL_HttpRequest for tests: the request is set by the test,
// and everything the handler writes is recorded.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "WSQL_HttpRequest.h"

// Records every header set and body write so tests can compare them with fixed strings, and serves
// the request fields a test sets.
class MemoryHttpRequest : public WSQL_HttpRequest {
 public:
  struct Headers {
    int status;
    int entityType;
    int entityArgument;
    std::vector<WSQL_HeaderOption> options;
    std::vector<std::string> optionValues;
  };

  // Gives every instance its response buffer at once, so text can be appended before anything else
  // is set.
  MemoryHttpRequest() { newBuffer(0); }
  explicit MemoryHttpRequest(const std::string& query, const std::string& method = "GET",
                             const std::string& entity = "")
      : MemoryHttpRequest() {
    setQuery(query);
    this->method = method;
    this->entity = entity;
  }

  // The request side.
  std::string method = "GET";
  std::string pathInfo = "/";
  std::string pathTranslated;
  std::string client = "127.0.0.1";
  std::string entity;
  // Kept NUL-terminated in a writable vector because getQueryString hands out char*; an empty
  // query still gives a one-byte vector.
  void setQuery(const std::string& query) {
    _query.assign(query.begin(), query.end());
    _query.push_back('\0');
  }

  // What was written.
  std::vector<Headers> headers;
  std::string body;       // writeClient and writeClientUTF8, in order
  std::string utf8Body;   // writeClientUTF8 only
  int writeStatus = 0;    // returned by the write calls
  int headerStatus = 0;   // returned by writeHeaders

  const char* getMethod() override { return method.c_str(); }
  // Before setQuery the query string is null, not empty.
  char* getQueryString() override { return _query.empty() ? nullptr : _query.data(); }
  const char* getPathInfo() override { return pathInfo.c_str(); }
  const char* getPathTranslated() override { return pathTranslated.c_str(); }
  const char* getClient() override { return client.c_str(); }
  int writeHeaders(int status, int entityType, int entityArgument, int optionCount,
                   const WSQL_HeaderOption* options) override {
    Headers h{status, entityType, entityArgument, {}, {}};
    for (int i = 0; i < optionCount; ++i) {
      h.options.push_back(options[i]);
      // Values are copied by their length, so they need no terminator and can be compared as
      // strings.
      h.optionValues.emplace_back(options[i].value, options[i].length);
    }
    headers.push_back(h);
    // Setting headerStatus lets a test make header writes fail.
    return headerStatus;
  }
  int writeClient(const char* text, int* length) override {
    body.append(text, *length);
    return writeStatus;
  }
  // The entity goes out in a malloc block with its terminator, owned by the caller; 7 comes back
  // when malloc fails, with *length left unset.
  int readClient(char** text, int* length) override {
    *text = static_cast<char*>(malloc(entity.size() + 1));
    if (*text == nullptr) return 7;
    memcpy(*text, entity.c_str(), entity.size() + 1);
    *length = static_cast<int>(entity.size());
    return 0;
  }
  int writeClientUTF8(const char* text, int* length) override {
    // Both buffers get the text: body keeps the order of all writes, and utf8Body holds only the
    // UTF-8 ones.
    body.append(text, *length);
    utf8Body.append(text, *length);
    return writeStatus;
  }

 private:
  std::vector<char> _query;
};
