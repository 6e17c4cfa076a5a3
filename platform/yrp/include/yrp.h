// NCS RPC run time: datagram RPC over UDP (family ip) and stream RPC over
// TCP (family ip.pipe) on loopback, bindings, server registration and
// listener threads, data-representation labels, UUIDs, status texts and the
// process's location-broker table.
//
// Statuses are 32-bit; 0 is success. 0x1c01xxxx are communication failures.
// rpc__sar raises its failures as QXE1 frame exceptions (qxe1.h); every other
// call reports through its status argument.
//
// Wire format (this project's own). Every packet is an 80-byte header in
// network byte order followed by the body in the sender's representation:
//   off size field
//    0   1   wire version (1)
//    1   1   type: 0 request, 1 reply, 2 fault, 3 reject, 4 working, 5 ack
//    2   1   flags: 0x01 idempotent call
//    3   1   0
//    4   4   sender's data-representation label
//    8  16   interface UUID (time high, time low, reserved, family, host)
//   24   4   interface version
//   28   2   operation number
//   30   2   in a request: its caller's time-out in seconds (0: not said),
//            for which the server keeps the answer of an at-most-once call
//   32  16   object UUID
//   48  16   activity UUID
//   64   4   sequence number of the call within the activity
//   68   4   fragment number; in an ack the number of fragments received
//            without a gap
//   72   4   length of the whole body of the request or reply
//   76   4   in a fragment its byte count; in an ack a bitmap of the 32
//            fragments after the gap-free ones (bit 0 the first)
// Datagrams carry at most 8 KiB of body each (fragment n holds the bytes from
// n * 8192); a fault or reject carries the status as 4 bytes in network
// order. Over ip.pipe each packet is one frame: a 4-byte length in network
// order (header plus body), the header, the whole body; no fragments, acks
// or "working" packets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qxe1.h"

using status__t = uint32_t;

// Statuses of the run time.
enum : status__t {
  rpc__s_ok = 0,
  // Communication failures (0x1c01xxxx).
  rpc__s_comm_failure = 0x1c010001,     // a socket error during a call
  rpc__s_not_listening = 0x1c010002,    // the server's port refused the call
  rpc__s_timeout = 0x1c010003,          // the server fell silent
  rpc__s_unknown_if = 0x1c010004,       // the server offers no such interface
  rpc__s_wrong_version = 0x1c010005,    // the server has another version
  rpc__s_op_rng_error = 0x1c010006,     // operation beyond the interface's count
  rpc__s_body_too_big = 0x1c010007,     // request or reply above YRP_MAX_BODY
  rpc__s_connection_closed = 0x1c010008,// the stream closed before the reply
  rpc__s_bad_label = 0x1c010009,        // data representation not supported
  rpc__s_server_busy = 0x1c01000a,      // the server had no room for the call
  rpc__s_protocol_error = 0x1c01000b,   // a malformed answer
  rpc__s_server_fault = 0x1c01000c,     // the server failed without a status
  rpc__s_no_connection = 0x1c01000d,    // no way to the server within the time-out:
                                        // nothing was sent
  rpc__s_string_too_long = 0x1c010015,  // a string too long for its field
  rpc__s_invalid_bound = 0x1c000007,    // an array count above its bound
  // Addresses and families (0x1c02xxxx).
  socket__s_bad_family = 0x1c020001,
  socket__s_bad_name = 0x1c020002,
  socket__s_bad_port = 0x1c020003,
  socket__s_port_in_use = 0x1c020004,
  socket__s_bind_failed = 0x1c020005,
  socket__s_bad_length = 0x1c020006,
  socket__s_cannot_use_family = 0x1c020007,  // YRP_FAIL_FAMILY names the family
  // Registration and listening (0x1c03xxxx).
  rpc__s_if_not_registered = 0x1c030002,
  rpc__s_no_sockets = 0x1c030003,
  rpc__s_already_listening = 0x1c030004,
  rpc__s_bad_handle = 0x1c030005,
  rpc__s_no_wk_port = 0x1c030006,
  rpc__s_no_memory = 0x1c030007,
  rpc__s_bad_label_local = 0x1c030008,  // ConvertArray: label or kind refused
  // Location broker table (0x1c04xxxx).
  lb__s_database_full = 0x1c040001,
  lb__s_not_registered = 0x1c040002,
  // Remote management and signals (0x1c05xxxx).
  rpc__s_shutdown_refused = 0x1c050001,  // remote shutdown not allowed
  rpc__s_received_signal = 0x1c050002,   // SIGINT or SIGTERM ended the listen
  // The frame clean-up's answer on normal entry.
  pfm__s_cleanup_set = 0x03040003,
};

