// Server stubs of the proxy interface. Every stub reads only what arrived
// (the reader raises otherwise), checks every count against what it carries
// before allocating, and on a raise releases what it took and raises on, so
// that the run time answers the caller with a fault.
#include <cstring>

#include "OGX_NcsWire.h"
#include "OGX_ProxyInterface.h"
#include "qtr1.h"

QTR1_UNIT("ygwbpxys", "01.00");

namespace {

#define STUB_ARGS                                                                        \
  handle_t h, void *rqst, uint32_t rqstLength, void *replyBuf, uint32_t replyBufSize,    \
      uint32_t drep, void *mgrEpv, void **reply, uint32_t *replyLength, uint8_t *freeReply, \
      status__t *st

// One call's request reader, reply packet and the stub's own storage.
class ServerCall {
 public:
  // The reader starts at the packet's data offset, so request offsets and alignment count from the
  // body.
  ServerCall(handle_t h, void* rqst, uint32_t length, uint32_t drep, void* replyBuf,
             uint32_t replyBufSize, void** reply, uint32_t* replyLength, uint8_t* freeReply)
      : in(static_cast<uint8_t*>(rqst) + h->data_offset, length, drep),
        _d(h->data_offset),
        _replyBuf(replyBuf),
        _replyBufSize(replyBufSize),
        _reply(reply),
        _replyLength(replyLength),
        _freeReply(freeReply) {}
  // Releases every block still held by Storage. On a raise the reply packet is freed here because
  // Answer never ran.
  ~ServerCall() {
    for (void* p : _owned)
      if (p) rpc__free(p);
    // After a raise the run time releases nothing: the reply packet is ours.
    if (!_answered && _packet) rpc__free_pkt(_packet);
  }
  ServerCall(const ServerCall&) = delete;
  ServerCall& operator=(const ServerCall&) = delete;

  /// Zeroed storage of `n` bytes, released when the call ends.
  void* Storage(size_t n) {
    // A zero request still gets one byte, so every slot holds a distinct non-null block.
    void* p = rpc__malloc(static_cast<uint32_t>(n ? n : 1));
    memset(p, 0, n ? n : 1);
    for (void*& slot : _owned)
      if (!slot) return slot = p;
    rpc__free(p);
    // All four slots were already in use: the new block is freed before the raise, so nothing
    // leaks.
    OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
  }
  // Lets a stub give storage back early, before it calls a manager; the slot becomes free again.
  void Release(void* p) {
    for (void*& slot : _owned)
      if (slot == p) {
        rpc__free(p);
        slot = nullptr;
      }
  }
  /// A reply writer for a body of at most `r` bytes.
  OGX_NcsWriter Reply(size_t r) {
    uint8_t* packet = static_cast<uint8_t*>(_replyBuf);
    // Uses the caller's reply buffer when its room after the data offset holds r body bytes;
    // otherwise a fresh packet of r bytes is allocated and the call owns it until Answer.
    size_t room = _replyBufSize > _d ? _replyBufSize - _d : 0;
    if (room < r) {
      _packet = rpc__alloc_pkt(static_cast<uint32_t>(r));
      packet = static_cast<uint8_t*>(_packet);
      room = r;
    }
    _body = packet;
    return OGX_NcsWriter(packet + _d, room);
  }
  void Answer(const OGX_NcsWriter& w) {
    *_reply = _body;
    *_replyLength = static_cast<uint32_t>(w.Length());
    // Marks the reply as an allocated packet, so it is not freed by the destructor but by whoever
    // takes the reply.
    if (_packet) *_freeReply = 255;
    _answered = true;
  }

  OGX_NcsReader in;

