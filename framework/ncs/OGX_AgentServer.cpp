/*
 * Serves the agent interface: kAgentStubs maps operation numbers 0 to 3 to stubs that decode the
 * request after the handle's data_offset, call the matching entry of the manager table passed as
 * mgrEpv, encode the reply with replyWriter and set *st to 0. Malformed counts are raised as
 * OGX_NCS_INVALID_BOUND. The threshold header of the latest request on each thread is kept for
 * OGX_NcsReceivedThresholdHeader. OGX_NcsCallProxyRegister is the client side of the proxy
 * interface's operation 0.
 */
#include "OGX_AgentServer.h"

#include <cstring>
#include <vector>

#include "OGX_NcsWire.h"
#include "OGX_ProxyInterface.h"

namespace {

#define STUB_ARGS                                                                        \
  handle_t h, void *rqst, uint32_t rqstLength, void *replyBuf, uint32_t replyBufSize,    \
      uint32_t drep, void *mgrEpv, void **reply, uint32_t *replyLength, uint8_t *freeReply, \
      status__t *st

const OGX_AgentManagerEpv& managers(void* epv) { return *static_cast<OGX_AgentManagerEpv*>(epv); }

// Replies of this interface are small and fit the offered buffer; larger
// ones take a packet the run time releases.
OGX_NcsWriter replyWriter(handle_t h, void* buf, uint32_t size, size_t r, void** reply,
                          uint8_t* freeReply) {
  uint8_t* packet = static_cast<uint8_t*>(buf);
  // room is what the offered buffer holds after the offset; if the reply needs more, a packet of
  // exactly r bytes is taken and marked for release with a nonzero freeReply. E.g. size 1024,
  // offset 16 and r 12 use the buffer with 1008 bytes of room.
  size_t room = size > h->data_offset ? size - h->data_offset : 0;
  if (room < r) {
    packet = static_cast<uint8_t*>(rpc__alloc_pkt(static_cast<uint32_t>(r)));
    *freeReply = 255;
    room = r;
  }
  *reply = packet;
  return OGX_NcsWriter(packet + h->data_offset, room);
}

// A conformant byte array: maximum, count (not above it), the bytes.
std::vector<char> readByteArray(OGX_NcsReader& in, bool chars) {
  uint32_t maximum = in.U16(), count = in.U16();
  if (count > maximum) OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
  // The extra zero byte keeps the contents terminated even when all count bytes are used.
  std::vector<char> bytes(size_t{count} + 1, 0);
  if (chars)
    in.Chars(bytes.data(), count);
  else
    in.Bytes(bytes.data(), count);
  return bytes;
}

struct StartHead {
  int32_t first;
  OGX_NCS_RequestId request;
  OGX_NCS_TableId table;
  char node[OGX_NCS_NODE_FIELD];
  OGX_NCS_RequestDesc desc;
  void read(OGX_NcsReader& in) {
    first = in.I32();
    request.word[0] = in.U32();
    request.word[1] = in.U32();
    in.Chars(table.application, sizeof table.application);
    in.Chars(table.table, sizeof table.table);
    // The last byte of each name is forced to NUL so a full 12-byte field still ends in a
    // terminator.
    table.application[sizeof table.application - 1] = 0;
    table.table[sizeof table.table - 1] = 0;
    in.String(node, sizeof node);
    in.Align(4);
    desc.type = in.I32();
    desc.second = in.I32();
    in.String(desc.situation, sizeof desc.situation);
  }
};

thread_local OGX_NCS_ThresholdHeader t_thresholdHeader;

// The threshold array: maximum, type, plan, literal length, last byte, count,
// bytes; whole 78-byte entries are converted (at most ten).
uint32_t readThresholds(OGX_NcsReader& in, OGX_NCS_ThresholdEntry* entries) {
  in.Align(2);
  uint32_t maximum = in.U16();
  // The header is stored in the thread-local copy as it is read, so it reflects the latest request
  // on this thread even when no entries follow.
  OGX_NCS_ThresholdHeader& header = t_thresholdHeader;
  header.type = in.U16();
  header.planLen = in.U16();
  header.litLen = in.U16();
  header.lastByte = in.U16();
  uint32_t count = in.U16();
  if (count > maximum) OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
  header.bytes = static_cast<uint16_t>(count);
  const uint8_t* bytes = in.Take(count);
  // Only whole 78-byte entries are converted, at most ten: 234 bytes give 3, the one-byte empty
  // array gives 0, and trailing partial bytes are ignored.
  uint32_t n = count / OGX_NCS_THRESHOLD_ENTRY;
  if (n > OGX_NCS_MAX_THRESHOLDS) n = OGX_NCS_MAX_THRESHOLDS;
  for (uint32_t i = 0; i < n; ++i) {
    OGX_NcsReader entry(bytes + i * OGX_NCS_THRESHOLD_ENTRY, OGX_NCS_THRESHOLD_ENTRY, in.Label());
    OGX_NCS_ThresholdEntry& e = entries[i];
    e.op = entry.I16();
    entry.Chars(e.column, 12);
    e.column[12] = 0;
    entry.Chars(e.value, 64);
    e.value[64] = 0;
  }
  return n;
}

void answerStart(handle_t h, const OGX_NCS_RequestId& id, uint32_t status, void* buf,
                 uint32_t size, void** reply, uint32_t* replyLength, uint8_t* freeReply) {
  OGX_NcsWriter w = replyWriter(h, buf, size, 12, reply, freeReply);
  w.U32(id.word[0]);
  w.U32(id.word[1]);
  w.U32(status);
  *replyLength = static_cast<uint32_t>(w.Length());
}

void startStub(STUB_ARGS) {
  OGX_NcsReader in(static_cast<uint8_t*>(rqst) + h->data_offset, rqstLength, drep);
  StartHead head;
  head.read(in);
  in.Align(2);
  int16_t n = in.I16();
  std::vector<char> text = readByteArray(in, true);
  // The declared length is clamped to the characters received: -1 becomes 0, and 10 with 4
  // characters sent becomes 4.
  uint32_t length = n < 0 ? 0 : static_cast<uint32_t>(n);
  if (length > text.size() - 1) length = static_cast<uint32_t>(text.size() - 1);
  text[length] = 0;
  OGX_NCS_ThresholdEntry entries[OGX_NCS_MAX_THRESHOLDS];
  uint32_t thresholds = readThresholds(in, entries);
  uint32_t status =
      managers(mgrEpv).StartAgent(h, head.first, &head.request, &head.table, head.node,
                                  &head.desc, text.data(), length, entries, thresholds);
  answerStart(h, head.request, status, replyBuf, replyBufSize, reply, replyLength, freeReply);
  *st = 0;
}

void stopStub(STUB_ARGS) {
  OGX_NcsReader in(static_cast<uint8_t*>(rqst) + h->data_offset, rqstLength, drep);
  OGX_NCS_RequestId id;
  id.word[0] = in.U32();
  id.word[1] = in.U32();
  uint32_t status = managers(mgrEpv).StopAgent(h, &id);
  OGX_NcsWriter w = replyWriter(h, replyBuf, replyBufSize, 4, reply, freeReply);
  w.U32(status);
  *replyLength = static_cast<uint32_t>(w.Length());
  *st = 0;
}

void startWithInstructionsStub(STUB_ARGS) {
  OGX_NcsReader in(static_cast<uint8_t*>(rqst) + h->data_offset, rqstLength, drep);
  StartHead head;
  head.read(in);
  in.Align(2);
  // The instruction length, the array's second count and the threshold count are read only to
  // advance the reader; the manager gets the raw block and its byte count.
  in.I16();
  uint32_t maximum = in.U16();
  in.U16();
  uint32_t count = in.U16();
  if (count > maximum) OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
  const uint8_t* block = in.Take(count);
  OGX_NCS_ThresholdEntry entries[OGX_NCS_MAX_THRESHOLDS];
  readThresholds(in, entries);
  uint32_t status = managers(mgrEpv).StartAgentWithInstructions(
      h, head.first, &head.request, &head.table, head.node, &head.desc, block, count);
  answerStart(h, head.request, status, replyBuf, replyBufSize, reply, replyLength, freeReply);
  *st = 0;
}

void requestListStub(STUB_ARGS) {
  OGX_NcsReader in(static_cast<uint8_t*>(rqst) + h->data_offset, rqstLength, drep);
  char node[OGX_NCS_LIST_NODE_FIELD];
  in.String(node, sizeof node);
  in.Align(4);
  int32_t last = in.I32();
  uint32_t maximum = in.U16(), count = in.U16();
  // last may run from -1 (no records) up to count - 1.
  if (count > maximum || last < -1 || last >= static_cast<int32_t>(count))
    OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
  // Records are taken as they are present: a count no body could hold is
  // refused before any storage is sized from it.
  OGX_NcsCheckRequestRecordCount(in, count);
  std::vector<OGX_NCS_RequestList_t> records;
  records.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    records.emplace_back();
    OGX_NcsReadRequestRecord(in, records.back());
  }
  uint32_t returned = 0;
  int32_t result = managers(mgrEpv).RequestList(h, node, last, records.data(), &returned);
  // The manager may report no more than last + 1 records, the maximum written into the reply.
  if (returned > static_cast<uint32_t>(last + 1)) OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
  // r starts at 12 for the fixed fields and grows by each returned record's size, so replyWriter
  // can choose a large enough packet.
  size_t r = 12;
  for (uint32_t i = 0; i < returned; ++i) r += OGX_NcsRequestRecordSize(records[i]);
  OGX_NcsWriter w = replyWriter(h, replyBuf, replyBufSize, r, reply, freeReply);
  w.U16(static_cast<uint16_t>(last + 1));
  w.U16(static_cast<uint16_t>(returned));
  for (uint32_t i = 0; i < returned; ++i) OGX_NcsWriteRequestRecord(w, records[i]);
  w.Align(4);
  w.U32(static_cast<uint32_t>(result));
  *replyLength = static_cast<uint32_t>(w.Length());
  *st = 0;
}

