// Transport endpoints of the hub and the server endpoint's message queue.
//
// An endpoint is a server (type of service 2: a server thread receives hub
// messages and puts them into the queue, the dispatcher takes them out) or a
// client (1, or 3 for one without a TCP socket: it sends replies and
// notifications). The socket transport is ipcSock, the inert LPC one ipcLPC.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

enum {
  IPC_QSIZE = 5,           // queue slots; at most IPC_QSIZE - 1 messages are held
  IPC_QCHUNK = 4096,       // slot buffers grow in steps of this many bytes
  IPC_ADDRSIZE = 256,      // bytes kept of a sender address
  IPC_NAMESIZE = 256,      // characters of a client name, with the NUL
};

enum {
  DCH_SERVICE_CLIENT = 1,
  DCH_SERVICE_SERVER = 2,
  DCH_SERVICE_CLIENT_NO_TCP = 3,
};

// One queued message and where it came from.
struct ipcQueueSlot {
  char address[IPC_ADDRSIZE];  // first addressLength bytes meaningful
  int addressLength;
  char clientName[IPC_NAMESIZE];
  int connectedSockFD;         // 0: none (UDP, or generated without a connection)
  bool control;                // queued by the server endpoint itself
};

// Bounded queue between the server thread (the only producer) and the
// dispatcher (the only consumer). Every member is guarded by `lock`.
struct ipcCircularBuffer {
  pthread_mutex_t lock;
  int start_idx;               // slot of the oldest message
  int num_full;                // messages held, 0 .. IPC_QSIZE - 1
  pthread_cond_t spaceFree;    // signalled after a get
  pthread_cond_t dataReady;    // signalled after a put
  ipcQueueSlot slots[IPC_QSIZE];
  int capacities[IPC_QSIZE];   // size of each slot buffer; always > its length
  int lengths[IPC_QSIZE];
  char* buffers[IPC_QSIZE];    // owned, kept and reused
  int dirty[IPC_QSIZE];        // bytes at the start of each slot buffer that may be non-zero
  int consumerWaiting;         // the dispatcher waits on dataReady
  int producerWaiting;         // the server thread waits on spaceFree
  bool shutdown;               // set by ipc_shutdown: waits end, nothing more moves
};

class DCHipc {
 public:
  // Not allowed: traces the error and starts with the error status at 1.
  DCHipc();
  explicit DCHipc(short typeOfService);
  // Stops the server thread (when still running) and frees the queue.
  virtual ~DCHipc();

  DCHipc(const DCHipc&) = delete;
  DCHipc& operator=(const DCHipc&) = delete;

  // Receives one message on a client endpoint; the caller owns *buffer.
  virtual int ipcRead(char** buffer, int initialWaitSeconds) = 0;
  // Sends one message: on `connectedSock` when not 0, else by datagram to
  // the address set with setClientAddr. Bytes sent, or -1.
  virtual int ipcWrite(const char* message, int length, int connectedSock) = 0;
  virtual void setClientAddr(const void* address, int addressLength) = 0;
  // The server thread's body: 0, or above 0 when the server cannot go on.
  virtual int IPCServer() = 0;
  virtual int IPCClient(int ignored, int connectTo, short typeOfService) = 0;
  virtual int allocateIPC() = 0;
  virtual int releaseIPC() = 0;
  // Seconds a write waits for a blocked peer.
  virtual short getTimeout() { return 30; }

  // Gives back a connection that the server endpoint reported closed with
  // "DP-DISCONNECT"; called by the dispatcher once it has processed it, so
  // that the descriptor is not reused while messages of the old peer are
  // still queued. Nothing for transports without connections.
  virtual void releaseConnection(int sock) { (void)sock; }
  // The dispatcher has answered a request that came on connection `sock`;
  // `registered` tells that it registered an application or brought a
  // source online, so that the connection keeps its slot.
  virtual void callDone(int sock, bool registered) {
    (void)sock;
    (void)registered;
  }

  // Starts the endpoint by its type of service; returns and stores the error
  // status.
  int startup(int ignored, int connectTo);
  int getError() const { return _error.load(); }

  int ipc_new_cb();
  void ipc_delete_cb();
  // Queues a copy of the message; blocks while IPC_QSIZE - 1 are queued.
  // A null client name is queued as 255 blanks. `control` marks the
  // endpoint's own control messages, which peers cannot forge.
  void ipc_put_data(int length, const char* message, const void* address, int addressLength,
                    const char* clientName, int connectedSockFD, bool control = false);
  // Takes the oldest message into *buffer (grown to the slot's capacity and
  // zeroed beyond the message); blocks while the queue is empty. Returns the
  // message length, or -1 when nothing was taken.
  int ipc_get_data(char** buffer, int* bufferSize, void* addressOut, int* addressLength,
                   char* clientNameOut, int* connectedSockFD, bool* control = nullptr);
  // Ends every wait on the queue and refuses later puts and gets.
  void ipc_shutdown();

  // Stops and joins the server thread. Idempotent.
  void stopServerThread();

  short getIPCtype() const { return _ipcType; }
  short getTypeOfService() const { return _typeOfService; }
  int getRetryOnTimeout() const { return _retryOnTimeout; }
  // The queue, for inspection; read it only while neither thread uses it.
  const ipcCircularBuffer* getQueue() const { return _queue; }

 protected:
  // Wakes the server thread out of its socket wait so that it sees the stop.
  virtual void interruptServer() {}
  bool stopping() const { return _stopping.load(); }
  void setError(int status) { _error.store(status); }

 private:
  static void* IPCServerThread(void* endpoint);

  std::atomic<int> _error{0};  // written by both the server and the dispatcher
  short _ipcType = 0;
  short _typeOfService = 0;
  ipcCircularBuffer* _queue = nullptr;
  int _retryOnTimeout = 1;
  pthread_t _serverThread{};
  bool _serverStarted = false;
  std::atomic<bool> _stopping{false};
};
