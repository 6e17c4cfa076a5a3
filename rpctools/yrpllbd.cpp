// yrpllbd: the local location broker daemon.
#include "BrokerDaemon.h"
#include "yrp.h"

int main(int argc, char** argv) {
  const BrokerDaemonKind kind{"yrpllbd", "llbd/nck version 1.5.1", YRPL1_LOCAL, 1, true};
  return runBrokerDaemon(argc, argv, kind);
}
