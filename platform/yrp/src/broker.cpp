// The location brokers: their databases (in the process that hosts them),
// their interface, and the lb__ calls that reach them.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "qkv1.h"
#include "server_internal.h"
#include "yrp_test.h"

using namespace yrp;

namespace {

enum : uint32_t {
  kMaxBrokerEntries = 1024,
  kMaxLookupReply = 64,  // entries in one lookup answer
  kEntryWire = 224,
  kOpRegister = 0,
  kOpUnregister = 1,
  kOpLookup = 2,
  kLookupRequest = 24,  // interface UUID, position, max
};

// The broker interfaces: local and global.
rpc__if_spec_t brokerSpec(uint32_t kind) {
  rpc__if_spec_t s{};
  s.vers = 1;
  s.opcnt = 3;
  s.id = {0x5c0b1f20, static_cast<uint16_t>(kind == YRPL1_GLOBAL ? 0x0002 : 0x0001), 0, 2,
          {0x7f, 0x00, 0x00, 0x01, 0, 0, 0}};
  return s;
}

struct Stored {
  uint32_t number;  // registration order, from 1
  lb__entry_t entry;
};
struct Database {
  std::mutex mutex;
  bool hosted = false;
  uint32_t next = 1;
  std::vector<Stored> entries;
};
Database g_local, g_global;
Database& database(uint32_t kind) { return kind == YRPL1_GLOBAL ? g_global : g_local; }

uint32_t brokerPort(uint32_t kind) {
  static const uint32_t ports[2] = {
      [] {
        const char* v = QKV1_GetEnv("YRP_LLB_PORT");
        unsigned long n = v != nullptr ? strtoul(v, nullptr, 10) : 0;
        return n != 0 && n < 65536 ? static_cast<uint32_t>(n) : 35135u;
      }(),
      [] {
        const char* v = QKV1_GetEnv("YRP_GLB_PORT");
        unsigned long n = v != nullptr ? strtoul(v, nullptr, 10) : 0;
        return n != 0 && n < 65536 ? static_cast<uint32_t>(n) : 35136u;
      }()};
  return ports[kind == YRPL1_GLOBAL ? 1 : 0];
}

// ---- the 224-byte entry on the wire, network order ----

void put32(uint8_t* p, uint32_t v) {
  uint32_t n = htonl(v);
  memcpy(p, &n, 4);
}
uint32_t get32(const uint8_t* p) {
  uint32_t n;
  memcpy(&n, p, 4);
  return ntohl(n);
}
void putUuid(uint8_t* p, const uuid__t& u) {
  put32(p, u.time_high);
  uint16_t s = htons(u.time_low);
  memcpy(p + 4, &s, 2);
  s = htons(u.reserved);
  memcpy(p + 6, &s, 2);
  p[8] = u.family;
  memcpy(p + 9, u.host, 7);
}
void getUuid(const uint8_t* p, uuid__t* u) {
  u->time_high = get32(p);
  uint16_t s;
  memcpy(&s, p + 4, 2);
  u->time_low = ntohs(s);
  memcpy(&s, p + 6, 2);
  u->reserved = ntohs(s);
  u->family = p[8];
  memcpy(u->host, p + 9, 7);
}
void putEntry(uint8_t* p, const lb__entry_t& e) {
  putUuid(p, e.object);
  putUuid(p + 16, e.obj_type);
  putUuid(p + 32, e.obj_interface);
  put32(p + 48, e.flags);
  memcpy(p + 52, e.annotation, 64);
  uint16_t fam = htons(e.saddr.family);
  memcpy(p + 116, &fam, 2);
  memcpy(p + 118, reinterpret_cast<const uint8_t*>(&e.saddr) + 2, socket__addr_size - 2);
  put32(p + 220, e.saddr_len);
}
void getEntry(const uint8_t* p, lb__entry_t* e) {
  getUuid(p, &e->object);
  getUuid(p + 16, &e->obj_type);
  getUuid(p + 32, &e->obj_interface);
  e->flags = get32(p + 48);
  memcpy(e->annotation, p + 52, 64);
  uint16_t fam;
  memcpy(&fam, p + 116, 2);
  e->saddr.family = ntohs(fam);
  memcpy(reinterpret_cast<uint8_t*>(&e->saddr) + 2, p + 118, socket__addr_size - 2);
  e->saddr_len = get32(p + 220);
}

// ---- the database ----

status__t dbRegister(Database& db, const lb__entry_t& e) {
  if (e.saddr_len < 8 || e.saddr_len > socket__addr_size) return socket__s_bad_length;
  std::lock_guard<std::mutex> lock(db.mutex);
  for (Stored& old : db.entries) {
    if (uuid__equal(&old.entry.object, &e.object) &&
        uuid__equal(&old.entry.obj_interface, &e.obj_interface) &&
        socket__equal(&old.entry.saddr, old.entry.saddr_len, &e.saddr, e.saddr_len,
                      socket__eq_netaddr | socket__eq_port)) {
      old.entry = e;
      return 0;
    }
  }
  if (db.entries.size() >= kMaxBrokerEntries) return lb__s_database_full;
  db.entries.push_back(Stored{db.next++, e});
  return 0;
}

status__t dbUnregister(Database& db, const lb__entry_t& e) {
  std::lock_guard<std::mutex> lock(db.mutex);
  for (auto it = db.entries.begin(); it != db.entries.end(); ++it) {
    if (memcmp(&it->entry, &e, sizeof(e)) == 0) {
      db.entries.erase(it);
      return 0;
    }
  }
  return lb__s_not_registered;
}

// Entries of the interface after `position`, at most `max`.
std::vector<Stored> dbLookup(Database& db, const uuid__t& interfaceId, uint32_t position,
                             uint32_t max) {
  std::vector<Stored> out;
  if (max > kMaxLookupReply) max = kMaxLookupReply;
  std::lock_guard<std::mutex> lock(db.mutex);
  for (const Stored& s : db.entries) {
    if (out.size() >= max) break;
    if (s.number > position && uuid__equal(&s.entry.obj_interface, &interfaceId)) out.push_back(s);
  }
  return out;
}

// ---- the broker's server stubs ----

template <uint32_t kKind>
void brokerStub(uint32_t op, void* rqst, uint32_t rqstLength, void* replyBuf,
                uint32_t replyBufSize, void** reply, uint32_t* replyLength, uint8_t* freeReply,
                status__t* st) {
  Database& db = database(kKind);
  const uint8_t* body = static_cast<const uint8_t*>(rqst) + kHeaderSize;
  *reply = replyBuf;
  *replyLength = 0;
  *st = 0;
  if (op == kOpRegister || op == kOpUnregister) {
    if (rqstLength != kEntryWire) {
      *st = rpc__s_invalid_bound;
      return;
    }
    lb__entry_t e{};
    getEntry(body, &e);
    *st = op == kOpRegister ? dbRegister(db, e) : dbUnregister(db, e);
    return;
  }
  if (rqstLength != kLookupRequest) {
    *st = rpc__s_invalid_bound;
    return;
  }
  uuid__t id;
  getUuid(body, &id);
  std::vector<Stored> found = dbLookup(db, id, get32(body + 16), get32(body + 20));
  uint32_t length = 8 + static_cast<uint32_t>(found.size()) * kEntryWire;
  uint8_t* packet = static_cast<uint8_t*>(replyBuf);
  if (replyBufSize < kHeaderSize + length) {
    packet = static_cast<uint8_t*>(rpc__alloc_pkt(length));
    *freeReply = 255;
  }
  uint8_t* out = packet + kHeaderSize;
  put32(out, found.empty() ? 0 : found.back().number);
  put32(out + 4, static_cast<uint32_t>(found.size()));
  for (size_t i = 0; i < found.size(); ++i) putEntry(out + 8 + i * kEntryWire, found[i].entry);
  *reply = packet;
  *replyLength = length;
}

#define YRP_BROKER_OP(kind, op)                                                             \
  [](handle_t, void* rqst, uint32_t rqstLength, void* replyBuf, uint32_t replyBufSize,      \
     uint32_t, void*, void** reply, uint32_t* replyLength, uint8_t* freeReply,               \
     status__t* st) {                                                                        \
    brokerStub<kind>(op, rqst, rqstLength, replyBuf, replyBufSize, reply, replyLength,       \
                     freeReply, st);                                                         \
  }
const rpc__server_stub_t kLocalStubs[3] = {YRP_BROKER_OP(YRPL1_LOCAL, 0),
                                           YRP_BROKER_OP(YRPL1_LOCAL, 1),
                                           YRP_BROKER_OP(YRPL1_LOCAL, 2)};
const rpc__server_stub_t kGlobalStubs[3] = {YRP_BROKER_OP(YRPL1_GLOBAL, 0),
                                            YRP_BROKER_OP(YRPL1_GLOBAL, 1),
                                            YRP_BROKER_OP(YRPL1_GLOBAL, 2)};
#undef YRP_BROKER_OP

bool hosted(uint32_t kind) {
  Database& db = database(kind);
  std::lock_guard<std::mutex> lock(db.mutex);
  return db.hosted;
}

// ---- reaching a broker of another process ----

// One call to the broker of `kind` at 127.0.0.1; the reply body into `reply`.
status__t callBroker(uint32_t kind, uint32_t op, const uint8_t* body, uint32_t length,
                     std::vector<uint8_t>* reply) {
  uint32_t family = socket__valid_family(socket__internet) ? socket__internet : socket__ip_pipe;
  socket__addr_t addr{};
  addr.family = static_cast<uint16_t>(family);
  addr.port = htons(static_cast<uint16_t>(brokerPort(kind)));
  uint32_t host = htonl(INADDR_LOOPBACK);
  memcpy(addr.host, &host, 4);
  status__t st = 0;
  handle_t h = rpc__bind(&uuid__nil, &addr, socket__addr_len, &st);
  if (st != 0) return st;
  std::vector<uint8_t> request(kHeaderSize + length);
  if (length != 0) memcpy(request.data() + kHeaderSize, body, length);
  uint8_t buffer[1024];
  rpc__if_spec_t spec = brokerSpec(kind);
  try {
    QXE1_Frame frame;
    void* out = nullptr;
    uint32_t outLength = 0, drep = 0;
    uint8_t freeIt = 0;
    rpc__sar(h, rpc__idempotent, &spec, op, request.data(), length, buffer, sizeof(buffer), &out,
             &outLength, &drep, &freeIt, &st);
    const uint8_t* b = static_cast<const uint8_t*>(out) + kHeaderSize;
    reply->assign(b, b + outLength);
    if (freeIt) rpc__free_pkt(out);
  } catch (const QXE1_Exception& e) {
    st = e.status();
  }
  status__t ignored;
  rpc__free_handle(h, &ignored);
  return st;
}

status__t registerAt(uint32_t kind, const lb__entry_t& e) {
  if (hosted(kind)) return dbRegister(database(kind), e);
  uint8_t body[kEntryWire];
  putEntry(body, e);
  std::vector<uint8_t> reply;
  return callBroker(kind, kOpRegister, body, sizeof(body), &reply);
}

status__t unregisterAt(uint32_t kind, const lb__entry_t& e) {
  if (hosted(kind)) return dbUnregister(database(kind), e);
  uint8_t body[kEntryWire];
  putEntry(body, e);
  std::vector<uint8_t> reply;
  return callBroker(kind, kOpUnregister, body, sizeof(body), &reply);
}

status__t lookupAt(uint32_t kind, const uuid__t& id, uint32_t* position, uint32_t max,
                   uint32_t* count, lb__entry_t* entries) {
  if (hosted(kind)) {
    std::vector<Stored> found = dbLookup(database(kind), id, *position, max);
    for (size_t i = 0; i < found.size(); ++i) entries[i] = found[i].entry;
    *count = static_cast<uint32_t>(found.size());
    *position = found.empty() ? 0 : found.back().number;
    return 0;
  }
  uint8_t body[kLookupRequest];
  putUuid(body, id);
  put32(body + 16, *position);
  put32(body + 20, max);
  std::vector<uint8_t> reply;
  status__t st = callBroker(kind, kOpLookup, body, sizeof(body), &reply);
  if (st != 0) return st;
  if (reply.size() < 8) return rpc__s_protocol_error;
  uint32_t n = get32(reply.data() + 4);
  if (n > max || reply.size() != 8 + static_cast<size_t>(n) * kEntryWire)
    return rpc__s_protocol_error;
  for (uint32_t i = 0; i < n; ++i) getEntry(reply.data() + 8 + i * kEntryWire, &entries[i]);
  *count = n;
  *position = n == 0 ? 0 : get32(reply.data());
  return 0;
}

bool isCommFailure(status__t st) { return (st & 0xffff0000u) == 0x1c010000u; }

// What a call to several brokers reports: success when one of them did it,
// else a broker's own refusal, else the first communication failure.
struct Outcome {
  bool done = false;
  status__t refusal = 0, unreachable = 0;
  void add(status__t st) {
    if (st == 0)
      done = true;
    else if (isCommFailure(st))
      unreachable = unreachable != 0 ? unreachable : st;
    else
      refusal = refusal != 0 ? refusal : st;
  }
  status__t status() const { return done ? 0 : refusal != 0 ? refusal : unreachable; }
};

}  // namespace

