// Servers: UDP bindings on interfaces and the listen that turns datagrams
// into events.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "endpoint.h"
#include "yeq_internal.h"
#include "qtr1.h"

QTR1_UNIT("yeq", "01.00");

namespace {
// Bounds one listen's events also when only empty datagrams arrive.
constexpr size_t kMaxEvents = 1024;
}  // namespace

// Events point into buffer and into the reply records, so they stay valid only until the next
// listen on this server or its delete.
struct YEQ1_ServerRecord {
  std::vector<int> bindings;  // bound sockets, owned
  std::vector<unsigned char> buffer;
  std::vector<YEQ1_Event> events;
  // One reply endpoint per event of the last listen.
  std::vector<std::unique_ptr<YEQ1_EndpointRecord>> replies;
};

// The three trailing int arguments are ignored. On any failure *server is left null.
uint32_t YEQ1_ServerNew(YEQ1_Server* server, uint32_t bufferSize, int, int, int) {
  if (server == nullptr || bufferSize == 0) return YEQ1_ERR_ARGUMENT;
  *server = nullptr;
  YEQ1_ServerRecord* s = new (std::nothrow) YEQ1_ServerRecord;
  if (s == nullptr) return YEQ1_ERR_NO_MEMORY;
  try {
    // resize can throw, and the record is then freed so that no half-made server is left.
    s->buffer.resize(bufferSize);
  } catch (const std::bad_alloc&) {
    delete s;
    return YEQ1_ERR_NO_MEMORY;
  }
  *server = s;
  return YEQ1_OK;
}

uint32_t YEQ1_ServerBind(YEQ1_Server server, uint16_t interfaceId, int, int, void* address,
                         uint32_t* addressLength) {
  QTR1_FUNCTION("YEQ1_ServerBind");
  if (server == nullptr || address == nullptr || addressLength == nullptr)
    QTR1_RETURN(YEQ1_ERR_ARGUMENT);
  // Room is checked before any socket is made, so a short address buffer costs no descriptor.
  if (*addressLength < sizeof(sockaddr_in)) QTR1_RETURN(YEQ1_ERR_NO_ROOM);
  sockaddr_in local;
  memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  if (!yeq_internal::interfaceAddress(interfaceId, &local.sin_addr)) QTR1_RETURN(YEQ1_ERR_NOT_FOUND);
  // local has port 0, so bind lets the system pick a free port. getsockname then reads the chosen
  // port back into local, which the caller receives.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  socklen_t length = sizeof local;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: bind on interface %u: %s", interfaceId, strerror(errno));
    if (fd >= 0) close(fd);
    QTR1_RETURN(YEQ1_ERR_SOCKET);
  }
  try {
    // The vector can throw while growing, so the new socket is closed on that path rather than
    // left without an owner.
    server->bindings.push_back(fd);
  } catch (const std::bad_alloc&) {
    close(fd);
    QTR1_RETURN(YEQ1_ERR_NO_MEMORY);
  }
  yeq_internal::fromSockaddr(local, address, addressLength);
  QTR1_RETURN(YEQ1_OK);
}

uint32_t YEQ1_ServerListen(YEQ1_Server server, int, uint32_t* count, const YEQ1_Event** events,
                           uint32_t timeoutMs) {
  QTR1_FUNCTION("YEQ1_ServerListen");
  if (server == nullptr || count == nullptr || events == nullptr) QTR1_RETURN(YEQ1_ERR_ARGUMENT);
  *count = 0;
  *events = nullptr;
  // Clearing first frees the reply endpoints and events of the previous listen. Those endpoints
  // are invalid from here on, even when this call then fails.
  server->events.clear();
  server->replies.clear();
  if (server->bindings.empty()) QTR1_RETURN(YEQ1_ERR_NO_BINDING);

  std::vector<pollfd> polls;
  for (int fd : server->bindings) polls.push_back({fd, POLLIN, 0});
  // Every binding is polled together, and ready is 0 on time-out. That case falls through to an OK
  // result with no events.
  int ready = yeq_internal::pollFor(polls.data(), static_cast<unsigned>(polls.size()), timeoutMs);
  if (ready < 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: listen: %s", strerror(errno));
    QTR1_RETURN(YEQ1_ERR_SOCKET);
  }

  // Takes what is waiting on each ready binding while it fits the buffer; a
  // datagram that does not fit what is left waits for the next listen, and
  // only one larger than the whole buffer is cut.
  size_t used = 0;
  for (const pollfd& p : polls) {
    if (server->events.size() == kMaxEvents) break;
    // POLLERR counts too: the recvfrom calls below then either take a datagram or fail and leave
    // this binding.
    if (!(p.revents & (POLLIN | POLLERR))) continue;
    for (;;) {
      size_t room = server->buffer.size() - used;
      if (room == 0) break;
      sockaddr_in peer;
      socklen_t peerLength = sizeof peer;
      // Peeks at the next datagram's full length without taking it. With MSG_TRUNC, recvfrom
      // reports the whole size even though it is given no buffer.
      ssize_t whole = recvfrom(p.fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT, nullptr, nullptr);
      if (whole < 0) break;  // nothing more, or an error report of an earlier send
      // A datagram larger than the room left stays queued when the buffer already holds data. Only
      // into an empty buffer is it taken and cut to fit. With 64 bytes: 30 and 30 use 60, and a
      // third 30 exceeds the 4 left and waits. A lone 100-byte datagram is cut to 64.
      if (static_cast<size_t>(whole) > room && used > 0) break;
      ssize_t n = recvfrom(p.fd, server->buffer.data() + used, room, MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&peer), &peerLength);
      if (n < 0) break;
      // The reply endpoint uses the binding's descriptor, with owned left false, and sends back to
      // the datagram's source.
      auto reply = std::make_unique<YEQ1_EndpointRecord>();
      reply->fd = p.fd;
      reply->peer = peer;
      YEQ1_Event e;
      e.type = YEQ1_EVENT_DATA;
      e.length = static_cast<uint32_t>(n);
      e.endpoint = reply.get();
      // Each event's data is its offset into the shared buffer, so the next listen overwrites it.
      e.data = server->buffer.data() + used;
      server->replies.push_back(std::move(reply));
      server->events.push_back(e);
      used += static_cast<size_t>(n);
      if (server->events.size() == kMaxEvents) break;
    }
  }
  *count = static_cast<uint32_t>(server->events.size());
  *events = server->events.empty() ? nullptr : server->events.data();
  QTR1_RETURN(YEQ1_OK);
}

uint32_t YEQ1_ServerDelete(YEQ1_Server server) {
  if (server == nullptr) return YEQ1_ERR_ARGUMENT;
  // Only the bound sockets are closed here. The reply records are freed along with the server
  // record.
  for (int fd : server->bindings) close(fd);
  delete server;
  return YEQ1_OK;
}
