/*
 * Holds one HTTP request's parsed query pairs, its buffered response text, its queued XML header
 * lines and its first recorded error, and writes them to the client. parseQueryString splits the
 * query string in place into the pointers that lookup and the form handlers read. Text goes out
 * either at once through writeClient, or appended to a TextBuffer and sent by flush or flushUTF8.
 * WriteSoapResponse wraps the buffered body in a SOAP success envelope, or writes a fault from the
 * recorded error instead.
 */
#include "WSQL_HttpRequest.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "qtr1.h"
#include "textUtils.h"

QTR1_UNIT("websvc", "06.10");

using websvc::LinkedList;
using websvc::LinkedListIter;

namespace {

// These open every successful SOAP response; kSuccessEnd closes both elements.
const char kEnvelopeStart[] =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"  "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"> <SOAP-ENV:Body>";
const char kSuccessStart[] =
    "<SOAP-CHK:Success xmlns:SOAP-CHK = \"urn:brenwick-soap:success\" "
    "xmlns=\"urn:brenwick-soap:attributes\">";
const char kSuccessEnd[] = "</SOAP-CHK:Success></SOAP-ENV:Body></SOAP-ENV:Envelope>";
const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

const WSQL_HeaderOption kCacheOption = {WSQL_HEADER_CACHE_CONTROL, "cache", 5};

// Password values never reach the trace.
const char kMaskedValue[] = "xxxxxxx";

// Returns 0 to 15 for a hex digit in either case, or -1 for anything else, including the
// terminator.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The query text with the value of every "password" pair masked.
std::string maskedQuery(const char* query) {
  std::string out;
  // Pairs are the pieces between '&'; a pair is masked only when the text before its '=' is
  // "password" in any case. "userid=ab&Password=s3" becomes "userid=ab&Password=xxxxxxx", and the
  // fixed mask hides the value's length.
  const char* pair = query;
  while (pair != nullptr) {
    const char* amp = strchr(pair, '&');
    std::string field = amp != nullptr ? std::string(pair, amp - pair) : std::string(pair);
    size_t eq = field.find('=');
    if (eq != std::string::npos && strcasecmp(field.substr(0, eq).c_str(), "password") == 0)
      field = field.substr(0, eq + 1) + kMaskedValue;
    out += field;
    if (amp != nullptr) out += '&';
    pair = amp != nullptr ? amp + 1 : nullptr;
  }
  return out;
}

}  // namespace

std::string WSQL_MaskPasswords(const char* query) { return query != nullptr ? maskedQuery(query) : ""; }