// ---- UUIDs ----------------------------------------------------------------

#pragma pack(push, 1)
struct uuid__t {
  uint32_t time_high;
  uint16_t time_low;
  uint16_t reserved;
  uint8_t family;
  uint8_t host[7];
};
#pragma pack(pop)
static_assert(sizeof(uuid__t) == 16, "NCS UUID is 16 bytes");

extern const uuid__t uuid__nil;
bool uuid__equal(const uuid__t* a, const uuid__t* b);
// A new UUID: 48-bit time in 4 us steps, strictly increasing in a process
// and never handed out twice on one machine while the state file of the
// setting YRP_UUID_DIR (default /tmp) can be used (see uuid.cpp).
void uuid__gen(uuid__t* uuid);
// "tttttttttttt.ff.hh.hh.hh.hh.hh.hh.hh" (time high and low, family, host);
// `text` holds at least 37 bytes.
void uuid__encode(const uuid__t* uuid, char* text);

// Text of a status into `buffer` (at most size - 1 characters); returns it.
char* error__c_text(status__t status, char* buffer, int size);

// ---- Socket addresses -----------------------------------------------------

enum : uint16_t {
  socket__unspec = 0,
  socket__internet = 2,  // "ip": UDP datagrams
  socket__ip_pipe = 34,  // "ip.pipe": TCP streams
};
enum { socket__addr_size = 104, socket__max_families = 8 };

// 104 bytes: family (host order), port (network order), IPv4 address
// (network order), zeros.
#pragma pack(push, 1)
struct socket__addr_t {
  uint16_t family;
  uint16_t port;
  uint8_t host[4];
  uint8_t zero[96];
};
#pragma pack(pop)
static_assert(sizeof(socket__addr_t) == socket__addr_size, "socket address is 104 bytes");
// The length the run time gives its addresses.
enum : uint32_t { socket__addr_len = 16 };

// Flags of socket__equal: the family is always compared.
enum : uint32_t {
  socket__eq_hostid = 0x01,   // the host
  socket__eq_netaddr = 0x02,  // the host
  socket__eq_port = 0x04,     // the port
};

// Reads "family:host[port]", "family:host" (the port from `port`) or, with
// `family` nonzero, also a bare "host[port]" or "host". The host is a name, a
// dotted address or "#" and a dotted address.
void socket__from_name(uint32_t family, const char* name, uint32_t nameLength, uint32_t port,
                       socket__addr_t* addr, uint32_t* addrLength, status__t* st);
// "ip:127.0.0.1" into `name` (capacity *nameLength in, length out) and the port.
void socket__to_numeric_name(const socket__addr_t* addr, uint32_t addrLength, char* name,
                             uint32_t* nameLength, uint32_t* port, status__t* st);
// The address every socket binds to (YRP_BIND_ADDRESS) in `family`.
void socket__inq_my_netaddr(uint32_t family, socket__addr_t* addr, uint32_t* addrLength,
                            status__t* st);
// A socket address in `family` with the host of the network address `net`
// (as socket__inq_my_netaddr gives it) and port 0.
void socket__set_netaddr(socket__addr_t* addr, uint32_t* addrLength, uint32_t family,
                         const socket__addr_t* net, uint32_t netLength, status__t* st);
// "ip:localhost": the family and the host's name (the numeric address when
// it has none) into `name` (capacity *nameLength in, length out), and the port.
void socket__to_name(const socket__addr_t* addr, uint32_t addrLength, char* name,
                     uint32_t* nameLength, uint32_t* port, status__t* st);
