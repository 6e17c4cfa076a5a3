// The LPC transport: every operation only traces and transfers nothing. A
// server ipcLPC starts a server thread that ends at once without queuing
// anything, so a hub on it never becomes ready.
#pragma once

#include "DCHipc.h"

class ipcLPC : public DCHipc {
 public:
  // Not allowed: traces the error and starts with the error status at 1.
  ipcLPC();
  ipcLPC(short typeOfService, int ignored, int connectTo);
  ~ipcLPC() override;

  int ipcRead(char** buffer, int initialWaitSeconds) override;
  int ipcWrite(const char* message, int length, int connectedSock) override;
  void setClientAddr(const void* address, int addressLength) override;
  int IPCServer() override;
  int IPCClient(int ignored, int connectTo, short typeOfService) override;
  int allocateIPC() override;
  int releaseIPC() override;
  short getTimeout() override { return 30; }
};
