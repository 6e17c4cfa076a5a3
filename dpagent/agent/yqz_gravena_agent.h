// Request objects of the provider-defined tables. The base describes the
// group's columns to the framework; the agent answers each sample from the
// row caches of the requested subnodes, parks the request for subnodes that
// are not online yet, tells the providers which rows a situation needs
// (RULESTART, RULESTOP) and, with demand reporting, asks them for fresh rows.
//
// Threads: the framework calls the virtual operations; the sample registry
// calls redriveRequest (with its lock held) and the row caches AddData
// through the manager. The agent has no lock of its own.
#pragma once

#include <cstdint>
#include <ctime>

#include "qyogx.h"
#include "samplesList.h"

class dataList;
class userDataInfo;
class yqz_gravena_manager;

class yqz_gravena_base : public qyogx {
 public:
  yqz_gravena_base(RequestDetail* detail, ContextInfo* context, TableManager* manager);
  ~yqz_gravena_base() override;

  void PrintSelf() override;
  unsigned long NumColumns() override;
  unsigned long GetColumnInfo(ColumnInfo* info, int column) override;
  int ColumnIsException(char* row, char* column, _IntfOper oper, char* value) override;
  unsigned long AddData(char* rows, int n) override;

 protected:
  // The manager's column table now (null when unbound).
  userDataInfo* coInfo() const;

  yqz_gravena_manager* _tblMgr;
  userDataInfo* _coInfo;
};

// Request types of a provider table request.
enum {
  GRAVENA_REQ_SITUATION = 1,
  GRAVENA_REQ_EVENT_SITUATION = 2,
  GRAVENA_REQ_CURRENT_ATTRIBUTES = 3,
  GRAVENA_REQ_REPORT = 4,
  GRAVENA_REQ_HISTORY = 5,
  GRAVENA_REQ_LIGHT_REPORT = 6,
  GRAVENA_REQ_UNKNOWN = 9,
};

constexpr int kMaxSubnodesPerRequest = 128;

struct gravenaSubnode_t {
  dataList* dataL;
  char applKey[4];
  char subNodeName[33];
  char originNode[33];  // the origin node written into emitted rows
  char sourceName[33];
  int32_t subNodeStatus;  // 0 offline or unknown, 2 online
  int32_t actionID;
  int32_t ruleStartSent;
};

class yqz_gravena_agent final : public yqz_gravena_base, public deferrableRequest {
 public:
  yqz_gravena_agent(RequestDetail* detail, ContextInfo* context, TableManager* manager);
  ~yqz_gravena_agent() override;

  unsigned long TakeSample() override;
  // One row of the row cache (or an event row): stored when it passes the
  // filter (always for a demand sample). 0 stored, 2 filtered out, else
  // InsertRow's status.
  unsigned long AddData(char* row, int rowSize) override;
  // A parked subnode came online for this table. 0, or 1 when the request
  // has no such subnode.
  int redriveRequest(const char* node, const char* tableName, short eventRequest) override;

  // The RULESTART parameters for a slot ("INTERVAL=.. APPLNAME=.. ATTRGROUP=..
  // ATTRIBUTES=..."); 0 built, 1 failed. Exposed for tests.
  int buildRuleStartParms(char* parms, int size);
  // "WHERE(...)" from the request's filter; 1 when a term was added.
  int buildWhereClause(char* text, int size);

  int getRequestType() const { return _requestType; }
  int getErrorFlag() const { return _errorFlag; }
  int getNumberOfSubnodes() const { return _numOfSubNodes; }
  const gravenaSubnode_t* getSlot(int i) const;
  int getDeferInProgress() const { return _deferInProgress; }

 private:
  void TakeSampleConstructor();
  void TakeSampleDestructor();
  void expandNodeName(char* name);
  void startEventMonitoring();
  void eventMonitoring(int slot);
  int setSrcNameFromSubnodeName(int slot);
  int processRuleStart(int slot);
  int processRuleStop(int slot);
  int processDemandRequest(int slot, int type);
  int emitFromCache(int slot, time_t t);
  int deferOfflineSlot(int slot, short eventRequest);

  userDataInfo* _udi = nullptr;
  gravenaSubnode_t _distInfo[kMaxSubnodesPerRequest];
  char _applKey[4] = {};
  char _tableName[11] = {};
  const char* _situationName = nullptr;
  time_t _lastSampleTime = 0;
  int32_t _numOfSubNodes = 0;
  int32_t _requestType = GRAVENA_REQ_UNKNOWN;
  int32_t _sampletype = 0;
  int32_t _errorFlag = 0;
  uint32_t _handle = 0;
  int32_t _deferInProgress = 0;
};
