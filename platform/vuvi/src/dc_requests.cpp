// Data-client requests: definition texts (0x2040, 0x2050, 0x2044), the name
// list (0x204C), take-actions (0x2080) and deferred reports (0x20A0).
#include <cstdlib>
#include <cstring>
#include <string>

#include "action_text.h"
#include "hub_exchange.h"
#include "hub_message.h"
#include "qtr1.h"
#include "vuvi.h"
#include "yqz0.h"

QTR1_UNIT("vuvi", "06.10");

namespace vuvi {
namespace {

// A name needs 3 to 20 characters; null is refused.
bool validApplName(const char* applName) {
  if (applName == nullptr) return false;
  size_t n = strlen(applName);
  return n >= 3 && n <= 20;
}

// One definition text: the request, then the reply's field 18.
short getDefinitionText(uint16_t requestType, int* length, char** text, const char* applName,
                        bool nameRequired) {
  QTR1_FUNCTION("vuvi::getDefinitionText");
  // Without both outputs nothing is sent. Otherwise both are cleared first, so every later failure
  // leaves length 0 and a null text.
  if (length == nullptr || text == nullptr) QTR1_RETURN(short(DC_STATUS_FAILED));
  *length = 0;
  *text = nullptr;
  bool named = applName != nullptr && applName[0] != '\0';
  // A null or empty name is accepted only where no name is required; the request then goes without
  // a name field. Where a name is required, such a name fails before anything is sent.
  if ((nameRequired || named) && !validApplName(applName)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: invalid applName <%s> for request %#x",
                  applName != nullptr ? applName : "(null)", requestType);
    QTR1_RETURN(short(DC_STATUS_FAILED));
  }
  RequestBuilder request(requestType);
  if (named) request.addText(DCH_applName, applName);

  std::vector<char> reply;
  // A time-out maps to DC_STATUS_TIMEOUT, so callers can tell it from other failures.
  switch (exchange(request, &reply)) {
    case Exchange::kReply:
      break;
    case Exchange::kTimeout:
      QTR1_RETURN(short(DC_STATUS_TIMEOUT));
    default:
      QTR1_RETURN(short(DC_STATUS_FAILED));
  }
  FieldReader reader(reply.data(), reply.size());
  // A field code of 0 marks a field the reply does not hold.
  Field info = reader.expect(DCH_infoText);
  if (info.code == 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_infoText missing in reply to request %#x",
                  requestType);
    QTR1_RETURN(short(DC_STATUS_FAILED));
  }
  // The caller owns the text and releases it with free(). The extra byte holds a terminating zero:
  // a 10-byte text gets an 11-byte buffer while *length stays 10.
  char* copy = static_cast<char*>(malloc(static_cast<size_t>(info.length) + 1));
  if (copy == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating %d bytes", info.length + 1);
    QTR1_RETURN(short(DC_STATUS_FAILED));
  }
  memcpy(copy, info.value, static_cast<size_t>(info.length));
  copy[info.length] = '\0';
  *text = copy;
  *length = info.length;
  QTR1_TRACE_IF(QTR1_FLOW, "Definition text of %d bytes for <%s>", info.length,
                named ? applName : "all applications");
  QTR1_RETURN(short(DC_STATUS_OK));
}

}  // namespace
}  // namespace vuvi

using namespace vuvi;

// Without a name, no name field is sent; a name given must have 3 to 20 characters.
short dc_getApplications(int* length, char** text, const char* applName, int /*reserved*/) {
  return getDefinitionText(DCH_dc_getAppl, length, text, applName, false);
}

// This call and dc_getApplHelp always need a valid name.
short dc_getApplAttributes(int* length, char** text, const char* applName, int /*reserved*/) {
  return getDefinitionText(DCH_dc_getAttrInfo, length, text, applName, true);
}

short dc_getApplHelp(int* length, char** text, const char* applName, int /*reserved*/) {
  return getDefinitionText(DCH_dc_getApplHelp, length, text, applName, true);
}

// Success means only that sendOnly returned true; no reply is read here.
short dc_sendApplNameList(const char* sourceName) {
  QTR1_FUNCTION("dc_sendApplNameList");
  RequestBuilder request(DCH_dc_sendApplNameList);
  request.addText(DCH_sourceName, sourceName);
  QTR1_RETURN(short(sendOnly(request) ? DC_STATUS_OK : DC_STATUS_FAILED));
}

int dc_provideAction(short actionType, const char* owner, const char* node, const char* subnode,
                     const char* actionName, int actionID, short utf8, const char* parms) {
  QTR1_FUNCTION("dc_provideAction");
  QTR1_TRACE_IF(QTR1_FLOW, "actionType<%d> owner<%s> node<%s> subnode<%s> actionID<%d>",
                actionType, owner != nullptr ? owner : "", node != nullptr ? node : "",
                subnode != nullptr ? subnode : "", actionID);
  // The action name and the parameters reach the trace only through traceableActionText, which
  // cuts each at its first password or logon marker.
  if (qtr1_mask & QTR1_FLOW)
    QTR1_Printf(&qtr1_entry, "actionName<%s> actionParms<%s>",
                traceableActionText(actionName).c_str(), traceableActionText(parms).c_str());

  RequestBuilder request(DCH_dc_provideAction);
  request.addInt16(DCH_actionType, actionType);
  request.addText(DCH_actionOwner, owner);
  // Node and subnode both travel as DCH_sourceName fields, the node first.
  request.addText(DCH_sourceName, node);
  request.addText(DCH_sourceName, subnode);
  request.addText(DCH_actionName, actionName);
  request.addInt32(DCH_actionID, actionID);
  request.addInt16(DCH_actionUTF8, utf8);
  // An empty parameter text adds no field at all.
  if (parms != nullptr && parms[0] != '\0') request.addText(DCH_actionParms, parms);
  QTR1_RETURN(sendOnly(request) ? 0 : 1);
}

int dc_deferReportRequest(void* rowSource, int actionID, int32_t requestTime,
                          const char* applKey, const char* tableName, const char* sourceName) {
  QTR1_FUNCTION("dc_deferReportRequest");
  if (rowSource == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: dc_deferReportRequest without a row-source object");
    QTR1_RETURN(1);
  }
  // The row-source object is turned into a 4-byte identifier for the request. When the send fails,
  // the identifier is given back at once.
  uint32_t id = DCH_objectToWire(rowSource);
  RequestBuilder request(DCH_dc_deferReportRequest);
  request.addInt32(DCH_actionID, actionID);
  request.addBytes(DCH_objectPtr, &id, 4);
  request.addInt32(DCH_time, requestTime);
  request.addText(DCH_applKey, applKey);
  request.addText(DCH_tableName, tableName);
  request.addText(DCH_sourceName, sourceName);
  if (!sendOnly(request)) {
    DCH_objectFromWire(id);  // nobody will ask for it
    QTR1_RETURN(1);
  }
  QTR1_TRACE_IF(QTR1_FLOW, "Deferred report request for @%p as object %u, actionID %d",
                rowSource, id, actionID);
  QTR1_RETURN(0);
}
