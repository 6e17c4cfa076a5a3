// The location broker daemons' one template: yrpllbd and yrpglbd differ only
// in the values of a BrokerDaemonKind.
#pragma once

#include <cstdint>

struct BrokerDaemonKind {
  const char* name;         // given to QKV1_Main
  const char* banner;       // printed for -version
  uint32_t brokerKind;      // YRPL1_LOCAL or YRPL1_GLOBAL
  int readyMessage;         // YRPM1_WriteMessage number once listening
  bool exitWithMainResult;  // true: exit with QKV1_Main's result, else 0
};

// Starts the broker, reports its endpoints and listens until a remote
// shutdown or SIGINT/SIGTERM. Returns the exit status: 1 when the broker
// cannot be created.
int runBrokerDaemon(int argc, char** argv, const BrokerDaemonKind& kind);
