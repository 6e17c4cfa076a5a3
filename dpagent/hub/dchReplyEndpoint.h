// Where the hub's replies and notifications go, and where a message came
// from. The socket transport's client endpoint is the reply endpoint of the
// running hub; tests and the fuzzer, which hand messages to
// DCHserver::processMessage directly, use a recording endpoint of their own.
#pragma once

class dchReplyEndpoint {
 public:
  virtual ~dchReplyEndpoint() = default;
  // Addresses the datagrams that follow: the first `addressLength` bytes of
  // `address` (an IPv4 socket address); null clears it.
  virtual void setClientAddr(const void* address, int addressLength) = 0;
  // Sends one message: on `connectedSock` when not 0, else by datagram to
  // the address set last. Bytes sent, or -1.
  virtual int ipcWrite(const char* message, int length, int connectedSock) = 0;
};

// The sender of one message, as the server endpoint queued it.
struct dchMessageOrigin {
  const void* address = nullptr;  // first addressLength bytes meaningful
  int addressLength = 0;
  const char* clientName = nullptr;  // null: none (blank, as the queue keeps it)
  int connectedSockFD = 0;           // 0: a datagram, or no connection
  bool control = false;              // queued by the server endpoint itself
};
