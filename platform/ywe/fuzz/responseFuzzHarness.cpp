// An HTTP response as the client of the HTTP entity library reads it (the
// fetches of ywe1): a loopback server in this process reads the request and
// answers with the input, then closes. What must hold: the result is 0, an
// HTTP error of 400 to 599 or a transfer failure; the headers handed out
// have names without ':', blanks or line ends and values without line ends;
// the entity reads to its end and is no longer than the bytes sent.
#include <stdlib.h>

#include <cstring>
#include <string>

#include "fuzzPeer.h"
#include "fuzzTarget.h"
#include "qtr1.h"
#include "ywe1_client.h"

const size_t kFuzzMaxInput = 65536;
const char kFuzzTargetName[] = "http_response";

namespace {

bool knownResult(int rc) {
  if (rc == 0) return true;
  uint32_t u = static_cast<uint32_t>(rc);
  if (u >= YWE1_HTTP_ERROR + 400 && u <= YWE1_HTTP_ERROR + 599) return true;
  return u >= YWE1_ERR_CONNECT && u <= YWE1_ERR_TRANSFER;
}

}  // namespace

bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure) {
  static FuzzPeer* peer = [] {
    if (getenv("QTR1_TRACE") == nullptr) {
      setenv("QTR1_TRACE", "0", 1);
      QTR1_Reload();
    }
    return new FuzzPeer;
  }();
  if (peer->port() == 0) {
    *failure = "no listener";
    return false;
  }
  const std::string response(reinterpret_cast<const char*>(data), size);
  peer->serve([&response](int fd) {
    std::string request;
    if (FuzzPeer::readUntil(fd, &request, "\r\n\r\n")) FuzzPeer::sendAll(fd, response);
  });
  YWE1_Client* client = nullptr;
  bool held = true;
  if (YWE1_NewClient(&client, YWE1_CLIENT_HTTP, 0, 0) != 0) {
    *failure = "no client";
    peer->join();
    return false;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(peer->port()) + "/soap/page.htm?a=1";
  YWE1_Activity* activity = nullptr;
  if (YWE1_NewActivity(client, &activity, url.c_str(), static_cast<uint32_t>(url.size()),
                       YWE1_METHOD_GET, 0, 0) != 0) {
    *failure = "no activity";
    held = false;
  } else {
    const YWE1_Header* header = nullptr;
    int rc = YWE1_RequestActivity(activity, &header);
    if (!knownResult(rc)) {
      *failure = "an unknown result " + std::to_string(rc);
      held = false;
    }
    int count = 0;
    while (held && header != nullptr && count++ < 10000) {
      YWE1_HeaderDesc desc;
      if (YWE1_QueryHeader(sizeof desc, &desc, header) != 0) {
        *failure = "a header that cannot be queried";
        held = false;
        break;
      }
      std::string name(desc.name, desc.nameLength), value(desc.value, desc.valueLength);
      if (name.empty() || name.find_first_of(": \t\r\n") != std::string::npos) {
        *failure = "a header name \"" + name + "\"";
        held = false;
      } else if (value.find_first_of("\r\n") != std::string::npos) {
        *failure = "a header value with a line end: " + value;
        held = false;
      }
      header = desc.next;
    }
    if (held && (rc == 0 || static_cast<uint32_t>(rc) >= YWE1_HTTP_ERROR)) {
      uint32_t type = 0, length = 0;
      YWE1_OpenEntity(activity, &type, &length);
      size_t total = 0;
      char buffer[4096];
      for (int rounds = 0; rounds < 100000; ++rounds) {
        uint32_t n = sizeof buffer;
        int g = YWE1_Get(activity, buffer, &n);
        if (g == static_cast<int>(YWE1_END_OF_ENTITY)) {
          if (n != 0) {
            *failure = "the end of the entity with bytes";
            held = false;
          }
          break;
        }
        if (g != 0 || n == 0 || n > sizeof buffer) {
          *failure = "YWE1_Get gave " + std::to_string(g) + " with " + std::to_string(n) + " bytes";
          held = false;
          break;
        }
        total += n;
      }
      if (held && total > response.size()) {
        *failure = "an entity of " + std::to_string(total) + " bytes from " + std::to_string(response.size());
        held = false;
      }
    }
    YWE1_DeleteActivity(activity);
  }
  YWE1_DeleteClient(client);
  peer->join();
  return held;
}
