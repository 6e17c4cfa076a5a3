// The manager routines of the proxy interface, called by its server stubs
// on the RPC listener threads with the arguments of OGX_ProxyManagerEpv
// (OGX_ProxyInterface.h), and the table that hands them to the stubs.
#pragma once

#include "OGX_ProxyInterface.h"

// Slot k serves operation k.
extern OGX_ProxyManagerEpv OGX_ProxyManagerTable;

int32_t OGX_NCS_Register(handle_t h, const char* node, const char* affinity, int32_t port,
                         int32_t version, int32_t level);
void OGX_Stopped(handle_t h, OGX_NCS_RequestId* request, int32_t reason, int32_t* status);
void OGX_NCS_Sample(handle_t h, OGX_NCS_RequestId* request, OGX_NCS_Sample_Data_t* rows,
                    int32_t* status);
int32_t OGX_Register_Subnode(handle_t h, const char* parent, int16_t listLength,
                             const char* list, const char* affinity, const char* product,
                             const char* versionText, const char* flag);
// Fills at most `wanted` entries (never more than the stub's m + 1); *last
// is the number filled.
int32_t OGX_NCS_NodeLookup(handle_t h, int32_t* cursor, OGX_NCS_NodeEntry* key, int16_t wanted,
                           int16_t* last, OGX_NCS_NodeEntry* entries);
// Operations 5 to 8 are not supported: outs zeroed, 0x21020001, or the run
// time's status when the caller's address cannot be read.
int32_t OGX_NCS_Register_Ex(handle_t h, const char* node, const char* second, int32_t port,
                            int32_t version, int32_t level, int32_t situations, int32_t* out1,
                            int32_t* out2, int32_t* out3, int32_t* inOut1, int32_t* inOut2,
                            int16_t* s1, int16_t* s2, uint8_t* bytes);
int32_t OGX_NCS_RequestList(handle_t h, const char* node, int32_t last,
                            OGX_NCS_RequestList_t* records);
int32_t OGX_NCS_RequestList_Ack(handle_t h, const char* node, int32_t last,
                                OGX_NCS_RequestList_t* records);
int32_t OGX_NCS_Register_Ex_v1(handle_t h, const char* node, const char* second, int32_t port,
                               int32_t version, int32_t level, int32_t situations,
                               int32_t* out1, int32_t* out2, int32_t* out3, int32_t* inOut1,
                               int32_t* inOut2, OGX_NCS_RegEx_WorkA_t* workArray);