bool yrp::brokerDispatchFor(const Header& h, Dispatch* d) {
  for (uint32_t kind : {uint32_t{YRPL1_LOCAL}, uint32_t{YRPL1_GLOBAL}}) {
    rpc__if_spec_t spec = brokerSpec(kind);
    if (!uuid__equal(&spec.id, &h.interfaceId) || !hosted(kind)) continue;
    if (h.interfaceVersion != spec.vers)
      d->reject = rpc__s_wrong_version;
    else if (h.opnum >= spec.opcnt)
      d->reject = rpc__s_op_rng_error;
    else
      d->stub = (kind == YRPL1_GLOBAL ? kGlobalStubs : kLocalStubs)[h.opnum];
    return true;
  }
  return false;
}

status__t YRPL1_CreateBrokers(uint32_t kind, uint32_t* count, uint32_t* lengths,
                              socket__addr_t* addrs) {
  if (kind < YRPL1_LOCAL || kind > YRPL1_BOTH || count == nullptr) return rpc__s_bad_handle;
  uint32_t room = *count < YRPL1_MAX_ENDPOINTS ? *count : uint32_t{YRPL1_MAX_ENDPOINTS};
  *count = 0;
  uint32_t families[socket__max_families];
  uint32_t nfam = socket__max_families;
  status__t st = 0;
  socket__valid_families(&nfam, families, &st);
  std::vector<OpenSocket> opened;
  std::vector<uint32_t> kinds;
  for (uint32_t k : {uint32_t{YRPL1_LOCAL}, uint32_t{YRPL1_GLOBAL}}) {
    if ((kind & k) == 0) continue;
    if (hosted(k)) st = socket__s_port_in_use;
    for (uint32_t f = 0; f < nfam && st == 0; ++f) {
      OpenSocket s{};
      st = openUnlisted(families[f], htonl(INADDR_LOOPBACK), brokerPort(k), &s);
      if (st == 0) opened.push_back(s);
    }
    if (st != 0) break;
    kinds.push_back(k);
  }
  if (st == 0 && opened.size() > room) st = rpc__s_no_memory;
  if (st != 0) {
    for (const OpenSocket& s : opened) close(s.fd);
    return st;
  }
  for (uint32_t k : kinds) {
    Database& db = database(k);
    std::lock_guard<std::mutex> lock(db.mutex);
    db.hosted = true;
  }
  for (const OpenSocket& s : opened) {
    adoptSocket(s);
    if (addrs != nullptr) addrs[*count] = s.addr;
    if (lengths != nullptr) lengths[*count] = socket__addr_len;
    ++*count;
  }
  return 0;
}

