// The HTTP request of the web service over the HTTP entity library: one
// object per call of the library's call-back, on that call's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "WSQL_HttpRequest.h"
#include "ywe1.h"

class WSQL_YWERequest : public WSQL_HttpRequest {
 public:
  // `context` must outlive the object (the call-back's request).
  explicit WSQL_YWERequest(YWE1_Request* context);
  ~WSQL_YWERequest() override;

  const char* getMethod() override;
  char* getQueryString() override;
  const char* getPathInfo() override;
  const char* getPathTranslated() override;
  const char* getClient() override;
  int writeHeaders(int status, int entityType, int entityArgument, int optionCount,
                   const WSQL_HeaderOption* options) override;
  int writeClient(const char* text, int* length) override;
  // Hands a copy of the file's descriptor to the library, which sends it
  // from the file.
  bool sendFile(FILE* file, long size) override;
  int readClient(char** text, int* length) override;
  int writeClientUTF8(const char* text, int* length) override;
  void dump() override;

  // The request's value of a header identifier, or "" (never null).
  const char* getHeaderValue(int id);

 private:
  YWE1_Request* _context;
  uint32_t _entity = 0;  // 0 until the entity is open
  uint32_t _length = 0;
  // The query string, copied so that it can be split in place.
  std::vector<char> _query;
  bool _queryCopied = false;
};
