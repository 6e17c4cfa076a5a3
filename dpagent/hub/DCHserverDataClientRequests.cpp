// Data-client requests of the hub: definition texts, data waiters and
// provider status waiters, in request mode (from the dispatcher) and answer
// mode (from the provider handlers, with a waiter's address).
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "DCHserver.h"
#include "agentSettings.h"
#include "dchFieldReader.h"
#include "qtr1.h"
#include "vuvi.h"
#include "yqz0.h"

QTR1_UNIT("dchub", "06.10");

namespace {

// Buffer of one status event built by dc_waitForDPStatus in answer mode.
enum { kEventBuffer = 4096 };

// An application or group name as the client requests carry it; false with
// the error traced when it is missing or out of its length range.
bool takeName(QTR1_Entry* entry, unsigned mask, dchFieldReader& in, uint16_t code, const char* label, size_t minLength,
              size_t maxLength, bool upper, std::string* out) {
  // Unlike takeText, the reader moves past the field before the length is checked, so a rejected
  // name is consumed.
  if (in.code() != code) {
    if (mask & QTR1_ERROR) QTR1_Printf(entry, "Error: %s missing, dataType: %d", label, in.code());
    return false;
  }
  std::string name = in.text();
  in.next();
  if (name.size() < minLength || name.size() > maxLength) {
    if (mask & QTR1_ERROR) {
      if (code == DCH_applName) QTR1_Printf(entry, "Error: invalid applName length: %d", static_cast<int>(name.size()));
      else
        QTR1_Printf(entry, "Error: attrGroup length %d > max length %d", static_cast<int>(name.size()),
                    static_cast<int>(maxLength));
    }
    return false;
  }
  // The conversion works in place on a NUL-terminated buffer, so the name is copied out first and
  // read back from the buffer.
  if (upper) {
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    if (!YQZ0_ConvertStringToUpper(buf.data(), 0)) {
      if (mask & QTR1_ERROR) QTR1_Printf(entry, "Error: YQZ0_ConvertStringToUpper failed for <%s>", name.c_str());
      return false;
    }
    name = buf.data();
  }
  *out = name;
  return true;
}

}  // namespace

int DCHserver::sendInfoText(const char* text, const void* clientAddr, int32_t clientAddrLen, int32_t connectedSockFD,
                            const char* sentTrace) {
  QTR1_FUNCTION("DCHserver::sendInfoText");
  // Sized from the text: definition texts of large applications exceed
  // any fixed buffer.
  const size_t length = strlen(text);
  // The buffer is the text plus 100 bytes for the header and field framing. The cap keeps that sum
  // at most 0x7FFFFF00, inside int, since the length is passed on as an int.
  if (length > 0x7FFFFF00u - 100) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating %ld bytes for dataBuffer", static_cast<long>(length + 100));
    QTR1_RETURN(-1);
  }
  // calloc leaves the header bytes zero before YQZ0_FormatDataField fills them.
  char* buffer = static_cast<char*>(calloc(1, length + 100));
  if (!buffer) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating %d bytes for dataBuffer", static_cast<int>(length + 100));
    QTR1_RETURN(-1);
  }
  char* pos = buffer + 4;
  pos += YQZ0_FormatDataField(buffer, pos, DCH_infoText, text, static_cast<int>(length), 0);
  const int total = static_cast<int>(YQZ0_MessageLength(buffer));
  _ipcClient->setClientAddr(clientAddr, clientAddrLen);
  // The write's result is not checked: the function returns 0 once the message is built.
  // `sentTrace` is a format with one %d for the byte count.
  _ipcClient->ipcWrite(buffer, total, connectedSockFD);
  QTR1_TRACE_IF(QTR1_FLOW, sentTrace, total);
  free(buffer);
  QTR1_RETURN(0);
}

