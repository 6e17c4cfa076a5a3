// The exerciser interface: its identity, the run-length code, the client
// stubs (`sum_runs`, `sum_array`) and the server stubs with their managers.
// Shared by yrpexer and yrpexed.
#pragma once

#include <cstdint>

#include "yrp.h"

enum : uint32_t {
  kExerElements = 5000,           // integers of every array
  kExerMaxCount = 10000,          // run entries of a coded array at most
  kExerArrayBytes = kExerElements * 4,
  kExerRunsHeader = 8,            // `last`, `count`, fill
  kExerStubBuffer = 1024,         // the client stub's own request buffer
};

// Interface 7367a4370000.02.c6.d2.3a.ec.00.00.00, version 1, two operations,
// no well-known ports.
extern const rpc__if_spec_t yrpexe_ifspec;
extern const char kExerAnnotation[];  // "yrpexe array example"

// Codes `array` into `runs` (room for kExerMaxCount entries): length, value
// per maximal run of equal values. Returns `last` (entries - 1).
int32_t exerCodeRuns(const int32_t* array, int32_t* runs);
// Expands `entries` run entries into `array` (kExerElements). Elements no run
// reaches stay 0; a run that would overrun the array is cut at its end; a
// negative length writes nothing.
void exerExpandRuns(const int32_t* runs, uint32_t entries, int32_t* array);

// Client stubs; failures raise (QXE1): communication statuses, the server's
// fault, rpc__s_invalid_bound for a count above kExerMaxCount (before sending).
int32_t sum_runs(handle_t h, const int32_t* array);
int32_t sum_array(handle_t h, const int32_t* array);
// sum_runs's marshalling of a run list given as is (`last`, runs[0..last]).
int32_t exerSendRuns(handle_t h, int32_t last, const int32_t* runs);

// Managers: statistics call-back, the 32-bit wrap-around sum, call-back again.
struct ExerManagers {
  int32_t (*sum_runs)(handle_t h, const int32_t* array);
  int32_t (*sum_array)(handle_t h, const int32_t* array);
};
extern const ExerManagers kExerManagers;
// The server stubs (operation 0, operation 1); the manager table as mgrEpv.
extern const rpc__server_stub_t kExerServerStubs[2];

// Adds the elements with 32-bit wrap-around.
int32_t exerSum(const int32_t* array, uint32_t n);
