/*
 * Client-side encoding of proxy interface calls: each public call gives call an operation number,
 * a room size, a lambda that writes the request body and a lambda that reads the reply. call
 * builds a request buffer with h->data_offset bytes kept ahead of the body, sends it at most once
 * through rpc__sar and reads the reply past the same offset using the reply's data representation.
 * Any QXE1_Exception raised while writing, sending or reading becomes the returned status;
 * otherwise 0 is returned and the outs are filled. The Align calls place the fields at the
 * boundaries the operation's wire layout uses, in the same order on request and reply.
 */
#include "proxy_client.h"

#include <cstring>
#include <functional>

#include "OGX_NcsWire.h"
#include "qxe1.h"

namespace {

// Writes a request body with `write`, calls `op` and reads the reply with
// `read`; 0, or the status raised on the way.
uint32_t call(handle_t h, uint32_t op, size_t room, const std::function<void(OGX_NcsWriter&)>& write,
              const std::function<void(OGX_NcsReader&)>& read) {
  try {
    QXE1_Frame frame;
    // The writer sees only the body; `room` is the caller's upper bound, so a body larger than it
    // depends on what the writer does when out of room.
    std::vector<uint8_t> request(h->data_offset + room);
    OGX_NcsWriter w(request.data() + h->data_offset, room);
    write(w);
    // The reply may land in this stack buffer or in a packet the runtime supplies; freeReply tells
    // which, and the guard frees only a supplied packet, also when read throws.
    uint8_t replyBuf[2048];
    void* reply = nullptr;
    uint32_t replyLength = 0, drep = 0;
    uint8_t freeReply = 0;
    status__t st = 0;
    rpc__sar(h, rpc__at_most_once, &OGX_ProxyInterfaceSpec, op, request.data(),
             static_cast<uint32_t>(w.Length()), replyBuf, sizeof replyBuf, &reply, &replyLength,
             &drep, &freeReply, &st);
    struct Guard {
      void* p;
      uint8_t free;
      ~Guard() {
        if (free) rpc__free_pkt(p);
      }
    } guard{reply, freeReply};
    // The reply is read past the same data offset the request left, with drep giving its byte
    // order.
    OGX_NcsReader in(static_cast<uint8_t*>(reply) + h->data_offset, replyLength, drep);
    read(in);
    return 0;
  } catch (const QXE1_Exception& e) {
    QXE1_Allow(QXE1_Thread());
    return e.status();
  }
}

// A fixed field of `n` bytes, zero-padded (cut when longer).
void fixed(OGX_NcsWriter& w, const std::string& text, size_t n) {
  // The text is cut to n bytes and padded with zeros, so "YP" in a 9-byte field goes as Y, P and
  // seven zero bytes; a text of n or more bytes carries no terminator.
  std::string field = text.substr(0, n);
  field.resize(n, '\0');
  w.Bytes(field.data(), n);
}

void readInt(OGX_NcsReader& in, int32_t* value) { *value = in.I32(); }

}  // namespace

// Resolves the address text to a socket address, then binds; a failure at either step gives null.
handle_t ProxyClientBind(const std::string& address) {
  socket__addr_t a;
  uint32_t length = sizeof a;
  status__t st = 0;
  socket__from_name(0, address.c_str(), static_cast<uint32_t>(address.size()), 0, &a, &length, &st);
  if (st != 0) return nullptr;
  handle_t h = rpc__bind(&uuid__nil, &a, length, &st);
  return st == 0 ? h : nullptr;
}

uint32_t ProxyCallStopped(handle_t h, uint32_t word0, uint32_t word1, int32_t reason,
                          int32_t* status) {
  // Operation 1 sends the two words and the reason, and the reply is one 32-bit status.
  return call(
      h, 1, 64,
      [&](OGX_NcsWriter& w) {
        w.U32(word0);
        w.U32(word1);
        w.U32(static_cast<uint32_t>(reason));
      },
      [&](OGX_NcsReader& in) { readInt(in, status); });
}