int DCHserver::dc_getApplications(int messageLength, char* message, const char* applName, const void* clientAddr,
                                  int32_t clientAddrLen, int32_t connectedSockFD) {
  QTR1_FUNCTION("DCHserver::dc_getApplications");
  // Answer mode: nothing found gives -1 and no waiter.
  if (!message) {
    // Answer mode; a null name answers a waiter for every application.
    const char* text = _buckets->getApplInfo(applName);
    if (!text) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: redriven but no applName <%s> found.", applName ? applName : "");
      QTR1_RETURN(-1);
    }
    QTR1_RETURN(sendInfoText(text, clientAddr, clientAddrLen, connectedSockFD,
                             "Application Info message sent to client: %d bytes"));
  }
  dchFieldReader in(message, messageLength);
  std::string name;
  // Only a first field with the DCH_applName code narrows the query; any other first field asks
  // for every application.
  const bool named = in.code() == DCH_applName;
  if (named) {
    // The name must be 3 to DCH_APPLNAME_MAX characters. It is not uppercased here, unlike in
    // dc_waitOnData.
    if (!takeName(&qtr1_entry, qtr1_mask, in, DCH_applName, "DCH_applName", 3, DCH_APPLNAME_MAX, false, &name))
      QTR1_RETURN(-1);
    QTR1_TRACE_IF(QTR1_FLOW, "applName <%s> specified so querying only for this one.", name.c_str());
  } else {
    QTR1_TRACE_IF(QTR1_FLOW, "applName not specified so querying for all applications.");
  }
  const char* text = _buckets->getApplInfo(named ? name.c_str() : nullptr);
  if (text) {
    // By datagram to the requester, also when it asked over a connection.
    QTR1_RETURN(sendInfoText(text, _ipcClientAddr, _ipcClientAddrLen, 0,
                             "Application Info message sent to client: %d bytes"));
  }
  QTR1_TRACE_IF(QTR1_FLOW, "No information on applName <%s>", name.c_str());
  QTR1_TRACE_IF(QTR1_FLOW, "Putting on waiting list");
  // A waiter for every application holds an empty name (no application has one).
  if (_waitList->addEntry(name.c_str(), "NULL", static_cast<int16_t>(DCH_dc_getAppl), _ipcClientAddr,
                          _ipcClientAddrLen, _connectedSockFD, "NULL", 1) != 0)
    QTR1_RETURN(-1);
  if ((qtr1_mask & QTR1_FLOW) && QF_Debug() == 1) _waitList->printList(_ipcType);
  QTR1_RETURN(0);
}

int DCHserver::definitionRequest(int messageLength, char* message, int16_t waiterType, const char* applName,
                                 const void* clientAddr, int32_t clientAddrLen, int32_t connectedSockFD) {
  QTR1_FUNCTION("DCHserver::definitionRequest");
  // One function serves both requests: the waiter type chooses help text or attribute text.
  const bool help = static_cast<uint16_t>(waiterType) == DCH_dc_getApplHelp;
  std::string name;
  if (message) {
    dchFieldReader in(message, messageLength);
    if (!takeName(&qtr1_entry, qtr1_mask, in, DCH_applName, "DCH_applName", 3, DCH_APPLNAME_MAX, false, &name))
      QTR1_RETURN(-1);
    QTR1_TRACE_IF(QTR1_FLOW, "    applName: <%s>", name.c_str());
  } else {
    name = applName ? applName : "";
  }
  const char* text = help ? _buckets->getApplHelp(name.c_str()) : _buckets->getAttrInfo(name.c_str());
  if (text) {
    if (message) {
      clientAddr = _ipcClientAddr;
      clientAddrLen = _ipcClientAddrLen;
      connectedSockFD = 0;  // by datagram, as the application text
    }
    QTR1_RETURN(sendInfoText(text, clientAddr, clientAddrLen, connectedSockFD,
                             "Attribute Info message sent to client: %d bytes"));
  }
  // In answer mode, a name with no text is an error and adds no waiter.
  if (!message) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: redriven but no applName <%s> found.", name.c_str());
    QTR1_RETURN(-1);
  }
  QTR1_TRACE_IF(QTR1_FLOW, "No information on applName <%s>", name.c_str());
  QTR1_TRACE_IF(QTR1_FLOW, "Putting on waiting list");
  // The waiter is stored with the requested waiter type, so a later answer-mode call knows which
  // text it waits for.
  if (_waitList->addEntry(name.c_str(), "NULL", waiterType, _ipcClientAddr, _ipcClientAddrLen, _connectedSockFD,
                          "NULL", 1) != 0)
    QTR1_RETURN(-1);
  if ((qtr1_mask & QTR1_FLOW) && QF_Debug() == 1) _waitList->printList(_ipcType);
  QTR1_RETURN(0);
}

