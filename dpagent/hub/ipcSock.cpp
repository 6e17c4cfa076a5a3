/*
 * Socket transport of the hub and of its clients. On the server side, IPCServer binds the hub's
 * UDP and TCP port pair and starts an accepting thread that hands new connections over through
 * _accepted and the wake-up pipe. It then polls the pipe, the UDP socket and each occupied slot,
 * assembles length-prefixed messages per slot, and queues whole messages, resend requests and
 * disconnects with ipc_put_data. A closed connection's descriptor stays in _closing until
 * releaseConnection; besides closes by peers, slots come free through time-outs or, when all are
 * taken, through giveWay. Replies go through a dchSendQueue built on the first ipcWrite, and on
 * the client side ipcRead joins a UDP reply from its datagrams.
 */
#include "ipcSock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "actionText.h"
#include "dchProcess.h"
#include "fair_share.h"
#include "peer_user.h"
#include "qkv1.h"
#include "qtr1.h"
#include "vuvi.h"
#include "yqz0.h"
#include "yqza.h"

QTR1_UNIT("dchub", "06.10");

namespace {

// Process-wide transport settings; written once under the settings lock
// before any endpoint thread reads them.
struct TransportSettings {
  short envVarsInit = 0;
  char dchName[256] = {};
  uint16_t portNo = DCH_DEFAULT_PORT;
  int dchTimeout = 30;
  int trapEmit = 0;
  int udpSocketsInPool = 32;
  int sendQueueKB = 1024;  // bytes a connection may have waiting, in KiB
};
TransportSettings settings;

// The dotted text of an IPv4 address, as inet_ntop writes it; formatted by
// hand because it is made for every message and inet_ntop goes through
// sprintf.
void addressText(const sockaddr_in& a, char* out, size_t size) {
  char text[INET_ADDRSTRLEN];
  const auto* b = reinterpret_cast<const unsigned char*>(&a.sin_addr);
  size_t n = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned v = b[i];
    if (v >= 100) text[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) text[n++] = static_cast<char>('0' + v / 10 % 10);
    text[n++] = static_cast<char>('0' + v % 10);
    text[n++] = i < 3 ? '.' : '\0';
  }
  if (size == 0) return;
  if (n > size) n = size;  // cut like snprintf: always terminated
  memcpy(out, text, n);
  out[n - 1] = '\0';
}

// poll until `timeoutMs` (-1: none): looks without waiting for up to the watch, then
// waits. Caught while watching, a lockstep provider's next request costs its
// send no wake-up of the server thread.
int watchThenPoll(pollfd* fds, nfds_t count, int timeoutMs) {
  int ready = 0;
  // When the callback sees a non-zero result, an error's -1 included, that result is returned as
  // it is. When dchWatch returns false, the blocking poll's result is returned instead.
  if (dchWatch([&] { return (ready = poll(fds, count, 0)) != 0; })) return ready;
  return poll(fds, count, timeoutMs);
}

// A null spec gives an empty string, so traces never format a null %s.
const char* productName() {
  const char* name = YQZ0_QueryProductSpec(YQZ2_PRODUCT_NAME);
  return name ? name : "";
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

void ipcSock::getEnvVariables(const void* owner) {
  // Reads the settings once per process under the shared environment lock; if the lock cannot be
  // taken, nothing is read. The struct is reset to its defaults first, so a reread after
  // resetEnvVariables keeps no value whose variable is now unset. The port comes from
  // YQZA_DCH_PORT, else from the product spec, else stays the default.
  QTR1_FUNCTION("ipcSock::getEnvVariables");
  pthread_mutex_t* lock = YQZA_GetEnvVarsInitLock();
  if (YQZA_GetLock(lock, owner) != 0) QTR1_RETURN_VOID();
  if (!settings.envVarsInit) {
    settings = TransportSettings{};
    if (const char* v = QKV1_GetEnv("YQZA_DCH_ADDR", 0)) {
      snprintf(settings.dchName, sizeof settings.dchName, "%s", v);
    } else if (!YQZ0_LocalHostNameString(settings.dchName, sizeof settings.dchName)) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: YQZ0_LocalHostNameString failed.");
      settings.dchName[0] = '\0';
    }
    if (const char* v = QKV1_GetEnv("YQZA_DCH_PORT", 0)) {
      settings.portNo = static_cast<uint16_t>(atoi(v));
    } else if (const char* item = YQZ0_QueryProductSpec(YQZ2_DP_PORT)) {
      settings.portNo = static_cast<uint16_t>(atoi(item));
    }
    if (const char* v = QKV1_GetEnv("YQZA_DCH_TIMEOUT", 0)) {
      settings.dchTimeout = atoi(v);
      // No time at all would close every connection before its first
      // message.
      if (settings.dchTimeout < 1) {
        QTR1_TRACE_IF(QTR1_ERROR, "Warning: YQZA_DCH_TIMEOUT value %d is too low.  Default %d is in effect.",
                      settings.dchTimeout, 30);
        settings.dchTimeout = 30;
      }
    }
    if (const char* v = QKV1_GetEnv("YQZA_DCH_TRAPEMIT", 0)) settings.trapEmit = (v[0] == 'Y' || v[0] == 'y');
    if (const char* v = QKV1_GetEnv("YQZA_DCH_UDP_SOCKETS_IN_POOL", 0)) settings.udpSocketsInPool = atoi(v);
    if (const char* v = QKV1_GetEnv("YQZA_DCH_SEND_QUEUE_KB", 0)) {
      const int kb = atoi(v);
      // Accepted from 1 KiB to 1048576 KiB, which is 1 GiB a connection. Anything else, including
      // text that atoi reads as 0, keeps 1024.
      if (kb >= 1 && kb <= 1048576) {
        settings.sendQueueKB = kb;
      } else {
        QTR1_TRACE_IF(QTR1_ERROR, "Warning: YQZA_DCH_SEND_QUEUE_KB value <%s> is out of range.  Default %d is in effect.",
                      v, 1024);
      }
    }
    // Set before the lock is released, so a caller waiting on the lock then finds the settings
    // read and leaves them alone.
    settings.envVarsInit = 1;
    QTR1_TRACE_IF(QTR1_FLOW, "_envDCHname[%s] _envPortNo[%d] _envDCHtimeout[%d] _envTRAPEMIT[%d]",
                  settings.dchName, settings.portNo, settings.dchTimeout, settings.trapEmit);
    YQZ0_WinSockInitialization();
  }
  YQZA_ReleaseLock(lock, owner);
  QTR1_RETURN_VOID();
}

