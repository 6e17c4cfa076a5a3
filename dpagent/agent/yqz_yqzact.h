// The action event table YQZ.YQZACT: the hub server opens a request whose
// filter carries a situation's name, time, severity, category, origin node,
// trap destination and attribute values; each sample sends the command
// "TRAPEMIT" with them to the providers through the hub and answers with one
// status row.
//
// Threads: the framework calls the operations from its own threads, one
// sample at a time per request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qyogx.h"
#include "table_manager.h"

#pragma pack(push, 1)
struct yqz_yqzact_row {
  char originnode[64];
  int32_t reqrc;
  char sitname[32];
  char sitorg[64];
  char sittime[20];
  char severity[32];
  char category[32];
  char trapdest[256];
  char attrvals[3200];
  char attrvalsUTF8[4000];
};
#pragma pack(pop)
static_assert(sizeof(yqz_yqzact_row) == 7704, "row layout");
static_assert(offsetof(yqz_yqzact_row, reqrc) == 64, "row layout");
static_assert(offsetof(yqz_yqzact_row, sitname) == 68, "row layout");
static_assert(offsetof(yqz_yqzact_row, sitorg) == 100, "row layout");
static_assert(offsetof(yqz_yqzact_row, sittime) == 164, "row layout");
static_assert(offsetof(yqz_yqzact_row, severity) == 184, "row layout");
static_assert(offsetof(yqz_yqzact_row, category) == 216, "row layout");
static_assert(offsetof(yqz_yqzact_row, trapdest) == 248, "row layout");
static_assert(offsetof(yqz_yqzact_row, attrvals) == 504, "row layout");
static_assert(offsetof(yqz_yqzact_row, attrvalsUTF8) == 3704, "row layout");

class yqz_yqzact_base : public qyogx {
 public:
  yqz_yqzact_base(RequestDetail* detail, ContextInfo* context, TableManager* manager);

  void PrintSelf() override;
  // 9: the index of the last column.
  unsigned long NumColumns() override;
  unsigned long GetColumnInfo(ColumnInfo* info, int column) override;
  int ColumnIsException(char* row, char* column, _IntfOper oper, char* value) override;
  unsigned long AddData(char* rows, int n) override;
};

class yqz_yqzact_agent final : public yqz_yqzact_base {
 public:
  yqz_yqzact_agent(RequestDetail* detail, ContextInfo* context, TableManager* manager);
  ~yqz_yqzact_agent() override;

  unsigned long TakeSample() override;

  int32_t getErrorFlag() const { return _errors; }
  // The parameters of the last trap command sent (empty before).
  const char* getLastParms() const { return _parms; }

 private:
  void TakeSampleConstructor();
  void TakeSampleDestructor();
  // Builds and sends the trap command. REQUIRES: _errors clear.
  void sendTrap(int32_t actionID);

  int32_t _errors = 0;  // also the trap command's result
  char _originNode[65] = {};
  char _sitName[33] = {};
  char _sitOrigin[65] = {};
  char _sitTime[21] = {};
  char _severity[33] = {};
  char _category[33] = {};
  char _trapDestination[257] = {};
  char _attrValues[3201] = {};
  char _attrValuesU[4001] = {};
  unsigned long _handle = 0;
  yqz_yqzact_row _statusRow;
  char _parms[4096] = {};
};

class yqz_yqzact_manager final : public TableManager {
 public:
  yqz_yqzact_manager();
  qyogx* CreateRequest(RequestDetail* detail, ContextInfo* context) override;
};

// Registers the table with the framework once per process run; the
// framework's result.
unsigned long yqz_yqzact_register();
