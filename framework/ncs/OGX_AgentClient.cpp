// Client stubs of the agent interface and the switch over them.
#include <cstring>

#include "OGX_AgentInterface.h"
#include "OGX_NcsWire.h"
#include "qkv1.h"
#include "qtr1.h"

QTR1_UNIT("ygwbagtc", "01.00");

namespace {

// kBufferSize sizes the request and reply buffers held in each call's packets; kCommClass is the
// upper 16 bits shared by communication-class statuses.
enum : uint32_t { kBufferSize = 1024, kCommClass = 0x1c010000 };

// The request and reply packets of one call; the frame's storage or the
// run time's packets.
class CallPackets {
 public:
  // Bodies are written and read starting _d bytes (the handle's data_offset) into each packet.
  explicit CallPackets(handle_t h) : _d(h->data_offset) {}
  ~CallPackets() {
    // The reply is freed only when rpc__sar flagged it as a run-time packet, and the request only
    // when Body replaced _own with an allocated one.
    if (_freeReply && _reply) rpc__free_pkt(_reply);
    if (_request != _own) rpc__free_pkt(_request);
  }
  CallPackets(const CallPackets&) = delete;
  CallPackets& operator=(const CallPackets&) = delete;

  /// Room for a body of worst-case size `s`.
  OGX_NcsWriter Body(uint32_t s) {
    // When the body might not fit after the offset, a packet of size s is allocated and the writer
    // gets s bytes; otherwise the rest of _own is offered. E.g. with _d 16, s 900 fits (916 is at
    // most 1024) and gets 1008 bytes of room, while s 1100 takes a new packet.
    if (uint32_t{_d} + s > kBufferSize) _request = static_cast<uint8_t*>(rpc__alloc_pkt(s));
    return OGX_NcsWriter(_request + _d, uint32_t{_d} + s > kBufferSize ? s : kBufferSize - _d);
  }
  OGX_NcsReader Call(handle_t h, uint32_t options, uint32_t op, const OGX_NcsWriter& body) {
    void* reply = nullptr;
    uint32_t replyLength = 0, drep = 0;
    status__t st = 0;
    rpc__sar(h, options, &OGX_AgentInterfaceSpec, op, _request,
             static_cast<uint32_t>(body.Length()), _replyBuf, kBufferSize, &reply, &replyLength,
             &drep, &_freeReply, &st);
    // The reply may be _replyBuf or a run-time packet; _freeReply tells the destructor which.
    _reply = static_cast<uint8_t*>(reply);
    return OGX_NcsReader(_reply + _d, replyLength, drep);
  }

