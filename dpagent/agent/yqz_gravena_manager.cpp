/*
 * Creates or reuses the managers of the provider-defined tables, registers new ones with the
 * framework's RemoteManager and binds each to its column table in both directions. The framework
 * then gets one agent object per request through CreateRequest and hands event rows to
 * EventArrived. EventArrived looks up the manager registered under the column table's application
 * and table name and offers the rows to that manager's open requests. A column table must be bound
 * first; until then EventArrived returns 1.
 */
#include "yqz_gravena_manager.h"

#include <new>

#include "qtr1.h"
#include "qyogx.h"
#include "tableClasses.h"
#include "userDataInfo.h"
#include "yqz_gravena_agent.h"

QTR1_UNIT("yqza610", "06.10");

namespace {

// Both links are needed: the manager reaches its columns and the column table reaches its manager.
// A second bind replaces the manager's earlier column table.
void bind(yqz_gravena_manager* manager, userDataInfo* columnTable) {
  manager->setCoInfo(columnTable);
  columnTable->setTableManager(manager);
}

}  // namespace

TableManager* yqz_gravena_init(const char* applName, const char* tableName,
                               userDataInfo* columnTable, TableManager* manager, int snmpFlag) {
  QTR1_FUNCTION("yqz_gravena_init");
  // Creation path, taken when either name is given or no manager is passed. A manager passed
  // together with names is not reused, and the column table is bound only when no manager was
  // passed.
  if (applName != nullptr || tableName != nullptr || manager == nullptr) {
    if (applName == nullptr || tableName == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: application or table name missing.\n");
      QTR1_RETURN((TableManager*)nullptr);
    }
    QTR1_TRACE_IF(QTR1_FLOW, "Application @%p <%s> Table @%p <%s> mgr @%p\n",
                  static_cast<const void*>(applName), applName, static_cast<const void*>(tableName),
                  tableName, static_cast<void*>(manager));
    auto* created = new (std::nothrow) yqz_gravena_manager(applName, tableName);
    if (created == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating yqz_gravena_manager\n");
      QTR1_RETURN((TableManager*)nullptr);
    }
    QTR1_TRACE_IF(QTR1_STORAGE, "Allocated yqz_gravena_manager object @%p\n",
                  static_cast<void*>(created));
    created->setSNMPflag(snmpFlag);
    if (manager == nullptr && columnTable != nullptr) bind(created, columnTable);
    // The framework owns the manager from here on, also when it refuses a
    // duplicate.
    unsigned long status = RemoteManager::RegisterClass(created);
    QTR1_TRACE_IF(QTR1_FLOW, "RemoteManager::RegisterClass returned status=%lu", status);
    QTR1_RETURN((TableManager*)created);
  }
  QTR1_TRACE_IF(QTR1_FLOW, "yqz_gravena_manager @%p\n", static_cast<void*>(manager));
  // Reuse path: a manager that is not a yqz_gravena_manager is refused in the same way as a
  // missing column table.
  auto* known = dynamic_cast<yqz_gravena_manager*>(manager);
  if (columnTable == nullptr || known == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: userData was NULL.\n");
    QTR1_RETURN((TableManager*)nullptr);
  }
  bind(known, columnTable);
  QTR1_RETURN(manager);
}

yqz_gravena_manager::yqz_gravena_manager(const char* applName, const char* tableName)
    : TableManager(applName, tableName) {
  QTR1_FUNCTION("yqz_gravena_manager::yqz_gravena_manager");
  QTR1_TRACE_IF(QTR1_FLOW, "Passing to TableManager app <%s> table <%s>\n", applName, tableName);
}

yqz_gravena_manager::~yqz_gravena_manager() = default;

qyogx* yqz_gravena_manager::CreateRequest(RequestDetail* detail, ContextInfo* context) {
  return new (std::nothrow) yqz_gravena_agent(detail, context, this);
}

int yqz_gravena_manager::EventArrived(char* row, int rowSize) {
  QTR1_FUNCTION("yqz_gravena_manager::EventArrived");
  // Each return after GetManager succeeds is preceded by Drop, so the registry reference is
  // released on every path. A table with no registered manager yields 0.
  RemoteManager* remote = RemoteManager::GetManager();
  if (remote == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: RemoteManager pointer was NULL.\n");
    QTR1_RETURN(1);
  }
  userDataInfo* columnTable = getCoInfo();
  if (columnTable == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: _coInfo was NULL.\n");
    remote->Drop();
    QTR1_RETURN(1);
  }
  int result = 0;
  TableManager* found =
      remote->FindTableManager(columnTable->getApplNameRR(), columnTable->getTableName());
  if (found != nullptr) result = AddDataToEvent(found, row, rowSize);
  remote->Drop();
  QTR1_RETURN(result);
}

int yqz_gravena_manager::AddDataToEvent(TableManager* manager, char* rows, int n) {
  return static_cast<int>(ogxAddDataToEvent(manager, rows, n));
}