int DCHserver::dc_getApplAttributes(int messageLength, char* message, const char* applName, const void* clientAddr,
                                    int32_t clientAddrLen, int32_t connectedSockFD) {
  return definitionRequest(messageLength, message, static_cast<int16_t>(DCH_dc_getAttrInfo), applName, clientAddr,
                           clientAddrLen, connectedSockFD);
}

int DCHserver::dc_getApplHelp(int messageLength, char* message, const char* applName, const void* clientAddr,
                              int32_t clientAddrLen, int32_t connectedSockFD) {
  return definitionRequest(messageLength, message, static_cast<int16_t>(DCH_dc_getApplHelp), applName, clientAddr,
                           clientAddrLen, connectedSockFD);
}

int DCHserver::dc_waitOnData(int messageLength, char* message, uint32_t handle, const void* clientAddr,
                             int32_t clientAddrLen, int32_t connectedSockFD) {
  QTR1_FUNCTION("DCHserver::dc_waitOnData");
  if (!message) {
    // Answer mode needs the values buffer. getData formats the group of `handle` into it, and a
    // length below 1 means nothing was sent.
    if (!_valuesBuf) QTR1_RETURN(-1);
    char* buffer = _valuesBuf;
    const int length = _buckets->getData(&buffer, getMaxValuesBufSize(), handle, true);
    if (length < 1) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: getData for handle %u returned %d", handle, length);
      QTR1_RETURN(-1);
    }
    _ipcClient->setClientAddr(clientAddr, clientAddrLen);
    _ipcClient->ipcWrite(_valuesBuf, length, connectedSockFD);
    QTR1_TRACE_IF(QTR1_FLOW, "dc_waitOnData response sent to client: %d bytes", length);
    QTR1_RETURN(0);
  }
  dchFieldReader in(message, messageLength);
  std::string applName, attrGroup;
  // Both names are uppercased before they are stored or compared. The group name may be empty
  // (minimum 0).
  if (!takeName(&qtr1_entry, qtr1_mask, in, DCH_applName, "DCH_applName", 3, DCH_APPLNAME_MAX, true, &applName))
    QTR1_RETURN(-1);
  if (!takeName(&qtr1_entry, qtr1_mask, in, DCH_attrGroup, "DCH_attrGroup", 0, DCH_GROUPNAME_MAX, true, &attrGroup))
    QTR1_RETURN(-1);
  int32_t status = 0;
  if (in.code() != DCH_status || !in.int32(&status)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_status missing, dataType: %d", in.code());
    QTR1_RETURN(-1);
  }
  const int16_t type = static_cast<int16_t>(DCH_dc_waitOnData);
  // Status 1 adds a data waiter, 0 removes one, any other value gives -1. A new waiter is sent at
  // once what was kept while nobody waited.
  if (status == 1) {
    QTR1_TRACE_IF(QTR1_FLOW, "Putting on waiting list: applName <%s> attrGroup <%s>", applName.c_str(),
                  attrGroup.c_str());
    if (_waitList->addEntry(applName.c_str(), attrGroup.c_str(), type, _ipcClientAddr, _ipcClientAddrLen,
                            _connectedSockFD, "NULL", 1) != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: Adding entry for applName <%s> attrGroup <%s>", applName.c_str(),
                    attrGroup.c_str());
      QTR1_RETURN(-1);
    }
    sendKeptRecords(applName.c_str(), attrGroup.c_str());
  } else if (status == 0) {
    QTR1_TRACE_IF(QTR1_FLOW, "Removing from waiting list: applName <%s> attrGroup <%s>", applName.c_str(),
                  attrGroup.c_str());
    // The entry is found by waiter type and the two uppercased names.
    if (_waitList->removeEntry2(type, applName.c_str(), attrGroup.c_str()) != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: removing entry for <%x> and <%s> and <%s>", DCH_dc_waitOnData,
                    applName.c_str(), attrGroup.c_str());
      QTR1_RETURN(-1);
    }
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: status of <%x> unrecognizable.", status);
    QTR1_RETURN(-1);
  }
  if ((qtr1_mask & QTR1_FLOW) && QF_Debug() == 1) _waitList->printList(_ipcType);
  QTR1_RETURN(0);
}

