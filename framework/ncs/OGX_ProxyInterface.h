// The proxy interface (version 131, nine operations): its specification,
// records, the server stub table handed to the process RPC registry, and
// the manager table and transmit routines the program defines.
#pragma once

#include <cstdint>

#include "OGX_AgentInterface.h"
#include "OGX_RequestList.h"
#include "yrp.h"

enum : uint32_t { OGX_PROXY_IF_VERSION = 131, OGX_PROXY_IF_OPERATIONS = 9 };
// Not const: the process RPC registry writes its well-known ports.
extern rpc__if_spec_t OGX_ProxyInterfaceSpec;

// The nine server stubs in operation order.
const rpc__server_stub_t* GetProxyServerEpv();

// A node as NodeLookup returns it; 308 bytes.
struct OGX_NCS_NodeEntry {
  char node[128];    // at most 127 characters
  char second[128];  // at most 127 characters, empty when none
  char text[45];     // fixed character array
  int32_t value;
};
static_assert(sizeof(OGX_NCS_NodeEntry) == 308, "node entry is 308 bytes");
static_assert(offsetof(OGX_NCS_NodeEntry, value) == 304, "value at 304");

enum : uint32_t { OGX_NCS_SAMPLE_CHUNK = 512 };

// Received sample rows: five words, then the chunks in the sender's form.
struct OGX_NCS_Sample_xmit {
  int32_t word0;
  int32_t requestNumber;
  int32_t rowSize;
  int32_t rowCount;
  int32_t word4;
  uint8_t* chunks() { return reinterpret_cast<uint8_t*>(this) + 20; }
};
static_assert(sizeof(OGX_NCS_Sample_xmit) == 20, "five words before the chunks");

// The converted rows handed to the Sample manager.
struct OGX_NCS_Sample_Data_t {
  uint32_t requestNumber;
  int32_t rowSize;
  int32_t rowCount;
  int32_t totalBytes;
  char* rows;  // passes to the manager
};

// Defined by the program. `chunkCount` 512-byte chunks arrived behind the
// five words: the conversion reads no more than that.
void OGX_NCS_Sample_Data_t_from_xmit_rep(uint32_t label, OGX_NCS_Sample_xmit* xmit,
                                         uint32_t chunkCount, OGX_NCS_Sample_Data_t* rows);
void Sample_Data_t_free(OGX_NCS_Sample_Data_t* rows);

// The manager table; slot k serves operation k. Strings reach the managers
// terminated within their fields.
struct OGX_ProxyManagerEpv {
  int32_t (*Register)(handle_t h, const char* node, const char* affinity, int32_t port,
                      int32_t managerVersion, int32_t versionWord);
  void (*Stopped)(handle_t h, OGX_NCS_RequestId* request, int32_t reason, int32_t* status);
  void (*Sample)(handle_t h, OGX_NCS_RequestId* request, OGX_NCS_Sample_Data_t* rows,
                 int32_t* status);
  // Fields of 33, 45, 9, 11 and 2 bytes, each as a terminated copy; the list
  // is terminated at listLength.
  int32_t (*Register_Subnode)(handle_t h, const char* throughNode, int16_t listLength,
                              const char* list, const char* affinity, const char* p,
                              const char* v, const char* r);
  // `entries` holds m + 1 zeroed records; *last must end between -1 and m.
  int32_t (*NodeLookup)(handle_t h, int32_t* cursor, OGX_NCS_NodeEntry* key, int16_t m,
                        int16_t* last, OGX_NCS_NodeEntry* entries);
  int32_t (*Register_Ex)(handle_t h, const char* first, const char* second, int32_t port,
                         int32_t managerVersion, int32_t versionWord, int32_t situations,
                         int32_t* out1, int32_t* out2, int32_t* out3, int32_t* inOut1,
                         int32_t* inOut2, int16_t* s1, int16_t* s2, uint8_t* bytes);
  int32_t (*RequestList)(handle_t h, const char* node, int32_t last,
                         OGX_NCS_RequestList_t* records);
  int32_t (*RequestList_Ack)(handle_t h, const char* node, int32_t last,
                             OGX_NCS_RequestList_t* records);
  int32_t (*Register_Ex_v1)(handle_t h, const char* first, const char* second, int32_t port,
                            int32_t managerVersion, int32_t versionWord, int32_t situations,
                            int32_t* out1, int32_t* out2, int32_t* out3, int32_t* inOut1,
                            int32_t* inOut2, OGX_NCS_RegEx_WorkA_t* workArray);
};