void socket__set_port(socket__addr_t* addr, uint32_t addrLength, uint32_t port, status__t* st);
uint32_t socket__inq_port(const socket__addr_t* addr, uint32_t addrLength, status__t* st = nullptr);
// Well-known port index 1 is the location broker's port (135).
void socket__set_wk_port(socket__addr_t* addr, uint32_t addrLength, uint32_t index, status__t* st);
bool socket__equal(const socket__addr_t* a, uint32_t aLength, const socket__addr_t* b,
                   uint32_t bLength, uint32_t flags);
// The families of YRP_FAMILIES in its order (*count in: capacity).
void socket__valid_families(uint32_t* count, uint32_t* families, status__t* st);
bool socket__valid_family(uint32_t family);
// "ip" or "ip.pipe" to the family number, 0 when unknown; and back.
uint32_t socket__family_from_name(const char* name, size_t length);
const char* socket__family_to_name(uint32_t family);

// ---- Data representation --------------------------------------------------

// A label: bits 0-3 integers (1 little-endian, 2 big-endian), bits 4-7
// characters (0 ASCII, 1 EBCDIC), bits 8-15 floats (0 IEEE).
enum : uint32_t {
  rpc__label_int_le = 1,
  rpc__label_int_be = 2,
  rpc__label_char_ascii = 0x00,
  rpc__label_char_ebcdic = 0x10,
  rpc__local_label = 1,
};
inline uint32_t rpc__label_int(uint32_t label) { return label & 0x0f; }
inline uint32_t rpc__label_char(uint32_t label) { return (label >> 4) & 0x0f; }
inline uint32_t rpc__label_float(uint32_t label) { return (label >> 8) & 0xff; }
// True for the labels this run time reads.
bool rpc__label_supported(uint32_t label);

struct YRPR1_Data {
  uint32_t localLabel;
  uint8_t asciiToEbcdic[256];
  uint8_t ebcdicToAscii[256];
};
// Fills `data` from ICU's "ebcdic-cp-us" converter. 0, or rpc__s_no_memory
// when the converter cannot be opened.
status__t YRPR1_InitData(YRPR1_Data* data);
// The run time's own filled record.
const YRPR1_Data* YRPR1_StaticData();

enum : uint32_t {
  YRPR1_KIND_BYTE = 1,
  YRPR1_KIND_CHAR = 2,
  YRPR1_KIND_INT16 = 5,
  YRPR1_KIND_INT32 = 7,
  YRPR1_KIND_FLOAT = 12,
  YRPR1_KIND_DOUBLE = 13,
};
// Converts `count` elements of `kind` from the form of `label` into the local
// form (source and destination may be the same). 0, or rpc__s_bad_label_local
// for an unsupported label or kind.
status__t YRPR1_ConvertArray(uint32_t label, uint32_t kind, const void* source, void* destination,
                             uint32_t count);
// Copies a NUL-terminated string from the character form of `sourceLabel`
// into that of `destLabel`.
void rpc__cvt_string(uint32_t sourceLabel, uint32_t destLabel, const char* source,
                     char* destination);

// ---- Interfaces, handles, calls ------------------------------------------

enum { rpc__max_port_slots = 32 };
// The well-known port slot of a family in an interface specification
// (ip: 2, ip.pipe: 3); -1 for other families.
int rpc__family_slot(uint32_t family);

struct rpc__if_spec_t {
  uint32_t vers;
  uint16_t port[rpc__max_port_slots];
  uint16_t opcnt;
  uuid__t id;
  uint8_t stub_rev;
};

// A binding handle. Its first field is the data offset: every packet buffer
// holds that many header bytes in front of the body.
struct rpc__handle_rec;
using handle_t = rpc__handle_rec*;
struct rpc__handle_rec {
  uint16_t data_offset;
};
enum : uint16_t { rpc__data_offset = 80 };

// Options of rpc__sar.
enum : uint32_t { rpc__at_most_once = 0, rpc__idempotent = 2 };

handle_t rpc__bind(const uuid__t* object, const socket__addr_t* addr, uint32_t addrLength,
                   status__t* st);
