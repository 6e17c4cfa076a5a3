// Take-action requests of the hub: providers that wait for actions (0x1040)
// and return their results (0x1050), clients that submit actions (0x2080)
// and ask for their status (0x2090). Dispatcher thread only.
#include <cerrno>
#include <cstring>
#include <string>

#include "DCHserver.h"
#include "actionText.h"
#include "agentSettings.h"
#include "dchAgentRegistry.h"
#include "dchFieldReader.h"
#include "ipcSock.h"
#include "qtr1.h"
#include "sourceNames.h"
#include "vuvi.h"
#include "yqz0.h"

QTR1_UNIT("dchub", "06.10");

namespace {

// Limits and codes of the action requests. kSourceMax is also the node length at which
// dc_provideAction treats a node name as possibly cut. kResultField is kResultMax plus one, room
// for the text and its NUL. kActionMessage is the request type of the message sent to waiting
// providers.
enum {
  kSourceMax = 32,
  kOwnerMax = 64,
  kNodeMax = 70,
  kSubnodeMax = 32,
  kNameMax = 256,
  kParmsMax = 1024,
  kResultMax = 256,
  kResultField = 257,  // the result text field sent to result waiters
  kMessageBuffer = 4096,
  kActionMessage = 0x1060,
  kActionReport = 5,   // report requests: their failing waiters are replaced
};

// Null both when the product spec has no instance name and when it is empty, so callers test one
// condition.
const char* instanceName() {
  const char* name = YQZ0_QueryProductSpec(YQZ2_INSTANCE_NAME);
  return name && name[0] ? name : nullptr;
}

// The last `keep` characters of `text`.
std::string lastChars(const std::string& text, size_t keep) {
  // For example, text "abcdef" with keep 4 gives "cdef"; a text of at most `keep` characters comes
  // back whole.
  return text.size() > keep ? text.substr(text.size() - keep) : text;
}

// Whether the record conditions of the action table hold: no personality,
// or one that keeps its actions.
bool recordsActions() { return !YQZ0_QueryProductSpec(0) || YQZ0_QueryProductSpec(14); }

// A waiter's source name matches the host name of an action: equal texts,
// or with `suffix` a source name that the first occurrence of the host name
// ends.
bool sourceMatches(const char* source, const std::string& host, bool suffix) {
  // Suffix example: host "hostA", source "x_hostA": strstr finds "hostA" at offset 2, the rest is
  // 5 characters, the host's length, so it matches. Source "hostAhostA" does not match: the first
  // occurrence leaves 10 characters.
  if (host == source) return true;
  // An empty source only matches an empty host, and that case was already taken by the equality
  // test.
  if (!suffix || source[0] == '\0') return false;
  const char* at = strstr(source, host.c_str());
  return at && strlen(at) == host.size();
}

// Reads a text field of at most `max` characters. 1 missing, -1 too long.
int takeText(QTR1_Entry* trace, unsigned mask, dchFieldReader& in, uint16_t code, const char* fieldName,
             const char* lengthName, size_t max, std::string* out) {
  // A field with another code is reported as missing (1), and the reader stays on it. The length
  // is checked before anything is copied. Only success advances the reader.
  if (in.code() != code) {
    if (mask & QTR1_ERROR) QTR1_Printf(trace, "Error: %s missing, dataType: %d", fieldName, in.code());
    return 1;
  }
  if (static_cast<size_t>(in.length()) > max) {
    if (mask & QTR1_ERROR) QTR1_Printf(trace, "Error: %s length %d > %d", lengthName, in.length(), static_cast<int>(max));
    return -1;
  }
  *out = in.text();
  in.next();
  return 0;
}

// Reads the action type (1 to 5) that leads a provider's wait and a
// client's action. 1 missing, -1 out of range.
int takeActionType(QTR1_Entry* trace, unsigned mask, dchFieldReader& in, int16_t* out) {
  // A field of the right code that int16 cannot read also counts as missing. The reader advances
  // only when the value is accepted.
  if (in.code() != DCH_actionType || !in.int16(out)) {
    if (mask & QTR1_ERROR) QTR1_Printf(trace, "Error: DCH_actionType missing, dataType: %d", in.code());
    return 1;
  }
  // 5 is kActionReport, the highest type.
  if (*out < 1 || *out > 5) {
    if (mask & QTR1_ERROR) QTR1_Printf(trace, "Error: actionType %d not supported", *out);
    return -1;
  }
  in.next();
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// 0x1040
// ---------------------------------------------------------------------------

int DCHserver::dp_waitForAction(int messageLength, char* message) {
  QTR1_FUNCTION("DCHserver::dp_waitForAction");
  dchFieldReader in(message, messageLength);
  int16_t actionType = 0;
  // The 1 (missing) or -1 (out of range) from takeActionType is the handler's result as it stands.
  if (const int rc = takeActionType(&qtr1_entry, qtr1_mask, in, &actionType)) QTR1_RETURN(rc);
  // The wait list stores the name instanceSourceName derives from the received text, not the raw
  // text. The duplicate check compares that derived name.
  if (in.code() != DCH_sourceName) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_sourceName missing, dataType: %d", in.code());
    QTR1_RETURN(1);
  }
  const std::string source = instanceSourceName(&qtr1_entry, qtr1_mask, in.text(), false);

  // A provider is already registered when it waits for the same type and
  // source on the same connection; without a connection the sender's
  // address tells providers apart, so that a provider that restarts on a new
  // port is not left without actions.
  bool registered = false;
  // nextEntry(true) starts the walk and nextEntry(false) continues it. endWalk closes the walk
  // after the loop, also when the loop left by break.
  for (DCwaitingListEntry* w = _waitList->nextEntry(true); w; w = _waitList->nextEntry(false)) {
    if (w->waiterType != static_cast<int16_t>(DCH_dp_waitForAction) || w->actionType != actionType ||
        w->connectedSockFD != _connectedSockFD || source != w->sourceName)
      continue;
    // A connected provider is told apart by its socket alone. For datagrams, the sender address
    // bytes and their length must also be equal.
    if (_connectedSockFD == 0 &&
        (w->clientAddrLen != _ipcClientAddrLen ||
         memcmp(w->clientAddr, _ipcClientAddr, static_cast<size_t>(_ipcClientAddrLen)) != 0))
      continue;
    registered = true;
    break;
  }
  _waitList->endWalk();
  // A repeated wait is answered with 0 and adds no second entry, so one action is not delivered
  // twice to one provider.
  if (registered) {
    QTR1_TRACE_IF(QTR1_FLOW, "actionType <%d> sourceName <%s> connectedSockFD <%d> already waiting.", actionType,
                  source.c_str(), _connectedSockFD);
    QTR1_RETURN(0);
  }
  // "NULL" stands for the application and group names, which action waiters do not use. The action
  // type goes into the entry's last argument, which the delivery loop in dc_provideAction matches.
  if (_waitList->addEntry("NULL", "NULL", static_cast<int16_t>(DCH_dp_waitForAction), _ipcClientAddr,
                          _ipcClientAddrLen, _connectedSockFD, source.c_str(), actionType) != 0)
    QTR1_RETURN(1);
  QTR1_TRACE_IF(QTR1_FLOW, "Waiting for actionType <%d> sourceName <%s> connectedSockFD <%d>", actionType,
                source.c_str(), _connectedSockFD);
  if (QF_Debug() == 1) _waitList->printList(_ipcType);
  QTR1_RETURN(0);
}

// ---------------------------------------------------------------------------
// 0x1050
// ---------------------------------------------------------------------------

int DCHserver::dp_provideActionResults(int messageLength, char* message) {
  QTR1_FUNCTION("DCHserver::dp_provideActionResults");
  dchFieldReader in(message, messageLength);
  int32_t actionID = 0;
  int32_t status = 0;
  // actionID and status must come first, in that order. Either one missing gives 1 before anything
  // is recorded or sent.
  if (in.code() != DCH_actionID || !in.int32(&actionID)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_actionID missing, dataType: %d", in.code());
    QTR1_RETURN(1);
  }
  in.next();
  if (in.code() != DCH_status || !in.int32(&status)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_status missing, dataType: %d", in.code());
    QTR1_RETURN(1);
  }
  in.next();
  // The result text is optional. Longer texts are cut to kResultMax bytes: for example, 300
  // received bytes keep the first 256, and result[256] stays NUL.
  char result[kResultMax + 1] = {};
  if (in.code() == DCH_actionResult) {
    const size_t n = static_cast<size_t>(in.length()) < kResultMax ? static_cast<size_t>(in.length()) : static_cast<size_t>(kResultMax);
    memcpy(result, in.value(), n);
    result[n] = '\0';
  } else {
    QTR1_TRACE_IF(QTR1_FLOW, "Note: DCH_actionResult missing, dataType: %d", in.code());
  }
  QTR1_TRACE_IF(QTR1_FLOW, "actionID <%d> status <%d> result <%s>", actionID, status, result);

  int rc = 0;
  // An empty result is recorded as null. When recording fails, its code is returned and no waiter
  // hears anything.
  if (recordsActions()) rc = _actionList->recordActionResults(actionID, status, result[0] ? result : nullptr);
  if (rc != 0) QTR1_RETURN(rc);

  // One field of 257 bytes: the text, NUL-padded. It goes to every result
  // waiter whatever action it asked about; failures are not retried.
  char results[kMessageBuffer] = {};
  // The field is zero-filled first, so after the copy the text is NUL-terminated and padded to 257
  // bytes; the field is sent with the DCH_status code.
  char field[kResultField] = {};
  memcpy(field, result, strlen(result));
  YQZ0_FormatDataField(results, results + 4, DCH_status, field, kResultField, 0);
  // The length comes from the message's own header, which YQZ0_FormatDataField filled in.
  const int total = static_cast<int>(YQZ0_MessageLength(results));
  for (DCwaitingListEntry* w = _waitList->nextEntry(true); w; w = _waitList->nextEntry(false)) {
    if (w->waiterType != static_cast<int16_t>(DCH_dc_waitForActionResults)) continue;
    // The reply endpoint is shared, so it is pointed at each waiter's address before each write.
    // The waiters stay on the list.
    _ipcClient->setClientAddr(w->clientAddr, w->clientAddrLen);
    const int sent = _ipcClient->ipcWrite(results, total, w->connectedSockFD);
    QTR1_TRACE_IF(QTR1_FLOW, "Action results for actionID <%d> sent to waiter @%p: %d bytes", actionID,
                  static_cast<void*>(w), sent);
  }
  _waitList->endWalk();
  QTR1_RETURN(0);
}

// ---------------------------------------------------------------------------
// 0x2080
// ---------------------------------------------------------------------------

int DCHserver::dc_provideAction(int messageLength, char* message) {
  QTR1_FUNCTION("DCHserver::dc_provideAction");
  dchFieldReader in(message, messageLength);
  int16_t actionType = 0;
  // Field order: action type, owner, node, subnode (both with the DCH_sourceName code), action
  // name, actionID, UTF8 flag, then optional parameters.
  if (const int rc = takeActionType(&qtr1_entry, qtr1_mask, in, &actionType)) QTR1_RETURN(rc);
  std::string owner, node, subnode, name, parms;
  // Each takeText runs only while the ones before succeeded. The first 1 (missing) or -1 (too
  // long) is returned.
  int rc = takeText(&qtr1_entry, qtr1_mask, in, DCH_actionOwner, "DCH_actionOwner", "actionOwner", kOwnerMax, &owner);
  if (rc == 0)
    rc = takeText(&qtr1_entry, qtr1_mask, in, DCH_sourceName, "DCH_sourceName (actionNode)", "actionNode", kNodeMax,
                  &node);
  if (rc == 0)
    rc = takeText(&qtr1_entry, qtr1_mask, in, DCH_sourceName, "DCH_sourceName (subNode)", "subNode", kSubnodeMax,
                  &subnode);
  if (rc == 0)
    rc = takeText(&qtr1_entry, qtr1_mask, in, DCH_actionName, "DCH_actionName", "actionName", kNameMax, &name);
  if (rc != 0) QTR1_RETURN(rc);
  int32_t actionID = 0;
  if (in.code() != DCH_actionID || !in.int32(&actionID)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_actionID missing, dataType: %d", in.code());
    QTR1_RETURN(1);
  }
  in.next();
  int16_t utf8 = 0;
  if (in.code() != DCH_actionUTF8 || !in.int16(&utf8)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_actionUTF8 missing, dataType: %d", in.code());
    QTR1_RETURN(1);
  }
  in.next();
  // Parameters are the last field, so the reader is not advanced after them. Over kParmsMax they
  // refuse the action with -1.
  if (in.code() == DCH_actionParms) {
    if (in.length() > kParmsMax) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: actionParms length %d > %d", in.length(), kParmsMax);
      QTR1_RETURN(-1);
    }
    parms = in.text();
  } else {
    QTR1_TRACE_IF(QTR1_FLOW, "Note: DCH_actionParms missing, dataType: %d", in.code());
  }
  // Texts from "PASSWORD=" or " LOGONID=" on never reach the trace.
  if (qtr1_mask & QTR1_FLOW)
    QTR1_Printf(&qtr1_entry,
                "actionType <%d> actionOwner <%s> actionNode <%s> subNode <%s> actionName <%s> actionID <%d> "
                "UTF8 <%d> actionParms <%s>",
                actionType, owner.c_str(), node.c_str(), subnode.c_str(), actionTextShown(name.c_str()).c_str(),
                actionID, utf8, actionTextShown(parms.c_str()).c_str());

