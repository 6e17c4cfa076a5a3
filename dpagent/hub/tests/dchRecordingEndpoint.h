// A reply endpoint that keeps what would be sent, for tests and the fuzzer,
// which hand messages to DCHserver::processMessage directly.
#pragma once

#include <string>
#include <vector>

#include "dchReplyEndpoint.h"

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