// Later calls go to the new address; calls in progress finish on the old one.
void rpc__set_binding(handle_t h, const socket__addr_t* addr, uint32_t addrLength, status__t* st);
// The bound address; on a manager's handle the caller's address.
void rpc__inq_binding(handle_t h, socket__addr_t* addr, uint32_t* addrLength, status__t* st);
void rpc__free_handle(handle_t h, status__t* st);

// Sends the body at rqst + D (rqstLength bytes) and waits for the reply.
// A reply that fits replyBufSize - D lands in replyBuf; a larger one in a new
// packet and *freeReply becomes 1 (release it with rpc__free_pkt). *reply
// points at the packet (body at + D), *drep is the sender's label. Failures
// raise: communication statuses, or the server's fault status.
void rpc__sar(handle_t h, uint32_t options, const rpc__if_spec_t* ifspec, uint32_t opnum,
              void* rqst, uint32_t rqstLength, void* replyBuf, uint32_t replyBufSize,
              void** reply, uint32_t* replyLength, uint32_t* drep, uint8_t* freeReply,
              status__t* st);

// Whether a call that failed with `st` may still have run at its server:
// true for the statuses raised once the request went and no answer came
// (time-out, connection lost, a malformed answer), false for those that say
// nothing reached the manager (no connection, refused, rejected) and for 0.
// A caller that repeats a call of the first kind may have it run twice.
bool YRP_CallMayHaveRun(status__t st);

// Packet buffers: D + n bytes. rpc__malloc and rpc__free are plain storage.
void* rpc__alloc_pkt(uint32_t n);
void rpc__free_pkt(void* pkt);
void* rpc__malloc(uint32_t n);
void rpc__free(void* p);
void rpc__block_copy(const void* source, void* destination, uint32_t n);
// The frame clean-up of the platform's stubs: frames are C++ try blocks
// here, so it only answers pfm__s_cleanup_set.
status__t pfm___cleanup(QXE1_Context* context);

// ---- Server ---------------------------------------------------------------

// A server stub. The request body is at rqst + D; the run time offers
// replyBuf of replyBufSize bytes (D of them header). The stub sets *reply
// (replyBuf or its own rpc__alloc_pkt packet, then *freeReply = 255),
// *replyLength (body bytes) and *st. A raise, or a nonzero *st, becomes a
// fault to the caller. After a raise the run time releases nothing: the
// stub's clean-up owns what it allocated.
using rpc__server_stub_t = void (*)(handle_t h, void* rqst, uint32_t rqstLength, void* replyBuf,
                                    uint32_t replyBufSize, uint32_t drep, void* mgrEpv,
                                    void** reply, uint32_t* replyLength, uint8_t* freeReply,
                                    status__t* st);

void rpc__register_object(const uuid__t* object, const uuid__t* type, status__t* st);
// `stubs` holds ifspec->opcnt entries and must stay alive while registered;
// a second registration of the interface and type replaces the first.
void rpc__register_mgr(const uuid__t* type, const rpc__if_spec_t* ifspec,
                       const rpc__server_stub_t* stubs, void* mgrEpv, status__t* st);
void rpc__unregister(const rpc__if_spec_t* ifspec, status__t* st);
// Opens a socket of `family` on a dynamic port of YRP_BIND_ADDRESS. The test
// setting YRP_FAIL_FAMILY="family[:status]" (number or name) makes it fail
// for that family with that status (default socket__s_cannot_use_family).
void rpc__use_family(uint32_t family, socket__addr_t* addr, uint32_t* addrLength, status__t* st);
// Opens a socket of `family` on the port of the family's slot in `ifspec`.
void rpc__use_family_wk(uint32_t family, const rpc__if_spec_t* ifspec, socket__addr_t* addr,
                        uint32_t* addrLength, status__t* st);
// Serves the sockets opened before it with up to maxCalls calls at a time
// (more wait) until YRP_StopListen(); returns once the calls in progress have
// ended. Sockets stay open for a later listen. A stream connection (at most
// 256) stays until its caller closes it or the listen ends. Its answers wait
// in a queue of the connection for the caller to read them, never in a call
// slot; a connection with more than 4 answers unread, or whose answers are not
// taken for YRP_COMM_TIMEOUT, is closed with a trace line at error level.
void rpc__listen(uint32_t maxCalls, status__t* st);
// Ends rpc__listen; safe from any thread and from a signal handler. Called
// while no listen runs, it ends the next one at once.
void YRP_StopListen();

