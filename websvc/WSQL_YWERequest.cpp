/*
 * Adapts the HTTP entity library's per-request context to the WSQL_HttpRequest interface. Header
 * reads go through getHeaderValue, which turns a missing value into "" and masks passwords in the
 * traced query. The request entity is opened on the first readClient and read whole into a
 * malloc'd buffer; the answer goes out through writeHeaders, then writeClient or sendFile.
 * Activity option bits are read, or'ed and written back rather than overwritten.
 */
#include "WSQL_YWERequest.h"

#include <errno.h>
#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "qtr1.h"

QTR1_UNIT("websvc", "06.10");

namespace {

// Activity option bits: 1 the entity is read, 2 the answer is complete.
const uint32_t kEntityRead = 1;
const uint32_t kAnswerWhole = 2;

}  // namespace

WSQL_YWERequest::WSQL_YWERequest(YWE1_Request* context) : _context(context) { newBuffer(0); }

WSQL_YWERequest::~WSQL_YWERequest() = default;

const char* WSQL_YWERequest::getHeaderValue(int id) {
  QTR1_FUNCTION("getHeaderValue");
  const char* value = YWE1_HeaderValue(_context, id);
  if (value == nullptr) value = "";
  // The masked copy is built only for detail tracing; the caller always gets the unmasked header.
  if (qtr1_mask & QTR1_DETAIL) {
    // The query may carry a password.
    std::string shown = id == YWE1_HEADER_QUERY ? WSQL_MaskPasswords(value) : std::string(value);
    QTR1_Printf(&qtr1_entry, "Header is <%s>", shown.c_str());
  }
  return value;
}

const char* WSQL_YWERequest::getMethod() { return getHeaderValue(YWE1_HEADER_METHOD); }

char* WSQL_YWERequest::getQueryString() {
  if (!_queryCopied) {
    const char* value = getHeaderValue(YWE1_HEADER_QUERY);
    // The copy includes the terminator and is made once, so callers may split it in place without
    // writing to the text getHeaderValue returned; later calls return the same, possibly already
    // split, buffer.
    _query.assign(value, value + strlen(value) + 1);
    _queryCopied = true;
  }
  return _query.data();
}

const char* WSQL_YWERequest::getPathInfo() { return getHeaderValue(YWE1_HEADER_PATH); }
// Path info and translated path read the same header identifier.
const char* WSQL_YWERequest::getPathTranslated() { return getHeaderValue(YWE1_HEADER_PATH); }
const char* WSQL_YWERequest::getClient() { return getHeaderValue(YWE1_HEADER_CLIENT); }

int WSQL_YWERequest::writeHeaders(int status, int entityType, int entityArgument, int optionCount,
                                  const WSQL_HeaderOption* options) {
  // Options are converted into the library's layout; the status of the response call is ignored
  // and only entity creation's result is returned.
  std::vector<YWE1_Option> converted;
  for (int i = 0; i < optionCount; ++i) converted.push_back({options[i].id, options[i].value, options[i].length});
  (void)YWE1_Response(_context, static_cast<uint32_t>(status), optionCount, converted.data());
  // For GET the answer-complete bit is added only when the current options could be read, keeping
  // the other bits.
  if (strcmp(getMethod(), "GET") == 0) {
    uint32_t word = 0;
    if (YWE1_ActivityOptions(_context, YWE1_ACTIVITY_OPTIONS, nullptr, &word) == 0) {
      word |= kAnswerWhole;
      (void)YWE1_ActivityOptions(_context, YWE1_ACTIVITY_OPTIONS, &word, nullptr);
    }
  }
  return YWE1_CreateEntity(_context, entityType, static_cast<uint32_t>(entityArgument));
}

int WSQL_YWERequest::writeClient(const char* text, int* length) {
  QTR1_FUNCTION("writeClient");
  // A null, zero or negative length sends nothing (wanted 0); the trace counts the bytes as
  // written only when rc is 0.
  uint32_t wanted = length != nullptr && *length > 0 ? static_cast<uint32_t>(*length) : 0;
  int rc = YWE1_Put(_context, text, wanted);
  QTR1_TRACE_IF(QTR1_DETAIL, "Wrote %u of %u to client, status = %u", rc == 0 ? wanted : 0, wanted,
                static_cast<unsigned>(rc));
  return rc;
}

