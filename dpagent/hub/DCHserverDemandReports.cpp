// DCHserver's requests that reach the agent's registries (through
// dchAgentRegistry): demand reports, clearing of prior data and the
// application name list.
#include "DCHserver.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "agentSettings.h"
#include "dchAgentRegistry.h"
#include "demandReportOptions.h"
#include "dchFieldReader.h"
#include "ipcSock.h"
#include "qtr1.h"
#include "qyogx.h"
#include "sourceNames.h"
#include "table_manager.h"
#include "vuvi.h"
#include "yqz0.h"

// Handles the hub's requests that act on the agent's registry: deferring and redriving a row
// source's report requests, setting the demand-report option for an application, group and source,
// clearing a source's prior data, and sending the application name list. Each handler reads its
// fields in a fixed order with dchFieldReader and returns at the first missing or ill-sized field.
// An option whose registry entry does not exist yet is remembered in _demandOptions, and an online
// hook is set. serviceRemembered applies these options later, either on a wake-up message or right
// after one is remembered. Replies go to entries of the hub's waiting list, and each walk over
// that list is closed with endWalk.
QTR1_UNIT("dchub", "06.10");

namespace {

// Length limits in characters. Texts outside them are rejected, except applName in
// dp_redriveReportRequest and the source in dp_getApplNameList, which are cut to length instead.
enum {
  kMessageBuffer = 4096,
  kApplNameListMax = 4090,  // longest name list that is sent
  kApplNameMin = 3,
  kApplNameMax = 20,
  kApplKeyMax = 3,
  kGroupMax = 32,
  kTableNameMax = 10,
  kSourceMax = 32,
};

// Provider types whose name-list waiters a broadcast reaches.
const char* const kProviderTypes[] = {"APIS", "ASFS", "FILE", "HTTP", "ODBC", "POST", "SCRP", "SNMP", "SOCK"};

// ---------------------------------------------------------------------------
// Field helpers

// A text field of at most `maxLength` characters (and at least
// `minLength`); -1 with the error traced otherwise.
int takeText(QTR1_Entry* entry, unsigned mask, dchFieldReader& in, uint16_t code, const char* label,
             const char* shortLabel, size_t minLength, size_t maxLength, std::string* out) {
  // Fields must come in order. A wrong code leaves the reader where it is, so the caller's next
  // check sees the same field.
  if (in.code() != code) {
    if (mask & QTR1_ERROR) QTR1_Printf(entry, "Error: %s missing, dataType: %d", label, in.code());
    return -1;
  }
  std::string text = in.text();
  // The reader moves on before the length check, so a rejected field has still been consumed.
  in.next();
  // For example, applName "AB" has length 2, below kApplNameMin 3, and is rejected. A minLength of
  // 0 lets an empty text through.
  if (text.size() < minLength || text.size() > maxLength) {
    if (mask & QTR1_ERROR)
      QTR1_Printf(entry, "Error: invalid length %d for %s <%s>", static_cast<int>(text.size()), shortLabel,
                  text.c_str());
    return -1;
  }
  *out = text;
  return 0;
}

// The string is copied into a NUL-terminated buffer because the conversion works in place on a
// char array. On failure the caller's text is left unchanged.
bool toUpper(QTR1_Entry* entry, unsigned mask, std::string* text) {
  std::vector<char> buf(text->begin(), text->end());
  buf.push_back('\0');
  if (!YQZ0_ConvertStringToUpper(buf.data(), 0)) {
    if (mask & QTR1_ERROR) QTR1_Printf(entry, "Error: YQZ0_ConvertStringToUpper failed for <%s>", text->c_str());
    return false;
  }
  *text = buf.data();
  return true;
}

// Application name, its key and the group, as dp_setDemandReportOption and
// dp_clearPriorData read them. 0, or -1 with the error traced.
int takeApplAndGroup(QTR1_Entry* entry, unsigned mask, dchFieldReader& in, std::string* applName,
                     std::string* applKey, std::string* group) {
  if (takeText(entry, mask, in, DCH_applName, "DCH_applName", "applName", kApplNameMin, kApplNameMax, applName) != 0)
    return -1;
  *applKey = applName->substr(0, kApplKeyMax);
  if (!toUpper(entry, mask, applKey)) return -1;
  // The group may be empty and has at most 32 characters. Like the key, it is uppercased before
  // the registry sees it.
  if (takeText(entry, mask, in, DCH_attrGroup, "DCH_attrGroup", "attrGroup", 0, kGroupMax, group) != 0) return -1;
  return toUpper(entry, mask, group) ? 0 : -1;
}

// A copy of a text of the registry's result buffer, or false.
bool copyOf(const char* text, std::string* out) {
  // A null text from the registry means the look-up found nothing.
  if (!text) return false;
  *out = text;
  return true;
}

// The framework handle of the open request whose object is `object`, or 0.
// The object is compared by address only; it is read (Handle) while its
// manager's lock is held, under which a manager's list holds only live
// requests. Candidate managers are (name + release, table) for the
// application names with that key known to the hub or the agent.
unsigned long openRequestOf(DCHserver& hub, const std::string& applKey, const std::string& tableName,
                            const void* object) {
  QTR1_FUNCTION("openRequestOf");
  // The release is the table name's last two characters. Table "ABCDE01" gives release "01", so
  // application "KNTAPP" is searched as manager "KNTAPP01". A shorter table name gives no release,
  // and the function returns 0.
  if (tableName.size() < 2) QTR1_RETURN(0UL);
  const std::string release = tableName.substr(tableName.size() - 2);
  std::vector<std::string> names;
  // A name is a candidate when it starts with the key, compared case-insensitively, and it is not
  // already listed. Hub names are collected before agent names, so they are searched first.
  auto consider = [&](const std::string& name) {
    if (name.size() >= applKey.size() && strncasecmp(name.c_str(), applKey.c_str(), applKey.size()) == 0 &&
        std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
  };
  // The bucket list is circular. The walk stops when it comes back to the head or meets a null
  // next.
  if (applSpaceEntry* e = hub.getBuckets()->getHead()) {
    const applSpaceEntry* first = e;
    do {
      consider(e->getApplName());
      e = e->getNext();
    } while (e && e != first);
  }
  if (dchAgentRegistry* agent = hub.getAgentRegistry()) {
    std::string list;
    if (copyOf(agent->getApplNameList(), &list)) {
      size_t at = 0;
      // The agent's list is split on ';', and empty pieces are skipped: "AAA;;BBB" yields AAA and
      // BBB.
      while (at < list.size()) {
        size_t end = list.find(';', at);
        if (end == std::string::npos) end = list.size();
        if (end > at) consider(list.substr(at, end - at));
        at = end + 1;
      }
    }
  }
  unsigned long handle = 0;
  RemoteManager* managers = RemoteManager::GetManager();
  // The search stops at the first manager holding the object.
  for (size_t i = 0; i < names.size() && handle == 0; ++i) {
    TableManager* manager = managers->FindTableManager((names[i] + release).c_str(), tableName.c_str());
    if (!manager) continue;
    // The lock covers the whole iteration and the Handle read. It is released before the next
    // manager is tried.
    manager->lock();
    QyogxListIter requests(manager);
    while (qyogx* q = requests.Next()) {
      if (q == object) {
        handle = q->Handle();
        break;
      }
    }
    manager->unlock();
  }
  // Paired with GetManager above. It runs once, also when no name matched.
  managers->Drop();
  QTR1_RETURN(handle);
}

// Applies an option to the source's registry entry.
void applyOption(dchAgentRegistry* samples, const demandReportPending& p) {
  QTR1_FUNCTION("applyOption");
  const char* key = p.applKey.c_str();
  const char* group = p.attrGroup.c_str();
  const char* source = p.sourceName.c_str();
  // Any nonzero option enables. Enabling a source also turns the global demand-report setting to
  // 'Y' if it was not already. Disabling removes the source's deferred requests before clearing
  // its option.
  if (p.option != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Enabling DemandReporting for <%s/%s/%s>", key, group, source);
    samples->setDemandReportingOption(key, group, source, 1);
    if (getDemandReport() != 'Y') {
      QTR1_TRACE_IF(QTR1_ERROR, "Enabling global DemandReporting option");
      setDemandReport('Y');
    }
    samples->initializeDemandReporting(key, group, source);
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Disabling DemandReporting for <%s/%s/%s>", key, group, source);
    samples->removeDeferredReportRequests(key, group, source);
    samples->setDemandReportingOption(key, group, source, 0);
  }
  QTR1_RETURN_VOID();
}

// Sends one message to a waiter: over its connection, else by datagram.
// False (counted and traced) when the send failed.
bool sendToWaiter(DCHserver& hub, DCwaitingListEntry* w, const char* message, int length) {
  QTR1_FUNCTION("sendToWaiter");
  // The one shared client endpoint is pointed at this waiter's address before each write. The
  // waiter's connected socket, if any, is passed along with it.
  dchReplyEndpoint* out = hub.getIpcClient();
  out->setClientAddr(w->clientAddr, w->clientAddrLen);
  const int sent = out->ipcWrite(message, length, w->connectedSockFD);
  if (sent >= 0) QTR1_RETURN(true);
  // errno is saved before the trace calls below can change it.
  const int err = errno;
  ++w->sendFailedCount;
  auto* sock = dynamic_cast<ipcSock*>(out);
  QTR1_TRACE_IF(QTR1_ERROR, "Error: byte send operation failed, errno=%d, sockerr=%d, sendFailedCount=%d", err,
                sock ? sock->getSockError() : 0, w->sendFailedCount);
  QTR1_RETURN(false);
}

// The results message (0x1090) to the first results waiter of the
// application and group, which then leaves the list.
void sendResults(DCHserver& hub, int32_t status, const std::string& applName, const std::string& group,
                 const std::string& source) {
  QTR1_FUNCTION("sendResults");
  DCwaitingList* list = hub.getWaitList();
  // Only the first results waiter matching the application name and group is answered. Entries
  // marked for deletion are skipped.
  for (DCwaitingListEntry* w = list->nextEntry(true); w; w = list->nextEntry(false)) {
    if (w->waiterType != static_cast<int16_t>(DCH_dc_getDemandReportResults) || w->markForDelete ||
        group != w->attrGroup || applName != w->applName)
      continue;
    QTR1_TRACE_IF(QTR1_FLOW, "Found a waiting DCH_dc_getDemandReportResults:");
    if (qtr1_mask & QTR1_FLOW) w->printSelf(hub.getIpcType());
    char message[kMessageBuffer] = {};
    // Fields start after the first 4 bytes, which are left for the length prefix. Each format call
    // returns the bytes it added, which moves pos forward.
    char* pos = message + 4;
    const int16_t type = static_cast<int16_t>(DCH_dp_demandReportResults);
    // The request-expiration time is sent only with a success status. Any failure sends 0 instead.
    const int32_t expiration = status == 0 ? getReportRequestExpiration() : 0;
    pos += YQZ0_FormatDataField(message, pos, DCH_requestType, &type, 0, 0);
    pos += YQZ0_FormatDataField(message, pos, DCH_time, &expiration, 0, 0);
    pos += YQZ0_FormatDataField(message, pos, DCH_status, &status, 0, 0);
    pos += YQZ0_FormatDataField(message, pos, DCH_applName, applName.c_str(), static_cast<int>(applName.size()), 0);
    pos += YQZ0_FormatDataField(message, pos, DCH_attrGroup, group.c_str(), static_cast<int>(group.size()), 0);
    pos += YQZ0_FormatDataField(message, pos, DCH_sourceName, source.c_str(), static_cast<int>(source.size()), 0);
    const int total = static_cast<int>(YQZ0_MessageLength(message));
    if (sendToWaiter(hub, w, message, total))
      QTR1_TRACE_IF(QTR1_FLOW, "dp_setDemandReportOption results sent to client: %d bytes", total);
    // The waiter is removed even when the send failed, so it gets at most one results message.
    list->removeEntry1(w);
    break;
  }
  list->endWalk();
  QTR1_RETURN_VOID();
}

// Applies the remembered options whose entries exist now, in the order the
// providers sent them, and answers each with its results message.
void serviceRemembered(DCHserver& hub, demandReportOptions& options) {
  QTR1_FUNCTION("serviceRemembered");
  dchAgentRegistry* samples = hub.getAgentRegistry();
  if (!samples || !samples->hasSamplesList()) QTR1_RETURN_VOID();
  // i advances only past options that cannot be applied yet. forget(i) removes the current one, so
  // the next option moves into index i.
  for (size_t i = 0; i < options.pending().size();) {
    // Copied by value because forget(i) below removes the element while p is still needed for
    // sendResults.
    const demandReportPending p = options.pending()[i];
    if (!samples->getSamplesListEntry(p.applKey.c_str(), p.attrGroup.c_str(), p.sourceName.c_str())) {
      ++i;
      continue;
    }
    QTR1_TRACE_IF(QTR1_FLOW, "samplesListEntry created for <%s/%s/%s>", p.applKey.c_str(), p.attrGroup.c_str(),
                  p.sourceName.c_str());
    applyOption(samples, p);
    options.forget(i);
    sendResults(hub, 0, p.applName, p.attrGroup, p.sourceName);
  }
  QTR1_RETURN_VOID();
}

}  // namespace

// ---------------------------------------------------------------------------
// Handlers

int DCHserver::dc_deferReportRequest(int messageLength, char* message) {
  QTR1_FUNCTION("DCHserver::dc_deferReportRequest");
  // The fields are expected in this order: actionID, a 4-byte objectPtr, time, applKey, tableName,
  // sourceName. The handler returns 1 when one of the first three is bad, -1 when a text is bad,
  // and 0 otherwise, including when the request is ignored.
  dchFieldReader in(message, messageLength);
  int32_t actionID = 0, requestTime = 0;
  if (in.code() != DCH_actionID || !in.int32(&actionID)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_actionID missing, dataType: %d", in.code());
    QTR1_RETURN(1);
  }
  in.next();
  if (in.code() != DCH_objectPtr || in.length() != 4) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_objectPtr missing, dataType: %d", in.code());
    QTR1_RETURN(1);
  }
  uint32_t id = 0;
  memcpy(&id, in.value(), 4);
  in.next();
  // Taken back at once, so that the identifier cannot be used twice.
  void* object = DCH_objectFromWire(id);
  if (in.code() != DCH_time || !in.int32(&requestTime)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_time missing, dataType: %d", in.code());
    QTR1_RETURN(1);
  }
  in.next();
  std::string applKey, tableName, source;
  if (takeText(&qtr1_entry, qtr1_mask, in, DCH_applKey, "DCH_applKey", "applKey", 0, kApplKeyMax, &applKey) != 0 ||
      takeText(&qtr1_entry, qtr1_mask, in, DCH_tableName, "DCH_tableName", "tableName", 0, kTableNameMax,
               &tableName) != 0 ||
      takeText(&qtr1_entry, qtr1_mask, in, DCH_sourceName, "DCH_sourceName", "sourceName", 0, kSourceMax, &source) !=
          0)
    QTR1_RETURN(-1);

