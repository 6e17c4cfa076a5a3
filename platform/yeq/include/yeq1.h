// Transport endpoints: UDP over IPv4 on POSIX sockets.
//
// Addresses are opaque byte strings of at most YEQ1_ADDRESS_MAX bytes, made
// and read only by this library (today a 16-byte IPv4 socket address, port
// in network byte order). Their text form is "host" or "host[port]", the host
// a numeric IPv4 address or a name.
//
// Handles (endpoints, servers) are used by one thread at a time. Every call
// returns 0 or one of the statuses below; no call waits longer than the
// time-out it is given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yrp.h"

enum : uint32_t {
  YEQ1_OK = 0,
  YEQ1_ERR_ARGUMENT = 0x1C4A8001,    // null handle or buffer, bad length or kind
  YEQ1_ERR_SYNTAX = 0x1C4A8002,      // address text: bracket, port or host form
  YEQ1_ERR_NOT_FOUND = 0x1C4A8003,   // the name does not resolve; no such interface
  YEQ1_ERR_NO_NAME = 0x1C4A8004,     // the address has no host name
  YEQ1_ERR_SOCKET = 0x1C4A8005,      // a socket call failed (errno is traced)
  YEQ1_ERR_TIMEOUT = 0x1C4A8006,     // YEQ1_Wait: nothing arrived in time
  YEQ1_ERR_NO_ROOM = 0x1C4A8007,     // the output buffer is too small
  YEQ1_ERR_NO_MEMORY = 0x1C4A8008,
  YEQ1_ERR_NO_BINDING = 0x1C4A8009,  // YEQ1_ServerListen on a server not bound
  YEQBG_ERR_OPEN = 0x1C4A8010,       // the configuration file cannot be read
  YEQBG_ERR_PARSE = 0x1C4A8011,      // the configuration is not well-formed XML
};

enum : uint32_t {
  YEQ1_ADDRESS_MAX = 128,   // largest address this library makes
  YEQ1_MAX_INTERFACES = 128,
  YEQ1_TEXT_MAX = 128,      // text fields of the records below, terminator included
};

// Kinds of YEQ1_StringToAddress.
enum : uint32_t {
  YEQ1_KIND_NAME = 0,      // "host" or "host[port]"; a name is resolved
  YEQ1_KIND_ENDPOINT = 2,  // "host[port]": the port is required
};

// Events of YEQ1_Wait and YEQ1_ServerListen.
enum : uint32_t { YEQ1_EVENT_DATA = 1 };

struct YEQ1_Implementation {
  uint32_t size;  // set by the library
  char driver[YEQ1_TEXT_MAX];
  char update[YEQ1_TEXT_MAX];
  uint32_t major;
  uint32_t minor;
};
static_assert(sizeof(YEQ1_Implementation) == 268, "implementation record is 268 bytes");

struct YEQ1_Network {
  uint32_t size;
  uint32_t families;
  uint32_t transports;
  uint32_t interfaces;   // IPv4 interfaces that are up
  uint32_t addressSize;  // length of the addresses this library makes
  uint32_t protocols;
};
static_assert(sizeof(YEQ1_Network) == 24, "network record is 24 bytes");

// What an interface offers: its protocol sequence and its address (port 0).
struct YEQ1_Protseq {
  uint32_t size;
  uint32_t family;     // AF_INET
  uint32_t transport;  // SOCK_DGRAM
  uint32_t protocol;   // IPPROTO_UDP
  char protseq[YEQ1_TEXT_MAX];  // "ip"
  uint32_t addressLength;
  uint8_t address[YEQ1_ADDRESS_MAX];
};
static_assert(sizeof(YEQ1_Protseq) == 276, "protocol sequence record is 276 bytes");

struct YEQ1_EndpointRecord;
typedef YEQ1_EndpointRecord* YEQ1_Endpoint;
struct YEQ1_ServerRecord;
typedef YEQ1_ServerRecord* YEQ1_Server;

// One event of a listen. `endpoint` answers the sender with YEQ1_Send;
// `data` points into the server's buffer. Both stay valid until the next
// YEQ1_ServerListen or YEQ1_ServerDelete of the server.
struct YEQ1_Event {
  uint32_t type;    // YEQ1_EVENT_DATA
  uint32_t length;  // bytes at `data`
  YEQ1_Endpoint endpoint;
  const void* data;
};
static_assert(sizeof(void*) != 8 || sizeof(YEQ1_Event) == 24, "event record is 24 bytes");

