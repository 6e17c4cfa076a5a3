// yrpglbd: the global location broker daemon.
#include "BrokerDaemon.h"
#include "yrp.h"

int main(int argc, char** argv) {
  const BrokerDaemonKind kind{"yrpglbd", "nrglbd/nck version 1.5.1", YRPL1_GLOBAL, 2, false};
  return runBrokerDaemon(argc, argv, kind);
}