void DCHserver::sendKeptRecords(const char* applName, const char* attrGroup) {
  QTR1_FUNCTION("DCHserver::sendKeptRecords");
  // An unknown application or an empty group list sends nothing. The walk stops after
  // getNoOfElements groups or at the list's end.
  applSpaceEntry* appl = _buckets->searchApplSpaceNames(applName);
  attrInfoList* g = appl ? appl->getHead() : nullptr;
  for (int i = 0; g && i < appl->getNoOfElements(); ++i, g = g->getNext()) {
    // strcmp is case-sensitive; dc_waitOnData passes names that are already uppercased.
    if (g->getStatus() != DP_STATUS_ONLINE || strcmp(g->getAttrGroup(), attrGroup) != 0) continue;
    std::deque<std::string>& kept = g->keptRecords();
    if (!kept.empty()) {
      QTR1_TRACE_IF(QTR1_FLOW, "Sending %d kept records of applName <%s> attrGroup <%s> source <%s>",
                    static_cast<int>(kept.size()), applName, attrGroup, g->getSourceName());
      _ipcClient->setClientAddr(_ipcClientAddr, _ipcClientAddrLen);
      for (const std::string& record : kept)
        _ipcClient->ipcWrite(record.data(), static_cast<int>(record.size()), _connectedSockFD);
      // Kept rows go out in arrival order on the requester's own connection and are then dropped,
      // so a later waiter does not get them again.
      kept.clear();
    }
    // After any kept rows, a group flagged with unsent values also sends its current values
    // through the answer mode of dc_waitOnData.
    if (g->hasUnsentValues()) {
      QTR1_TRACE_IF(QTR1_FLOW, "Sending the last values of applName <%s> attrGroup <%s> source <%s>", applName,
                    attrGroup, g->getSourceName());
      dc_waitOnData(0, nullptr, g->getHandle(), _ipcClientAddr, _ipcClientAddrLen, _connectedSockFD);
    }
    // Every online group of that name is marked as sent, whether it had anything to send or not.
    g->setUnsentValues(false);
  }
  QTR1_RETURN_VOID();
}

