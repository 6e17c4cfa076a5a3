// The endpoint record behind YEQ1_Endpoint.
#pragma once

#include <netinet/in.h>

#include "yeq1.h"

struct YEQ1_EndpointRecord {
  int fd = -1;
  // A called endpoint owns its socket; a listen event's shares its binding's.
  bool owned = false;
  sockaddr_in peer{};  // where YEQ1_Send goes
};
