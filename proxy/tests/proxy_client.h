// Client calls of the proxy interface's operations 1 to 8, as agents make
// them (operation 0 is OGX_NcsCallProxyRegister of the agent side). Each
// returns 0 when a reply arrived, else the status the call raised (a
// communication failure or the server's fault); results land in the outs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OGX_ProxyInterface.h"
#include "yrp.h"

// A handle to a numeric address text ("ip:127.0.0.1[port]"); null when the
// text is not an address.
handle_t ProxyClientBind(const std::string& address);

uint32_t ProxyCallStopped(handle_t h, uint32_t word0, uint32_t word1, int32_t reason,
                          int32_t* status);
// `chunks` 512-byte chunks of the byte `fill` behind the five words.
uint32_t ProxyCallSample(handle_t h, uint32_t word0, uint32_t word1, int32_t rowSize,
                         int32_t rowCount, uint16_t chunks, uint8_t fill, int32_t* status);

// The subnode list goes as given: `list` is the conformant array's bytes
// (its count), `listLength` the length field the manager copies by.
struct ProxySubnodeCall {
  std::string parent;  // at most 33 bytes
  int16_t listLength = 0;
  std::string list;
  std::string affinity, product, version, flag;
};
// A list ending in its terminator, with the length field set to match.
ProxySubnodeCall ProxySubnodes(const std::string& parent, const std::string& list,
                               const std::string& flag = "Y");
uint32_t ProxyCallRegisterSubnode(handle_t h, const ProxySubnodeCall& call, int32_t* result);

struct ProxyNodeEntry {
  std::string node, proxyAddress, affinity;
  int32_t level;
};
// Sends the cursor and the wanted count; *cursor and *last come back, and
// the last + 1 entries the stub sends.
uint32_t ProxyCallNodeLookup(handle_t h, int32_t* cursor, int16_t wanted, int16_t* last,
                             std::vector<ProxyNodeEntry>* entries, int32_t* result);

// The in-words of operations 5 and 8 and every value that comes back.
struct ProxyRegisterEx {
  std::string node, second;
  int32_t port = 0, version = 0, level = 0, situations = 0;
  int32_t out[5] = {-1, -1, -1, -1, -1};  // three outs, two in-and-outs
  int16_t s1 = 7, s2 = 0;                  // operation 5
  std::string bytes = "q";                 // operation 5: the array; 8: the work area
};
uint32_t ProxyCallRegisterEx(handle_t h, ProxyRegisterEx* call, int32_t* result);
uint32_t ProxyCallRegisterExV1(handle_t h, ProxyRegisterEx* call, int32_t* result);
// Operation 6 (RequestList) or 7 (RequestList_Ack) with no records.
uint32_t ProxyCallRequestList(handle_t h, uint32_t op, const std::string& node, int32_t* result);