const char* ipcSock::envDCHname() { return settings.dchName; }
uint16_t ipcSock::envPortNo() { return settings.portNo; }
int ipcSock::envDCHtimeout() { return settings.dchTimeout; }
int ipcSock::envTRAPEMIT() { return settings.trapEmit; }
int ipcSock::envUDPSocketsInPool() { return settings.udpSocketsInPool; }
int ipcSock::envSendQueueKB() { return settings.sendQueueKB; }

// Only clears the flag: the old values stay readable until the next getEnvVariables reads
// everything again.
void ipcSock::resetEnvVariables() {
  pthread_mutex_t* lock = YQZA_GetEnvVarsInitLock();
  YQZA_GetLock(lock, nullptr);
  settings.envVarsInit = 0;
  YQZA_ReleaseLock(lock, nullptr);
}

// ---------------------------------------------------------------------------
// Life
// ---------------------------------------------------------------------------

ipcSock::ipcSock() { _sockError = 1; }

ipcSock::ipcSock(short typeOfService, int connectTo, int) : DCHipc(typeOfService) {
  QTR1_FUNCTION("ipcSock::ipcSock");
  _sockError = 0;
  _addressLength = 16;
  _useFromSockPool = 0;
  // Only a server gets a wake-up pipe. It is non-blocking so that interruptServer never waits and
  // the drain loop in IPCServer ends on an empty pipe. On failure both ends are -1, which poll
  // ignores and interruptServer skips.
  if (typeOfService == DCH_SERVICE_SERVER && pipe2(_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to create the server's wake-up pipe. errno=%d", errno);
    _wakePipe[0] = _wakePipe[1] = -1;
  }
  getEnvVariables(this);
  const int rc = startup(0, connectTo);
  if (rc != 0) {
    _sockError = rc;
    QTR1_TRACE_IF(QTR1_ERROR, "Error: startup failed. _sockError=%d", rc);
  }
  QTR1_RETURN_VOID();
}

// Runs stopServerThread and then resets the send queue before any socket is closed. Descriptors
// still in slots, and those left in _closing that releaseConnection never took, are closed here.
ipcSock::~ipcSock() {
  stopServerThread();
  _sendQueue.reset();  // its thread writes on our UDP socket
  if (_sockTCP != -999 && _sockTCP > 0) YQZ0_CloseTheSocket(_sockTCP);
  if (_sockUDP > 0) YQZ0_CloseTheSocket(_sockUDP);
  _sockTCP = _sockUDP = -999;
  for (int& fd : _sockClientFD) {
    if (fd > 0) YQZ0_CloseTheSocket(fd);
    fd = 0;
  }
  {
    std::lock_guard<std::mutex> hold(_closingLock);
    for (int fd : _closing) YQZ0_CloseTheSocket(fd);
    _closing.clear();
  }
  for (int& fd : _wakePipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

// If the pipe is full, the write fails with EAGAIN and is ignored; the bytes already waiting wake
// the poll anyway.
void ipcSock::interruptServer() {
  if (_wakePipe[1] >= 0) {
    const char byte = 1;
    ssize_t ignored = write(_wakePipe[1], &byte, 1);
    (void)ignored;
  }
}

short ipcSock::getTimeout() { return static_cast<short>(settings.dchTimeout); }

// Undoes one increment made by queueMessage and erases the entry at 0, so mayGiveWay then sees the
// connection free of calls. `registered` marks the connection so that it never gives way to a
// newcomer until releaseConnection.
void ipcSock::callDone(int sock, bool registered) {
  if (sock <= 0) return;
  std::lock_guard<std::mutex> hold(_callsLock);
  auto it = _inCall.find(sock);
  if (it != _inCall.end() && --it->second <= 0) _inCall.erase(it);
  if (registered) _registered.insert(sock);
}

// Only descriptors found in _closing, put there by queueDisconnect, are closed here; a second call
// for the same descriptor closes nothing.
void ipcSock::releaseConnection(int sock) {
  if (sock <= 0) return;
  {
    // Before the descriptor is closed: its number may pass to a new peer.
    std::lock_guard<std::mutex> hold(_callsLock);
    _inCall.erase(sock);
    _registered.erase(sock);
  }
  bool owned;
  {
    std::lock_guard<std::mutex> hold(_closingLock);
    owned = _closing.erase(sock) != 0;
  }
  // Closed outside the lock, which the server thread takes for every
  // connection it reports closed.
  if (owned) YQZ0_CloseTheSocket(sock);
}

// The length is ignored: a non-null address must hold a whole _sockAddress, which later datagram
// replies are sent to.
void ipcSock::setClientAddr(const void* address, int) {
  if (!address) {
    memset(&_sockAddress, 0, sizeof _sockAddress);
    return;
  }
  memcpy(&_sockAddress, address, sizeof _sockAddress);
}

uint16_t ipcSock::sockPortTCP() {
  _tcpPort = YQZ0_RetrieveSockPort(_sockTCP);
  return _tcpPort;
}

// A slot value of 0 means free; returns -1 when every slot is taken.
int ipcSock::sockGetAvailableIndex() const {
  for (int i = 0; i < IPC_MAX_CONNECTIONS; ++i)
    if (_sockClientFD[i] == 0) return i;
  return -1;
}

// ---------------------------------------------------------------------------
// Binding the hub port
// ---------------------------------------------------------------------------

bool ipcSock::openPortPair(uint16_t port, int flag, int* udpError, int* tcpError) {
  // Both sockets are opened on the same port, with `flag` passed through, and each open fills the
  // cleared _sockAddress. Returns true only when both open; otherwise the caller closes the pair.
  memset(&_sockAddress, 0, sizeof _sockAddress);
  _sockUDP = YQZ0_OpenLocalSocket(YQZ0_SOCK_DGRAM, htons(port), &_sockAddress, flag, udpError, 0);
  memset(&_sockAddress, 0, sizeof _sockAddress);
  _sockTCP = YQZ0_OpenLocalSocket(YQZ0_SOCK_STREAM, htons(port), &_sockAddress, flag, tcpError, 0);
  return _sockUDP > 0 && _sockTCP > 0;
}

void ipcSock::closePortPair() {
  if (_sockUDP > 0) YQZ0_CloseTheSocket(_sockUDP);
  if (_sockTCP > 0) YQZ0_CloseTheSocket(_sockTCP);
  _sockUDP = _sockTCP = -999;
}

// There are two ways to bind. An instance start on the default port, or any personality spec,
// tries up to ten candidates hubPort + base + i * offset, where offset is the spec's port offset
// or 1000, and base is 46300 (or 0 with a personality and an offset given); i starts at 1, or at 0
// with a personality. With no spec at all, the first candidate is hubPort + 46300 + 1000.
// Otherwise the configured port is tried up to five times, four seconds apart, while both sockets
// find it in use.
int ipcSock::allocateDCHport() {
  QTR1_FUNCTION("ipcSock::allocateDCHport");
  const char* instance = YQZA_GetInstanceName();
  const bool instanceStart = instance && *instance;
  if (instanceStart) QTR1_TRACE_IF(QTR1_FLOW, "Instance <%s> of %s is being started", instance, productName());
  const bool personality = YQZ0_QueryProductSpec(0) != nullptr;
  const uint16_t hubPort = settings.portNo;

  if ((instanceStart && hubPort == DCH_DEFAULT_PORT) || personality) {
    long base = 46300;
    long offset = 0;
    if (const char* item = YQZ0_QueryProductSpec(YQZ2_DP_PORT_OFFSET)) {
      offset = atoi(item);
      QTR1_TRACE_IF(QTR1_FLOW, "YQZ2_DP_PORT_OFFSET %ld is currently in effect", offset);
      if (personality) base = 0;
    }
    if (offset == 0) offset = 1000;
    dchSleep(1);
    bool bound = false;
    for (long i = personality ? 0 : 1; i <= 10 && !bound; ++i) {
      const long candidate = hubPort + base + i * offset;
      // A candidate outside 1 to 65535 ends the search without trying the rest.
      if (candidate < 1 || candidate > 65535) break;
      int udpError = 0;
      int tcpError = 0;
      if (openPortPair(static_cast<uint16_t>(candidate), 1, &udpError, &tcpError)) {
        YQZ0_SetCloExecFlag(_sockUDP);
        YQZ0_SetCloExecFlag(_sockTCP);
        // The bound port goes into the settings, the environment and the product spec, so later
        // reads in this process, and programs it starts, see that port.
        settings.portNo = static_cast<uint16_t>(candidate);
        QTR1_TRACE_IF(QTR1_FLOW, "Assigned DCH port number to %ld", candidate);
        char text[32];
        snprintf(text, sizeof text, "%ld", candidate);
        setenv("YQZA_DCH_PORT", text, 1);
        if (!YQZ0_UpdateProductSpec(YQZ2_DP_PORT, text))
          QTR1_TRACE_IF(QTR1_ERROR, "Error: Unable to reset port value to <%s>", text);
        if (!personality) {
          snprintf(text, sizeof text, "%ld", i * offset);
          if (!YQZ0_UpdateProductSpec(YQZ2_DP_PORT_OFFSET, text))
            QTR1_TRACE_IF(QTR1_ERROR, "Error: Unable to reset port offset value to <%s>", text);
        }
        bound = true;
        break;
      }
      closePortPair();
      // Only both sockets finding the port in use counts as it being taken. Any other error is
      // traced with both errnos, and the next candidate is still tried.
      if (udpError == YQZ0_WSAEADDRINUSE && tcpError == YQZ0_WSAEADDRINUSE) {
        if (i < 10) QTR1_TRACE_IF(QTR1_ERROR, "DCH port number %ld is already in use, retrying...", candidate);
      } else {
        QTR1_TRACE_IF(QTR1_ERROR,
                      "Error: Could not open TCP/UDP sockets bound to %s DCH port %ld, UDP Errno: %d, TCP Errno: %d",
                      productName(), candidate, udpError, tcpError);
      }
    }
    if (!bound) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: Could not open TCP/UDP sockets bound to %s", productName());
      QTR1_TRACE_IF(QTR1_ERROR, "All candidate DCH ports are unavailable.  Exiting...");
      dchFatalExit(false);
    }
  } else {
    dchSleep(2);
    for (int attempt = 1;; ++attempt) {
      int udpError = 0;
      int tcpError = 0;
      if (openPortPair(hubPort, 0, &udpError, &tcpError)) {
        QTR1_TRACE_IF(QTR1_FLOW, "Opened DCH port %d _sockUDP[%d] _sockTCP[%d] for %s", hubPort, _sockUDP,
                      _sockTCP, productName());
        YQZ0_SetCloExecFlag(_sockUDP);
        YQZ0_SetCloExecFlag(_sockTCP);
        break;
      }
      closePortPair();
      const bool udpInUse = udpError == YQZ0_WSAEADDRINUSE;
      const bool tcpInUse = tcpError == YQZ0_WSAEADDRINUSE;
      if (udpInUse && tcpInUse && attempt < 5) {
        QTR1_TRACE_IF(QTR1_ERROR, "DCH port %d is currently in use, retrying...", hubPort);
        dchSleep(4);
        continue;
      }
      if (udpInUse || tcpInUse) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: Could not open TCP/UDP sockets bound to %s DCH port %d", productName(),
                      hubPort);
        QTR1_TRACE_IF(QTR1_ERROR, "Determine if another copy of %s is already active on this system.  Exiting...",
                      productName());
      } else {
        QTR1_TRACE_IF(QTR1_ERROR,
                      "Error: Could not open TCP/UDP sockets bound to %s DCH port %d, UDP Errno: %d, TCP Errno: %d.  Exiting...",
                      productName(), hubPort, udpError, tcpError);
      }
      dchFatalExit(false);
    }
  }
  // Both ports are read back from the bound sockets, so _udpPort and _tcpPort hold what was
  // actually bound.
  _udpPort = YQZ0_RetrieveSockPort(_sockUDP);
  sockPortTCP();
  QTR1_TRACE_IF(QTR1_ERROR, "Successfully opened %s DCH port %d", productName(), settings.portNo);
  QTR1_RETURN(1);
}