  // Without the registry the request is dropped, yet 0 is still returned.
  dchAgentRegistry* samples = _agent;
  if (!samples || !samples->hasSamplesList()) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: samplesList object is not available");
    QTR1_RETURN(0);
  }
  if (!object) {
    QTR1_TRACE_IF(QTR1_ERROR, "Warning: unknown row-source object %u for actionID %d ignored", id, actionID);
    QTR1_RETURN(0);
  }
  // The object is used only if an open request of a candidate manager has it and UseHandle on that
  // request's handle yields the same object. Any handle taken is dropped on every path.
  const unsigned long handle = openRequestOf(*this, applKey, tableName, object);
  qyogx* live = handle != 0 ? qyogx::UseHandle(handle) : nullptr;
  if (!live || live != object) {
    if (live) live->Drop();
    QTR1_TRACE_IF(QTR1_ERROR, "Warning: row-source object %u for <%s/%s/%s> actionID %d is not an open request",
                  id, applKey.c_str(), tableName.c_str(), source.c_str(), actionID);
    QTR1_RETURN(0);
  }
  samples->addDeferredReportRequest(applKey.c_str(), tableName.c_str(), source.c_str(), actionID, live,
                                    requestTime);
  live->Drop();
  QTR1_RETURN(0);
}

int DCHserver::dp_redriveReportRequest(int messageLength, char* message) {
  QTR1_FUNCTION("DCHserver::dp_redriveReportRequest");
  dchFieldReader in(message, messageLength);
  int32_t value = 0;
  // Returns -1 when the handle is missing but 1 when the actionID is missing.
  if (in.code() != DCH_handle || !in.int32(&value)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_handle missing, dataType: %d", in.code());
    QTR1_RETURN(-1);
  }
  const uint32_t handle = static_cast<uint32_t>(value);
  in.next();
  int32_t actionID = 0;
  if (in.code() != DCH_actionID || !in.int32(&actionID)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_actionID missing, dataType: %d", in.code());
    QTR1_RETURN(1);
  }
  std::string applName, group, source;
  // All three texts come from the bucket registered under the handle. A null for any of them ends
  // the request with -1.
  if (!copyOf(_buckets->getApplName(handle), &applName)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: could not resolve applName from handle=%u", handle);
    QTR1_RETURN(-1);
  }
  if (!copyOf(_buckets->getAttrGroup(handle), &group)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: could not resolve attrGroup from handle=%u", handle);
    QTR1_RETURN(-1);
  }
  if (!copyOf(_buckets->getSourceName(handle), &source)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: could not resolve sourceName from handle=%u", handle);
    QTR1_RETURN(-1);
  }
  // The name is cut to 20 characters and the key taken as its first three, as in the other
  // handlers.
  applName = applName.substr(0, kApplNameMax);
  const std::string applKey = applName.substr(0, kApplKeyMax);
  // With no registry the redrive is skipped, and 0 is still returned.
  if (_agent && _agent->hasSamplesList())
    _agent->redriveDeferredReportRequest(applKey.c_str(), group.c_str(), source.c_str(), actionID);
  QTR1_RETURN(0);
}