// Library and network. `size` is the caller's record size; a smaller record
// than the library's fails with YEQ1_ERR_ARGUMENT.
[[nodiscard]] uint32_t YEQ1_QueryImplementation(uint32_t size, YEQ1_Implementation* info);
[[nodiscard]] uint32_t YEQ1_QueryNetwork(uint32_t size, YEQ1_Network* info);
// The identifiers (kernel interface indexes) of the IPv4 interfaces that are
// up, in the system's order: *count in is the room of `list`, out the number
// given (at most YEQ1_MAX_INTERFACES).
[[nodiscard]] uint32_t YEQ1_EnumInterfaces(uint32_t* count, uint16_t* list);
// The first IPv4 address of an interface that is up; YEQ1_ERR_NOT_FOUND for
// any other identifier.
[[nodiscard]] uint32_t YEQ1_QueryProtseq(uint16_t interfaceId, YEQ1_Protseq* info);

// Addresses. Texts out are terminated; *textLength in is their room, out
// their length without terminator. A port outside 0..65535, an unbalanced
// bracket or a non-numeric port fails with YEQ1_ERR_SYNTAX before any name
// is looked up; a port in the text replaces `port`.
[[nodiscard]] uint32_t YEQ1_StringToAddress(uint32_t kind, const char* text, uint32_t textLength,
                                            uint32_t port, void* address, uint32_t* addressLength);
// The numeric host text and the port.
[[nodiscard]] uint32_t YEQ1_AddressToString(const void* address, uint32_t addressLength, char* text,
                                            uint32_t* textLength, uint32_t* port);
// The host name (a reverse look-up) and the port.
[[nodiscard]] uint32_t YEQ1_AddressToName(const void* address, uint32_t addressLength, char* text,
                                          uint32_t* textLength, uint32_t* port);

// Client endpoints. YEQ1_Call opens a UDP socket towards the address; free it
// with YEQ1_Close. YEQ1_Send also answers a listen event's endpoint.
[[nodiscard]] uint32_t YEQ1_Call(YEQ1_Endpoint* endpoint, const void* address,
                                 uint32_t addressLength, int flags);
[[nodiscard]] uint32_t YEQ1_Send(YEQ1_Endpoint endpoint, const void* data, uint32_t length);
// Waits up to `timeoutMs` for `events` (YEQ1_EVENT_DATA): 0 when data is
// there, YEQ1_ERR_TIMEOUT when not.
[[nodiscard]] uint32_t YEQ1_Wait(YEQ1_Endpoint endpoint, uint32_t events, uint32_t timeoutMs);
// Takes one datagram (*length in: room, out: bytes; a longer datagram is
// cut); *from (may be null) gets the endpoint it came on.
[[nodiscard]] uint32_t YEQ1_Receive(YEQ1_Endpoint endpoint, YEQ1_Endpoint* from, void* buffer,
                                    uint32_t* length);
// Frees an endpoint of YEQ1_Call (null is ignored); never an event's.
void YEQ1_Close(YEQ1_Endpoint endpoint);

// Servers: bindings on interfaces, each on a port the system chooses, and one
// receive buffer of `bufferSize` bytes for the events of a listen.
[[nodiscard]] uint32_t YEQ1_ServerNew(YEQ1_Server* server, uint32_t bufferSize, int flags,
                                      int reserved1, int reserved2);
// Binds the interface's address; `address` gets the bound address
// (*addressLength in: room, out: length).
[[nodiscard]] uint32_t YEQ1_ServerBind(YEQ1_Server server, uint16_t interfaceId, int flags,
                                       int reserved, void* address, uint32_t* addressLength);
// Waits up to `timeoutMs` for datagrams on every binding and hands out what
// arrived, one YEQ1_EVENT_DATA event each (a datagram larger than the buffer
// is cut to it). A time-out without data is 0 with *count 0. *events points
// to the server's own records.
[[nodiscard]] uint32_t YEQ1_ServerListen(YEQ1_Server server, int flags, uint32_t* count,
                                         const YEQ1_Event** events, uint32_t timeoutMs);
uint32_t YEQ1_ServerDelete(YEQ1_Server server);

// Translates an RPC socket address `in` (`inLength` bytes) into `out`
// (capacity *outLength in, length out). Without a gateway configuration
// every address is its own translation, in the form of the input. 0, or
// socket__s_bad_length when `out` has no room or the input is missing.
status__t YEQ1_QueryAddress(const socket__addr_t* in, uint32_t inLength, socket__addr_t* out,
                            uint32_t* outLength);

// Reads the gateway configuration file `name` and checks it is well-formed
// XML. *result (may be null) gets the same status as the return: 0,
// YEQBG_ERR_OPEN or YEQBG_ERR_PARSE (the parser's message is traced).
uint32_t YEQBG_ConfigurationLoader(const char* name, int flags, uint32_t* result);