int DCHserver::dc_waitForDPStatus(int messageLength, char* message, const char* applName, const char* attrGroup,
                                  const char* sourceName, const char* hostAddr, const char* hostInfo,
                                  int16_t requestType, const void* clientAddr, int32_t clientAddrLen,
                                  int32_t connectedSockFD) {
  QTR1_FUNCTION("DCHserver::dc_waitForDPStatus");
  if (!message) {
    // Every field is bounded (names 20/32/32, host address 256, host
    // information 16), so the event fits its buffer.
    char event[kEventBuffer] = {};
    char* pos = event + 4;
    // Each text is cut to its limit before it is framed; a null value becomes an empty field.
    auto text = [&](int code, const char* value, size_t max) {
      const std::string v = std::string(value ? value : "").substr(0, max);
      pos += YQZ0_FormatDataField(event, pos, code, v.c_str(), static_cast<int>(v.size()), 0);
    };
    text(DCH_applName, applName, DCH_APPLNAME_MAX);
    text(DCH_attrGroup, attrGroup, DCH_GROUPNAME_MAX);
    text(DCH_sourceName, sourceName, DCH_SOURCENAME_MAX);
    if (hostAddr && hostAddr[0]) {
      text(DCH_hostAddr, hostAddr, 256);
    } else {
      QTR1_TRACE_IF(QTR1_FLOW, "hostAddr value not provided, using _ipcClientName <%s>", _ipcClientName);
      // Without a host address, the requester's client name stands in.
      text(DCH_hostAddr, _ipcClientName, 256);
    }
    if (hostInfo && hostInfo[0]) {
      text(DCH_hostInfo, hostInfo, 16);
    } else {
      QTR1_TRACE_IF(QTR1_FLOW, "hostInfo value not provided, using NULL string");
      text(DCH_hostInfo, "NULL", 16);
    }
    // The request type is the event's last field.
    pos += YQZ0_FormatDataField(event, pos, DCH_requestType, &requestType, 2, 0);
    const int total = static_cast<int>(YQZ0_MessageLength(event));
    _ipcClient->setClientAddr(clientAddr, clientAddrLen);
    _ipcClient->ipcWrite(event, total, connectedSockFD);
    QTR1_TRACE_IF(QTR1_FLOW, "dc_waitForDPStatus response sent to client: %d bytes", total);
    QTR1_RETURN(0);
  }
  dchFieldReader in(message, messageLength);
  int32_t status = 0;
  if (in.code() != DCH_status || !in.int32(&status)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_status missing, dataType: %d", in.code());
    QTR1_RETURN(-1);
  }
  const int16_t type = static_cast<int16_t>(DCH_dc_waitForDPStatus);
  // Status 1 adds a status waiter carrying the requester's client name, then sends it the current
  // status of every provider by datagram (socket 0).
  if (status == 1) {
    QTR1_TRACE_IF(QTR1_FLOW, "Putting dc_waitForDPStatus on waiting list.");
    if (_waitList->addEntry("NULL", "NULL", type, _ipcClientAddr, _ipcClientAddrLen, _connectedSockFD, "NULL", 1,
                            _ipcClientName) != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: Adding entry for <%x> and <%s>", DCH_dc_waitForDPStatus, "NULL");
      QTR1_RETURN(-1);
    }
    QTR1_TRACE_IF(QTR1_FLOW, "Calling sendCurrentStatus.");
    _buckets->sendCurrentStatus(this, _ipcClientAddr, _ipcClientAddrLen, 0);
  } else if (status == 0) {
    QTR1_TRACE_IF(QTR1_FLOW, "Removing dc_waitForDPStatus from waiting list.");
    // Only a waiter of the requester's own: another client must not switch
    // off someone else's status events (the agent's own monitor among them).
    if (_waitList->removeOwnEntry(type, _ipcClientName, _connectedSockFD, _ipcClientAddr, _ipcClientAddrLen) != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: removing entry for <%x> and <%s>", DCH_dc_waitForDPStatus, "NULL");
      QTR1_RETURN(-1);
    }
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: status of <%x> unrecognizable.", status);
    QTR1_RETURN(-1);
  }
  if ((qtr1_mask & QTR1_FLOW) && QF_Debug() == 1) _waitList->printList(_ipcType);
  QTR1_RETURN(0);
}

// Accepted and answered with 0; the message is not read.
int DCHserver::dc_cancel(int, char*) {
  QTR1_FUNCTION("DCHserver::dc_cancel");
  QTR1_TRACE_IF(QTR1_FLOW, "dc_cancel received; nothing to do.");
  QTR1_RETURN(0);
}