uint32_t ProxyCallSample(handle_t h, uint32_t word0, uint32_t word1, int32_t rowSize,
                         int32_t rowCount, uint16_t chunks, uint8_t fill, int32_t* status) {
  // `chunks` times OGX_NCS_SAMPLE_CHUNK fill bytes; 64 bytes of room cover the words ahead of
  // them.
  size_t bytes = size_t{chunks} * OGX_NCS_SAMPLE_CHUNK;
  return call(
      h, 2, 64 + bytes,
      [&](OGX_NcsWriter& w) {
        w.U32(word0);
        w.U32(word1);
        w.U16(chunks);
        w.Align(4);
        // Five words follow the aligned header: zero, word0 again, rowSize, rowCount and zero,
        // then the chunk count is written a second time before the fill.
        for (int32_t x : {0, int32_t(word0), rowSize, rowCount, 0}) w.U32(static_cast<uint32_t>(x));
        w.U16(chunks);
        // Room reserves `bytes` in the body, and memset fills the reserved space with `fill`.
        memset(w.Room(bytes), fill, bytes);
      },
      [&](OGX_NcsReader& in) { readInt(in, status); });
}

ProxySubnodeCall ProxySubnodes(const std::string& parent, const std::string& list,
                               const std::string& flag) {
  ProxySubnodeCall c;
  c.parent = parent;
  // The terminator is appended to the bytes but not counted in listLength, so the list "ab" goes
  // as three bytes with a length field of 2.
  c.list = list + std::string(1, '\0');
  c.listLength = static_cast<int16_t>(list.size());
  c.affinity = "%IBM.STATIC0050000000000000000000000000000";
  c.product = "YP";
  c.version = "06.10.00";
  c.flag = flag;
  return c;
}

uint32_t ProxyCallRegisterSubnode(handle_t h, const ProxySubnodeCall& c, int32_t* result) {
  return call(
      h, 3, 256 + c.list.size(),
      [&](OGX_NcsWriter& w) {
        // The parent goes in a fixed 33-byte field, then alignment to 2 before the length field
        // and the list's count, which is written twice ahead of its bytes.
        fixed(w, c.parent, 33);
        w.Align(2);
        w.U16(static_cast<uint16_t>(c.listLength));
        w.U16(static_cast<uint16_t>(c.list.size()));
        w.U16(static_cast<uint16_t>(c.list.size()));
        w.Bytes(c.list.data(), c.list.size());
        fixed(w, c.affinity, 45);
        fixed(w, c.product, 9);
        fixed(w, c.version, 11);
        fixed(w, c.flag, 2);
      },
      [&](OGX_NcsReader& in) { readInt(in, result); });
}

uint32_t ProxyCallNodeLookup(handle_t h, int32_t* cursor, int16_t wanted, int16_t* last,
                             std::vector<ProxyNodeEntry>* entries, int32_t* result) {
  // Cleared first so a call that raises leaves no entries from an earlier lookup.
  entries->clear();
  return call(
      h, 4, 512,
      [&](OGX_NcsWriter& w) {
        // Only the cursor and the wanted count carry values; the two strings, the 45-byte affinity
        // and the word between them go empty or zero.
        w.U32(static_cast<uint32_t>(*cursor));
        w.String("", 128);
        w.Align(2);
        w.String("", 128);
        fixed(w, "", 45);
        w.Align(4);
        w.U32(0);
        w.U16(static_cast<uint16_t>(wanted));
      },
      [&](OGX_NcsReader& in) {
        *cursor = in.I32();
        *last = in.I16();
        in.U16();  // maximum
        // Each of `count` entries is read in the order node, proxy address, 45-byte affinity and
        // level, with the same alignments the request uses.
        uint32_t count = in.U16();
        for (uint32_t i = 0; i < count; ++i) {
          ProxyNodeEntry e;
          // The affinity buffer is one byte longer than the field and zeroed, so the 45 bytes read
          // stay terminated.
          char text[128], affinity[46] = {};
          in.String(text, sizeof text);
          e.node = text;
          in.Align(2);
          in.String(text, sizeof text);
          e.proxyAddress = text;
          in.Chars(affinity, 45);
          e.affinity = affinity;
          in.Align(4);
          e.level = in.I32();
          entries->push_back(e);
        }
        in.Align(4);
        *result = in.I32();
      });
}