// ---------------------------------------------------------------------------
// Server thread
// ---------------------------------------------------------------------------

int ipcSock::IPCServer() {
  // Binds the port pair (a failure goes to dchFatalExit), listens with a backlog of 5 and queues
  // DCH_SERVER_READY before the first poll. A listen failure sets _sockError to 1, which does not
  // end the loop: the hub goes on with datagrams only and no accepting thread. Each pass checks
  // for a stop and for _sockError above 1, expires connections, and polls. It then handles the
  // wake-up pipe, a datagram, adoption and the connections, in that order.
  QTR1_FUNCTION("ipcSock::IPCServer");
  memset(_sockClientFD, 0, sizeof _sockClientFD);
  allocateDCHport();
  bool listening = true;
  if (listen(_sockTCP, 5) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: listen for _sockTCP failed. errno=%d", errno);
    _sockError = 1;
    listening = false;
  }
  // Ends the accepting thread whichever way the server thread ends.
  struct AcceptingThread {
    ipcSock& self;
    ~AcceptingThread() { self.stopAccepting(); }
  } accepting{*this};
  if (listening) startAccepting();
  ipc_put_data(DCH_CONTROL_LENGTH(DCH_SERVER_READY), DCH_SERVER_READY, &_sockAddress, sizeof _sockAddress, nullptr, 0,
               true);

  std::vector<pollfd> fds;
  std::vector<int> slotOf;
  for (;;) {
    if (stopping()) QTR1_RETURN(0);
    if (_sockError > 1) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: IPC errors[%d], cannot continue.", _sockError.load());
      QTR1_RETURN(_sockError.load());
    }
    // Connections that owe their first message or the rest of one are
    // closed when their time is up; the wait ends for the earliest of them.
    const int64_t due = expireConnections();
    int timeoutMs = -1;
    if (due != 0) {
      const int64_t left = (due - dchMonotonicNs() + 999999) / 1000000;
      // Rounded up to whole milliseconds and held between 1 ms and one hour: a deadline 2.5 ms
      // ahead gives 3, and one already passed gives 1.
      timeoutMs = left < 1 ? 1 : left > 3600000 ? 3600000 : static_cast<int>(left);
    }
    bool pending;
    {
      std::lock_guard<std::mutex> hold(_acceptedLock);
      pending = !_accepted.empty();
    }
    // 0: wake-up pipe (a stop, or connections accepted), 1: UDP, then the
    // connections.
    fds.clear();
    slotOf.clear();
    fds.push_back({_wakePipe[0], POLLIN, 0});
    fds.push_back({_sockUDP, POLLIN, 0});
    for (int i = 0; i < IPC_MAX_CONNECTIONS; ++i) {
      if (_sockClientFD[i] > 0) {
        fds.push_back({_sockClientFD[i], POLLIN, 0});
        slotOf.push_back(i);
      }
    }
    // When accepted connections are waiting, the poll does not wait, so they are adopted in this
    // same pass.
    const int count = watchThenPoll(fds.data(), fds.size(), pending ? 0 : timeoutMs);
    if (count < 0 && errno == EINTR) continue;
    // With no time-out and nothing pending, a result of 0 cannot be a time-out, so it is treated
    // like a failed poll; _sockError 2 ends the loop on the next pass.
    if (count < 0 || (count == 0 && timeoutMs < 0 && !pending)) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: select failed. <%d>", errno);
      _sockError = 2;
      continue;
    }
    if (count == 0 && !pending) continue;  // a time-out: the expiries run above
    if (fds[0].revents) {
      char drain[64];
      while (read(_wakePipe[0], drain, sizeof drain) > 0) {
      }
      if (stopping()) QTR1_RETURN(0);
    }
    // A datagram takes the whole pass: connections that were also ready are not read now, and the
    // next poll reports them again.
    if (fds[1].revents) {
      receiveDatagram();
      continue;
    }
    bool readable = false;
    for (size_t k = 2; k < fds.size() && !readable; ++k) readable = fds[k].revents != 0;
    // Told whether any connection is readable, adoption keeps a newcomer waiting while all slots
    // are full until those connections have been read.
    if (listening) adoptConnections(readable);
    for (size_t k = 2; k < fds.size(); ++k) {
      _scanIndex = slotOf[k - 2];
      // The descriptor is compared because adoption above may have made this slot give way and
      // handed it to a new connection, which these revents do not describe.
      if (fds[k].revents && _sockClientFD[_scanIndex] == fds[k].fd) readMessage(_scanIndex);
      if (stopping()) QTR1_RETURN(0);
    }
  }
}

