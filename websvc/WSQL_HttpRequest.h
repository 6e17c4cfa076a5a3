// The abstract HTTP request through which every handler of the web service
// reads its request and writes its answer: query parameters, the response
// buffer, XML escaping, lines that follow the XML declaration, the "Request
// Failed" page and the SOAP response writer with its one sticky error.
//
// One object per HTTP request, used by one thread; no locks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "WebLinkedList.h"
#include "TextBuffer.h"

// One response header option of the HTTP-entity library.
struct WSQL_HeaderOption {
  int id;
  const char* value;
  int length;
};

// Header identifiers and entity types of the HTTP-entity library.
enum : int {
  WSQL_HEADER_CACHE_CONTROL = 59,
  WSQL_ENTITY_HTML = 6,
  WSQL_ENTITY_XML = 17,
};

// Error kinds and the flags they set.
enum : uint32_t {
  WSQL_CLIENT_ERROR = 1,
  WSQL_SERVER_ERROR = 2,
  WSQL_CLIENT_FLAG = 0x80000000u,
  WSQL_SERVER_FLAG = 0x40000000u,
};

struct WSQL_QueryPair {
  char* name;
  char* value;
};

enum { WSQL_MAX_QUERY_PAIRS = 20 };

// Splits `text` in place at "&" into at most `maximum` pairs name=value
// (values form-decoded; a pair without "=" gets an empty value); returns the
// number of pairs.
int WSQL_SplitFormFields(char* text, WSQL_QueryPair* pairs, int maximum);
// The query text with the value of every "password" pair shown as x's.
std::string WSQL_MaskPasswords(const char* query);
// "%xx" becomes its byte and "+" a blank, in place.
void WSQL_DecodeFormValue(char* text);

class WSQL_HttpRequest {
 public:
  WSQL_HttpRequest();
  virtual ~WSQL_HttpRequest();
  WSQL_HttpRequest(const WSQL_HttpRequest&) = delete;
  WSQL_HttpRequest& operator=(const WSQL_HttpRequest&) = delete;

  virtual const char* getMethod() = 0;
  // Mutable: parseQueryString splits it in place.
  virtual char* getQueryString() = 0;
  virtual const char* getPathInfo() = 0;
  virtual const char* getPathTranslated() = 0;
  virtual const char* getClient() = 0;
  // Starts the response; the library's status.
  virtual int writeHeaders(int status, int entityType, int entityArgument, int optionCount,
                           const WSQL_HeaderOption* options) = 0;
  // Sends the buffer and empties it: 1 without a buffer, else the write status.
  virtual int flush();
  virtual int writeClient(const char* text, int* length) = 0;
  // Ends the answer with the first `size` bytes of `file` (open for reading,
  // not yet read), sent from the file rather than through the buffer; the
  // file stays the caller's. False when this request cannot, and the caller
  // sends the bytes with writeClient.
  virtual bool sendFile(FILE* file, long size);
  // The whole request entity as a new terminated text (free with free()).
  virtual int readClient(char** text, int* length) = 0;
  virtual int writeClientUTF8(const char* text, int* length) = 0;
  virtual int flushUTF8();
  // Traces the method and the query string (password values as x's).
  virtual void dump();
  // The "Request Failed" page; `httpStatus` is the HTTP-entity status of
  // the answer (0: success).
  virtual int writeErrorPage(int code, const char* message, int status, int httpStatus = 0);
  virtual int writeXMLHeader(int optionCount, const WSQL_HeaderOption* options);
  virtual void newBuffer(int size);
  virtual int appendText(const char* text);
  virtual int appendValue(const char* text);
  virtual int appendEscaped(const char* text);
  virtual int appendEscapedValue(const char* text);

  int parseQueryString();
  WSQL_QueryPair* getQueryPairs() { return _query; }
  int getQueryCount() const { return _queryCount; }
  // The value of the first pair named exactly `name`, or null.
  const char* lookup(const char* name) const;

  int hasError() const { return (_errorFlags & (WSQL_CLIENT_FLAG | WSQL_SERVER_FLAG)) != 0; }
  // Records the first error only (kind 1 client, else server); returns the
  // error flags then in force.
  uint32_t setRequestError(int kind, const char* message, const char* detail, int32_t code);
  void setNoMemory();
  uint32_t getErrorFlags() const { return _errorFlags; }
  const char* getFaultString() const { return _faultString; }
  const char* getFaultDetail() const { return _faultDetail; }
  int32_t getErrorCode() const { return _errorCode; }

  // Queues a line sent right after the XML declaration; the request takes
  // the text (heap, free()): 0, or 7.
  int queueHeaderLine(char* text);
  int addHeaderLine(const char* text);
  // Queues a style-sheet reference; "&", "<" and '"' in `href` are escaped.
  int addXSLReference(const char* href);

  // The whole SOAP answer: the body in the success envelope, or the first
  // recorded error as a fault.
  int WriteSoapResponse();
  int startSoapResponse();
  int finishSoapResponse();
  int writeSoapErrorResponse();

  TextBuffer* getResponse() { return _response; }

 protected:
  int sendText(const char* text);

  TextBuffer* _response = nullptr;

 private:
  WSQL_QueryPair _query[WSQL_MAX_QUERY_PAIRS] = {};
  websvc::LinkedList* _headerLines = nullptr;
  int32_t _queryCount = 0;
  uint32_t _errorFlags = 0;
  char* _faultString = nullptr;
  char* _faultDetail = nullptr;
  int32_t _errorCode = 0;
};