 private:
  uint16_t _d;
  void* _replyBuf;
  uint32_t _replyBufSize;
  void** _reply;
  uint32_t* _replyLength;
  uint8_t* _freeReply;
  void* _packet = nullptr;
  uint8_t* _body = nullptr;
  bool _answered = false;
  // At most four blocks per call; each stub here holds one at a time.
  void* _owned[4] = {};
};

const OGX_ProxyManagerEpv& managers(void* epv) { return *static_cast<OGX_ProxyManagerEpv*>(epv); }

void answerInt(ServerCall& call, int32_t value) {
  OGX_NcsWriter w = call.Reply(4);
  w.U32(static_cast<uint32_t>(value));
  call.Answer(w);
}

// A fixed field of `n` bytes as a terminated copy.
template <size_t N>
struct Fixed {
  // One byte more than the field, so a full field of N characters still ends in a NUL.
  char text[N + 1];
  void read(OGX_NcsReader& in) {
    in.Chars(text, N);
    text[N] = 0;
  }
};

void registerStub(STUB_ARGS) {
  ServerCall call(h, rqst, rqstLength, drep, replyBuf, replyBufSize, reply, replyLength, freeReply);
  char node[128], affinity[128];
  call.in.String(node, sizeof node);
  call.in.Align(2);
  call.in.String(affinity, sizeof affinity);
  call.in.Align(4);
  // The three words are read in this order after padding to 4; the manager's int is the whole
  // reply.
  int32_t port = call.in.I32(), version = call.in.I32(), word = call.in.I32();
  answerInt(call, managers(mgrEpv).Register(h, node, affinity, port, version, word));
  *st = 0;
}

void stoppedStub(STUB_ARGS) {
  ServerCall call(h, rqst, rqstLength, drep, replyBuf, replyBufSize, reply, replyLength, freeReply);
  OGX_NCS_RequestId id;
  id.word[0] = call.in.U32();
  id.word[1] = call.in.U32();
  int32_t reason = call.in.I32();
  // The manager reports through status; it starts at 0 in case the manager leaves it.
  int32_t status = 0;
  managers(mgrEpv).Stopped(h, &id, reason, &status);
  answerInt(call, status);
  *st = 0;
}

void sampleStub(STUB_ARGS) {
  ServerCall call(h, rqst, rqstLength, drep, replyBuf, replyBufSize, reply, replyLength, freeReply);
  OGX_NCS_RequestId id;
  id.word[0] = call.in.U32();
  id.word[1] = call.in.U32();
  // The sender's maximum for the chunk array; only the count that follows says how many chunks
  // arrived.
  uint32_t maximum = call.in.U16();
  call.in.Align(4);
  int32_t words[5];
  for (int32_t& w : words) w = call.in.I32();
  uint32_t count = call.in.U16();
  if (count > maximum) OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
  size_t chunkBytes = size_t{count} * OGX_NCS_SAMPLE_CHUNK;
  // Take raises if the chunks did not all arrive, before any storage is allocated.
  const uint8_t* chunks = call.in.Take(chunkBytes);
  // Five words of 20 bytes, then the chunks; this is the layout OGX_NCS_Sample_xmit expects.
  auto* xmit = static_cast<OGX_NCS_Sample_xmit*>(call.Storage(20 + chunkBytes));
  memcpy(xmit, words, sizeof words);
  for (uint32_t i = 0; i < count; ++i)
    rpc__block_copy(chunks + size_t{i} * OGX_NCS_SAMPLE_CHUNK,
                    xmit->chunks() + size_t{i} * OGX_NCS_SAMPLE_CHUNK, OGX_NCS_SAMPLE_CHUNK);
  OGX_NCS_Sample_Data_t rows{};
  OGX_NCS_Sample_Data_t_from_xmit_rep(drep, xmit, count, &rows);
  // The transmit form is released before the manager runs; the converted rows live in rows until
  // Sample_Data_t_free.
  call.Release(xmit);
  int32_t status = 0;
  managers(mgrEpv).Sample(h, &id, &rows, &status);
  answerInt(call, status);
  // The rows are freed only after the reply is built; a raise before this line leaves them
  // unfreed.
  Sample_Data_t_free(&rows);
  *st = 0;
}

void registerSubnodeStub(STUB_ARGS) {
  ServerCall call(h, rqst, rqstLength, drep, replyBuf, replyBufSize, reply, replyLength, freeReply);
  Fixed<33> through;
  through.read(call.in);
  call.in.Align(2);
  int16_t listLength = call.in.I16();
  uint32_t maximum = call.in.U16(), count = call.in.U16();
  if (count > maximum) OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
  // The manager copies listLength + 1 bytes: they must all have arrived.
  if (listLength < 0 || static_cast<uint32_t>(listLength) >= count)
    OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
  // Sized from count, the number of bytes that arrive, so listLength (less than count) always
  // indexes inside it.
  auto* list = static_cast<char*>(call.Storage(size_t{count} + 1));
  call.in.Chars(list, count);
  // The list is cut at listLength, even when later bytes arrived.
  list[listLength] = 0;
  Fixed<45> affinity;
  Fixed<9> p;
  Fixed<11> v;
  Fixed<2> r;
  affinity.read(call.in);
  p.read(call.in);
  v.read(call.in);
  r.read(call.in);
  answerInt(call, managers(mgrEpv).Register_Subnode(h, through.text, listLength, list,
                                                    affinity.text, p.text, v.text, r.text));
  *st = 0;
}

// The same field order as the sender's node entry; the 45-byte text is a fixed array with no
// length word.
void readNodeEntry(OGX_NcsReader& in, OGX_NCS_NodeEntry& e) {
  in.String(e.node, sizeof e.node);
  in.Align(2);
  in.String(e.second, sizeof e.second);
  in.Chars(e.text, sizeof e.text);
  in.Align(4);
  e.value = in.I32();
}

void nodeLookupStub(STUB_ARGS) {
  ServerCall call(h, rqst, rqstLength, drep, replyBuf, replyBufSize, reply, replyLength, freeReply);
  int32_t cursor = call.in.I32();
  OGX_NCS_NodeEntry key{};
  readNodeEntry(call.in, key);
  int16_t m = call.in.I16();
  // Negative m raises; m 0 still gives one record, because the manager may fill entries 0 through
  // m.
  if (m < 0) OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
  auto* entries = static_cast<OGX_NCS_NodeEntry*>(
      call.Storage((static_cast<size_t>(m) + 1) * sizeof(OGX_NCS_NodeEntry)));
  // -1 means no entries; a manager that leaves it unchanged sends none.
  int16_t last = -1;
  int32_t result = managers(mgrEpv).NodeLookup(h, &cursor, &key, m, &last, entries);
  // The manager's last must lie between -1 and m: with m 4, last 5 raises and last 4 sends five
  // entries.
  if (last < -1 || last > m) OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
  uint32_t sent = static_cast<uint32_t>(last + 1);
  // 59 bytes per entry hold two length words, two NULs, the 45-byte text, the value and up to four
  // bytes of padding; each entry adds its two string lengths. The 20 bytes cover the cursor, three
  // counts, the result and the final padding.
  size_t r = 20 + 59 * size_t{sent};
  for (uint32_t i = 0; i < sent; ++i)
    r += strnlen(entries[i].node, sizeof entries[i].node) +
         strnlen(entries[i].second, sizeof entries[i].second);
  OGX_NcsWriter w = call.Reply(r);
  w.U32(static_cast<uint32_t>(cursor));
  // last goes out as 16 bits, so -1 is sent as 0xffff; m + 1 is the array maximum and sent the
  // count written.
  w.U16(static_cast<uint16_t>(last));
  w.U16(static_cast<uint16_t>(m + 1));
  w.U16(static_cast<uint16_t>(sent));
  for (uint32_t i = 0; i < sent; ++i) {
    const OGX_NCS_NodeEntry& e = entries[i];
    w.String(e.node, sizeof e.node);
    w.Align(2);
    w.String(e.second, sizeof e.second);
    w.Bytes(e.text, sizeof e.text);
    w.Align(4);
    w.U32(static_cast<uint32_t>(e.value));
  }
  w.Align(4);
  w.U32(static_cast<uint32_t>(result));
  call.Answer(w);
  *st = 0;
}

// The in-words and in-and-out words of operations 5 and 8.
struct RegisterExWords {
  int32_t port, version, word, situations, inOut1, inOut2;
  int32_t out1 = 0, out2 = 0, out3 = 0;
  void read(OGX_NcsReader& in) {
    in.Align(4);
    port = in.I32();
    version = in.I32();
    word = in.I32();
    situations = in.I32();
    inOut1 = in.I32();
    inOut2 = in.I32();
  }
  // Only the words that change go back: the three out words first, then the two in-and-out words.
  void write(OGX_NcsWriter& w) const {
    for (int32_t x : {out1, out2, out3, inOut1, inOut2}) w.U32(static_cast<uint32_t>(x));
  }
};

void registerExStub(STUB_ARGS) {
  ServerCall call(h, rqst, rqstLength, drep, replyBuf, replyBufSize, reply, replyLength, freeReply);
  char first[128], second[132];
  call.in.String(first, sizeof first);
  call.in.Align(2);
  call.in.String(second, sizeof second);
  RegisterExWords x;
  x.read(call.in);
  int16_t s1 = call.in.I16(), s2 = call.in.I16();
  uint32_t maximum = call.in.U16(), count = call.in.U16();
  if (count > maximum) OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
  // s2 + 1 bytes go back: they must lie within the buffer.
  auto within = [&] { return s2 >= -1 && int32_t{s2} + 1 <= static_cast<int32_t>(maximum); };
  // s2 must lie between -1 and maximum - 1: with maximum 10, s2 9 passes and s2 10 raises.
  if (!within()) OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
  // Sized from maximum, not count; the bytes past count stay zero.
  auto* bytes = static_cast<uint8_t*>(call.Storage(maximum));
  call.in.Bytes(bytes, count);
  int32_t result = managers(mgrEpv).Register_Ex(h, first, second, x.port, x.version, x.word,
                                                x.situations, &x.out1, &x.out2, &x.out3,
                                                &x.inOut1, &x.inOut2, &s1, &s2, bytes);
  // The manager can change s1 and s2 through their pointers, so both are checked again and s2 may
  // not exceed s1.
  if (!within() || s2 > s1) OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
  uint32_t back = static_cast<uint32_t>(s2 + 1);
  // 34 + 3 bounds the five words, four counts, result and padding around the s2 + 1 bytes.
  OGX_NcsWriter w = call.Reply(size_t{back} + 34 + 3);
  x.write(w);
  w.U16(static_cast<uint16_t>(s1));
  w.U16(static_cast<uint16_t>(s2));
  w.U16(static_cast<uint16_t>(s1 + 1));
  w.U16(static_cast<uint16_t>(back));
  w.Bytes(bytes, back);
  w.Align(4);
  w.U32(static_cast<uint32_t>(result));
  call.Answer(w);
  *st = 0;
}

// Slot 6 serves RequestList and slot 7 RequestList_Ack; the wire form is the same for both.
template <int Slot>
void requestListStub(STUB_ARGS) {
  ServerCall call(h, rqst, rqstLength, drep, replyBuf, replyBufSize, reply, replyLength, freeReply);
  char node[33];
  call.in.String(node, sizeof node);
  call.in.Align(4);
  int32_t last = call.in.I32();
  uint32_t maximum = call.in.U16(), count = call.in.U16();
  if (count > maximum) OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
  // The first last + 1 records go back: they must have arrived.
  if (last < -1 || last >= static_cast<int32_t>(count)) OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
  // Storage for the records present, not for the maximum the sender names:
  // the manager sees the first last + 1 of them only.
  OGX_NcsCheckRequestRecordCount(call.in, count);
  auto* records = static_cast<OGX_NCS_RequestList_t*>(
      call.Storage(size_t{count > 0 ? count : 1} * sizeof(OGX_NCS_RequestList_t)));
  for (uint32_t i = 0; i < count; ++i) OGX_NcsReadRequestRecord(call.in, records[i]);
  const OGX_ProxyManagerEpv& m = managers(mgrEpv);
  int32_t result = (Slot == 6 ? m.RequestList : m.RequestList_Ack)(h, node, last, records);
  // last lies between -1 and count - 1 here, so back never exceeds the records read: last 2 sends
  // three.
  uint32_t back = static_cast<uint32_t>(last + 1);
  // 16 covers the two counts, the result and padding; each record adds its own upper bound.
  size_t r = 16;
  for (uint32_t i = 0; i < back; ++i) r += OGX_NcsRequestRecordSize(records[i]);
  OGX_NcsWriter w = call.Reply(r);
  // The same number goes out twice, as the array's maximum and as its count.
  w.U16(static_cast<uint16_t>(back));
  w.U16(static_cast<uint16_t>(back));
  for (uint32_t i = 0; i < back; ++i) OGX_NcsWriteRequestRecord(w, records[i]);
  w.Align(4);
  w.U32(static_cast<uint32_t>(result));
  call.Answer(w);
  *st = 0;
}

void registerExV1Stub(STUB_ARGS) {
  ServerCall call(h, rqst, rqstLength, drep, replyBuf, replyBufSize, reply, replyLength, freeReply);
  char first[132], second[128];
  call.in.String(first, sizeof first);
  call.in.Align(2);
  call.in.String(second, sizeof second);
  RegisterExWords x;
  x.read(call.in);
  uint32_t maximum = call.in.U16();
  // size and length pass to the conversion as sent; count, the data bytes that arrive, is checked
  // against maximum before the read.
  uint16_t size = call.in.U16(), length = call.in.U16();
  uint32_t count = call.in.U16();
  if (count > maximum) OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
  auto* form = static_cast<OGX_NCS_RegEx_WorkA_xmit_t*>(call.Storage(size_t{maximum} + 5));
  form->workArray_size = size;
  form->workArray_len = length;
  call.in.Bytes(form->data(), count);
  OGX_NCS_RegEx_WorkA_t work{};
  // Given count, the conversion reads no more data than arrived.
  OGX_NCS_RegEx_WorkA_t_from_xmit_rep(drep, form, count, &work);
  call.Release(form);
  // The work area is the stub's until the call ends, also after a raise.
  struct WorkGuard {
    OGX_NCS_RegEx_WorkA_t* w;
    ~WorkGuard() { OGX_NCS_RegEx_WorkA_t_free(w); }
  } workGuard{&work};
  int32_t result = managers(mgrEpv).Register_Ex_v1(h, first, second, x.port, x.version, x.word,
                                                   x.situations, &x.out1, &x.out2, &x.out3,
                                                   &x.inOut1, &x.inOut2, &work);
  OGX_NCS_RegEx_WorkA_xmit_t* out = nullptr;
  // The manager's work area goes back in transmit form; FormGuard frees that form when the stub
  // leaves.
  OGX_NCS_RegEx_WorkA_t_to_xmit_rep(work, &out);
  struct FormGuard {
    OGX_NCS_RegEx_WorkA_xmit_t* f;
    ~FormGuard() { OGX_NCS_RegEx_WorkA_t_free_xmit_rep(f); }
  } formGuard{out};
  // length + 1 bytes go back, and the maximum sent is size + 1.
  uint32_t back = uint32_t{out->workArray_len} + 1;
  OGX_NcsWriter w = call.Reply(size_t{back} + 32 + 3);
  x.write(w);
  w.U16(static_cast<uint16_t>(out->workArray_size + 1));
  w.U16(out->workArray_size);
  w.U16(out->workArray_len);
  w.U16(static_cast<uint16_t>(back));
  w.Bytes(out->data(), back);
  w.Align(4);
  w.U32(static_cast<uint32_t>(result));
  call.Answer(w);
  *st = 0;
}

// Indexed by operation number, so the order must match the interface's operations 0 through 8.
const rpc__server_stub_t kServerStubs[OGX_PROXY_IF_OPERATIONS] = {
    registerStub,        stoppedStub,        sampleStub,
    registerSubnodeStub, nodeLookupStub, registerExStub,
    requestListStub<6>,  requestListStub<7>, registerExV1Stub};

}  // namespace

const rpc__server_stub_t* GetProxyServerEpv() { return kServerStubs; }