// Reads one datagram per call and passes it on with its sender's address and dotted name and no
// connection, so the reply to it goes by datagram. A failed recvfrom sets _sockError to 1, which
// the server loop does not treat as fatal.
void ipcSock::receiveDatagram() {
  QTR1_FUNCTION("ipcSock::receiveDatagram");
  memset(_workBuffer, 0, sizeof _workBuffer);
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  const ssize_t n = recvfrom(_sockUDP, _workBuffer, sizeof _workBuffer, 0,
                             reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n > 0) {
    char name[INET_ADDRSTRLEN];
    addressText(from, name, sizeof name);
    ipc_put_data(static_cast<int>(n), _workBuffer, &from, sizeof from, name, 0);
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: UDP - recvfrom failed. bytesRead <%d>, sockerr <%d>", static_cast<int>(n),
                  YQZ0_MapSocketError(errno));
    _sockError = 1;
  }
  QTR1_RETURN_VOID();
}

void ipcSock::startAccepting() {
  QTR1_FUNCTION("ipcSock::startAccepting");
  // Without this pipe the accepting thread could not be told to stop, so none is started, and
  // _sockError 2 ends the server loop.
  if (pipe2(_acceptPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to create the accepting thread's wake-up pipe. errno=%d", errno);
    _acceptPipe[0] = _acceptPipe[1] = -1;
    _sockError = 2;
    QTR1_RETURN_VOID();
  }
  // Non-blocking, so that the accepting thread empties the backlog and
  // then waits in poll, where a stop reaches it.
  fcntl(_sockTCP, F_SETFL, fcntl(_sockTCP, F_GETFL) | O_NONBLOCK);
  _acceptStop = false;
  _acceptThread = std::thread([this] { acceptLoop(); });
  QTR1_RETURN_VOID();
}

void ipcSock::stopAccepting() {
  {
    std::lock_guard<std::mutex> hold(_acceptedLock);
    _acceptStop = true;
  }
  _acceptedTaken.notify_all();
  if (_acceptPipe[1] >= 0) {
    const char byte = 1;
    ssize_t ignored = write(_acceptPipe[1], &byte, 1);
    (void)ignored;
  }
  if (_acceptThread.joinable()) _acceptThread.join();
  for (int& fd : _acceptPipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  std::lock_guard<std::mutex> hold(_acceptedLock);
  for (const Accepted& a : _accepted) close(a.sock);
  _accepted.clear();
}

// Sleeps in poll on the listener and the stop pipe, then accepts everything waiting until EAGAIN.
// While kAcceptedMax connections wait for adoption, it blocks on _acceptedTaken and leaves further
// peers in the kernel backlog. Only a push onto an empty list wakes the server thread.
void ipcSock::acceptLoop() {
  QTR1_FUNCTION("ipcSock::acceptLoop");
  for (;;) {
    pollfd p[2] = {{_sockTCP, POLLIN, 0}, {_acceptPipe[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0 && errno != EINTR) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: select failed. <%d>", errno);
      _sockError = 2;
      interruptServer();
      QTR1_RETURN_VOID();
    }
    // With the stop pipe readable the thread ends; connections still in _accepted are closed by
    // stopAccepting.
    if (p[1].revents) QTR1_RETURN_VOID();
    // Everything waiting, at once: a peer's connect is answered by the
    // kernel only while the backlog has room.
    for (;;) {
      size_t waiting;
      {
        std::unique_lock<std::mutex> hold(_acceptedLock);
        _acceptedTaken.wait(hold, [&] { return _acceptStop || _accepted.size() < kAcceptedMax; });
        if (_acceptStop) QTR1_RETURN_VOID();
        waiting = _accepted.size();
      }
      sockaddr_in peer{};
      socklen_t peerLength = sizeof peer;
      int sock = accept4(_sockTCP, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
      const int err = errno;
      if (sock < 0) {
        if (err == EAGAIN || err == EWOULDBLOCK) break;
        // ECONNABORTED means the peer gave up before being accepted, so the next one is tried.
        if (err == EINTR || err == ECONNABORTED) continue;
        QTR1_TRACE_IF(QTR1_ERROR, "Error: accept failed. errno=%d; index <%d>", err, static_cast<int>(waiting));
        _sockError = 1;
        // Out of descriptors or memory, or a broken listener: the socket
        // stays readable, so pause rather than spin.
        QTR1_TRACE_IF(QTR1_ERROR, "--->Sleep for 1 second; index <%d>", static_cast<int>(waiting));
        sched_yield();
        dchSleep(1);
        break;
      }
      if (sock == 0) {
        // Slot value 0 means free: keep connections off descriptor 0.
        const int moved = fcntl(sock, F_DUPFD_CLOEXEC, 1);
        close(sock);
        sock = moved;
        // The accepted descriptor is already closed, so a failed dup only loses that connection.
        if (sock < 0) continue;
      }
      bool wake;
      {
        std::lock_guard<std::mutex> hold(_acceptedLock);
        wake = _accepted.empty();
        _accepted.push_back({sock, peer});
      }
      if (wake) interruptServer();
    }
  }
}

// Takes connections in arrival order. Each one taken wakes the accepting thread, in case it was
// blocked on a full list.
void ipcSock::adoptConnections(bool connectionReadable) {
  for (;;) {
    // With every slot taken, the readable connections are read first: one
    // that was closed frees its slot for the waiting peer, which would
    // otherwise be turned away or take a silent peer's slot.
    if (connectionReadable && sockGetAvailableIndex() < 0) return;
    Accepted next;
    {
      std::lock_guard<std::mutex> hold(_acceptedLock);
      if (_accepted.empty()) return;
      next = _accepted.front();
      _accepted.erase(_accepted.begin());
    }
    _acceptedTaken.notify_one();
    adoptConnection(next.sock, next.peer);
  }
}

// With no free slot, the newcomer's local user is looked up (-1 when unknown or not IPv4), and
// giveWay may free a slot for it; if none comes free, the connection is closed at once. An adopted
// connection starts with a fresh PendingMessage whose acceptedNs starts its first-message
// time-out.
void ipcSock::adoptConnection(int sock, const sockaddr_in& peer) {
  QTR1_FUNCTION("ipcSock::acceptConnection");
  int index = sockGetAvailableIndex();
  if (index < 0) {
    uid_t newcomer = static_cast<uid_t>(-1);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET &&
        !ycs::tcpPeerUser(peer, local, &newcomer))
      newcomer = static_cast<uid_t>(-1);
    index = giveWay(newcomer);
  }
  if (index < 0) {
    // Every slot holds a connection that has spoken: this one is closed,
    // and the others keep being served.
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Could not accept TCP socket connection; attempted maximum of %d times",
                  IPC_MAX_CONNECTIONS);
    QTR1_TRACE_IF(QTR1_ERROR, "Possible cause: lost network connectivity to QHUB or DOZEZ. Connection closed.");
    close(sock);
    QTR1_RETURN_VOID();
  }
  _sockClientFD[index] = sock;
  _clientAddr[index] = peer;
  _pending[index] = PendingMessage{};
  _pending[index].acceptedNs = _pending[index].lastNs = dchMonotonicNs();
  QTR1_TRACE_IF(QTR1_FLOW, "Accepted _sockClientFD[%d]=%d", index, sock);
  QTR1_RETURN_VOID();
}

// Looked up once per slot and cached in PendingMessage, which is reset whenever the slot takes a
// new connection; -1 when the lookup fails.
uid_t ipcSock::userOfSlot(int slot) {
  PendingMessage& p = _pending[slot];
  if (!p.userKnown) {
    const int sock = _sockClientFD[slot];
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
        !ycs::tcpPeerUser(_clientAddr[slot], local, &p.uid))
      p.uid = static_cast<uid_t>(-1);
    p.userKnown = true;
  }
  return p.uid;
}

// A connection keeps its slot while it holds part of a message, while _inCall counts a queued
// message of it not yet done, and once it is registered.
bool ipcSock::mayGiveWay(int slot) {
  if (!_pending[slot].bytes.empty()) return false;  // in the middle of sending a request
  std::lock_guard<std::mutex> hold(_callsLock);
  const int sock = _sockClientFD[slot];
  return _inCall.count(sock) == 0 && _registered.count(sock) == 0;
}

// Each turn builds one holder per occupied slot, from its user, mayGiveWay, spoke and lastNs, and
// asks ycs::chooseGiveWay for a slot. A chosen connection with input waiting is read first: if
// that closes it, its freed slot is returned; otherwise the choice is made again with what was
// read taken into account. After IPC_MAX_CONNECTIONS + 1 turns without a quiet choice, -1 is
// returned.
int ipcSock::giveWay(uid_t newcomer) {
  QTR1_FUNCTION("ipcSock::giveWay");
  // Slots are shared per local user (ycs::chooseGiveWay). Of a user's
  // connections, one that has not completed a first message gives way
  // first; among the newcomer's own user's connections only such a one
  // gives way.
  int chosen = -1;
  bool quiet = false;
  for (int turn = 0; turn <= IPC_MAX_CONNECTIONS && !quiet; ++turn) {
    std::vector<ycs::ShareHolder> holders;
    std::vector<int> slots;
    for (int slot = 0; slot < IPC_MAX_CONNECTIONS; ++slot) {
      if (_sockClientFD[slot] <= 0) continue;
      const PendingMessage& p = _pending[slot];
      const uid_t user = userOfSlot(slot);
      holders.push_back({user, !mayGiveWay(slot), !p.spoke, p.spoke ? 1 : 0, p.lastNs});
      slots.push_back(slot);
    }
    const int holder = ycs::chooseGiveWay(holders, newcomer, IPC_MAX_CONNECTIONS);
    chosen = holder < 0 ? -1 : slots[static_cast<size_t>(holder)];
    if (chosen < 0) QTR1_RETURN(-1);
    // What it has sent meanwhile is read first: a provider whose request
    // has just come does not give way for it.
    pollfd p = {_sockClientFD[chosen], POLLIN, 0};
    quiet = poll(&p, 1, 0) < 1;
    if (quiet) break;
    readMessage(chosen);
    if (_sockClientFD[chosen] == 0) QTR1_RETURN(chosen);  // it had closed: its slot is free
  }
  if (!quiet) QTR1_RETURN(-1);
  QTR1_TRACE_IF(QTR1_ERROR,
                "Warning: all %d connections taken: _sockClientFD[%d]=%d of user %d, silent for %lld ms%s, "
                "gives way to a new connection of user %d",
                IPC_MAX_CONNECTIONS, chosen, _sockClientFD[chosen], static_cast<int>(_pending[chosen].uid),
                static_cast<long long>((dchMonotonicNs() - _pending[chosen].lastNs) / 1000000),
                _pending[chosen].spoke ? "" : " without a whole message", static_cast<int>(newcomer));
  // The peer sees its end at once; the descriptor itself waits for the
  // dispatcher, as every closed connection's does.
  shutdown(_sockClientFD[chosen], SHUT_RDWR);
  // queueDisconnect zeroes the slot, so the index returned is free for the newcomer.
  queueDisconnect(chosen);
  QTR1_RETURN(chosen);
}

// The slot is freed before anything is queued, so the server loop and giveWay see it free at once,
// while the descriptor itself waits in _closing for releaseConnection.
void ipcSock::queueDisconnect(int slot) {
  QTR1_FUNCTION("ipcSock::queueDisconnect");
  const int sock = _sockClientFD[slot];
  QTR1_TRACE_IF(QTR1_FLOW, "_sockClientFD[%d]=%d closed TCP connection: continue...", slot, sock);
  _sockClientFD[slot] = 0;
  _pending[slot] = PendingMessage{};
  {
    // The descriptor stays open until the dispatcher has processed what the
    // connection queued (releaseConnection), so its number cannot be reused
    // by a new peer that would then receive a stale reply.
    std::lock_guard<std::mutex> hold(_closingLock);
    _closing.insert(sock);
  }
  ipc_put_data(DCH_CONTROL_LENGTH(DCH_DISCONNECT), DCH_DISCONNECT, &_clientAddr[slot], sizeof _clientAddr[slot], nullptr,
               sock, true);
  if (getError() != 0) releaseConnection(sock);  // never queued: nobody else will close it
  QTR1_RETURN_VOID();
}

// The count goes up before the message is queued, so a callDone for it always finds the count,
// whenever it comes, and the connection cannot give way meanwhile.
void ipcSock::queueMessage(int slot, const char* message, uint32_t length) {
  {
    std::lock_guard<std::mutex> hold(_callsLock);
    ++_inCall[_sockClientFD[slot]];
  }
  char name[INET_ADDRSTRLEN];
  addressText(_clientAddr[slot], name, sizeof name);
  ipc_put_data(static_cast<int>(length), message, &_clientAddr[slot], sizeof _clientAddr[slot], name,
               _sockClientFD[slot]);
}

// Queued like a message, with the slot's address and connection, in place of bytes that did not
// add up to the announced length; those bytes are not passed on.
void ipcSock::queueResend(int slot, uint32_t total, uint32_t announced) {
  QTR1_FUNCTION("ipcSock::readMessage");
  QTR1_TRACE_IF(QTR1_ERROR, "Error: TCP received %u bytes, expected %u bytes", total, announced);
  char name[INET_ADDRSTRLEN];
  addressText(_clientAddr[slot], name, sizeof name);
  ipc_put_data(DCH_CONTROL_LENGTH(DCH_RESEND), DCH_RESEND, &_clientAddr[slot], sizeof _clientAddr[slot], name,
               _sockClientFD[slot], true);
  QTR1_RETURN_VOID();
}

void ipcSock::endMessage(int slot, bool whole) {
  PendingMessage& p = _pending[slot];
  // A large message's buffer is not kept: idle connections hold no memory.
  if (p.bytes.capacity() > IPC_READ_CHUNK * 4) {
    std::vector<char>().swap(p.bytes);
  } else {
    p.bytes.clear();
  }
  p.receives = 0;
  p.sinceNs = 0;
  // Only a message queued whole ends the first-message time-out: bytes
  // answered with a resend request do not keep a slot.
  if (whole) p.spoke = true;
}

// With dchTimeout 30, a connection accepted at time t must complete a first message by t + 30 s.
// One that has spoken must finish a started message within 30 s of its first bytes. A connection
// that has spoken and holds no part of a message has no deadline and may stay idle.
int64_t ipcSock::deadlineOf(int slot) const {
  const PendingMessage& p = _pending[slot];
  const int64_t timeoutNs = int64_t(settings.dchTimeout) * 1000000000;
  if (!p.spoke) return p.acceptedNs + timeoutNs;  // first message: from the accept on
  if (!p.bytes.empty()) return p.sinceNs + timeoutNs;
  return 0;
}

// Reads the clock only if some slot has a deadline. A passed deadline is traced and its connection
// queued for disconnect. Returns the earliest deadline still ahead, or 0 when there is none.
int64_t ipcSock::expireConnections() {
  QTR1_FUNCTION("ipcSock::expireConnections");
  int64_t now = 0;
  int64_t next = 0;
  for (int slot = 0; slot < IPC_MAX_CONNECTIONS; ++slot) {
    if (_sockClientFD[slot] <= 0) continue;
    const int64_t due = deadlineOf(slot);
    if (due == 0) continue;
    if (now == 0) now = dchMonotonicNs();
    if (due > now) {
      if (next == 0 || due < next) next = due;
      continue;
    }
    const PendingMessage& p = _pending[slot];
    if (!p.spoke && p.bytes.empty()) {
      QTR1_TRACE_IF(QTR1_ERROR, "Warning: _sockClientFD[%d]=%d sent no whole message within %d seconds of its connection",
                    slot, _sockClientFD[slot], settings.dchTimeout);
    } else {
      QTR1_TRACE_IF(QTR1_ERROR, "Warning: _sockClientFD[%d]=%d sent %u of %u bytes within %d seconds", slot,
                    _sockClientFD[slot], static_cast<unsigned>(p.bytes.size()), p.announced(), settings.dchTimeout);
    }
    queueDisconnect(slot);
  }
  QTR1_RETURN(next);
}

// The first four bytes as a big-endian length: 00 00 01 2C gives 300. Returns 0 until four bytes
// have come.
uint32_t ipcSock::PendingMessage::announced() const {
  if (bytes.size() < 4) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

// Example: a 300-byte message arrives as 120 and then 180 bytes. The first receive lands in
// _workBuffer, is short of the announced length, and is copied into p.bytes with sinceNs set. The
// second is received straight onto the end of p.bytes, the total reaches 300, and the message is
// queued whole from there. More bytes than announced, or an announced length of 0, get a resend
// and are discarded.
void ipcSock::readMessage(int slot) {
  QTR1_FUNCTION("ipcSock::readMessage");
  // Reads only what the connection has now: the part of a message is kept
  // with the slot and the other sockets are served meanwhile. Reading stops
  // at the end of one message, so a peer gets one message served per pass.
  PendingMessage& p = _pending[slot];
  const int sock = _sockClientFD[slot];
  const auto traceReceive = [&](ssize_t n, uint32_t announced, uint32_t total) {
    QTR1_TRACE_IF(QTR1_DETAIL, "ipcBufCount=%d totalLen=%u totalRead=%u bytesRead=%d initRead=%d moreData=%d",
                  p.receives, announced, total, static_cast<int>(n), p.receives == 1,
                  total < 4 || (announced > 0 && total < announced));
  };
  for (;;) {
    char* into;
    if (p.bytes.empty()) {
      into = _workBuffer;  // a message of one receive is queued from here
    } else {
      const size_t at = p.bytes.size();
      p.bytes.resize(at + IPC_READ_CHUNK);
      into = p.bytes.data() + at;
    }
    const ssize_t n = recv(sock, into, IPC_READ_CHUNK, MSG_DONTWAIT);
    const int err = errno;
    // The chunk reserved before recv is given back except for what arrived; with n at most 0, the
    // size returns to what it was.
    if (!p.bytes.empty()) p.bytes.resize(p.bytes.size() - IPC_READ_CHUNK + static_cast<size_t>(n > 0 ? n : 0));
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)) break;  // the rest comes later
    if (n <= 0) {
      // Only a reset, or a close with no part of a message kept, disconnects at once; any other
      // end in the middle of a message gets a resend first.
      const bool reset = n < 0 && YQZ0_MapSocketError(err) == YQZ0_WSAECONNRESET;
      if (reset || p.bytes.empty()) {
        queueDisconnect(slot);
      } else {
        // Closed in the middle of a message: answered as incomplete; the
        // next pass finds the connection closed.
        queueResend(slot, static_cast<uint32_t>(p.bytes.size()), p.announced());
        endMessage(slot, false);
      }
      break;
    }
    ++p.receives;
    p.lastNs = dchMonotonicNs();
    if (p.bytes.empty() && into == _workBuffer) {
      const uint32_t got = static_cast<uint32_t>(n);
      if (got >= 4) {
        const uint32_t announced = YQZ0_MessageLength(_workBuffer);
        if (announced > IPC_MAX_MESSAGE) {
          tooLong(slot, announced);
          break;
        }
        traceReceive(n, announced, got);
        if (QF_Debug() == 2) dumpUnlessSecret(_workBuffer, static_cast<int>(n));
        // A receive holding more than the announced length counts as not whole, and its extra
        // bytes are not kept.
        if (got >= announced) {
          // The usual case: a whole message in one receive, queued uncopied.
          const bool whole = got == announced && announced > 0;
          if (whole) {
            queueMessage(slot, _workBuffer, got);
          } else {
            queueResend(slot, got, announced);
          }
          endMessage(slot, whole);
          break;
        }
      } else {
        traceReceive(n, 0, got);
      }
      if (p.bytes.empty()) p.sinceNs = dchMonotonicNs();
      p.bytes.assign(_workBuffer, _workBuffer + n);
      continue;
    }
    const uint32_t total = static_cast<uint32_t>(p.bytes.size());
    // The length is not known until four bytes have come, however the receives split them.
    if (total < 4) {
      traceReceive(n, 0, total);
      continue;
    }
    // The length prefix may have come split over the first receives.
    const uint32_t announced = p.announced();
    if (announced > IPC_MAX_MESSAGE) {
      tooLong(slot, announced);
      break;
    }
    traceReceive(n, announced, total);
    if (QF_Debug() == 2) dumpUnlessSecret(into, static_cast<int>(n));
    if (total >= announced) {
      const bool whole = total == announced && announced > 0;
      if (whole) {
        queueMessage(slot, p.bytes.data(), total);
      } else {
        queueResend(slot, total, announced);
      }
      endMessage(slot, whole);
      break;
    }
  }
  QTR1_RETURN_VOID();
}