 private:
  uint16_t _d;
  uint8_t _own[kBufferSize] = {};
  uint8_t _replyBuf[kBufferSize] = {};
  uint8_t* _request = _own;
  uint8_t* _reply = nullptr;
  uint8_t _freeReply = 0;
};

bool isCommunicationStatus(uint32_t status) { return (status & 0xffff0000u) == kCommClass; }

// Runs a stub body; a communication status comes back, others are raised on.
template <typename Body>
uint32_t guarded(Body body) {
  try {
    QXE1_Frame frame;
    body();
    // 0 means the body ran without a fault, so callers keep the status the body stored.
    return 0;
  } catch (const QXE1_Exception& e) {
    // Only statuses whose upper 16 bits equal kCommClass become a return value; e.g. 0x1c010005
    // comes back, while 0x1c000007 is raised again.
    if (!isCommunicationStatus(e.status())) OGX_NcsRaise(e.status());
    QXE1_Allow(QXE1_Thread());
    return e.status();
  }
}

void writeThresholds(OGX_NcsWriter& w, const OGX_NCS_Thresholds_xmit* x) {
  w.Align(2);
  // lastByte + 1 bytes are sent: three 78-byte entries have lastByte 233 and send 234, and an
  // empty array (lastByte 0) still sends one. More than the 780-byte entries array is refused
  // before anything is copied; the count is written twice, as maximum and as count.
  uint32_t bytes = uint32_t{x->lastByte} + 1;
  if (bytes > sizeof x->entries) OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
  w.U16(static_cast<uint16_t>(bytes));
  w.U16(x->type);
  w.U16(x->planLen);
  w.U16(x->litLen);
  w.U16(x->lastByte);
  w.U16(static_cast<uint16_t>(bytes));
  w.Bytes(x->entries, bytes);
}

// Fields up to and including the situation name (operations 0 and 2).
void writeStartHead(OGX_NcsWriter& w, int32_t first, const OGX_NCS_RequestId* request,
                    const OGX_NCS_TableId* table, const char* node,
                    const OGX_NCS_RequestDesc* desc) {
  w.U32(static_cast<uint32_t>(first));
  w.U32(request->word[0]);
  w.U32(request->word[1]);
  w.Bytes(table->application, sizeof table->application);
  w.Bytes(table->table, sizeof table->table);
  w.String(node, OGX_NCS_NODE_FIELD);
  w.Align(4);
  w.U32(static_cast<uint32_t>(desc->type));
  w.U32(static_cast<uint32_t>(desc->second));
  w.String(desc->situation, OGX_NCS_SITUATION_FIELD);
}

// A null name counts as empty; otherwise its length is capped at the field size.
uint32_t nameLength(const char* text, size_t field) { return text ? strnlen(text, field) : 0; }

void readStartReply(OGX_NcsReader& r, OGX_NCS_RequestId* request, uint32_t* status) {
  // All three words are read into locals before request or *status changes, so a read that raises
  // leaves both as they were.
  uint32_t w0 = r.U32(), w1 = r.U32(), st = r.U32();
  request->word[0] = w0;
  request->word[1] = w1;
  *status = st;
}

const uint8_t kZero[4] = {0, 0, 0, 0};

// The command text: n, n + 1, n + 1, the n characters and a NUL.
void writeText(OGX_NcsWriter& w, uint16_t n, const char* text) {
  // For n 5 the counts are 5, 6 and 6, then the five characters and a NUL follow.
  w.Align(2);
  w.U16(n);
  w.U16(static_cast<uint16_t>(n + 1));
  w.U16(static_cast<uint16_t>(n + 1));
  // A null text is accepted only when n is 0, in which case only the NUL is sent.
  if (n != 0 && text == nullptr) OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
  w.Bytes(text, n);
  w.Bytes(kZero, 1);
}

void startAgentStub(handle_t h, int32_t first, OGX_NCS_RequestId* request,
                    const OGX_NCS_TableId* table, const char* node,
                    const OGX_NCS_RequestDesc* desc, uint16_t textLength, const char* text,
                    OGX_NCS_Thresholds** thresholds, uint32_t* status) {
  QTR1_FUNCTION("OGX_NCS_StartAgent");
  uint32_t failure = guarded([&] {
    CallPackets packets(h);
    OGX_NCS_Thresholds_xmit* x = nullptr;
    OGX_NCS_Thresholds_to_xmit_rep(thresholds ? *thresholds : nullptr, &x);
    // s bounds the body: a fixed 74 bytes plus each name's length, the text and its NUL, and the
    // threshold bytes.
    uint32_t s = 74 + nameLength(node, OGX_NCS_NODE_FIELD) +
                 nameLength(desc->situation, OGX_NCS_SITUATION_FIELD) +
                 (uint32_t{textLength} + 1) + (uint32_t{x->lastByte} + 1);
    OGX_NcsWriter w = packets.Body(s);
    writeStartHead(w, first, request, table, node, desc);
    writeText(w, textLength, text);
    writeThresholds(w, x);
    // The transmit block is released once its bytes are in the body, before the call.
    Thresholds_free_xmit_rep(x);
    // Operation 0 is sent at-most-once; the reply's request identifier replaces the caller's, and
    // its status is stored.
    OGX_NcsReader r = packets.Call(h, rpc__at_most_once, 0, w);
    readStartReply(r, request, status);
  });
  // A communication failure overwrites whatever status the reply may have set.
  if (failure != 0) *status = failure;
  QTR1_RETURN_VOID();
}

void stopAgentStub(handle_t h, const OGX_NCS_RequestId* request, uint32_t* status) {
  QTR1_FUNCTION("OGX_NCS_StopAgent");
  uint32_t failure = guarded([&] {
    CallPackets packets(h);
    OGX_NcsWriter w = packets.Body(8);
    w.U32(request->word[0]);
    w.U32(request->word[1]);
    // Stop is operation 1 and the only one marked idempotent.
    OGX_NcsReader r = packets.Call(h, rpc__idempotent, 1, w);
    *status = r.U32();
  });
  if (failure != 0) *status = failure;
  QTR1_RETURN_VOID();
}

void startWithInstructionsStub(handle_t h, int32_t first, OGX_NCS_RequestId* request,
                               const OGX_NCS_TableId* table, const char* node,
                               const OGX_NCS_RequestDesc* desc, int16_t instructionLength,
                               uint8_t** instructions, OGX_NCS_Thresholds** thresholds,
                               uint32_t* status) {
  QTR1_FUNCTION("StartAgentWithInstructions");
  uint32_t failure = guarded([&] {
    CallPackets packets(h);
    uint8_t* block = nullptr;
    OGX_NCS_Instructions_to_xmit_rep(instructions ? *instructions : nullptr, &block);
    uint16_t last;
    // The block's first 16 bits hold its last index, copied with memcpy because the block need not
    // be aligned; a null instructions block becomes four zero bytes, so last is 0 and one byte,
    // block[2], is sent.
    memcpy(&last, block, 2);
    OGX_NCS_Thresholds_xmit* x = nullptr;
    OGX_NCS_Thresholds_to_xmit_rep(thresholds ? *thresholds : nullptr, &x);
    uint32_t s = 76 + nameLength(node, OGX_NCS_NODE_FIELD) +
                 nameLength(desc->situation, OGX_NCS_SITUATION_FIELD) + (uint32_t{last} + 1) +
                 (uint32_t{x->lastByte} + 1);
    OGX_NcsWriter w = packets.Body(s);
    writeStartHead(w, first, request, table, node, desc);
    w.Align(2);
    // The caller's length goes first, then last + 1, last and last + 1 before the bytes that
    // follow the 16-bit prefix.
    w.U16(static_cast<uint16_t>(instructionLength));
    w.U16(static_cast<uint16_t>(last + 1));
    w.U16(last);
    w.U16(static_cast<uint16_t>(last + 1));
    w.Bytes(block + 2, uint32_t{last} + 1);
    Instructions_free_xmit_rep(block);
    writeThresholds(w, x);
    Thresholds_free_xmit_rep(x);
    OGX_NcsReader r = packets.Call(h, rpc__at_most_once, 2, w);
    readStartReply(r, request, status);
  });
  if (failure != 0) *status = failure;
  QTR1_RETURN_VOID();
}

uint32_t sendRequestListStub(handle_t h, const char* node, int32_t last,
                             OGX_NCS_RequestList_t* records) {
  QTR1_FUNCTION("SendRequestList");
  uint32_t result = 0;
  uint32_t failure = guarded([&] {
    // A count that does not fit the wire's 16 bits is a bound fault.
    if (last < 0 || last >= 0xffff || records == nullptr) OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
    uint32_t count = static_cast<uint32_t>(last) + 1;
    uint32_t s = 16 + nameLength(node, OGX_NCS_LIST_NODE_FIELD);
    // Sizes are summed before any packet exists so Body can choose between _own and an allocated
    // packet.
    for (uint32_t i = 0; i < count; ++i)
      s += static_cast<uint32_t>(OGX_NcsRequestRecordSize(records[i]));
    CallPackets packets(h);
    OGX_NcsWriter w = packets.Body(s);
    w.String(node, OGX_NCS_LIST_NODE_FIELD);
    w.Align(4);
    w.U32(static_cast<uint32_t>(last));
    w.U16(static_cast<uint16_t>(count));
    w.U16(static_cast<uint16_t>(count));
    for (uint32_t i = 0; i < count; ++i) OGX_NcsWriteRequestRecord(w, records[i]);
    OGX_NcsReader r = packets.Call(h, rpc__at_most_once, 3, w);
    // The reply's maximum is skipped; its count must not exceed the records sent, because they are
    // read back into the caller's array in place.
    r.U16();
    uint32_t back = r.U16();
    if (back > count) OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
    for (uint32_t i = 0; i < back; ++i) OGX_NcsReadRequestRecord(r, records[i]);
    r.Align(4);
    // Read after the records and realignment to 4 bytes; it is returned unless a communication
    // failure replaced it.
    result = r.U32();
  });
  QTR1_RETURN(failure != 0 ? failure : result);
}

// Entries follow operation numbers 0 to 3, in OGX_AgentClientEpv's member order.
const OGX_AgentClientEpv kClientEpv = {startAgentStub, stopAgentStub, startWithInstructionsStub,
                                       sendRequestListStub};

QKV1_Once g_switchGate;
const OGX_AgentClientEpv* g_switch = nullptr;

void bindSwitch(void*) { g_switch = GetAgentClientEpv(); }

const OGX_AgentClientEpv* clientSwitch() {
  // bindSwitch runs through g_switchGate so g_switch is set before it is read; every public entry
  // below calls the stubs through this table.
  QKV1_InitializeOnce(&g_switchGate, bindSwitch, nullptr);
  return g_switch;
}

}  // namespace