  // A stopped situation forgets the values it has acted on.
  if (name == "RULESTOP") {
    // Done without an agent only as a no-op. The list goes whether or not the action reaches a
    // provider below.
    if (_agent && _agent->removeAtomicEventList(owner.c_str()))
      QTR1_TRACE_IF(QTR1_FLOW, "Removing atomic event list for situation <%s>", owner.c_str());
  }

  // The action is recorded before any delivery: TRAPEMIT only when ipcSock::envTRAPEMIT() allows
  // it. A recording failure returns before anything is sent.
  if (recordsActions() && (name != "TRAPEMIT" || ipcSock::envTRAPEMIT())) {
    rc = _actionList->addEntry(actionType, owner.c_str(), subnode.c_str(), name.c_str(), actionID,
                               parms.empty() ? nullptr : parms.c_str());
    if (rc != 0) QTR1_RETURN(rc);
  }

  // The host name the providers' source names are compared with.
  const size_t colon = node.find(':');
  // The host is the text before the first colon. A node without one gives -1, after the action has
  // already been recorded.
  if (colon == std::string::npos) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: HostName could not be resolved from actionName<%s>", node.c_str());
    QTR1_RETURN(-1);
  }
  const std::string hostText = node.substr(0, colon);
  std::string host = hostText;
  bool suffix = false;
  // A node of exactly kSourceMax characters may have been cut. Without an instance name, a suffix
  // match is used instead. With one, the host is rebuilt. For example, instance "inst1234", node
  // "inst_hostB:..." of 32 characters: prefix "inst" is shorter than the instance and found in it,
  // so the host becomes "inst1234" plus "_hostB", cut to its last 32 characters.
  if (node.size() == kSourceMax) {
    const char* instance = instanceName();
    if (!instance) {
      suffix = true;  // the node may have been cut
    } else {
      const std::string prefix = node.substr(0, node.find('_'));
      const size_t underscore = hostText.find('_');
      if (underscore != std::string::npos && prefix.size() < strlen(instance) && strstr(instance, prefix.c_str()))
        host = lastChars(std::string(instance) + hostText.substr(underscore), kSourceMax);
    }
  }
  QTR1_TRACE_IF(QTR1_FLOW, "HostName <%s> derived from actionNode <%s>%s", host.c_str(), node.c_str(),
                suffix ? ", suffix match" : "");

  // The action message: the node as received, no subnode.
  char out[kMessageBuffer] = {};
  // The first 4 bytes are left for the message header. The text limits above hold the texts to
  // 1414 bytes plus 10 bytes of numbers, well inside kMessageBuffer.
  char* pos = out + 4;
  const int16_t requestType = static_cast<int16_t>(kActionMessage);
  pos += YQZ0_FormatDataField(out, pos, DCH_requestType, &requestType, 2, 0);
  pos += YQZ0_FormatDataField(out, pos, DCH_actionType, &actionType, 2, 0);
  pos += YQZ0_FormatDataField(out, pos, DCH_actionOwner, owner.data(), static_cast<int>(owner.size()), 0);
  pos += YQZ0_FormatDataField(out, pos, DCH_sourceName, node.data(), static_cast<int>(node.size()), 0);
  pos += YQZ0_FormatDataField(out, pos, DCH_actionName, name.data(), static_cast<int>(name.size()), 0);
  pos += YQZ0_FormatDataField(out, pos, DCH_actionID, &actionID, 4, 0);
  pos += YQZ0_FormatDataField(out, pos, DCH_actionUTF8, &utf8, 2, 0);
  if (!parms.empty()) pos += YQZ0_FormatDataField(out, pos, DCH_actionParms, parms.data(), static_cast<int>(parms.size()), 0);
  const int total = static_cast<int>(YQZ0_MessageLength(out));

  int status = 0;
  bool matched = false;
  // The action goes to every provider waiting for this type whose source matches. The first failed
  // send ends the loop with -1, so later matching waiters do not get it.
  for (DCwaitingListEntry* w = _waitList->nextEntry(true); w; w = _waitList->nextEntry(false)) {
    if (w->waiterType != static_cast<int16_t>(DCH_dp_waitForAction) || w->actionType != actionType ||
        !sourceMatches(w->sourceName, host, suffix))
      continue;
    matched = true;
    _ipcClient->setClientAddr(w->clientAddr, w->clientAddrLen);
    const int sent = _ipcClient->ipcWrite(out, total, w->connectedSockFD);
    if (sent >= 0) {
      QTR1_TRACE_IF(QTR1_FLOW, "Action <%d> sent to sourceName <%s>: %d bytes", actionID, w->sourceName, sent);
      continue;
    }
    // errno is saved before the trace calls can change it.
    const int err = errno;
    ++w->sendFailedCount;
    auto* sock = dynamic_cast<ipcSock*>(_ipcClient);
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Error: byte send operation failed for action <%s> totalLen=%d, errno=%d, sockerr=%d, "
                  "sendFailedCount=%d",
                  actionTextShown(name.c_str()).c_str(), total, err, sock ? sock->getSockError() : 0,
                  w->sendFailedCount);
    // After its third failed send, a waiter for report requests (type 5) is replaced by a new
    // entry with the same address, socket and source. Other types keep their failing waiter.
    if (w->sendFailedCount > 2 && w->actionType == kActionReport) {
      // Keep a fresh waiter for the provider's report requests.
      _waitList->removeEntry1(w);
      QTR1_TRACE_IF(QTR1_ERROR, "Adding new waiter for actionType<%d> sourceName<%s> connectedSockFD<%d>>",
                    w->actionType, w->sourceName, w->connectedSockFD);
      _waitList->addEntry("NULL", "NULL", static_cast<int16_t>(DCH_dp_waitForAction), w->clientAddr,
                          w->clientAddrLen, w->connectedSockFD, w->sourceName, kActionReport);
    }
    status = -1;
    break;
  }

  // Without a matching waiter, the status depends on the action. RULESTART or RULESTOP while
  // demand reports are on ('Y'), or any action without an owner, gives
  // DCH_STATUS_NO_ACTION_WAITER. Otherwise RULESTART and RULESTOP give DCH_STATUS_NOTHING_TO_DO,
  // and every other action gives -1.
  if (!matched) {
    const bool rule = name == "RULESTART" || name == "RULESTOP";
    if (getDemandReport() == 'Y' && rule) {
      status = DCH_STATUS_NO_ACTION_WAITER;
    } else if (owner.empty()) {
      status = DCH_STATUS_NO_ACTION_WAITER;
    } else if (name == "RULESTART") {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Note: Did not find a waitlist object to process RULESTART request for ActionID[%d] ActionOwner "
                    "<%s> ActionNode<%s>. Action skipped.",
                    actionID, owner.c_str(), node.c_str());
      status = DCH_STATUS_NOTHING_TO_DO;
    } else if (name == "RULESTOP") {
      status = DCH_STATUS_NOTHING_TO_DO;
    } else {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Note: Did not find a waitlist object to process request for ActionID[%d] ActionName<%s> "
                    "ActionOwner <%s> ActionNode<%s>. Action ignored.",
                    actionID, actionTextShown(name.c_str()).c_str(), owner.c_str(), node.c_str());
      status = -1;
    }
  }
  _waitList->endWalk();
  // Undelivered report and situation requests are traced at flow level whatever their status.
  if (status != 0 && (name == "REPORT_REQUEST" || name == "SITUATION_REQUEST"))
    QTR1_TRACE_IF(QTR1_FLOW, "%s for ActionID[%d] not delivered, status %d.", name.c_str(), actionID, status);
  QTR1_RETURN(status);
}

