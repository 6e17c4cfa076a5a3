// Runs one server stub of an RPC interface on a request body as the run time
// hands it over, for the stub fuzz harnesses. The input's first byte picks
// the operation, the second the sender's data representation (little-endian
// ASCII, big-endian ASCII, big-endian EBCDIC) and the room of the offered
// reply buffer; the rest is the body, behind the header bytes in a packet of
// exactly that size, so that a read past what arrived is a sanitizer report.
//
// What must hold for a stub that returns without a raise and with status 0:
// its reply is in the offered buffer and fits it, or in a packet of its own
// that it marked for release.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "qxe1.h"
#include "yrp.h"

struct StubOutcome {
  bool raised = false;
  status__t status = 0;  // raised or set by the stub
  std::string reply;     // the reply body when the stub answered
};

inline bool fuzzStubCall(const rpc__server_stub_t* stubs, uint32_t count, void* managers, const uint8_t* data,
                         size_t size, StubOutcome* outcome, std::string* failure) {
  if (size < 2 || count == 0) return true;
  static const uint32_t kLabels[] = {rpc__label_int_le, rpc__label_int_be, rpc__label_int_be | rpc__label_char_ebcdic};
  const uint32_t op = data[0] % count;
  const uint32_t drep = kLabels[(data[1] & 0x0f) % 3];
  const uint32_t room = (data[1] & 0x10) ? 1024 : rpc__data_offset + 16;
  const uint32_t length = static_cast<uint32_t>(size - 2);
  std::unique_ptr<uint8_t[]> rqst(new uint8_t[rpc__data_offset + length]);
  memset(rqst.get(), 0xee, rpc__data_offset);
  if (length) memcpy(rqst.get() + rpc__data_offset, data + 2, length);
  std::unique_ptr<uint8_t[]> replyBuf(new uint8_t[room]);
  rpc__handle_rec handle{rpc__data_offset};
  void* reply = nullptr;
  uint32_t replyLength = 0;
  uint8_t freeReply = 0;
  status__t st = 0;
  try {
    QXE1_Frame frame;
    stubs[op](&handle, rqst.get(), length, replyBuf.get(), room, drep, managers, &reply, &replyLength, &freeReply, &st);
  } catch (const QXE1_Exception& e) {
    outcome->raised = true;
    outcome->status = e.status();
    return true;
  }
  outcome->status = st;
  if (st != 0) {
    if (freeReply && reply != nullptr && reply != replyBuf.get()) rpc__free_pkt(reply);
    return true;
  }
  if (reply == nullptr) {
    *failure = "operation " + std::to_string(op) + " answered without a reply";
    return false;
  }
  if (reply == replyBuf.get()) {
    if (freeReply) {
      *failure = "operation " + std::to_string(op) + " marked the offered buffer for release";
      return false;
    }
    if (rpc__data_offset + static_cast<uint64_t>(replyLength) > room) {
      *failure = "operation " + std::to_string(op) + " wrote a reply of " + std::to_string(replyLength) +
                 " bytes into an offered buffer of " + std::to_string(room);
      return false;
    }
  } else if (!freeReply) {
    *failure = "operation " + std::to_string(op) + " answered in a packet not marked for release";
    return false;
  }
  outcome->reply.assign(static_cast<char*>(reply) + rpc__data_offset, replyLength);
  if (reply != replyBuf.get()) rpc__free_pkt(reply);
  return true;
}

// True when `text` ends within `field` bytes.
inline bool terminatedWithin(const char* text, size_t field) { return text != nullptr && strnlen(text, field) < field; }