int DCHserver::dp_setDemandReportOption(int messageLength, char* message) {
  QTR1_FUNCTION("DCHserver::dp_setDemandReportOption");
  dchFieldReader in(message, messageLength);
  // A wake-up message is recognised from its first field alone. It only runs the remembered
  // options and sends no reply.
  if (demandReportOptions::isWakeUp(in.code(), in.value(), in.length())) {
    serviceRemembered(*this, _demandOptions);
    QTR1_RETURN(0);  // nobody to answer
  }
  int16_t option = 0;
  int32_t status = 0;
  std::string applName, applKey, group, source;
  // A missing control field gives status 1. A bad name or group, or a missing source, gives -1.
  // Either failure is answered with sendStatus alone, and no waiter is added.
  if (in.code() != DCH_controlField || !in.int16(&option)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_controlField missing, dataType: %d", in.code());
    status = 1;
  } else {
    QTR1_TRACE_IF(QTR1_FLOW, "   demandReporting: <%d>", option);
    in.next();
    status = takeApplAndGroup(&qtr1_entry, qtr1_mask, in, &applName, &applKey, &group);
    if (status == 0 && in.code() != DCH_sourceName) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_sourceName missing, dataType: %d", in.code());
      status = -1;
    }
  }
  if (status != 0) {
    sendStatus(status, 0);
    QTR1_RETURN(status);
  }
  // The source comes from the current field, which is not advanced past.
  source = instanceSourceName(&qtr1_entry, qtr1_mask, in.text(), true);

  // The results waiter is added before the option is handled, so the sendResults at the end finds
  // it. On the remembered path it stays until serviceRemembered answers it.
  _waitList->addEntry(applName.c_str(), group.c_str(), static_cast<int16_t>(DCH_dc_getDemandReportResults),
                      _ipcClientAddr, _ipcClientAddrLen, _connectedSockFD, "NULL", 1);
  const demandReportPending request{applName, applKey, group, source, option};
  dchAgentRegistry* samples = _agent;
  if (!samples || !samples->hasSamplesList()) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: samplesList object is not available");
    status = -1;
  } else if (samples->getSamplesListEntry(applKey.c_str(), group.c_str(), source.c_str())) {
    applyOption(samples, request);
  } else {
    // The entry comes once the agent has the application's definitions,
    // which queue behind this dispatcher: remember the option and answer
    // its results when the entry is made.
    auto* server = dynamic_cast<ipcSock*>(_ipcSrv);
    const uint16_t port = server ? YQZ0_RetrieveSockPort(server->getSockUDP()) : 0;
    // Remembering needs the server's UDP port. With no ipcSock server the port is 0, and the
    // request fails with -1.
    if (port == 0 || !_demandOptions.remember(request, port)) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: samplesListEntry object is not available for <%s/%s/%s>", applKey.c_str(),
                    group.c_str(), source.c_str());
      status = -1;
    } else {
      samples->setOnlineHook(&demandReportOptions::entryMade);
      QTR1_TRACE_IF(QTR1_FLOW, "Waiting for samplesListEntry creation for <%s/%s/%s>", applKey.c_str(),
                    group.c_str(), source.c_str());
      // The entry may have been made since the look-up above.
      serviceRemembered(*this, _demandOptions);
      // Only the status is answered now. The results message follows once the entry exists.
      sendStatus(0, 0);
      QTR1_RETURN(0);
    }
  }
  // Reached when the option was applied (status 0) and when it failed (status -1). A failure gets
  // an expiration of 0 in its results message.
  sendResults(*this, status, applName, group, source);
  sendStatus(status, 0);
  QTR1_RETURN(status);
}

