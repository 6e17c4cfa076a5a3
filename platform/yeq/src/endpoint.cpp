// Client endpoints and the send and receive calls shared with servers.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "endpoint.h"
#include "yeq_internal.h"
#include "qtr1.h"

QTR1_UNIT("yeq", "01.00");

// Opens a UDP socket connected to the peer, so sends need no address and receives only take that
// peer's datagrams; the record owns its socket. On bad arguments *endpoint is left as it was,
// after that it is null until success.
uint32_t YEQ1_Call(YEQ1_Endpoint* endpoint, const void* address, uint32_t addressLength,
                   int /*flags*/) {
  QTR1_FUNCTION("YEQ1_Call");
  sockaddr_in peer;
  if (endpoint == nullptr || !yeq_internal::toSockaddr(address, addressLength, &peer))
    QTR1_RETURN(YEQ1_ERR_ARGUMENT);
  *endpoint = nullptr;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: UDP socket towards the peer: %s", strerror(errno));
    if (fd >= 0) close(fd);
    QTR1_RETURN(YEQ1_ERR_SOCKET);
  }
  YEQ1_EndpointRecord* e = new (std::nothrow) YEQ1_EndpointRecord;
  if (e == nullptr) {
    close(fd);
    QTR1_RETURN(YEQ1_ERR_NO_MEMORY);
  }
  e->fd = fd;
  e->owned = true;
  e->peer = peer;
  *endpoint = e;
  QTR1_RETURN(YEQ1_OK);
}

uint32_t YEQ1_Send(YEQ1_Endpoint endpoint, const void* data, uint32_t length) {
  QTR1_FUNCTION("YEQ1_Send");
  // Null data is allowed only for a zero-length datagram.
  if (endpoint == nullptr || (data == nullptr && length > 0)) QTR1_RETURN(YEQ1_ERR_ARGUMENT);
  ssize_t n;
  do {
    // A reply endpoint shares its binding's socket, so it names its peer.
    n = endpoint->owned ? send(endpoint->fd, data, length, MSG_NOSIGNAL)
                        : sendto(endpoint->fd, data, length, MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr*>(&endpoint->peer),
                                 sizeof endpoint->peer);
  } while (n < 0 && errno == EINTR);
  // A datagram goes out whole or not at all, so a short count is a failure too.
  if (n < 0 || static_cast<uint32_t>(n) != length) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: send of %u bytes: %s", length, strerror(errno));
    QTR1_RETURN(YEQ1_ERR_SOCKET);
  }
  QTR1_RETURN(YEQ1_OK);
}

uint32_t YEQ1_Wait(YEQ1_Endpoint endpoint, uint32_t events, uint32_t timeoutMs) {
  // Only the data event is supported; pollFor returning 0 means the timeout passed with nothing to
  // read.
  if (endpoint == nullptr || events != YEQ1_EVENT_DATA) return YEQ1_ERR_ARGUMENT;
  pollfd p = {endpoint->fd, POLLIN, 0};
  int n = yeq_internal::pollFor(&p, 1, timeoutMs);
  if (n < 0) return YEQ1_ERR_SOCKET;
  return n == 0 ? YEQ1_ERR_TIMEOUT : YEQ1_OK;
}

uint32_t YEQ1_Receive(YEQ1_Endpoint endpoint, YEQ1_Endpoint* from, void* buffer, uint32_t* length) {
  QTR1_FUNCTION("YEQ1_Receive");
  if (endpoint == nullptr || length == nullptr || (buffer == nullptr && *length > 0))
    QTR1_RETURN(YEQ1_ERR_ARGUMENT);
  ssize_t n;
  do {
    // recv on a datagram socket returns at most *length bytes of one datagram; the rest of a
    // longer one is lost.
    n = recv(endpoint->fd, buffer, *length, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    // A refused earlier datagram (ICMP port unreachable) surfaces here too.
    QTR1_TRACE_IF(QTR1_ERROR, "Error: receive: %s", strerror(errno));
    QTR1_RETURN(YEQ1_ERR_SOCKET);
  }
  *length = static_cast<uint32_t>(n);
  // The sender is reported as the endpoint itself, which for a connected endpoint is its only
  // peer.
  if (from != nullptr) *from = endpoint;
  QTR1_RETURN(YEQ1_OK);
}

void YEQ1_Close(YEQ1_Endpoint endpoint) {
  // Endpoints that do not own their socket share it with their binding, so they are neither closed
  // nor freed here.
  if (endpoint == nullptr || !endpoint->owned) return;
  close(endpoint->fd);
  delete endpoint;
}