// The bytes kept for the slot go when queueDisconnect resets it.
void ipcSock::tooLong(int slot, uint32_t announced) {
  QTR1_FUNCTION("ipcSock::readMessage");
  QTR1_TRACE_IF(QTR1_ERROR, "Error: _sockClientFD[%d]=%d announced %u bytes, more than the %d accepted.  Connection dropped.",
                slot, _sockClientFD[slot], announced, IPC_MAX_MESSAGE);
  queueDisconnect(slot);
  QTR1_RETURN_VOID();
}

// ---------------------------------------------------------------------------
// Client side
// ---------------------------------------------------------------------------

int ipcSock::IPCClient(int, int connectTo, short typeOfService) {
  // With connectTo set, only local UDP and TCP sockets are opened, with port 0 passed, and no hub
  // address is resolved. Otherwise the UDP socket comes from allocateIPC, and a TCP socket is
  // opened unless the service is DCH_SERVICE_CLIENT_NO_TCP. _sockAddress then gets the hub's
  // address from the settings' name and port, and datagram writes go there.
  QTR1_FUNCTION("ipcSock::IPCClient");
  _sockError = 0;
  int err = 0;
  if (connectTo) {
    sockaddr_in bound{};
    _sockUDP = YQZ0_OpenLocalSocket(YQZ0_SOCK_DGRAM, 0, &bound, 0, &err, 0);
    if (_sockUDP <= 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: _sockUDP[%d]  errno=%d", _sockUDP, err);
      _sockError = 1;
    } else {
      _sockTCP = YQZ0_OpenLocalSocket(YQZ0_SOCK_STREAM, 0, &bound, 0, &err, 0);
      if (_sockTCP <= 0) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: _sockTCP[%d]  errno=%d", _sockTCP, err);
        _sockError = 1;
      }
    }
  } else {
    memset(&_sockAddress, 0, sizeof _sockAddress);
    _sockUDP = allocateIPC();
    if (typeOfService != DCH_SERVICE_CLIENT_NO_TCP) {
      memset(&_sockAddress, 0, sizeof _sockAddress);
      sockaddr_in bound{};
      _sockTCP = YQZ0_OpenLocalSocket(YQZ0_SOCK_STREAM, 0, &bound, 0, &err, 0);
    }
    if (!YQZ0_ConvertNameToAddr(settings.dchName, settings.portNo, &_sockAddress)) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: YQZ0_ConvertNameToAddr failed for[%s]", settings.dchName);
      _sockError = 1;
    }
  }
  QTR1_RETURN(_sockError.load());
}

