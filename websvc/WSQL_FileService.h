// Static files of the web-service directory, and the output file of the
// export request.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "WSQL_HttpRequest.h"
#include "WSQL_Hub.h"

// The HTTP-entity media code of a file name by the text after its first
// ".": 6 htm/html, 2 txt/kpl, 17 xml/xsl/xul/wsdl, 16 css, 60 pdf, 44 any
// other; 2 without a ".".
int WSQL_MediaType(const char* name);

// Serves the file the path info names (below the hub's service name) from
// the web-service directory, or the not-found page. A file is served only
// when others could reach it on disk: it readable by others, and every
// folder from the web-service directory down to it readable and searchable
// by others; any other is answered as missing, except the hub list under
// its default name, which is served whatever its mode. No link is followed
// below the web-service directory: a name that reaches one is illegal.
// Always 0.
int serveFile(WSQL_HttpRequest* request, WSQL_Hub* hub);

// The mode of an export file: it holds what the hub answered a caller with
// credentials, so only its owner reads it, and the static file server,
// which serves only files others may read, never hands it out.
enum : unsigned { WSQL_EXPORT_MODE = 0600 };

// A file to read, or a file to write that replaces the one of its name only
// once it is whole: the bytes go to a new temporary beside it, and close
// syncs it and renames it over the name. Until then, and whenever a write,
// the sync or the rename fails, the earlier file stays as it was.
class WSQL_File {
 public:
  enum : int { READ = 1, WRITE = 2 };
  WSQL_File(const char* name, int mode);
  // A file written but not closed is discarded (its temporary removed).
  virtual ~WSQL_File();
  WSQL_File(const WSQL_File&) = delete;
  WSQL_File& operator=(const WSQL_File&) = delete;

  // 0, 5 when the file cannot be opened (recorded on `response` as a client
  // error), 6 for a bad mode. A name that is a link or not a regular file is
  // refused for writing. A written file gets WSQL_EXPORT_MODE.
  int open(WSQL_HttpRequest* response);
  // 0, or 8 after a short write (recorded on `response` as a server error).
  int write(const void* data, uint32_t length, WSQL_HttpRequest* response);
  // Written: the file replaces the one of its name, 0; 8 when it could not
  // be made whole (recorded on `response` as a server error) or a write had
  // failed, and the earlier file stays. Read, or nothing open: 0.
  int close(WSQL_HttpRequest* response = nullptr);
  uint32_t getBytesWritten() const { return bytesWritten; }
  const char* getFileName() const { return fileName; }

 private:
  void discard();

  int mode;
  uint32_t bytesWritten = 0;
  bool failed = false;  // a write failed: close discards
  char* fileName;
  char fullPath[260];
  FILE* file = nullptr;
  std::string temporary;  // the written file until close renames it
};
