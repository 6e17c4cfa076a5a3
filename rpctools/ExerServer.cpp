/*
 * Turns the interface's unregistration status into the process exit value.
 */
#include "ExerServer.h"

int exerServerExitCode(status__t unregisterStatus) {
  if (unregisterStatus == 0) return 0;
  int low = static_cast<int>(unregisterStatus & 0xffu);
  return low == 0 ? 1 : low;
}