void WSQL_DecodeFormValue(char* text) {
  char* out = text;
  // Decoding works in place: each step writes one byte for one or three read, so out never passes
  // in.
  for (const char* in = text; *in != '\0'; ++in) {
    int hi, lo;
    // hexDigit rejects the terminator, so in[2] is read only when in[1] is a hex digit, and a "%2"
    // at the end is copied as is. "a+b%2Fc" becomes "a b/c", and "%00" yields a zero byte that
    // ends the value.
    if (in[0] == '%' && (hi = hexDigit(in[1])) >= 0 && (lo = hexDigit(in[2])) >= 0) {
      *out++ = static_cast<char>(hi * 16 + lo);
      in += 2;
    } else if (*in == '+') {
      *out++ = ' ';
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
}

int WSQL_SplitFormFields(char* text, WSQL_QueryPair* pairs, int maximum) {
  int count = 0;
  // The text is cut in place, and only values are decoded. "a=1&&b" gives three pairs (a/1, an
  // empty name, and b with an empty value), while "a=1&" gives one; text past `maximum` pairs is
  // left unsplit.
  while (count < maximum && text != nullptr && *text != '\0') {
    char* name = text;
    char* amp = strchr(text, '&');
    if (amp != nullptr) {
      *amp = '\0';
      text = amp + 1;
    } else {
      text = nullptr;
    }
    char* eq = strchr(name, '=');
    char* value;
    if (eq != nullptr) {
      *eq = '\0';
      value = eq + 1;
      WSQL_DecodeFormValue(value);
    } else {
      value = name + strlen(name);  // empty
    }
    pairs[count].name = name;
    pairs[count].value = value;
    ++count;
  }
  return count;
}

WSQL_HttpRequest::WSQL_HttpRequest() = default;

WSQL_HttpRequest::~WSQL_HttpRequest() {
  delete _response;
  // Queued header lines are heap copies owned by the request and released with free.
  if (_headerLines != nullptr) {
    while (_headerLines->NumEntries() != 0) free(_headerLines->RemoveFirst());
    delete _headerLines;
  }
  free(_faultString);
  free(_faultDetail);
}

int WSQL_HttpRequest::sendText(const char* text) {
  int length = static_cast<int>(strlen(text));
  return writeClient(text, &length);
}

int WSQL_HttpRequest::flush() {
  if (_response == nullptr) return 1;
  int length = _response->getLength();
  // The buffer is cleared whether or not the write succeeded.
  int rc = writeClient(_response->getData(), &length);
  _response->clear();
  return rc;
}

bool WSQL_HttpRequest::sendFile(FILE*, long) { return false; }

int WSQL_HttpRequest::flushUTF8() {
  if (_response == nullptr) return 1;
  int length = _response->getLength();
  int rc = writeClientUTF8(_response->getData(), &length);
  _response->clear();
  return rc;
}

void WSQL_HttpRequest::dump() {
  QTR1_FUNCTION("WSQL_HttpRequest::dump");
  if (!(qtr1_mask & QTR1_HEXDUMP)) return;
  const char* method = getMethod();
  const char* query = getQueryString();
  QTR1_Printf(&qtr1_entry, "Method=%s", method != nullptr ? method : "");
  QTR1_Printf(&qtr1_entry, "QueryString=%s", query != nullptr ? maskedQuery(query).c_str() : "");
}

int WSQL_HttpRequest::writeErrorPage(int code, const char* message, int status, int httpStatus) {
  static const char kPage[] =
      "<HTML><HEAD><TITLE>Request Failed</TITLE></HEAD><BODY><H2>Request Failed:</H2><TABLE>"
      "<TR><TH>Error Code</TH><TH>Status</TH><TH>Message</TH></TR><TD>%d</TD><TD>%d</TD><TD>%s</TD>"
      "</TABLE></BODY></HTML>";
  if (message == nullptr) message = "";
  // 240 bytes cover the template's 193 fixed characters, two numbers of up to 11 characters each
  // and the terminator.
  size_t size = strlen(message) + 240;
  char* page = static_cast<char*>(malloc(size));
  // Without memory, nothing is written and 7 is returned.
  if (page == nullptr) return 7;
  snprintf(page, size, kPage, code - 0x7C4C8000, status, message);
  writeHeaders(httpStatus, WSQL_ENTITY_HTML, 0, 0, nullptr);
  sendText(page);
  free(page);
  return 0;
}

int WSQL_HttpRequest::writeXMLHeader(int optionCount, const WSQL_HeaderOption* options) {
  int rc = writeHeaders(0, WSQL_ENTITY_XML, 0, optionCount, options);
  // The declaration goes before the queued lines, so stylesheet instructions follow it; the lines
  // stay queued after they are sent.
  sendText(kXmlDeclaration);
  if (_headerLines != nullptr) {
    LinkedListIter walk(_headerLines);
    while (auto* line = static_cast<const char*>(walk.Next())) sendText(line);
  }
  return rc;
}

void WSQL_HttpRequest::newBuffer(int size) {
  delete _response;
  // A failed allocation leaves _response null, which appendText, appendEscaped and flush answer
  // with 1.
  _response = new (std::nothrow) TextBuffer(size);
}

int WSQL_HttpRequest::appendText(const char* text) {
  if (_response == nullptr) return 1;
  if (text == nullptr) return 0;
  return _response->append(text, static_cast<int>(strlen(text)));
}

int WSQL_HttpRequest::appendValue(const char* text) { return appendText(text); }

int WSQL_HttpRequest::appendEscaped(const char* text) {
  if (_response == nullptr) return 1;
  if (text == nullptr) return 0;
  TextBuffer* b = _response;
  // A buffer left without room by a failed allocation gets room first.
  if (b->getData() == nullptr && b->grow(6) != 0) return 1;
  // Escaped text is written straight into the buffer's storage after its current length.
  char* out = b->getData() + b->getLength();
  for (const char* in = text; *in != '\0'; ++in) {
    // Room for the longest replacement, beside the terminator.
    if (b->getCapacity() - static_cast<uint32_t>(out - b->getData()) < 6) {
      *out = '\0';
      // The text so far is terminated, marked dirty and updated before growing. out is then
      // recomputed from getLength because grow may move the storage.
      b->setDirty();
      b->update();
      if (b->grow(0) != 0) return 1;
      out = b->getData() + b->getLength();
    }
    const char* replacement = nullptr;
    // "a<b" becomes "a&lt;b"; bytes other than these five are copied unchanged.
    switch (*in) {
      case '"': replacement = "&quot;"; break;
      case '&': replacement = "&amp;"; break;
      case '\'': replacement = "&apos;"; break;
      case '<': replacement = "&lt;"; break;
      case '>': replacement = "&gt;"; break;
      default: *out++ = *in; continue;
    }
    size_t n = strlen(replacement);
    memcpy(out, replacement, n);
    out += n;
  }
  *out = '\0';
  b->setDirty();
  b->update();
  return 0;
}

int WSQL_HttpRequest::appendEscapedValue(const char* text) { return appendEscaped(text); }

int WSQL_HttpRequest::parseQueryString() {
  char* query = getQueryString();
  // The raw query string is cut in place, so a second call sees only its first name.
  _queryCount = query != nullptr ? WSQL_SplitFormFields(query, _query, WSQL_MAX_QUERY_PAIRS) : 0;
  return _queryCount;
}

const char* WSQL_HttpRequest::lookup(const char* name) const {
  // The comparison is case-sensitive, and the first of duplicate names wins.
  for (int i = 0; i < _queryCount; ++i)
    if (strcmp(_query[i].name, name) == 0) return _query[i].value;
  return nullptr;
}

uint32_t WSQL_HttpRequest::setRequestError(int kind, const char* message, const char* detail,
                                           int32_t code) {
  QTR1_FUNCTION("WSQL_HttpRequest::setRequestError");
  // Only the first error is kept; a later one is only traced, and the existing client or server
  // flag is returned.
  if (hasError()) {
    QTR1_TRACE_IF(QTR1_FLOW, "later error not recorded: %s", message != nullptr ? message : "");
    return _errorFlags & (WSQL_CLIENT_FLAG | WSQL_SERVER_FLAG);
  }
  _faultString = dupText(message);
  _faultDetail = dupText(detail);
  _errorCode = code;
  _errorFlags = kind == static_cast<int>(WSQL_CLIENT_ERROR) ? WSQL_CLIENT_FLAG : WSQL_SERVER_FLAG;
  QTR1_TRACE_IF(QTR1_ERROR, "Error: %s", message != nullptr ? message : "");
  return _errorFlags;
}

void WSQL_HttpRequest::setNoMemory() {
  (void)setRequestError(WSQL_SERVER_ERROR, "Unable to obtain memory.", nullptr, 0);
}

int WSQL_HttpRequest::queueHeaderLine(char* text) {
  // The list is created on first use. On a nonzero return the caller still owns `text` and must
  // free it.
  if (_headerLines == nullptr) {
    _headerLines = new (std::nothrow) LinkedList(nullptr);
    if (_headerLines == nullptr) return 7;
  }
  return _headerLines->AppendEntry(text) == websvc::kListOk ? 0 : 7;
}

int WSQL_HttpRequest::addHeaderLine(const char* text) {
  char* copy = dupText(text);
  if (copy == nullptr) return 7;
  int rc = queueHeaderLine(copy);
  if (rc != 0) free(copy);
  return rc;
}

int WSQL_HttpRequest::addXSLReference(const char* href) {
  // The reference is the value of a quoted pseudo-attribute: it must not be
  // able to end it.
  std::string escaped;
  // Only &, < and " are escaped, since the value sits inside double quotes; an href of a"b is
  // written as a&quot;b.
  for (const char* p = href != nullptr ? href : ""; *p != '\0'; ++p) {
    switch (*p) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += *p;
    }
  }
  std::string line = "<?xml-stylesheet type=\"text/xsl\" href=\"" + escaped + "\" ?>\n";
  char* copy = dupText(line.c_str());
  // A failed copy returns 0, so the reference is dropped without error.
  if (copy == nullptr) return 0;
  int rc = queueHeaderLine(copy);
  if (rc != 0) free(copy);
  return rc;
}

int WSQL_HttpRequest::startSoapResponse() {
  writeXMLHeader(1, &kCacheOption);
  sendText((std::string(kEnvelopeStart) + kSuccessStart).c_str());
  return 0;
}

int WSQL_HttpRequest::finishSoapResponse() {
  sendText(kSuccessEnd);
  return 0;
}

int WSQL_HttpRequest::writeSoapErrorResponse() {
  // Both the faultcode and whether detail is sent follow the flag recorded by setRequestError.
  bool client = (_errorFlags & WSQL_CLIENT_FLAG) != 0;
  writeXMLHeader(1, &kCacheOption);
  sendText((std::string(kEnvelopeStart) + "<SOAP-ENV:Fault>").c_str());
  sendText(client ? "\n<faultcode>SOAP-ENV:Client</faultcode>"
                  : "\n<faultcode>SOAP-ENV:Server</faultcode>");
  sendText("\n<faultstring>");
  if (_faultString != nullptr) sendText(_faultString);
  sendText("</faultstring>");
  if (client && _faultDetail != nullptr) {
    sendText("\n<detail>");
    sendText(_faultDetail);
    sendText("</detail>\n");
  }
  sendText("</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>");
  return 0;
}

int WSQL_HttpRequest::WriteSoapResponse() {
  // A recorded error replaces any buffered body with a fault.
  if (hasError()) return writeSoapErrorResponse();
  int rc = startSoapResponse();
  if (rc != 0) return rc;
  // A failed UTF-8 flush gives 6, but the envelope is still closed.
  rc = flushUTF8() != 0 ? 6 : 0;
  int finished = finishSoapResponse();
  return rc != 0 ? rc : finished;
}
