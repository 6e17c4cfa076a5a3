// A caller that never listens, for the call-back tests: calls operation
// kCallbackOp of the echo interface at "family:host[port]" with a delay, and
// is killed by the test while the server's manager waits.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "echo_interface.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: yrp_test_caller family:host[port] delay-ms\n");
    return 2;
  }
  socket__addr_t addr;
  uint32_t length = 0;
  status__t st = 0;
  socket__from_name(0, argv[1], static_cast<uint32_t>(strlen(argv[1])), 0, &addr, &length, &st);
  if (st != 0) return 3;
  handle_t h = rpc__bind(&uuid__nil, &addr, length, &st);
  if (st != 0) return 4;
  uint32_t delay = static_cast<uint32_t>(atoi(argv[2]));
  printf("READY\n");
  fflush(stdout);
  try {
    QXE1_Frame frame;
    echoCall(h, kCallbackOp, &delay, 4);
  } catch (const QXE1_Exception&) {
    return 5;
  }
  return 0;
}
