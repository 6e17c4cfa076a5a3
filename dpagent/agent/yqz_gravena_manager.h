// The framework classes of the provider-defined tables: one manager per
// attribute group and release, one base/agent object per framework request.
#pragma once

#include <atomic>

#include "dataList.h"
#include "table_manager.h"

class userDataInfo;

// Creates (names given, or no manager) or reuses (manager given) the
// table's manager, registers a new one with the framework and binds manager
// and column table both ways when a column table is given. The manager, or
// null.
TableManager* yqz_gravena_init(const char* applName, const char* tableName,
                               userDataInfo* columnTable, TableManager* manager,
                               int snmpFlag);

class yqz_gravena_manager final : public TableManager, public eventRowTarget {
 public:
  yqz_gravena_manager(const char* applName, const char* tableName);
  ~yqz_gravena_manager() override;

  qyogx* CreateRequest(RequestDetail* detail, ContextInfo* context) override;

  // An event row of the group: handed to every open request of the table.
  // 1 without the framework's registry or a column table.
  int EventArrived(char* row, int rowSize) override;
  // Offers the rows to every open request of `manager` (AddData, Dispatch,
  // ClearCount), each held with UseHandle, under the manager's lock. The
  // last nonzero Dispatch result, or 0.
  static int AddDataToEvent(TableManager* manager, char* rows, int n);

  // The bound column table; read by framework threads while the probe
  // thread may bind or unbind it.
  userDataInfo* getCoInfo() const { return _coInfo.load(); }
  void setCoInfo(userDataInfo* columnTable) { _coInfo.store(columnTable); }
  int getSNMPflag() const { return _snmpFlag; }
  void setSNMPflag(int flag) { _snmpFlag = flag; }

 private:
  std::atomic<userDataInfo*> _coInfo{nullptr};
  int _snmpFlag = 0;
};
