// Static files of the web-service directory, and the output file of the
// export request.
#pragma once

#include <cstdint>
#include <cstdio>

#include "WSQL_HttpRequest.h"
#include "WSQL_Hub.h"

// The HTTP-entity media code of a file name by the text after its first
// ".": 6 htm/html, 2 txt/kpl, 17 xml/xsl/xul/wsdl, 16 css, 60 pdf, 44 any
// other; 2 without a ".".
int WSQL_MediaType(const char* name);

// Serves the file the path info names (below the hub's service name) from
// the web-service directory, or the not-found page. Always 0.
int serveFile(WSQL_HttpRequest* request, WSQL_Hub* hub);

class WSQL_File {
 public:
  enum : int { READ = 1, WRITE = 2 };
  WSQL_File(const char* name, int mode);
  virtual ~WSQL_File();
  WSQL_File(const WSQL_File&) = delete;
  WSQL_File& operator=(const WSQL_File&) = delete;

  // 0, 5 when the file cannot be opened (recorded on `response` as a client
  // error), 6 for a bad mode.
  int open(WSQL_HttpRequest* response);
  // 0, or 8 after a short write (recorded on `response` as a server error).
  int write(const void* data, uint32_t length, WSQL_HttpRequest* response);
  void close();
  uint32_t getBytesWritten() const { return bytesWritten; }
  const char* getFileName() const { return fileName; }

 private:
  int mode;
  uint32_t bytesWritten = 0;
  char* fileName;
  char fullPath[260];
  FILE* file = nullptr;
};
