// Address records and their texts.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <cstring>
#include <string>

#include "yeq_internal.h"
#include "qtr1.h"
#include "yeq1.h"

QTR1_UNIT("yeq", "01.00");

namespace yeq_internal {

// Accepts only a buffer of exactly sizeof(sockaddr_in) bytes whose family is AF_INET; the copy
// precedes the family check, so *out is written even when false comes back.
bool toSockaddr(const void* address, uint32_t length, sockaddr_in* out) {
  if (address == nullptr || length != sizeof(sockaddr_in)) return false;
  memcpy(out, address, sizeof *out);
  return out->sin_family == AF_INET;
}

// Needs room for a whole sockaddr_in; *length comes back as exactly that size.
bool fromSockaddr(const sockaddr_in& in, void* address, uint32_t* length) {
  if (address == nullptr || length == nullptr || *length < sizeof in) return false;
  memcpy(address, &in, sizeof in);
  *length = sizeof in;
  return true;
}

}  // namespace yeq_internal

namespace {

// Splits "host" or "host[port]"; false on a syntax fault. `port` keeps its
// value when the text names none.
bool splitText(const std::string& text, std::string* host, uint32_t* port, bool* hadPort) {
  size_t open = text.find('[');
  size_t close = text.find(']');
  *hadPort = false;
  if (open == std::string::npos) {
    if (close != std::string::npos) return false;
    *host = text;
  } else {
    // The ']' found first must end the text and only one '[' may appear, so "a]b[1]" and "h[1][2]"
    // fail.
    if (close != text.size() - 1 || close < open || text.find('[', open + 1) != std::string::npos)
      return false;
    std::string digits = text.substr(open + 1, close - open - 1);
    // At most five digits keeps value from overflowing before the 65535 check; "hub[1920]" gives
    // host "hub" and port 1920, while "hub[]" fails.
    if (digits.empty() || digits.size() > 5) return false;
    uint32_t value = 0;
    for (char c : digits) {
      if (!isdigit(static_cast<unsigned char>(c))) return false;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 65535) return false;
    *host = text.substr(0, open);
    *port = value;
    *hadPort = true;
  }
  // An empty host fails, so "[80]" is rejected although its port is valid.
  if (host->empty()) return false;
  for (char c : *host) {
    // The text is built with an explicit length and can hold nul bytes; those and any white space
    // reject the host.
    if (isspace(static_cast<unsigned char>(c)) || c == '\0') return false;
  }
  return true;
}

uint32_t giveText(const char* value, char* text, uint32_t* textLength) {
  size_t n = strlen(value);
  if (n + 1 > *textLength) return YEQ1_ERR_NO_ROOM;
  memcpy(text, value, n + 1);
  *textLength = static_cast<uint32_t>(n);
  return YEQ1_OK;
}

}  // namespace

uint32_t YEQ1_StringToAddress(uint32_t kind, const char* text, uint32_t textLength, uint32_t port,
                              void* address, uint32_t* addressLength) {
  QTR1_FUNCTION("YEQ1_StringToAddress");
  if (text == nullptr || address == nullptr || addressLength == nullptr ||
      (kind != YEQ1_KIND_NAME && kind != YEQ1_KIND_ENDPOINT))
    QTR1_RETURN(YEQ1_ERR_ARGUMENT);
  // port is the default for a text without brackets; it is checked here because splitText
  // overwrites it only when a port is named.
  if (port > 65535) QTR1_RETURN(YEQ1_ERR_SYNTAX);
  std::string host;
  bool hadPort = false;
  if (!splitText(std::string(text, textLength), &host, &port, &hadPort))
    QTR1_RETURN(YEQ1_ERR_SYNTAX);
  // An endpoint text must name its own port; a name-kind text may fall back on the argument.
  if (kind == YEQ1_KIND_ENDPOINT && !hadPort) QTR1_RETURN(YEQ1_ERR_SYNTAX);
  // Room is checked before any lookup, so no name is resolved for a result that cannot be stored.
  if (*addressLength < sizeof(sockaddr_in)) QTR1_RETURN(YEQ1_ERR_NO_ROOM);

  sockaddr_in in;
  memset(&in, 0, sizeof in);
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(port));
  // A dotted IPv4 text is taken as it stands; only otherwise is the name resolved, IPv4 only, and
  // the first address returned is used.
  if (inet_pton(AF_INET, host.c_str(), &in.sin_addr) != 1) {
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
      QTR1_TRACE_IF(QTR1_FLOW, "[%s] does not resolve: %s", host.c_str(), gai_strerror(rc));
      if (found != nullptr) freeaddrinfo(found);
      QTR1_RETURN(YEQ1_ERR_NOT_FOUND);
    }
    in.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  }
  // Its result is ignored because the room was checked above, so this copy cannot fail.
  yeq_internal::fromSockaddr(in, address, addressLength);
  QTR1_RETURN(YEQ1_OK);
}

uint32_t YEQ1_AddressToString(const void* address, uint32_t addressLength, char* text,
                              uint32_t* textLength, uint32_t* port) {
  sockaddr_in in;
  if (!yeq_internal::toSockaddr(address, addressLength, &in) || text == nullptr ||
      textLength == nullptr)
    return YEQ1_ERR_ARGUMENT;
  char numeric[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &in.sin_addr, numeric, sizeof numeric) == nullptr) return YEQ1_ERR_ARGUMENT;
  uint32_t rc = giveText(numeric, text, textLength);
  // The port is given back only together with the text.
  if (rc == YEQ1_OK && port != nullptr) *port = ntohs(in.sin_port);
  return rc;
}

uint32_t YEQ1_AddressToName(const void* address, uint32_t addressLength, char* text,
                            uint32_t* textLength, uint32_t* port) {
  QTR1_FUNCTION("YEQ1_AddressToName");
  sockaddr_in in;
  if (!yeq_internal::toSockaddr(address, addressLength, &in) || text == nullptr ||
      textLength == nullptr)
    QTR1_RETURN(YEQ1_ERR_ARGUMENT);
  char name[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name fail with YEQ1_ERR_NO_NAME instead of coming back
  // in numeric form.
  int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&in), sizeof in, name, sizeof name, nullptr,
                       0, NI_NAMEREQD);
  if (rc != 0) {
    QTR1_TRACE_IF(QTR1_FLOW, "no host name: %s", gai_strerror(rc));
    QTR1_RETURN(YEQ1_ERR_NO_NAME);
  }
  uint32_t out = giveText(name, text, textLength);
  if (out == YEQ1_OK && port != nullptr) *port = ntohs(in.sin_port);
  QTR1_RETURN(out);
}
