// Internals of the server side shared by its parts: registrations, sockets,
// the datagram and stream servers and the listen.
#pragma once

#include <memory>
#include <netinet/in.h>
#include <sys/types.h>
#include <vector>

#include "yrp_internal.h"

namespace yrp {

// What a request reaches: its stub and managers, or the status of a reject.
struct Dispatch {
  status__t reject = 0;
  rpc__server_stub_t stub = nullptr;
  void* epv = nullptr;
  bool outsideSlots = false;  // remote management: runs on the reading thread
};
Dispatch lookup(const Header& h);
// The run time's own interfaces (management, hosted brokers); false for others.
bool builtinDispatch(const Header& h, Dispatch* d);
bool brokerDispatchFor(const Header& h, Dispatch* d);  // broker.cpp

// The sockets rpc__use_family and rpc__use_family_wk opened.
struct OpenSocket {
  uint32_t family;
  int fd;
  socket__addr_t addr;
};
std::vector<OpenSocket> openSockets();

struct DgSocket;
struct Entry;
struct Conn;

// A complete request waiting for or running in a worker.
struct Call {
  Header header;
  uint8_t* packet = nullptr;  // body at + D; owned
  Dispatch dispatch;
  sockaddr_in peer{};
  uint32_t family = socket__internet;
  DgSocket* dg = nullptr;
  std::shared_ptr<Entry> entry;
  std::shared_ptr<Conn> conn;
  ~Call() { free(packet); }
};

// The listen (listen.cpp). startCall runs `call` on this thread in a free
// slot; without one it waits (`wait`) or queues it. False when the call was
// refused: stopping, or a full queue.
bool startCall(std::unique_ptr<Call> call, bool wait);
// Runs a call on this thread without a slot (remote management).
void runCallNow(Call& call);
// Opens a socket of `family` at host:port (network order host), not yet
// served; and hands an opened one to the listen.
status__t openUnlisted(uint32_t family, uint32_t host, uint32_t port, OpenSocket* out);
void adoptSocket(const OpenSocket& s);
bool listenStopping();
bool listenExiting();
int listenStopFd();
// Counts a stream connection's reader in; false when there is no room for
// it (the stream server itself holds kMaxStreamConnections at most).
bool connectionOpened();
void connectionClosed();

// The datagram server (datagram_server.cpp).
DgSocket* newDatagramSocket(int fd);
void deleteDatagramSocket(DgSocket* s);
void datagramThread(DgSocket* s);
// Wakes the threads of `s` that wait for their turn, to see the exit flag.
void wakeDatagramThreads(DgSocket* s);
// Sends the answer of a call and keeps it for repeats; `ownBody`: body - D is
// a packet this takes over.
void answerDatagram(Call& call, uint8_t type, uint32_t label, uint8_t* body, uint32_t length,
                    bool ownBody);

// The stream server (stream_server.cpp).
// Call-backs of a stream call's manager go over the call's connection: its
// reader runs the call, so nothing else reads it meanwhile.
void streamCallbackTarget(const Call& call, ServerHandle* handle);
void acceptor(int fd);
// Queues the answer of `call` on its connection and sends what the socket
// takes now; never waits for the peer. The connection's reader sends the
// rest as the peer reads. A connection with more than kMaxUnsentAnswers
// answers unsent, or whose unsent answers do not move for YRP_COMM_TIMEOUT,
// is closed.
void answerStream(Call& call, uint8_t type, uint32_t label, const uint8_t* body,
                  uint32_t length);
// Sends one frame on `conn` after its unsent answers, all within `timeoutMs`;
// false (and the connection closed) when that fails. For call-backs, whose
// caller waits for the frame and reads everything before it.
bool sendOnStream(Conn* conn, const Header& h, const void* body, size_t length,
                  uint32_t timeoutMs);
// Closes `conn` at once: what it has not sent is dropped and its reader ends.
void dropStream(Conn* conn);

}  // namespace yrp