int DCHserver::dp_clearPriorData(int messageLength, char* message) {
  QTR1_FUNCTION("DCHserver::dp_clearPriorData");
  // The clear request can be switched off by configuration, in which case it succeeds without
  // touching the registry.
  if (getIgnoreClearPriorData() == 'Y') {
    QTR1_TRACE_IF(QTR1_FLOW,
                  "Skipping dp_clearPriorData request per YQZA_IGNORE_CLEAR_PRIOR_DATA environment variable");
    QTR1_RETURN(0);
  }
  dchFieldReader in(message, messageLength);
  std::string applName, applKey, group, source;
  // The fields are expected in this order: applName, attrGroup, sourceName. Any bad field returns
  // -1.
  if (takeApplAndGroup(&qtr1_entry, qtr1_mask, in, &applName, &applKey, &group) != 0 ||
      takeText(&qtr1_entry, qtr1_mask, in, DCH_sourceName, "DCH_sourceName", "sourceName", 0, kSourceMax, &source) !=
          0)
    QTR1_RETURN(-1);
  dchAgentRegistry* samples = _agent;
  if (!samples || !samples->hasSamplesList()) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: samplesList object is not available");
    QTR1_RETURN(-1);
  }
  // Entry, cache and emptying under the registry's lock: the source may go
  // offline (and its entry and cache be deleted) on the status monitor's
  // thread at any time. Rows and sets alike: the provider starts over.
  char tableName[kTableNameMax + 1];
  // The registry fills tableName, which is only used in the trace for kNoDataList.
  switch (samples->clearPriorData(applKey.c_str(), group.c_str(), source.c_str(), tableName)) {
    case dchAgentRegistry::kCleared:
      QTR1_RETURN(0);
    case dchAgentRegistry::kNoEntry:
      QTR1_TRACE_IF(QTR1_ERROR, "Error: samplesListEntry object is not available for <%s/%s/%s>", applKey.c_str(),
                    group.c_str(), source.c_str());
      QTR1_RETURN(-1);
    case dchAgentRegistry::kNoDataList:
      QTR1_TRACE_IF(QTR1_ERROR, "Error: dataList object is not available for <%s/%s/%s>", applKey.c_str(),
                    tableName, source.c_str());
      QTR1_RETURN(-1);
    default:
      QTR1_RETURN(-1);
  }
}

