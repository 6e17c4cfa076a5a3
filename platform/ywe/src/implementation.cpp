// What the HTTP entity library reports about itself.
#include <cstdlib>
#include <cstring>

#include "ywe1.h"

namespace {

constexpr uint32_t kDefaultPort = 1920;

// The port YWE_HTTP_PORT names, as the listening socket will read it.
uint32_t configuredPort() {
  // Parsed from the environment on each call; trailing text or a value outside 0 to 65535 gives
  // 1920.
  const char* text = getenv("YWE_HTTP_PORT");
  if (text == nullptr || *text == '\0') return kDefaultPort;
  char* end = nullptr;
  long port = strtol(text, &end, 10);
  return (end != nullptr && *end == '\0' && port >= 0 && port <= 65535)
             ? static_cast<uint32_t>(port)
             : kDefaultPort;
}

}  // namespace

int YWE1_QueryImplementation(uint32_t size, YWE1_Implementation* info) {
  if (info == nullptr || size < sizeof *info) return static_cast<int>(YWE1_ERR_ARGUMENT);
  // Cleared first, so the strncpy calls, bounded one byte short of each buffer, leave terminated
  // strings.
  memset(info, 0, sizeof *info);
  info->size = sizeof *info;
  strncpy(info->driver, "YWE1 HTTP entity, HTTP/1.1 on libmicrohttpd and libcurl",
          sizeof info->driver - 1);
  strncpy(info->update, "1.0", sizeof info->update - 1);
  info->major = 1;
  info->minor = 0;
  int open = YWE1_ListenPort();
  // The port actually bound wins while listening; otherwise the configured one is reported, 0
  // included.
  info->httpEndpoint = open > 0 ? static_cast<uint32_t>(open) : configuredPort();
  info->httpsEndpoint = 0;
  return 0;
}