// ---------------------------------------------------------------------------
// 0x2090
// ---------------------------------------------------------------------------

int DCHserver::dc_waitForActionResults(int messageLength, char* message, int32_t* actionStatus) {
  QTR1_FUNCTION("DCHserver::dc_waitForActionResults");
  dchFieldReader in(message, messageLength);
  int32_t actionID = 0;
  if (in.code() != DCH_actionID || !in.int32(&actionID)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_actionID missing, dataType: %d", in.code());
    // No action to look up: the requester is told the request was refused.
    *actionStatus = DCH_STATUS_REFUSED;
    QTR1_RETURN(1);
  }
  *actionStatus = _actionList->getActionStatus(actionID);
  QTR1_TRACE_IF(QTR1_FLOW, "actionID <%d> status <%d>", actionID, *actionStatus);
  if (*actionStatus != 1) QTR1_RETURN(0);
  // The waiter is added without a check for duplicates, with "NULL" names and action type 1.
  // dp_provideActionResults sends it the next result of any action.
  if (_waitList->addEntry("NULL", "NULL", static_cast<int16_t>(DCH_dc_waitForActionResults), _ipcClientAddr,
                          _ipcClientAddrLen, _connectedSockFD, "NULL", 1) != 0)
    QTR1_RETURN(1);
  if (QF_Debug() == 1) _waitList->printList(_ipcType);
  QTR1_RETURN(0);
}
