// The data-collection hub: owns the transport endpoints and runs the
// dispatcher, the one thread on which every request is processed.
//
// Construction binds nothing itself: the server endpoint's thread binds the
// hub port and queues "IPC-SERVER_READY" first; waitForReady (or the ready
// lock and condition) tells start-up when the dispatcher has seen it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "DCHipc.h"
#include "applSpaceList.h"
#include "qkv1.h"

class DCHserver;

// How the dispatcher answers after a handler returned.
enum class dchReply {
  Status,           // status reply, no handle
  StatusAndHandle,  // status and handle; the handle is dropped unless the status is 0
  StatusAfterPause, // status; on success a 10 ms pause first
  ActionStatus,     // the action's status (handler out-value) in field 17
  None,             // the handler answers itself
};

// One row of the dispatch table. `call` runs the handler on the message of
// `length` received bytes; `out` receives the handle or the action status.
struct dchDispatchEntry {
  uint16_t requestType;
  const char* name;  // for the outcome traces
  dchReply reply;
  bool keepsStatus;  // the result becomes the dispatcher's last status
  int (*call)(DCHserver& hub, char* message, int length, uint32_t* out);
};

// The row of a request type, or null for a type the hub refuses.
const dchDispatchEntry* dchFindDispatchEntry(uint16_t requestType);

// Process-wide base of attribute-group handles: |time(0) << 16| as a signed
// 32-bit value, fixed when the program starts.
int32_t dchHandleBase();

class DCHserver {
 public:
  // Builds the endpoints and starts the dispatcher; ends the process when
  // that is impossible (unknown or unusable IPC type, endpoint failure).
  DCHserver();
  // Stops the dispatcher and server threads, then frees the members.
  ~DCHserver();

  DCHserver(const DCHserver&) = delete;
  DCHserver& operator=(const DCHserver&) = delete;

  short isReady();
  pthread_mutex_t* getReadyLock() { return &_readyLock; }
  pthread_cond_t* getReadyCond() { return &_readyCond; }
  DCHipc* getIpcSrv() { return _ipcSrv; }
  DCHipc* getIpcClient() { return _ipcClient; }
  // Waits until the dispatcher has handled "IPC-SERVER_READY", looping over
  // spurious wake-ups. `timeoutMs` below 1 waits without limit.
  // 0 when ready, ETIMEDOUT otherwise.
  int waitForReady(int timeoutMs);

  // The dispatcher loop; returns when the error limit is reached or the hub
  // is being destroyed. REQUIRES: _hubLock held (process_request).
  int processRequest();
  // Forgets everything tied to a closed TCP connection, then gives the
  // connection back to the server endpoint. Dispatcher thread only.
  void processDisconnect(int sock);
  // Status reply to the current requester. Dispatcher thread only.
  int sendStatus(int32_t status, uint32_t handle);

  // Answer for a request type whose handler is not part of this hub: traced,
  // refused with -1; types that answer themselves get a status reply so that
  // the requester is not left waiting.
  int notHandled(const dchDispatchEntry& entry);

  // The request being processed (dispatcher thread only).
  int32_t getMaxApplications() const { return _maxApplications; }
  const char* getClientName() const { return _ipcClientName; }
  int getConnectedSockFD() const { return _connectedSockFD; }
  char* getValuesBuf() { return _valuesBuf; }
  applSpaceList* getBuckets() { return _buckets; }

  friend void* process_request(void* hub);

 private:
  applSpaceList* _buckets = nullptr;
  // The waiting list and the action table join here as owned pointers.
  DCHipc* _ipcSrv = nullptr;
  DCHipc* _ipcClient = nullptr;
  void* _lastWaiter = nullptr;
  int32_t _ipcClientAddrLen = 0;
  char _ipcClientAddr[256] = {};
  int32_t _ipcType = 0;
  char _ipcClientName[256] = {};
  int32_t _connectedSockFD = 0;
  QKV1_Lock _hubLock;
  short _ready = 0;
  short _actionOnline = 0;
  short _actionDataStarted = 0;
  char* _valuesBuf = nullptr;
  int32_t _maxApplications = 64;
  pthread_mutex_t _readyLock;
  pthread_cond_t _readyCond;

  pthread_t _dispatcher{};
  bool _dispatcherStarted = false;
  std::atomic<bool> _stopping{false};
};

// The dispatcher thread's routine: runs processRequest under _hubLock.
void* process_request(void* hub);
