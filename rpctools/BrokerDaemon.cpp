#include "BrokerDaemon.h"

#include "qkv1.h"
#include "qtr1.h"
#include "yrp.h"

QTR1_UNIT("yrplbd", "01.05");

int runBrokerDaemon(int argc, char** argv, const BrokerDaemonKind& kind) {
  int mainResult = QKV1_Main(&argc, &argv, kind.name);
  QTR1_FUNCTION("runBrokerDaemon");
  YRPL0_ProcessArgs(argc, argv, kind.banner);
  uint32_t count = YRPL1_MAX_ENDPOINTS;
  uint32_t lengths[YRPL1_MAX_ENDPOINTS];
  static socket__addr_t addrs[YRPL1_MAX_ENDPOINTS];
  status__t st = YRPL1_CreateBrokers(kind.brokerKind, &count, lengths, addrs);
  if (st != 0) {
    // A broker that is not running is a failure, whatever start-up returned.
    YRPM1_WriteMessage(7, st);
    QTR1_RETURN(1);
  }
  for (uint32_t i = 0; i < count; ++i) {
    char name[100] = {};
    uint32_t nameLength = sizeof(name);
    uint32_t port = 0;
    status__t ignored = 0;  // message 0 shows whatever the conversion left
    socket__to_numeric_name(&addrs[i], lengths[i], name, &nameLength, &port, &ignored);
    YRPM1_WriteMessage(0, static_cast<int>(nameLength), name, static_cast<unsigned>(port));
  }
  rpc__allow_remote_shutdown(255, nullptr, &st);
  YRPM1_WriteMessage(kind.readyMessage);
  // Ends after a remote shutdown (0) or a signal (received signal): both
  // are orderly stops.
  rpc__listen(1, &st);
  QTR1_RETURN(kind.exitWithMainResult ? mainResult : 0);
}