int ipcSock::allocateIPC() {
  QTR1_FUNCTION("ipcSock::allocateIPC");
  memset(&_sockAddress, 0, sizeof _sockAddress);
  int err = 0;
  sockaddr_in bound{};
  // Opened with port 0 passed; the result, a failure's included, is returned as it is.
  const int sock = YQZ0_OpenLocalSocket(YQZ0_SOCK_DGRAM, 0, &bound, 0, &err, 0);
  QTR1_TRACE_IF(QTR1_STORAGE, "Allocated UDP socket %d from outside socket pool", sock);
  QTR1_RETURN(sock);
}

int ipcSock::releaseIPC() { return 0; }

// The send queue is built on the first write, with the KiB bound turned into bytes (the default
// 1024 gives 1048576 bytes a connection), and sends its datagrams from _sockUDP.
int ipcSock::ipcWrite(const char* message, int length, int connectedSock) {
  QTR1_FUNCTION("ipcSock::ipcWrite");
  if (!message || length < 0) QTR1_RETURN(-1);
  // Never waits for a peer: what a connection does not take now is queued,
  // and a large datagram reply is paced on the queue's thread.
  if (!_sendQueue)
    _sendQueue.reset(new dchSendQueue(static_cast<size_t>(settings.sendQueueKB) * 1024, _sockUDP));
  // Datagram replies go to the address last set by setClientAddr, in chunks of IPC_UDP_DATAGRAM. A
  // returned length means sent or queued, not delivered.
  const int sent = connectedSock != 0 ? _sendQueue->send(connectedSock, message, length)
                                      : _sendQueue->sendDatagrams(_sockAddress, message, length, IPC_UDP_DATAGRAM);
  if (sent < 0) QTR1_RETURN(-1);
  QTR1_TRACE_IF(QTR1_FLOW, "Sent %d bytes out of %d", sent, length);
  if (qtr1_mask & QTR1_HEXDUMP) dumpUnlessSecret(message, length);
  QTR1_RETURN(sent);
}