// ---- Location broker table ------------------------------------------------

#pragma pack(push, 1)
struct lb__entry_t {
  uuid__t object;
  uuid__t obj_type;
  uuid__t obj_interface;
  uint32_t flags;
  char annotation[64];
  socket__addr_t saddr;
  uint32_t saddr_len;
};
#pragma pack(pop)
static_assert(sizeof(lb__entry_t) == 224, "broker entry is 224 bytes");

// Enters an interface in the location brokers: flags 0 both, flags 1 the
// local one only. An equal entry (object, interface, address) is replaced.
// Success once a broker holds it; otherwise the first failure (a broker that
// is not running gives a communication status). A broker hosted by this
// process is written directly, so registering works before rpc__listen.
void lb__register(const uuid__t* object, const uuid__t* type, const uuid__t* interfaceId,
                  uint32_t flags, const char* annotation, const socket__addr_t* addr,
                  uint32_t addrLength, lb__entry_t* entry, status__t* st);
// Removes the entry (all 224 bytes equal) from the brokers its flags name.
void lb__unregister(const lb__entry_t* entry, status__t* st);
// Looks `interfaceId` up at the global broker, else (not reachable) at the
// local one. *position 0 starts at the first entry; up to `max` entries
// follow *position in registration order and *position becomes the last one
// returned. None left: status 0, *count 0, *position 0.
void lb__lookup_interface(const uuid__t* interfaceId, uint32_t* position, uint32_t max,
                          uint32_t* count, lb__entry_t* entries, status__t* st);

// ---- Location brokers, remote management, daemon helpers -----------------

enum : uint32_t {
  YRPL1_LOCAL = 1,
  YRPL1_GLOBAL = 2,
  YRPL1_BOTH = 3,
  YRPL1_MAX_ENDPOINTS = 128,
};
// Starts the brokers of `kind` in this process on 127.0.0.1, one socket per
// valid family, at YRP_LLB_PORT (local, default 35135) and YRP_GLB_PORT
// (global, default 35136); rpc__listen serves them. *count in: the room in
// `lengths` and `addrs` (at most 128 used); out: the endpoints. All or none:
// 0, or the status of the first port that cannot be bound.
status__t YRPL1_CreateBrokers(uint32_t kind, uint32_t* count, uint32_t* lengths,
                              socket__addr_t* addrs);

// Remote shutdown check: true admits the caller of `h`.
using rpc__shut_check_fn_t = bool (*)(handle_t h, status__t* st);
// allow nonzero: rrpc__shutdown from a caller is admitted, by `check` when
// given, else only from this host (loopback or an address of this machine).
void rpc__allow_remote_shutdown(uint32_t allow, rpc__shut_check_fn_t check, status__t* st);
// Asks the run time at the address of `h` (a client handle, or a manager's
// handle: its caller) for calls received, calls sent, packets received and
// packets sent; up to `max` of them into `values`, *count how many. On a
// manager's handle it is a call-back that the caller's run time answers while
// it waits in rpc__sar (on ip at the call's activity port, on ip.pipe over the
// call's connection), also in a process that never listens.
void rrpc__inq_stats(handle_t h, uint32_t max, uint32_t* values, uint32_t* count,
                     status__t* st);
// Asks the listening process at `h` to stop: 0 once it accepted (its
// rpc__listen then returns 0), rpc__s_shutdown_refused, or a communication
// status.
void rrpc__shutdown(handle_t h, status__t* st);

// True when `argument` is a prefix of `full` at least `minimum` characters long.
bool YRPM0_MatchCommand(const char* full, const char* argument, int minimum);
// The daemons' options: "-version" (2 characters or more) prints `banner`
// and exits 0; any other argument prints the usage and exits 1.
void YRPL0_ProcessArgs(int argc, char** argv, const char* banner);
// Writes message `number` of the run time's table to standard error:
// 0 (int name length, const char* name, unsigned port), 1, 2, 7 (status__t).
void YRPM1_WriteMessage(int number, ...);
