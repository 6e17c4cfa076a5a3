// Where the hub's replies and notifications go, and where a message came
// from. The socket transport's client endpoint is the reply endpoint of the
// running hub; dchRecordingEndpoint keeps what would be sent, for tests and
// the fuzzer, which hand messages to DCHserver::processMessage directly.
#pragma once

#include <string>
#include <vector>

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

// Records every message instead of sending it.
class dchRecordingEndpoint : public dchReplyEndpoint {
 public:
  struct Sent {
    std::string bytes;
    int connectedSock;
    std::string address;  // the datagram address in force when sent
  };

  void setClientAddr(const void* address, int addressLength) override {
    if (!address || addressLength <= 0) {
      _address.clear();
      return;
    }
    _address.assign(static_cast<const char*>(address), static_cast<size_t>(addressLength));
  }
  int ipcWrite(const char* message, int length, int connectedSock) override {
    if (failing || !message || length < 0) return -1;
    sent.push_back({std::string(message, static_cast<size_t>(length)), connectedSock, _address});
    return length;
  }

  std::vector<Sent> sent;
  bool failing = false;  // every write fails, as to a peer that has gone

 private:
  std::string _address;
};
