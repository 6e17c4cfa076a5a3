// The socket transport: hub messages over TCP and UDP on the hub port.
//
// A server endpoint binds the hub port (loopback only) for TCP and UDP,
// accepts up to 64 connections and queues complete messages together with
// the control messages "IPC-SERVER_READY", "DP-DISCONNECT" and
// "RESEND_MESSAGE". A client endpoint (the hub's reply endpoint) answers over
// the connection a request came on, or by datagram to its sender.
//
// The server thread never waits on one connection: it reads what each has
// and keeps the part of a message with its slot. A connection is closed
// (and "DP-DISCONNECT" queued) when it has sent no whole message within
// YQZA_DCH_TIMEOUT of its accept, or leaves a begun message unfinished that
// long; one that has sent a message keeps its slot while quiet. With every
// slot taken, a new connection takes the slot of the connection silent
// longest that has not completed a first message. Slots are shared per
// local user: with every slot taken, a new connection takes the slot of
// the user who holds the most (never of a user at or below its share of
// the 64), its connection silent longest, never one in the middle of a
// call nor one that registered an application; among its own user's it
// takes only one that has not completed a first message.
//
// Threads: the server thread alone uses a server endpoint's connections,
// slots and read buffers; an accepting thread of its own takes connections
// off the listening socket as they come (so that the backlog of 5 is
// emptied at once, whatever the server thread is doing) and hands them over
// through a short list. The dispatcher alone uses the reply endpoint. The
// threads meet only in the queue, the hand-over list and releaseConnection.
#pragma once

#include <netinet/in.h>

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "DCHipc.h"
#include "dchReplyEndpoint.h"
#include "dchSendQueue.h"

enum {
  IPC_MAX_CONNECTIONS = 64,
  IPC_READ_CHUNK = 4096,      // bytes per receive into one read buffer
  IPC_MAX_CHUNKS = 1023,      // read buffers one TCP message may take
  IPC_MAX_MESSAGE = IPC_MAX_CHUNKS * IPC_READ_CHUNK,  // largest TCP message accepted
  IPC_UDP_DATAGRAM = 8192,    // largest datagram of a reply
  IPC_CLIENT_BUFFER = 8192,   // receive buffer of ipcRead
  IPC_CLIENT_MAX_BUFFERS = 32,
  DCH_DEFAULT_PORT = 1919,
};

// A client endpoint is also the running hub's reply endpoint.
class ipcSock : public DCHipc, public dchReplyEndpoint {
 public:
  // Not allowed: traces the error and starts with the error status at 1.
  ipcSock();
  ipcSock(short typeOfService, int connectTo, int ignored);
  // Stops the server thread, then closes the endpoint's sockets and the
  // connections it still holds.
  ~ipcSock() override;

  int ipcRead(char** buffer, int initialWaitSeconds) override;
  int ipcWrite(const char* message, int length, int connectedSock) override;
  // Copies 16 bytes of `address` (whatever the length); null clears it.
  void setClientAddr(const void* address, int addressLength) override;
  int IPCServer() override;
  int IPCClient(int ignored, int connectTo, short typeOfService) override;
  int allocateIPC() override;
  int releaseIPC() override;
  short getTimeout() override;
  void releaseConnection(int sock) override;
  void callDone(int sock, bool registered) override;
  // Reply endpoint: the dispatcher is done with a closed connection; bytes
  // still queued for it are dropped.
  void connectionClosed(int sock);
  // Reply endpoint: clients dropped because they did not read.
  int droppedClients() const;

  int getSockTCP() const { return _sockTCP; }
  int getSockUDP() const { return _sockUDP; }
  int getSockError() const { return _sockError.load(); }
  uint16_t sockPortTCP();
  // Lowest free connection slot, or -1 when all 64 are taken.
  int sockGetAvailableIndex() const;
  // Chooses and binds the hub port; returns 1 or ends the process.
  int allocateDCHport();

  // Process-wide transport settings, read once by the first endpoint.
  static void getEnvVariables(const void* owner);
  static const char* envDCHname();
  static uint16_t envPortNo();
  static int envDCHtimeout();
  static int envTRAPEMIT();
  static int envUDPSocketsInPool();
  // YQZA_DCH_SEND_QUEUE_KB: the most a connection may have waiting to be
  // sent before its client is dropped (KiB; default 1024).
  static int envSendQueueKB();
  // Makes the next endpoint read the settings again (tests).
  static void resetEnvVariables();