namespace {

// Six words: the four inputs, then out[3] and out[4], which go in and come back.
void writeExWords(OGX_NcsWriter& w, const ProxyRegisterEx& c) {
  w.Align(4);
  for (int32_t x : {c.port, c.version, c.level, c.situations, c.out[3], c.out[4]})
    w.U32(static_cast<uint32_t>(x));
}

// All five out words are read back, overwriting the -1 defaults.
void readExWords(OGX_NcsReader& in, ProxyRegisterEx* c) {
  for (int32_t& x : c->out) x = in.I32();
}

}  // namespace

// Operation 5: node in a 128-byte string, second in 132, the six words, s1 and s2, then the
// array's count twice and its bytes; the reply brings back the five words, s1, s2 and the array.
uint32_t ProxyCallRegisterEx(handle_t h, ProxyRegisterEx* c, int32_t* result) {
  return call(
      h, 5, 512 + c->bytes.size(),
      [&](OGX_NcsWriter& w) {
        w.String(c->node.c_str(), 128);
        w.Align(2);
        w.String(c->second.c_str(), 132);
        writeExWords(w, *c);
        w.U16(static_cast<uint16_t>(c->s1));
        w.U16(static_cast<uint16_t>(c->s2));
        w.U16(static_cast<uint16_t>(c->bytes.size()));
        w.U16(static_cast<uint16_t>(c->bytes.size()));
        w.Bytes(c->bytes.data(), c->bytes.size());
      },
      [&](OGX_NcsReader& in) {
        readExWords(in, c);
        c->s1 = in.I16();
        c->s2 = in.I16();
        in.U16();
        uint32_t back = in.U16();
        // Take consumes `back` bytes, and all of them are kept.
        c->bytes.assign(reinterpret_cast<const char*>(in.Take(back)), back);
        in.Align(4);
        *result = in.I32();
      });
}

// Operation 8 swaps the string widths (node 132, second 128), sends the work-area size in four
// 16-bit fields and has no s1 or s2.
uint32_t ProxyCallRegisterExV1(handle_t h, ProxyRegisterEx* c, int32_t* result) {
  return call(
      h, 8, 512 + c->bytes.size(),
      [&](OGX_NcsWriter& w) {
        w.String(c->node.c_str(), 132);
        w.Align(2);
        w.String(c->second.c_str(), 128);
        writeExWords(w, *c);
        w.U16(static_cast<uint16_t>(c->bytes.size()));  // maximum
        w.U16(static_cast<uint16_t>(c->bytes.size()));  // size
        w.U16(static_cast<uint16_t>(c->bytes.size()));  // length
        w.U16(static_cast<uint16_t>(c->bytes.size()));
        w.Bytes(c->bytes.data(), c->bytes.size());
      },
      [&](OGX_NcsReader& in) {
        readExWords(in, c);
        in.U16();  // maximum
        in.U16();  // size
        uint32_t length = in.U16();
        uint32_t back = in.U16();
        // `back` bytes are consumed, but only the smaller of length and back is kept: length 1
        // with back 2 keeps one byte and still skips two.
        c->bytes.assign(reinterpret_cast<const char*>(in.Take(back)), length < back ? length : back);
        in.Align(4);
        *result = in.I32();
      });
}

// Operation 6 or 7 with a 33-byte node, a word of all ones and two zero counts, so no records are
// sent; the reply's two 16-bit counts are skipped before the result.
uint32_t ProxyCallRequestList(handle_t h, uint32_t op, const std::string& node, int32_t* result) {
  return call(
      h, op, 128,
      [&](OGX_NcsWriter& w) {
        w.String(node.c_str(), 33);
        w.Align(4);
        w.U32(static_cast<uint32_t>(-1));
        w.U16(0);
        w.U16(0);
      },
      [&](OGX_NcsReader& in) {
        in.U16();
        in.U16();
        in.Align(4);
        *result = in.I32();
      });
}