const OGX_AgentClientEpv* GetAgentClientEpv() { return &kClientEpv; }

void OGX_NCS_StartAgent(handle_t h, int32_t first, OGX_NCS_RequestId* request,
                        const OGX_NCS_TableId* table, const char* node,
                        const OGX_NCS_RequestDesc* desc, uint16_t textLength, const char* text,
                        OGX_NCS_Thresholds** thresholds, uint32_t* status) {
  clientSwitch()->op0(h, first, request, table, node, desc, textLength, text, thresholds,
                             status);
}

void OGX_NCS_StopAgent(handle_t h, const OGX_NCS_RequestId* request, uint32_t* status) {
  clientSwitch()->op1(h, request, status);
}

void StartAgentWithInstructions(handle_t h, int32_t first, OGX_NCS_RequestId* request,
                                const OGX_NCS_TableId* table, const char* node,
                                const OGX_NCS_RequestDesc* desc, int16_t instructionLength,
                                uint8_t** instructions, OGX_NCS_Thresholds** thresholds,
                                uint32_t* status) {
  clientSwitch()->op2(h, first, request, table, node, desc,
                                             instructionLength, instructions, thresholds, status);
}

uint32_t SendRequestList(handle_t h, const char* node, int32_t last,
                         OGX_NCS_RequestList_t* records) {
  return clientSwitch()->op3(h, node, last, records);
}