// Drops the queue and the dead mark, so a new connection that reuses the descriptor number starts
// clean.
void ipcSock::connectionClosed(int sock) {
  if (_sendQueue) _sendQueue->forget(sock);
}

int ipcSock::droppedClients() const { return _sendQueue ? _sendQueue->droppedConnections() : 0; }

// Joins a reply from datagrams, each received into its own zeroed IPC_CLIENT_BUFFER block. The
// first datagram's length prefix sets the total. Reading stops when the total is reached or
// passed, on a time-out or an error, or after IPC_CLIENT_MAX_BUFFERS datagrams. Only an exact
// total succeeds: one datagram is returned as its own block, several are copied into one malloc'd
// buffer, and the caller frees either. On -1, *buffer is null and every block has been freed.
int ipcSock::ipcRead(char** buffer, int initialWaitSeconds) {
  QTR1_FUNCTION("ipcSock::ipcRead");
  if (!buffer) QTR1_RETURN(-1);
  *buffer = nullptr;
  std::vector<char*> parts;
  std::vector<int> partLengths;
  uint32_t total = 0;
  uint32_t announced = 0;
  int result = -1;
  int waitSeconds = initialWaitSeconds;
  for (;;) {
    // First wait as given (unbounded below 1), later ones 10 seconds.
    int count;
    // While getRetryOnTimeout returns non-zero, a time-out waits again, so only data or an error
    // ends the wait.
    do {
      pollfd p = {_sockUDP, POLLIN, 0};
      count = poll(&p, 1, waitSeconds < 1 ? -1 : waitSeconds * 1000);
    } while ((count == 0 && getRetryOnTimeout()) || (count < 0 && errno == EINTR));
    waitSeconds = 10;
    if (count <= 0) break;
    if (parts.size() >= IPC_CLIENT_MAX_BUFFERS) break;
    char* part = static_cast<char*>(calloc(1, IPC_CLIENT_BUFFER));
    if (!part) break;
    const ssize_t n = recv(_sockUDP, part, IPC_CLIENT_BUFFER, 0);
    if (n <= 0) {
      free(part);
      break;
    }
    parts.push_back(part);
    partLengths.push_back(static_cast<int>(n));
    total += static_cast<uint32_t>(n);
    // A first datagram under four bytes sets announced to 0, which the total already reaches, so
    // the read ends with -1.
    if (parts.size() == 1) announced = n >= 4 ? YQZ0_MessageLength(part) : 0;
    if (total >= announced) {
      if (total == announced) result = static_cast<int>(total);
      break;
    }
  }
  if (result > 0) {
    if (parts.size() == 1) {
      *buffer = parts[0];
      parts.clear();
    } else if (char* joined = static_cast<char*>(malloc(total))) {
      size_t at = 0;
      for (size_t i = 0; i < parts.size(); ++i) {
        memcpy(joined + at, parts[i], static_cast<size_t>(partLengths[i]));
        at += static_cast<size_t>(partLengths[i]);
      }
      *buffer = joined;
    } else {
      result = -1;
    }
  }
  for (char* p : parts) free(p);
  QTR1_RETURN(result);
}
