/*
 * Each ipcLPC operation defined here traces its entry and returns 0 or nothing, moving no bytes.
 * The constructor with arguments passes them to the base class's startup, and the destructor calls
 * stopServerThread.
 */
#include "ipcLPC.h"

#include "qtr1.h"

QTR1_UNIT("dchub", "06.10");

ipcLPC::ipcLPC() = default;

ipcLPC::ipcLPC(short typeOfService, int ignored, int connectTo) : DCHipc(typeOfService) {
  startup(ignored, connectTo);
}

ipcLPC::~ipcLPC() { stopServerThread(); }

// Leaves *buffer as it was.
int ipcLPC::ipcRead(char**, int) {
  QTR1_FUNCTION("ipcLPC::ipcRead");
  QTR1_RETURN(0);
}

int ipcLPC::ipcWrite(const char*, int, int) {
  QTR1_FUNCTION("ipcLPC::ipcWrite");
  QTR1_RETURN(0);
}

void ipcLPC::setClientAddr(const void*, int) {
  QTR1_FUNCTION("ipcLPC::setClientAddr");
  QTR1_RETURN_VOID();
}

int ipcLPC::IPCServer() {
  QTR1_FUNCTION("ipcLPC::IPCServer");
  QTR1_RETURN(0);
}

int ipcLPC::IPCClient(int, int, short) {
  QTR1_FUNCTION("ipcLPC::IPCClient");
  QTR1_RETURN(0);
}

int ipcLPC::allocateIPC() {
  QTR1_FUNCTION("ipcLPC::allocateIPC");
  QTR1_RETURN(0);
}

int ipcLPC::releaseIPC() {
  QTR1_FUNCTION("ipcLPC::releaseIPC");
  QTR1_RETURN(0);
}