const rpc__server_stub_t kAgentStubs[OGX_AGENT_IF_OPERATIONS] = {
    startStub, stopStub, startWithInstructionsStub, requestListStub};

}  // namespace

const rpc__server_stub_t* GetAgentServerEpv() { return kAgentStubs; }

const OGX_NCS_ThresholdHeader& OGX_NcsReceivedThresholdHeader() { return t_thresholdHeader; }

uint32_t OGX_NcsCallProxyRegister(handle_t h, const char* node, const char* affinity,
                                  int32_t port, int32_t managerVersion, int32_t versionWord) {
  try {
    QXE1_Frame frame;
    // The request body starts data_offset bytes in, and the writer's room is reduced by the same
    // amount.
    uint8_t request[1024] = {};
    uint8_t replyBuf[1024] = {};
    OGX_NcsWriter w(request + h->data_offset, sizeof request - h->data_offset);
    w.String(node, 128);
    w.Align(2);
    w.String(affinity, 128);
    w.Align(4);
    w.U32(static_cast<uint32_t>(port));
    w.U32(static_cast<uint32_t>(managerVersion));
    w.U32(static_cast<uint32_t>(versionWord));
    void* reply = nullptr;
    uint32_t replyLength = 0, drep = 0;
    uint8_t freeReply = 0;
    status__t st = 0;
    rpc__sar(h, rpc__at_most_once, &OGX_ProxyInterfaceSpec, 0, request, static_cast<uint32_t>(w.Length()),
             replyBuf, sizeof replyBuf, &reply, &replyLength, &drep, &freeReply, &st);
    // ReplyGuard frees a run-time reply packet on every exit, including a raise from the reader
    // below.
    struct ReplyGuard {
      void* p;
      uint8_t free;
      ~ReplyGuard() {
        if (free) rpc__free_pkt(p);
      }
    } guard{reply, freeReply};
    OGX_NcsReader in(static_cast<uint8_t*>(reply) + h->data_offset, replyLength, drep);
    return in.U32();
  } catch (const QXE1_Exception& e) {
    // Same rule as the agent stubs: only statuses with upper 16 bits 0x1c01 are returned; others
    // are raised again.
    if ((e.status() & 0xffff0000u) != 0x1c010000u) OGX_NcsRaise(e.status());
    QXE1_Allow(QXE1_Thread());
    return e.status();
  }
}