void lb__register(const uuid__t* object, const uuid__t* type, const uuid__t* interfaceId,
                  uint32_t flags, const char* annotation, const socket__addr_t* addr,
                  uint32_t addrLength, lb__entry_t* entry, status__t* st) {
  *st = 0;
  if (addr == nullptr || addrLength < 8 || addrLength > socket__addr_size) {
    *st = socket__s_bad_length;
    return;
  }
  lb__entry_t e{};
  e.object = object != nullptr ? *object : uuid__nil;
  e.obj_type = type != nullptr ? *type : uuid__nil;
  e.obj_interface = interfaceId != nullptr ? *interfaceId : uuid__nil;
  e.flags = flags;
  if (annotation != nullptr) snprintf(e.annotation, sizeof(e.annotation), "%s", annotation);
  memcpy(&e.saddr, addr, addrLength);
  e.saddr_len = addrLength;
  Outcome outcome;
  for (uint32_t k : {uint32_t{YRPL1_GLOBAL}, uint32_t{YRPL1_LOCAL}}) {
    if (k == YRPL1_GLOBAL && flags == 1) continue;
    outcome.add(registerAt(k, e));
  }
  *st = outcome.status();
  if (*st == 0 && entry != nullptr) *entry = e;
}

void lb__unregister(const lb__entry_t* entry, status__t* st) {
  *st = lb__s_not_registered;
  if (entry == nullptr) return;
  Outcome outcome;
  for (uint32_t k : {uint32_t{YRPL1_GLOBAL}, uint32_t{YRPL1_LOCAL}}) {
    if (k == YRPL1_GLOBAL && entry->flags == 1) continue;
    outcome.add(unregisterAt(k, *entry));
  }
  *st = outcome.status();
}

void lb__lookup_interface(const uuid__t* interfaceId, uint32_t* position, uint32_t max,
                          uint32_t* count, lb__entry_t* entries, status__t* st) {
  *count = 0;
  if (interfaceId == nullptr || position == nullptr || (max != 0 && entries == nullptr)) {
    *st = rpc__s_bad_handle;
    return;
  }
  uint32_t at = *position;
  *st = lookupAt(YRPL1_GLOBAL, *interfaceId, &at, max, count, entries);
  if (isCommFailure(*st)) {
    at = *position;
    *st = lookupAt(YRPL1_LOCAL, *interfaceId, &at, max, count, entries);
  }
  if (*st == 0) *position = at;
}

std::vector<lb__entry_t> YRP_TestBrokerEntries() {
  std::vector<lb__entry_t> out;
  for (Database* db : {&g_local, &g_global}) {
    std::lock_guard<std::mutex> lock(db->mutex);
    for (const Stored& s : db->entries) out.push_back(s.entry);
  }
  return out;
}

rpc__if_spec_t YRP_TestBrokerSpec(uint32_t kind) { return brokerSpec(kind); }