 protected:
  void interruptServer() override;

 private:
  // The message a connection is sending, gathered as its bytes arrive.
  struct PendingMessage {
    std::vector<char> bytes;  // received so far; empty between messages
    int receives = 0;         // receives of this message (for traces)
    int64_t sinceNs = 0;      // monotonic time of its first bytes
    int64_t acceptedNs = 0;   // monotonic time of the accept
    int64_t lastNs = 0;       // monotonic time of the accept or the last bytes received
    bool spoke = false;       // a message was queued whole: no first-message time-out
    bool userKnown = false;   // uid looked up (when the slots ran out)
    uid_t uid = 0;            // the local user of the far end; -1 when not found
    uint32_t announced() const;  // the length prefix, 0 while incomplete
  };

  // Reads what the connection has now, without waiting; queues a message
  // once it is whole.
  void readMessage(int slot);
  void queueMessage(int slot, const char* message, uint32_t length);
  void queueResend(int slot, uint32_t total, uint32_t announced);
  void endMessage(int slot, bool whole);
  void tooLong(int slot, uint32_t announced);
  // 0 when the connection has no time-out running.
  int64_t deadlineOf(int slot) const;
  // Closes the connections whose time is up; the next deadline, or 0.
  int64_t expireConnections();
  void queueDisconnect(int slot);
  // With every slot taken: frees a slot for a new connection of local user
  // `newcomer` (see the top of this file); its index, or -1 when no
  // connection may give way.
  int giveWay(uid_t newcomer);
  // The slot's connection may give way: not registered, not in a call.
  bool mayGiveWay(int slot);
  uid_t userOfSlot(int slot);
  // Gives the connections the accepting thread took each a slot, or closes
  // them when every slot holds a connection that has spoken. Leaves them
  // waiting while every slot is taken and a connection is readable: one
  // that was closed frees its slot.
  void adoptConnections(bool connectionReadable);
  void adoptConnection(int sock, const sockaddr_in& peer);
  // The accepting thread's body.
  void acceptLoop();
  void startAccepting();
  void stopAccepting();
  void receiveDatagram();
  bool openPortPair(uint16_t port, int flag, int* udpError, int* tcpError);
  void closePortPair();

  std::atomic<int> _sockError{0};
  uint16_t _tcpPort = 0;
  uint16_t _udpPort = 0;
  int _sockTCP = -999;
  int _sockUDP = -999;
  int _scanIndex = 0;
  int _sockClientFD[IPC_MAX_CONNECTIONS] = {};
  sockaddr_in _clientAddr[IPC_MAX_CONNECTIONS] = {};
  PendingMessage _pending[IPC_MAX_CONNECTIONS];
  sockaddr_in _sockAddress{};
  int _addressLength = 16;
  int _useFromSockPool = 0;
  char _workBuffer[IPC_READ_CHUNK] = {};
  int _wakePipe[2] = {-1, -1};
  // Reply endpoint: sends without waiting for peers (made at the first send).
  std::unique_ptr<dchSendQueue> _sendQueue;

  // Connections accepted but not yet given a slot, oldest first; at most
  // kAcceptedMax wait, beyond that the accepting thread waits.
  struct Accepted {
    int sock;
    sockaddr_in peer;
  };
  static constexpr size_t kAcceptedMax = IPC_MAX_CONNECTIONS;
  std::mutex _acceptedLock;
  std::condition_variable _acceptedTaken;
  std::vector<Accepted> _accepted;
  bool _acceptStop = false;
  int _acceptPipe[2] = {-1, -1};  // wakes the accepting thread to stop
  std::thread _acceptThread;

  // Requests queued per connection and not yet answered by the dispatcher,
  // and the connections that registered something; until the connection is
  // given back.
  std::mutex _callsLock;
  std::map<int, int> _inCall;
  std::set<int> _registered;

  // Connections reported closed but not yet given back by the dispatcher.
  std::mutex _closingLock;
  std::set<int> _closing;
};