int DCHserver::dp_getApplNameList(int messageLength, char* message) {
  QTR1_FUNCTION("DCHserver::dp_getApplNameList");
  dchFieldReader in(message, messageLength);
  // A missing source field gives 1. An empty source means the list is broadcast to the provider
  // waiters.
  if (in.code() != DCH_sourceName) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_sourceName missing, dataType: %d", in.code());
    QTR1_RETURN(1);
  }
  const std::string source = in.text().substr(0, kSourceMax);
  const bool broadcast = source.empty();
  const int16_t waiterType = static_cast<int16_t>(DCH_dc_waitForApplNameList);
  // Each call starts a new walk over the waiting list. The caller must end it before adding to the
  // list and before returning.
  auto findWaiter = [&]() -> DCwaitingListEntry* {
    for (DCwaitingListEntry* w = _waitList->nextEntry(true); w; w = _waitList->nextEntry(false))
      if (w->waiterType == waiterType && !w->markForDelete && source == w->sourceName) return w;
    return nullptr;
  };
  DCwaitingListEntry* own = nullptr;
  if (broadcast) {
    QTR1_TRACE_IF(QTR1_FLOW, "SourceName is NULL. Sending ApplNameList to all DPs.");
  } else {
    // A named source's waiter is registered once and then reused. Its entry stays on the list
    // after it is answered.
    own = findWaiter();
    if (!own) {
      _waitList->endWalk();
      QTR1_TRACE_IF(QTR1_FLOW, "Putting dc_waitForApplNameList on waiting list.");
      if (_waitList->addEntry("NULL", "NULL", waiterType, _ipcClientAddr, _ipcClientAddrLen, _connectedSockFD,
                              source.c_str(), 1) != 0) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: Adding entry for <%x> srcName[%s]", waiterType, source.c_str());
        QTR1_RETURN(1);
      }
      own = findWaiter();
    }
  }

  std::string names;
  // A missing or empty list sends nothing and returns DCH_STATUS_NOTHING_TO_DO. A waiter just
  // added stays registered.
  if (!_agent || !copyOf(_agent->getApplNameList(), &names) || names.empty()) {
    QTR1_TRACE_IF(QTR1_FLOW, "ApplNameList is empty, not sending response back to requestor");
    _waitList->endWalk();
    QTR1_RETURN(DCH_STATUS_NOTHING_TO_DO);
  }
  QTR1_TRACE_IF(QTR1_FLOW, "Obtained ApplNameList <%s>", names.c_str());
  // A list longer than 4090 characters is not sent. The trace reports the 4096-byte buffer size.
  if (names.size() > kApplNameListMax) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Error: Insufficient buffer size %d for ApplNameList with length %d, ApplNameList not being sent "
                  "to DP(s)",
                  static_cast<int>(kMessageBuffer), static_cast<int>(names.size()));
    _waitList->endWalk();
    QTR1_RETURN(1);
  }
  // Room for the longest list with the field headers and the length prefix.
  std::vector<char> out(kMessageBuffer + 64, '\0');
  char* pos = out.data() + 4;
  const int16_t type = static_cast<int16_t>(DCH_dc_sendApplNameList);
  pos += YQZ0_FormatDataField(out.data(), pos, DCH_requestType, &type, 0, 0);
  pos += YQZ0_FormatDataField(out.data(), pos, DCH_applNameList, names.c_str(), static_cast<int>(names.size()), 0);
  const int total = static_cast<int>(YQZ0_MessageLength(out.data()));

  if (!broadcast) {
    if (own) {
      QTR1_TRACE_IF(QTR1_FLOW, "Using DCH_dc_waitForApplNameList:");
      sendToWaiter(*this, own, out.data(), total);
    }
  } else {
    // A broadcast reaches only name-list waiters whose source name is exactly one of
    // kProviderTypes. A failed send is counted on the waiter, which stays on the list.
    for (DCwaitingListEntry* w = _waitList->nextEntry(true); w; w = _waitList->nextEntry(false)) {
      if (w->waiterType != waiterType || w->markForDelete) continue;
      bool providerType = false;
      for (const char* t : kProviderTypes) providerType = providerType || strcmp(w->sourceName, t) == 0;
      if (!providerType) continue;
      QTR1_TRACE_IF(QTR1_FLOW, "Using DCH_dc_waitForApplNameList:");
      if (qtr1_mask & QTR1_FLOW) w->printSelf(_ipcType);
      sendToWaiter(*this, w, out.data(), total);
    }
  }
  // Closes the walk left open by findWaiter or by the broadcast loop.
  _waitList->endWalk();
  QTR1_RETURN(0);
}