bool WSQL_YWERequest::sendFile(FILE* file, long size) {
  QTR1_FUNCTION("sendFile");
  if (file == nullptr || size < 0) return false;
  // A close-on-exec duplicate is handed over so the caller's FILE keeps its own descriptor and can
  // still be closed by the caller.
  int fd = fcntl(fileno(file), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to hand the file over, errno=%d", errno);
    return false;
  }
  // The library owns fd from here, also when it refuses it.
  int rc = YWE1_PutFile(_context, fd, 0, static_cast<uint64_t>(size));
  QTR1_TRACE_IF(QTR1_DETAIL, "Sending %ld bytes from the file, status = %u", size, static_cast<unsigned>(rc));
  return rc == 0;
}

int WSQL_YWERequest::writeClientUTF8(const char* text, int* length) { return writeClient(text, length); }

int WSQL_YWERequest::readClient(char** text, int* length) {
  QTR1_FUNCTION("readClient");
  *text = nullptr;
  // The entity is opened once per object; later calls skip the open and reuse _length.
  if (_entity == 0) {
    uint32_t word = 0;
    (void)YWE1_ActivityOptions(_context, YWE1_ACTIVITY_OPTIONS, nullptr, &word);
    // Both bits are set before the open, merged with whatever options were read.
    word |= kEntityRead | kAnswerWhole;
    (void)YWE1_ActivityOptions(_context, YWE1_ACTIVITY_OPTIONS, &word, nullptr);
    int rc = YWE1_OpenEntity(_context, &_entity, &_length);
    if (rc != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Unable to open entity, rc=%x", static_cast<unsigned>(rc));
      QTR1_RETURN(rc);
    }
  }
  if (_length == 0) {
    if (length != nullptr) *length = 0;
    QTR1_RETURN(0);
  }
  // One byte extra for the terminator: an entity of 1000 bytes allocates 1001.
  char* buffer = static_cast<char*>(malloc(static_cast<size_t>(_length) + 1));
  if (buffer == nullptr) QTR1_RETURN(7);
  uint32_t got = 0;
  // Reading stops at _length bytes, a failed call or an empty read; a short read is not an error,
  // so 600 of 1000 bytes returns 0 with length 600.
  while (got < _length) {
    uint32_t n = _length - got;
    int rc = YWE1_Get(_context, buffer + got, &n);
    if (rc != 0 || n == 0) break;
    got += n;
  }
  buffer[got] = '\0';
  *text = buffer;
  if (length != nullptr) *length = static_cast<int>(got);
  QTR1_RETURN(0);
}

void WSQL_YWERequest::dump() {
  QTR1_FUNCTION("dump");
  // Nothing is queried unless hex-dump tracing is on.
  if (!(qtr1_mask & QTR1_HEXDUMP)) return;
  YWE1_RequestInfo info{};
  (void)YWE1_QueryRequest(_context, &info);
  // getQueryString makes the query copy here if no one has yet.
  std::string query = WSQL_MaskPasswords(getQueryString());
  QTR1_Printf(&qtr1_entry, "Request version = %0x", info.version);
  QTR1_Printf(&qtr1_entry, "Request code = %x", info.code);
  QTR1_Printf(&qtr1_entry, "Request Method = %s", getMethod());
  QTR1_Printf(&qtr1_entry, "Query String = %s", query.c_str());
  QTR1_Printf(&qtr1_entry, "Path Info = %s", getPathInfo());
  QTR1_Printf(&qtr1_entry, "Path Translated = %s", getPathTranslated());
  QTR1_Printf(&qtr1_entry, "Entity Type = %u", info.entityType);
  QTR1_Printf(&qtr1_entry, "Request Client = %s", getClient());
  if (info.path != nullptr && info.pathLength > 0) QTR1_Printf(&qtr1_entry, "Path = %.*s", info.pathLength, info.path);
}
