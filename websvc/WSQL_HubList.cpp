#include "WSQL_HubList.h"

#include <mutex>

#include "OGX_Utilities.h"
#include "WebLinkedList.h"
#include "qtr1.h"

QTR1_UNIT("websvc", "07.160");

namespace {

websvc::LinkedList* hubList() {
  static websvc::LinkedList* list = new websvc::LinkedList();
  return list;
}

}  // namespace

WSQL_Hub* WSQL_Find_Hub(const char* alias) {
  QTR1_FUNCTION("WSQL_Find_Hub");
  if (alias == nullptr) QTR1_RETURN(static_cast<WSQL_Hub*>(nullptr));
  websvc::LinkedListIter it(hubList());
  while (auto* hub = static_cast<WSQL_Hub*>(it.Next())) {
    QTR1_TRACE_IF(QTR1_DETAIL, "Hub alias %s", hub->getAlias());
    if (hub->getAlias() != nullptr && OGX_CaseCompare(hub->getAlias(), alias) == 0) QTR1_RETURN(hub);
  }
  QTR1_RETURN(static_cast<WSQL_Hub*>(nullptr));
}

int WSQL_AddHubToList(WSQL_Hub* hub) { return hubList()->AppendEntry(hub) == websvc::kListOk ? 0 : 2; }

int WSQL_RemoveHubFromList(WSQL_Hub* hub) { return hubList()->RemoveEntry(hub) == websvc::kListOk ? 0 : 5; }
