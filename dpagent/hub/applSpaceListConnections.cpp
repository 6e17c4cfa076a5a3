// The registry's side of provider status clients and of lost provider
// connections: it walks its groups and hands each case to the hub's own
// handlers, so that waiting clients hear of it as of any other request.
#include <string>
#include <vector>

#include "DCHserver.h"
#include "applSpaceList.h"
#include "qtr1.h"
#include "yqz0.h"

// Reports the registry's groups to the hub's handlers in two steps: a walk of the application
// ring, and of each application's group ring, first collects copies of what is needed, and only
// after the walk are the handlers called. sendCurrentStatus replays group states to one status
// client. sendOffline builds an offline request for each online group of a closed connection, and
// deregisterDP builds an unregister request for each application tied to that connection. The
// requests are field-encoded messages handed to dp_offline and dp_unregister.
QTR1_UNIT("dchub", "06.10");

int applSpaceList::sendCurrentStatus(DCHserver* hub, const void* clientAddr, int32_t clientAddrLen,
                                     int32_t connectedSockFD) {
  QTR1_FUNCTION("applSpaceList::sendCurrentStatus");
  // Copies first: the handler below may use this list's result buffer.
  struct Event {
    std::string appl, group, source;
    int16_t type;
  };
  std::vector<Event> events;
  // Both rings are circular, so a walk stops when getNext comes back to the ring's head; an empty
  // list or an application without groups ends at once through the null checks.
  for (applSpaceEntry* e = _head; e;) {
    for (attrInfoList* g = e->getHead(); g;) {
      // Groups still in the registered state have never been online and are left out; any other
      // state is reported as online or offline.
      if (g->getStatus() != DP_STATUS_REGISTERED)
        events.push_back({e->getApplName(), g->getAttrGroup(), g->getSourceName(),
                          static_cast<int16_t>(g->getStatus() == DP_STATUS_ONLINE ? DCH_dp_online : DCH_dp_offline)});
      g = g->getNext();
      if (g == e->getHead()) break;
    }
    e = e->getNext();
    if (e == _head) break;
  }
  for (const Event& ev : events) {
    QTR1_TRACE_IF(QTR1_FLOW, "Sending requestType [%d] for [%s][%s][%s]", ev.type, ev.appl.c_str(), ev.group.c_str(),
                  ev.source.c_str());
    hub->dc_waitForDPStatus(0, nullptr, ev.appl.c_str(), ev.group.c_str(), ev.source.c_str(), "", "", ev.type,
                            clientAddr, clientAddrLen, connectedSockFD);
  }
  QTR1_RETURN(0);
}

void applSpaceList::sendOffline(DCHserver* hub, int connectedDP) {
  QTR1_FUNCTION("applSpaceList::sendOffline");
  struct Online {
    uint32_t handle;
    std::string appl, group, source;
  };
  // The whole walk finishes before any handler runs, so changes the handler makes to group states
  // cannot alter which groups are chosen.
  std::vector<Online> online;
  for (applSpaceEntry* e = _head; e;) {
    for (attrInfoList* g = e->getHead(); g;) {
      if (g->getStatus() == DP_STATUS_ONLINE && g->getConnectedDP() == connectedDP)
        online.push_back({g->getHandle(), e->getApplName(), g->getAttrGroup(), g->getSourceName()});
      g = g->getNext();
      if (g == e->getHead()) break;
    }
    e = e->getNext();
    if (e == _head) break;
  }
  for (const Online& o : online) {
    char message[256] = {};
    // The first four bytes are left zero and fields are written after them; each
    // YQZ0_FormatDataField call returns the bytes it wrote, which advances pos.
    char* pos = message + 4;
    const int16_t type = static_cast<int16_t>(DCH_dp_offline);
    pos += YQZ0_FormatDataField(message, pos, DCH_requestType, &type, 2, 0);
    pos += YQZ0_FormatDataField(message, pos, DCH_handle, &o.handle, 4, 0);
    // The length counts the four leading bytes as well as both fields.
    const int length = static_cast<int>(pos - message);
    if (hub->dp_offline(length, message) != 0)
      QTR1_TRACE_IF(QTR1_ERROR, "Error: DP Offline for [%s][%s][%s] failed.", o.appl.c_str(), o.group.c_str(),
                    o.source.c_str());
  }
  QTR1_RETURN_VOID();
}

void applSpaceList::deregisterDP(DCHserver* hub, int connectedDP) {
  QTR1_FUNCTION("applSpaceList::deregisterDP");
  // A snapshot of the names: unregistering changes the list. It holds every
  // application, however many there are.
  std::vector<std::string> names;
  for (applSpaceEntry* e = _head; e;) {
    names.emplace_back(e->getApplName());
    e = e->getNext();
    if (e == _head) break;
  }
  // Names were collected head first, that is oldest first, so the reverse walk visits the newest
  // application first.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (*it == "QAGENT") continue;
    // The name is looked up again because each unregister changes the list; a name no longer found
    // is skipped.
    applSpaceEntry* e = searchApplSpaceNames(it->c_str());
    if (!e) continue;
    bool related = false;
    // The scan stops at the first group whose connection matches, since one such group is enough
    // to unregister the application.
    for (attrInfoList* g = e->getHead(); g && !related;) {
      related = g->getConnectedDP() == connectedDP;
      g = g->getNext();
      if (g == e->getHead()) break;
    }
    if (!related) continue;
    QTR1_TRACE_IF(QTR1_FLOW, "applName<%s> related to connectedDP<%d>", it->c_str(), connectedDP);
    char message[256] = {};
    char* pos = message + 4;
    const int16_t type = static_cast<int16_t>(DCH_dp_unregister);
    pos += YQZ0_FormatDataField(message, pos, DCH_requestType, &type, 2, 0);
    pos += YQZ0_FormatDataField(message, pos, DCH_applName, it->c_str(), static_cast<int>(it->size()), 0);
    if (hub->dp_unregister(static_cast<int>(pos - message), message) == 0)
      QTR1_TRACE_IF(QTR1_FLOW, "DP unregister for <%s> was successful.", it->c_str());
    else
      QTR1_TRACE_IF(QTR1_ERROR, "Warning: DP unregister for <%s> failed.", it->c_str());
  }
  QTR1_RETURN_VOID();
}
